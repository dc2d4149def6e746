"""graph_tv problems and solutions on disk, for ``graph_tv_mpi``.

``write_problem(path, W, s, alpha=None)`` makes the folder ``path`` that
``mpirun -n P graph_tv_mpi --problem path --out result`` reads, each process
only its own part; ``x, info = read_solution(result)`` reads what it wrote.

Layout (all arrays raw little-endian, one file each, no padding)::

    path/header.txt      "graph_tv problem 1", then the lines "n <n>",
                         "nnz <nnz>", "alpha 0|1"
    path/col_start.bin   int64,   n + 1 values: W's column offsets (CSC indptr)
    path/row_index.bin   int32,   nnz values: row of each entry, increasing
                         within a column
    path/weight.bin      float64, nnz values: the weights, finite and >= 0
    path/s.bin           float64, n values
    path/alpha.bin       float64, nnz values, when "alpha 1": a start

    result/header.txt    "graph_tv solution 1", then "key value" lines:
                         n, nnz, processes, threads (per process), gap,
                         primal, dual, iterations, time, stop, L, checks
                         (doubles in 17 digits: they read back exactly)
    result/x.bin         float64, n values
    result/alpha.bin     float64, nnz values, in the entries' order
    result/history.bin   float64, checks rows of [iteration, gap, seconds]

Entries are in the order :func:`graphtv.graph_tv` uses (``W.tocsc()`` with
rows sorted and duplicates summed, explicit zeros kept), so ``info.alpha``
and ``alpha=`` mean the same as there.
"""

from __future__ import annotations

import os
from typing import Any, Dict, Optional, Tuple

import numpy as np

_PROBLEM_MAGIC = "graph_tv problem 1"
_SOLUTION_MAGIC = "graph_tv solution 1"


def _write_array(path: str, values: np.ndarray, dtype: str) -> None:
    np.ascontiguousarray(values, dtype=np.dtype(dtype).newbyteorder("<")).tofile(path)


def write_problem(path: str, W: Any, s: Any, alpha: Optional[Any] = None) -> None:
    """Write the graph_tv problem (W, s[, alpha]) into the folder ``path``.

    The folder is made if missing; the header is written last, so a folder
    whose writing stopped is not read as a problem. Layout: see the
    module's help (``help(graphtv.problem_io)``).

    Parameters
    ----------
    path : str
        The problem's folder (made if missing; files already there are
        replaced, an ``alpha.bin`` removed when ``alpha`` is None).
    W : scipy.sparse matrix or array, n x n, real, finite, >= 0
        What :func:`graphtv.graph_tv` takes, checked the same way (square,
        sparse, finite weights >= 0); its entries are written in graph_tv's
        order.
    s : array_like, n values
        A vector of n finite values.
    alpha : array_like or None, optional
        A start: nnz finite values in graph_tv's entry order (None: none).

    Returns
    -------
    None
        The files are the result.

    Raises
    ------
    TypeError
        ``W`` not sparse; complex or non-numeric input.
    ValueError
        ``W`` not square or its index arrays malformed, too large (n at
        2^31 - 1); a weight negative or not finite; ``s`` not a vector of n
        finite values; ``alpha`` not a vector of nnz finite values.
    OSError
        The folder or a file cannot be written.

    See Also
    --------
    read_solution : Reads what ``graph_tv_mpi`` wrote for the problem.

    Examples
    --------
    >>> import os, tempfile, scipy.sparse as sp
    >>> W = sp.csc_matrix(([1.0], ([0], [1])), shape=(2, 2))
    >>> folder = os.path.join(tempfile.mkdtemp(), "problem")
    >>> write_problem(folder, W, [3.0, -1.0])
    >>> print(open(os.path.join(folder, "header.txt")).read(), end="")
    graph_tv problem 1
    n 2
    nnz 1
    alpha 0
    >>> sorted(os.listdir(folder))
    ['col_start.bin', 'header.txt', 'row_index.bin', 's.bin', 'weight.bin']
    """
    from . import _real_array, _values, _weights

    indptr, indices, data = _weights(W)
    n = indptr.size - 1
    if n >= 2**31 - 1:
        raise ValueError("W is too large for the problem files: n must stay below 2^31 - 1")
    if not np.all(np.isfinite(data)):
        raise ValueError("every weight must be finite")
    if np.any(data < 0):
        raise ValueError("every weight must be >= 0")
    a = _real_array(s, "s")
    if a.size != n or (a.ndim > 1 and max(a.shape) != a.size):
        raise ValueError(f"s must be a vector of n = {n} values (its shape is {a.shape})")
    s_values = _values(a)
    if not np.all(np.isfinite(s_values)):
        raise ValueError("every value of s must be finite")
    alpha_values = None
    if alpha is not None:
        a = _real_array(alpha, "alpha")
        if a.size != data.size or (a.ndim > 1 and max(a.shape) != a.size) or \
                not np.all(np.isfinite(a)):
            raise ValueError(f"alpha must be a vector of nnz(W) = {data.size} finite values")
        alpha_values = _values(a)
    os.makedirs(path, exist_ok=True)
    header = os.path.join(path, "header.txt")
    if os.path.exists(header):
        os.remove(header)
    _write_array(os.path.join(path, "col_start.bin"), indptr, "i8")
    _write_array(os.path.join(path, "row_index.bin"), indices, "i4")
    _write_array(os.path.join(path, "weight.bin"), data, "f8")
    _write_array(os.path.join(path, "s.bin"), s_values, "f8")
    alpha_file = os.path.join(path, "alpha.bin")
    if alpha_values is not None:
        _write_array(alpha_file, alpha_values, "f8")
    elif os.path.exists(alpha_file):
        os.remove(alpha_file)
    with open(header + ".tmp", "w") as f:
        f.write(f"{_PROBLEM_MAGIC}\nn {n}\nnnz {data.size}\n"
                f"alpha {0 if alpha_values is None else 1}\n")
    os.replace(header + ".tmp", header)


def _header(path: str, magic: str) -> Dict[str, str]:
    name = os.path.join(path, "header.txt")
    with open(name) as f:
        lines = f.read().splitlines()
    if not lines or lines[0] != magic:
        raise ValueError(f"{name}: line 1: expected {magic!r}")
    fields = {}
    for number, line in enumerate(lines[1:], start=2):
        if not line:
            continue
        parts = line.split()
        if len(parts) != 2:
            raise ValueError(f"{name}: line {number}: expected 'key value'")
        fields[parts[0]] = parts[1]
    return fields


def _read_array(path: str, dtype: str, count: int) -> np.ndarray:
    expected = count * np.dtype(dtype).itemsize
    size = os.path.getsize(path)
    if size != expected:
        raise ValueError(f"{path}: {size} bytes, expected {expected} ({count} values)")
    return np.fromfile(path, dtype=np.dtype(dtype).newbyteorder("<")).astype(dtype)


def read_solution(path: str) -> Tuple[np.ndarray, Any]:
    r"""Read the solution folder ``graph_tv_mpi`` wrote: ``(x, info)``.

    A folder still being written (``path.partial``) is not a solution and
    is not read. Layout: see the module's help
    (``help(graphtv.problem_io)``).

    Parameters
    ----------
    path : str
        The folder ``graph_tv_mpi --out path`` wrote.

    Returns
    -------
    x : ndarray, shape (n,)
        The primal point certified.
    info : GraphTvInfo
        With graph_tv's fields (gap, primal, dual, iterations, time, stop, alpha,
        L, threads, history; ``path`` None); ``threads`` counts them over
        all processes.

    Raises
    ------
    ValueError
        The header not a solution's or missing a line; a file not of the
        size the header gives.
    OSError
        A file missing or unreadable.

    See Also
    --------
    write_problem : Writes the problem ``graph_tv_mpi`` reads.

    Examples
    --------
    A solution of two nodes and one edge from 2 processes of 1 thread,
    written by hand in the layout ``graph_tv_mpi`` writes:

    >>> import os, tempfile, numpy as np
    >>> folder = tempfile.mkdtemp()
    >>> with open(os.path.join(folder, "header.txt"), "w") as f:
    ...     _ = f.write("graph_tv solution 1\nn 2\nnnz 1\nprocesses 2\nthreads 1\n"
    ...                 "gap 0\nprimal 2.5\ndual 2.5\niterations 2\ntime 0.001\n"
    ...                 "stop tol\nL 2\nchecks 1\n")
    >>> np.array([2.0, 0.0], "<f8").tofile(os.path.join(folder, "x.bin"))
    >>> np.array([1.0], "<f8").tofile(os.path.join(folder, "alpha.bin"))
    >>> np.array([[2.0, 0.0, 0.001]], "<f8").tofile(os.path.join(folder, "history.bin"))
    >>> x, info = read_solution(folder)
    >>> x.tolist(), info.alpha.tolist(), info.gap, info.stop, info.threads
    ([2.0, 0.0], [1.0], 0.0, 'tol', 2)
    """
    from . import GraphTvInfo

    fields = _header(path, _SOLUTION_MAGIC)
    try:
        n, nnz, checks = int(fields["n"]), int(fields["nnz"]), int(fields["checks"])
        info = GraphTvInfo(
            gap=float(fields["gap"]), primal=float(fields["primal"]),
            dual=float(fields["dual"]), iterations=int(fields["iterations"]),
            time=float(fields["time"]), stop=fields["stop"],
            alpha=_read_array(os.path.join(path, "alpha.bin"), "f8", nnz),
            L=float(fields["L"]),
            threads=int(fields["processes"]) * int(fields["threads"]),
            history=_read_array(os.path.join(path, "history.bin"), "f8",
                                3 * checks).reshape(checks, 3))
    except KeyError as missing:
        raise ValueError(f"{os.path.join(path, 'header.txt')}: no {missing.args[0]!r} line") \
            from None
    x = _read_array(os.path.join(path, "x.bin"), "f8", n)
    return x, info
