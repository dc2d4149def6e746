"""Weighted graph total variation on scipy.sparse graphs.

The same C++ solvers as the MATLAB/Octave plug-ins, with the same doubles:

``graph_tv(W, s, ...)``
    one call to a certified relative duality gap (dual FISTA with adaptive
    restart), returning ``(x, info)``;
``quorvex(W, s, alpha, maxiter, eps, L, lam)``
    the plain dual FISTA iteration of ``mex_quorvex``, bit for bit;
``tarnaq(W, s, alpha, maxiter, eps, L, b, z, gamma, delta)``
    the simplex-constrained iteration of ``mex_tarnaq``, bit for bit.

The graph is a square ``scipy.sparse`` matrix ``W`` (n x n): every stored
entry k, in row i and column j, is an edge of weight ``W[i, j]`` with
difference ``(B x)_k = x[i] - x[j]``. Dual vectors (``alpha``) hold one value
per stored entry, in the order of the entries of ``W.tocsc()`` once its row
indices are sorted and duplicates summed (column by column, rows ascending:
the order of MATLAB's ``find(W)``). Explicitly stored zeros stay stored: each
is an edge of weight 0 with its own value in ``alpha`` (MATLAB never stores
zeros; call ``W.eliminate_zeros()`` first to get MATLAB's entries).

Every solve releases the GIL; no input is ever modified.
"""

from __future__ import annotations

import contextlib
import math
import numbers
import operator
from dataclasses import dataclass, field
from typing import Any, Optional, Tuple

import numpy as np
import scipy.sparse as sp

from . import _graphtv

__all__ = ["GraphTvInfo", "GraphTvScaleInfo", "graph_tv", "quorvex", "tarnaq", "step_bound"]
__version__ = "1.0.0"

_SIZE_LIMIT = 2**31
_INT32_MIN = -(2**31)
_COUNT_MAX = 2**63 - 1


# ----------------------------------------------------------------- inputs


def _prefixed(fn: Optional[str], id_: str, text: str) -> str:
    """text as an entry point's message: "<fn>:<id>: text" (text alone without fn)."""
    return f"{fn}:{id_}: {text}" if fn else text


@contextlib.contextmanager
def _identified(fn: str, id_: str):
    """Gives every TypeError or ValueError raised inside, whose message does
    not name fn's identifiers yet, the prefix "<fn>:<id>: " (same type)."""
    try:
        yield
    except (TypeError, ValueError) as e:
        text = str(e)
        if text.startswith(fn + ":"):
            raise
        kind = TypeError if isinstance(e, TypeError) else ValueError
        raise kind(f"{fn}:{id_}: {text}") from None


def _check_structure(W: Any, fn: Optional[str]) -> None:
    """The index arrays of a csc, csr, bsr or coo matrix well formed (scipy's
    conversions index memory with them unchecked): ValueError otherwise."""
    rows, columns = W.shape
    def bad(text):
        return ValueError(_prefixed(fn, "badW", f"W's {W.format} arrays are malformed: {text}"))
    def integers(name):
        a = np.asarray(getattr(W, name))
        if a.ndim != 1 or not np.issubdtype(a.dtype, np.integer):
            raise bad(f"{name} must be a one-dimensional integer array")
        return a
    if W.format not in ("csc", "csr", "bsr", "coo"):
        return
    data = np.asarray(W.data)
    if W.format in ("csc", "csr", "bsr"):
        block = W.blocksize if W.format == "bsr" else (1, 1)
        major, minor = (columns, rows) if W.format == "csc" else (rows, columns)
        if W.format == "bsr":
            major, minor = rows // block[0], columns // block[1]
        indptr, indices = integers("indptr"), integers("indices")
        if indptr.size != major + 1 or indptr[0] != 0 or np.any(np.diff(indptr) < 0):
            raise bad(f"indptr must hold {major + 1} non-decreasing offsets from 0")
        stored = int(indptr[-1])
        if indices.size < stored or data.shape[:1] != indices.shape:
            raise bad("indices and data must hold an entry for every offset of indptr")
        if np.any(indices[:stored] < 0) or np.any(indices[:stored] >= minor):
            raise bad(f"every index must lie in [0, {minor})")
    elif W.format == "coo":
        row, col = np.asarray(W.row), np.asarray(W.col)
        for name, a, bound in (("row", row, rows), ("col", col, columns)):
            if a.ndim != 1 or not np.issubdtype(a.dtype, np.integer) or a.shape != data.shape:
                raise bad(f"{name} must be an integer array of one index per value")
            if np.any(a < 0) or np.any(a >= bound):
                raise bad(f"every {name} index must lie in [0, {bound})")


def _weights(W: Any, fn: Optional[str] = None) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    """W as compressed-column arrays (int64 offsets and rows, float64 weights),
    rows sorted and duplicates summed (on a copy). fn names the entry point
    whose identifiers the messages carry (none: plain messages)."""
    if not sp.issparse(W):
        raise TypeError(_prefixed(fn, "notSparse",
                                  f"W must be a scipy.sparse matrix or array, not {type(W).__name__}"))
    if len(W.shape) != 2:
        raise ValueError(_prefixed(fn, "notSquare",
                                   f"W must be a square matrix (its shape is {W.shape})"))
    rows, columns = W.shape
    if rows != columns:
        raise ValueError(_prefixed(fn, "notSquare", f"W must be square (it is {rows}x{columns})"))
    if rows >= _SIZE_LIMIT:
        raise ValueError(_prefixed(fn, "tooLarge", "W is too large: n and nnz must stay below 2^31"))
    _check_real_dtype(W.dtype, "W", fn, "badW")
    _check_structure(W, fn)
    A = W.tocsc()
    indptr = np.asarray(A.indptr, dtype=np.int64)
    indices = np.asarray(A.indices, dtype=np.int64)
    if not _is_canonical(indptr, indices, rows):
        A = A.copy()
        # scipy's format flags may be stale: force the sort and the sum.
        A.has_sorted_indices = False
        A.has_canonical_format = False
        A.sum_duplicates()
        indptr = np.asarray(A.indptr, dtype=np.int64)
        indices = np.asarray(A.indices, dtype=np.int64)
    if indptr[-1] >= _SIZE_LIMIT:
        raise ValueError(_prefixed(fn, "tooLarge", "W is too large: n and nnz must stay below 2^31"))
    data = np.ascontiguousarray(A.data, dtype=np.float64)
    return np.ascontiguousarray(indptr), np.ascontiguousarray(indices), data


def _is_canonical(indptr: np.ndarray, indices: np.ndarray, n: int) -> bool:
    """Row indices strictly increasing within every column."""
    if indptr.size != n + 1 or indptr[0] != 0 or np.any(np.diff(indptr) < 0):
        return False
    if indices.size != indptr[-1] or np.any(indices < 0) or np.any(indices >= n):
        return False
    column = np.repeat(np.arange(n, dtype=np.int64), np.diff(indptr))
    key = column * n + indices
    return bool(np.all(np.diff(key) > 0))


def _check_real_dtype(dtype: np.dtype, name: str, fn: Optional[str] = None,
                      id_: str = "") -> None:
    if np.issubdtype(dtype, np.complexfloating):
        raise TypeError(_prefixed(fn, id_, f"{name} must be real, not complex"))
    # (timedelta64 counts as a number to NumPy; its unit makes its values arbitrary)
    if not (np.issubdtype(dtype, np.number) or dtype == np.bool_) or \
            np.issubdtype(dtype, np.timedelta64):
        raise TypeError(_prefixed(fn, id_, f"{name} must hold real numbers, not {dtype}"))


def _real_array(value: Any, name: str) -> np.ndarray:
    if sp.issparse(value):
        raise TypeError(f"{name} must be a dense array, not a sparse matrix")
    if isinstance(value, np.ma.MaskedArray) and np.ma.is_masked(value):
        raise TypeError(f"{name} must not have masked values (fill them first)")
    try:
        a = np.asarray(value)
    except (TypeError, ValueError) as e:
        raise TypeError(f"{name} must be an array of real numbers ({e})") from None
    _check_real_dtype(a.dtype, name)
    return a


def _rows(a: np.ndarray) -> int:
    """Rows as a MATLAB host counts them: a 1-D array is a column."""
    return a.shape[0] if a.ndim >= 1 else 1


def _values(a: np.ndarray, count: Optional[int] = None) -> np.ndarray:
    """a's values in column-major order (the first count), contiguous float64."""
    flat = a.ravel(order="F")
    if count is not None:
        flat = flat[:count]
    return np.ascontiguousarray(flat, dtype=np.float64)


def _node_vector(value: Any, name: str, n: int) -> np.ndarray:
    """At least n values; the first n in column-major order are read."""
    a = _real_array(value, name)
    if a.size < n:
        raise ValueError(f"{name} must hold at least n = {n} values (it holds {a.size})")
    return _values(a, n)


def _node_values(value: Any, name: str, n: int) -> Optional[np.ndarray]:
    """None, or one value or n values (any shape) as contiguous float64."""
    if value is None:
        return None
    a = _real_array(value, name)
    if a.size not in (1, n):
        raise ValueError(f"{name} must be a scalar or n = {n} values (it holds {a.size})")
    return _values(a)


def _data_vector(value: Any, n: int) -> np.ndarray:
    """s of the plug-ins: n rows (a 1-D array of n values, or an array of n
    rows whose first column is read)."""
    a = _real_array(value, "s")
    if _rows(a) != n or a.size < n:
        raise ValueError(f"s must have n = {n} rows, one value per row of W "
                         f"(its shape is {a.shape})")
    return _values(a, n)


def _dual_vector(value: Any, nnz: int) -> np.ndarray:
    """alpha of the plug-ins: m >= nnz rows; its first m values are read."""
    a = _real_array(value, "alpha")
    m = _rows(a)
    if m >= _SIZE_LIMIT:
        raise ValueError("alpha is too large: its length must stay below 2^31")
    if a.size < m:
        raise ValueError(f"alpha must hold a value in each of its {m} rows (its shape is {a.shape})")
    if m < nnz:
        raise ValueError(f"alpha must have at least one row per stored entry of W "
                         f"(nnz = {nnz}, it has {m})")
    return _values(a, m)


def _scalar(value: Any, name: str) -> float:
    """One real number as a double (integers rounded to nearest)."""
    if isinstance(value, numbers.Integral):
        try:
            return float(value)
        except OverflowError:
            return math.inf if value > 0 else -math.inf
    a = _real_array(value, name)
    if a.size != 1:
        raise ValueError(f"{name} must be a single real number (it holds {a.size} values)")
    return float(a.reshape(-1)[0])


def _iteration_limit(value: Any) -> int:
    """MAXITER as the plug-ins take it: truncated toward zero; NaN, infinities
    and values outside the signed 32-bit range run no iteration."""
    v = _scalar(value, "maxiter")
    if not (-2147483649.0 < v < 2147483648.0):
        return _INT32_MIN
    return int(v)


def _step_constant(value: Any) -> float:
    L = _scalar(value, "L")
    if L <= 0:
        raise ValueError("L (the Lipschitz constant) has to be positive")
    return L


def _threads(value: Any) -> int:
    try:
        t = operator.index(value)
    except TypeError:
        raise TypeError(f"threads must be an integer, not {type(value).__name__}") from None
    if not 0 <= t < _SIZE_LIMIT:
        raise ValueError("threads must be >= 0 (0: every core the process may run on)")
    return t


def _count(value: Any, name: str, allow_inf: bool) -> int:
    """An integer count >= 0 (an integral float such as 1e5 too; +inf, where
    allowed, as no limit)."""
    if isinstance(value, numbers.Integral) and not isinstance(value, bool):
        v = int(value)
        if v < 0:
            raise ValueError(f"{name} must be >= 0")
        return min(v, _COUNT_MAX)
    v = _scalar(value, name)
    if allow_inf and v == math.inf:
        return _COUNT_MAX
    if not (v >= 0 and math.isfinite(v) and v == math.floor(v)):
        raise ValueError(f"{name} must be an integer >= 0")
    return min(int(v), _COUNT_MAX)


# ------------------------------------------------------------ the solvers


def _quorvex_args(W, s, alpha, maxiter, eps, L, lam):
    indptr, indices, data = _weights(W)
    n = indptr.size - 1
    return (indptr, indices, data, _data_vector(s, n), _dual_vector(alpha, data.size),
            _iteration_limit(maxiter), _scalar(eps, "eps"), _step_constant(L),
            _scalar(lam, "lam"))


def _tarnaq_args(W, s, alpha, maxiter, eps, L, b, z, gamma, delta):
    indptr, indices, data = _weights(W)
    n = indptr.size - 1
    return (indptr, indices, data, _data_vector(s, n), _dual_vector(alpha, data.size),
            _iteration_limit(maxiter), _scalar(eps, "eps"), _step_constant(L),
            _node_vector(b, "b", n), _node_vector(z, "z", n), _scalar(gamma, "gamma"),
            _scalar(delta, "delta"))


def quorvex(W, s, alpha, maxiter, eps, L, lam, threads=1):
    """Plain dual FISTA for weighted graph total variation (``mex_quorvex``).

    Solves, through its dual, ::

        minimise over x:  1/2 ||x - s||^2 + sum_k w_k |x_i - x_j|

    with ``x = s - B' alpha / lam`` and every ``alpha_k`` kept in the box
    ``|alpha_k| <= lam * w_k``. Stops after at most ``maxiter + 1``
    iterations, when ``||x|| <= eps``, when the relative duality gap falls
    below ``eps``, or after one iteration when ``L >= 1/eps``. Returns the
    same doubles as ``mex_quorvex`` on the same data, for every thread count.

    Parameters
    ----------
    W : scipy.sparse matrix or array, n x n, real
        Every stored entry k (row i, column j) is an edge of weight
        ``W[i, j]``. Converted to CSC with 64-bit indices; unsorted or
        duplicated row indices are sorted and summed on a copy, which fixes
        the order of ``alpha``. Explicitly stored zeros stay stored (edges
        of weight 0).
    s : array_like, n values
        Data vector: a 1-D array of n values (or an array of n rows, whose
        first column is read). Integer or Fortran-ordered input is fine.
    alpha : array_like, m >= nnz values
        Starting dual point, one value per stored entry of ``W`` (m is its
        number of rows, as for ``s``); values beyond nnz come back unchanged.
    maxiter : real number
        Truncated toward zero; at most ``maxiter + 1`` iterations. NaN,
        infinities and values outside the signed 32-bit range run none.
    eps : real number
        Tolerance of the norm and gap tests.
    L : real number, > 0
        Step constant; ``L * lam**2 >= 2 ||B||^2`` makes the iteration
        converge (``||B||^2`` is at most twice the largest number of stored
        entries touching a node). NaN passes, as in the plug-in.
    lam : real number
        Problem scale (not validated).
    threads : int, optional
        1 (default): the calling thread; 0: every core of the process's CPU
        affinity; k: at most k. The doubles do not depend on it.

    Returns
    -------
    X : ndarray, shape (n,)
        Primal point of the last iteration (zeros when no iteration runs).
    alpha : ndarray, shape (m,)
        Dual point after the last (extrapolated) step; pass it back to resume.
    rval : float
        ``||x||`` (``eps + 1`` when no iteration runs).
    niter : int
        Iterations run.

    Raises
    ------
    TypeError
        ``W`` not sparse; a complex or non-numeric input; ``threads`` not an
        integer.
    ValueError
        ``W`` not square; a length below the rules above; a scalar input with
        more than one value; ``L <= 0``; ``threads < 0``; sizes at 2^31.
    """
    args = _quorvex_args(W, s, alpha, maxiter, eps, L, lam)
    return _graphtv.quorvex(*args, _threads(threads))


def tarnaq(W, s, alpha, maxiter, eps, L, b, z, gamma, delta, threads=1):
    """Simplex-constrained dual FISTA on a graph (``mex_tarnaq``).

    Each iteration forms ``y = (b + s)/gamma + z - B' alpha / delta`` and the
    primal point ``x = y - P(y)``, ``P`` the Euclidean projection onto the
    unit simplex; it moves ``alpha`` by a clipped step into
    ``|alpha_k| <= w_k delta / gamma`` and ``z`` by a projected step
    ``z <- P(z - 2x/L)``, both extrapolated with FISTA momentum. Stops as
    :func:`quorvex` does, with ``rval = gamma ||x||``. Returns the same
    doubles as ``mex_tarnaq`` on the same data, for every thread count.

    Parameters
    ----------
    W, s, alpha, maxiter, eps, L
        As for :func:`quorvex`.
    b : array_like, at least n values
        Node vector added to ``s``; the first n values are read (in
        column-major order for a 2-D array).
    z : array_like, at least n values
        Starting simplex variable; the first n values are read.
    gamma, delta : real numbers
        Scales (not validated).
    threads : int, optional
        As for :func:`quorvex`.

    Returns
    -------
    X : ndarray, shape (n,)
    alpha : ndarray, shape (m,)
    z : ndarray, shape (n,)
        Simplex variable after the last (extrapolated) step (the first n
        values of the input ``z`` when no iteration runs).
    rval : float
        ``gamma ||x||`` (``(eps + 1) gamma`` when no iteration runs).
    niter : int

    Notes
    -----
    When a projection onto the simplex reaches its cap of 10000 passes, the
    solver's one diagnostic, ``"Bug in Projection: N, Fval: N"``, is written
    to ``sys.stdout`` once the call returns; the solve goes on.

    Raises
    ------
    TypeError, ValueError
        As for :func:`quorvex`; ``b`` or ``z`` with fewer than n values.
    """
    args = _tarnaq_args(W, s, alpha, maxiter, eps, L, b, z, gamma, delta)
    return _graphtv.tarnaq(*args, _threads(threads))


# --------------------------------------------------------------- graph_tv


@dataclass
class GraphTvInfo:
    """What :func:`graph_tv` reports beside x (the fields of Octave's info).

    Attributes
    ----------
    gap : float
        Certified relative gap ``(primal - dual) / |primal|`` of x and alpha;
        always finite.
    primal : float
        ``P(x)``, in the caller's units (+-inf or 0 only where P itself
        leaves the range of doubles).
    dual : float
        ``D(alpha)``, likewise.
    iterations : int
        Iterations run.
    time : float
        Seconds.
    stop : str
        ``'tol'``, ``'maxiter'`` or ``'maxtime'``.
    alpha : ndarray, shape (nnz,)
        The feasible dual point certified (``|alpha_k| <= w_k``); pass it as
        ``alpha=`` to warm-start a related solve.
    L : float
        Step constant used.
    threads : int
        Threads the solve ran on.
    history : ndarray, shape (k, 3)
        One row per check: iteration, gap, seconds.
    path : list of GraphTvScaleInfo or None
        With ``scales=``: one entry per scale, in the order given; the
        fields above then hold the whole path (``gap`` the largest,
        ``primal``, ``dual`` and ``L`` arrays of K values, ``iterations``
        and ``time`` the totals, ``stop`` ``'tol'`` when every scale reached
        it, else the first stop that is not, ``history`` every check, scale
        after scale).
    """

    gap: float
    primal: Any
    dual: Any
    iterations: int
    time: float
    stop: str
    alpha: np.ndarray
    L: Any
    threads: int
    history: np.ndarray
    path: Optional[list] = field(default=None, kw_only=True)


@dataclass
class GraphTvScaleInfo:
    """One scale of a path (``info.path[k]``): its scale and certificate."""

    scale: float
    gap: float
    primal: float
    dual: float
    iterations: int
    time: float
    stop: str
    history: np.ndarray


def _scale_values(scales, fn: str):
    """scales (None: one solve) checked as a non-empty vector of finite values
    > 0 (errors "<fn>:badScales: ..."), as the solver takes them."""
    if scales is None:
        return None
    with _identified(fn, "badScales"):
        t = _real_array(scales, "scales")
        if t.ndim > 1 or t.size == 0 or not (np.all(np.isfinite(t)) and np.all(t > 0)):
            raise ValueError("scales must be a non-empty vector of finite values > 0")
    return _values(t)


def _solve_options(fn: str, tol, max_time, verbose, max_iter, threads, check_every):
    """The options graph_tv and graph_tv_grid share, checked (errors "<fn>:badOption: ..."):
    tol, the time limit, the iteration limit, the thread count and the check interval."""
    with _identified(fn, "badOption"):
        tol_value = _scalar(tol, "tol")
        if not tol_value >= 0:
            raise ValueError("tol must be >= 0")
        time_limit = math.inf if max_time is None else _scalar(max_time, "max_time")
        if not time_limit > 0:
            raise ValueError("max_time must be > 0 (None: no limit)")
        if not (isinstance(verbose, (bool, np.bool_)) or
                (isinstance(verbose, numbers.Integral) and verbose in (0, 1))):
            raise TypeError("verbose must be True or False")
        iteration_limit = _count(max_iter, "max_iter", allow_inf=True)
        thread_count = _threads(threads)
        check_interval = _count(check_every, "check_every", allow_inf=False)
    return tol_value, time_limit, iteration_limit, thread_count, check_interval


def graph_tv(W, s, tol=1e-6, max_iter=100_000, max_time=None, threads=0, alpha=None,
             verbose=False, check_every=0, fidelity=None, lower=None, upper=None,
             coupling="none", scales=None):
    """Weighted graph total-variation denoising, solved to a certified gap.

    Solves, over the node vector x, ::

        minimise  P(x) = 1/2 ||x - s||^2 + sum_k w_k |x_i - x_j|

    where k runs over the stored entries of ``W`` (entry k in row i and
    column j is an edge of weight ``w_k = W[i, j] >= 0``). Store each edge
    once (e.g. ``scipy.sparse.triu``) or twice (a symmetric ``W``: it then
    counts twice); diagonal entries add nothing. Its dual is ::

        maximise  D(p) = 1/2 ||s||^2 - 1/2 ||s - B' p||^2  over |p_k| <= w_k,

    and ``D(p) <= P(x)`` for every such p and every x, so the returned x is
    within ``info.gap = (P(x) - D(alpha)) / |P(x)|`` of the optimum,
    relatively. The solve stops at the first check where ``info.gap <= tol``
    (or at ``max_iter`` iterations or ``max_time`` seconds). Results do not
    depend on ``threads`` and equal Octave's ``graph_tv`` bit for bit.

    What the certificate guarantees, in the caller's units: when
    ``info.stop`` is ``'tol'``, ``P(x) - P* <= info.gap * |P(x)|`` for the
    x returned (P* the optimum, P evaluated in the caller's units), and, P
    being min(mu)-strongly convex (mu the fidelity, 1 without),
    ``||x - x*||^2 <= 2 info.gap |P(x)| / min(mu)`` (x* the solution; with
    ``scales``, each ``x[..., k]`` with ``info.path[k].gap``).
    ``info.gap`` is always finite; ``info.primal`` and ``info.dual`` are
    P(x) and D(alpha) in the caller's units, +-inf or 0 only where the
    value itself leaves the range of doubles. The solve runs in an exactly
    rescaled frame: s, the bounds and the weights times a power of two
    and, for a signal far from 0 next to its spread (its centre beyond
    65536 spreads), about its centre; x, alpha, P and D come back in the
    caller's units, so that this holds at any scale. A centred solve's x is
    its frame's point rounded once to the caller's doubles (half an ulp of
    the centre per value), and ``info.primal`` and ``info.gap`` are those
    of that x: where ``tol`` is finer than doubles near the centre can
    resolve, ``info.gap`` says what they reach. (The problem is
    positively homogeneous, ``x(c s, c W) = c x(s, W)`` with the bounds
    times c and mu unchanged, and blind to a shift, ``x(s + t) = x(s) + t``
    with the bounds shifted too.) Problems of ordinary size are solved as
    given, to the same doubles.

    Parameters
    ----------
    W : scipy.sparse matrix or array, n x n, real, finite, >= 0
        Converted as for :func:`quorvex` (CSC, sorted rows, duplicates summed
        on a copy; explicit zeros stay stored, as edges of weight 0).
    s : array_like, n values
        Data vector (any vector shape), finite.
    tol : float, optional
        Relative gap to reach, >= 0.
    max_iter : int, optional
        Iterations at most, an integer >= 0 (``math.inf``: no limit).
    max_time : float or None, optional
        Seconds at most, > 0; None: no limit.
    threads : int, optional
        0 (default): as many as useful; k >= 1: at most k.
    alpha : array_like or None, optional
        Starting dual point, nnz finite values (e.g. a previous
        ``info.alpha``), clipped into ``|alpha_k| <= w_k``; None: zeros.
    verbose : bool, optional
        Print a line per check (iteration, gap, seconds) to ``sys.stdout``.
    check_every : int, optional
        Iterations between checks, >= 0; 0 lets the solve choose.
    fidelity : float or array_like, optional
        mu, one value or n values, finite and > 0: the fidelity becomes
        ``1/2 sum_i mu_i (x_i - s_i)^2``. None: 1.
    lower, upper : float or array_like, optional
        lo, hi, one value or n values (``-inf``/``inf`` allowed, lo <= hi):
        x is kept in ``[lo, hi]`` node by node. None: no bound.
    coupling : {'none', 'l2'}, optional
        For ``s`` of shape (n, d): ``'none'`` solves d independent problems
        together (each pass over W serves all columns); ``'l2'`` the
        vectorial total variation ``sum_k w_k ||x[i, :] - x[j, :]||_2``.
    scales : array_like or None, optional
        K values > 0: the solutions for the weights ``t_k W`` for every k in
        one call, largest first, each warm-started from the one before and
        certified to ``tol``; x and ``info.alpha`` gain a trailing axis of K
        and ``info.path`` holds one :class:`GraphTvScaleInfo` per scale.

    The problems with these options: with d columns and scale t (1 without
    ``scales``), ::

        minimise  P(x) = sum_i 1/2 mu_i ||x[i,:] - s[i,:]||^2
                         + sum_k t w_k phi(x[i,:] - x[j,:])   over lo <= x <= hi,

    phi the sum of ``|.|`` over the columns (``'none'``) or ``||.||_2``
    (``'l2'``). With ``g = B' alpha`` column by column and
    ``z = clip(s - g / mu, lo, hi)``, the dual is ::

        maximise  D(alpha) = sum_i sum_c 1/2 mu_i (z - s)^2 + z g
        over |alpha[k, c]| <= t w_k ('none') or ||alpha[k, :]||_2 <= t w_k ('l2'),

    and ``info.gap = (P(x) - D(info.alpha)) / |P(x)|``, recomputed from x and
    ``info.alpha`` as written (for scales: ``x[..., k]``, ``alpha[..., k]``).
    With ``'none'`` and d > 1 the solve stops when every column's own gap is
    <= tol; ``info.gap`` is the whole problem's.

    Returns
    -------
    x : ndarray, shape (n,), (n, d), or with a trailing K for scales
        The primal point certified.
    info : GraphTvInfo
        gap, primal, dual, iterations, time, stop, alpha (shape (nnz,) or
        (nnz, d), trailing K for scales), L, threads, history, path.

    Raises
    ------
    TypeError
        ``W`` not sparse; complex or non-numeric input (a masked array with
        masked values, a timedelta array); ``threads`` not an integer.
    ValueError
        ``W`` not square or its index arrays malformed; ``s`` not n values
        or n rows (of at least one column); a weight negative or not finite,
        ``s`` not finite; an option out of range; ``alpha`` not nnz finite
        values per column; ``fidelity`` not 1 or n finite values > 0; a
        bound not 1 or n values, NaN, ``lower = inf``, ``upper = -inf`` or
        ``lower > upper``; an unknown ``coupling``; ``scales`` empty or not
        finite and > 0.

    Every message begins with Octave's identifier of the same fault
    (``graph_tv:notSparse``, ``notSquare``, ``badW``, ``badS``,
    ``sLength``, ``nonFinite``, ``negativeWeight``, ``badOption``,
    ``badAlpha``, ``badFidelity``, ``badBounds``, ``badCoupling``,
    ``badScales``, ``tooLarge``), as in ``"graph_tv:sLength: s must ..."``;
    no input is read past or written, and no work is done.
    KeyboardInterrupt
        Ctrl-C during the solve (seen at the next check).

    Examples
    --------
    >>> import scipy.sparse as sp
    >>> x, info = graph_tv(sp.csc_matrix(([1.0], ([0], [1])), shape=(2, 2)), [3, -1])
    >>> x, info.gap
    (array([2., 0.]), 0.0)
    """
    indptr, indices, data = _weights(W, "graph_tv")
    n = indptr.size - 1
    nnz = data.size
    with _identified("graph_tv", "badS"):
        a = _real_array(s, "s")
    if a.size == n and (a.ndim <= 1 or max(a.shape) == a.size):
        d, shape = 1, (n,)
    elif a.ndim == 2 and a.shape[0] == n and n > 0 and a.shape[1] > 0:
        d, shape = a.shape[1], a.shape
    else:
        raise ValueError(f"graph_tv:sLength: s must be a vector of n = {n} values or an array of "
                         f"shape (n, d), d >= 1 (its shape is {a.shape})")
    s_values = _values(a)
    alpha_values = None
    if alpha is not None:
        with _identified("graph_tv", "badAlpha"):
            a = _real_array(alpha, "alpha")
        if a.size != nnz * d or (d == 1 and a.ndim > 1 and max(a.shape) != a.size) or \
                (d > 1 and a.shape != (nnz, d)) or not np.all(np.isfinite(a)):
            raise ValueError(f"graph_tv:badAlpha: alpha must hold nnz(W) = {nnz} finite values "
                             f"per column of s (shape (nnz,) or (nnz, d))")
        alpha_values = _values(a)
    with _identified("graph_tv", "badFidelity"):
        mu = _node_values(fidelity, "fidelity", n)
        if mu is not None and not (np.all(np.isfinite(mu)) and np.all(mu > 0)):
            raise ValueError("fidelity must be finite and > 0")
    with _identified("graph_tv", "badBounds"):
        lo = _node_values(lower, "lower", n)
        hi = _node_values(upper, "upper", n)
        for bound, name, bad in ((lo, "lower", math.inf), (hi, "upper", -math.inf)):
            if bound is not None and (np.any(np.isnan(bound)) or np.any(bound == bad)):
                raise ValueError(f"{name} must not be NaN or {bad}")
        if lo is not None and hi is not None and np.any(lo > hi):
            raise ValueError("lower must not exceed upper")
    if not isinstance(coupling, str) or coupling.lower() not in ("none", "l2"):
        raise ValueError(f"graph_tv:badCoupling: coupling must be 'none' or 'l2' "
                         f"(it is {coupling!r})")
    scale_values = _scale_values(scales, "graph_tv")
    tol_value, time_limit, iteration_limit, thread_count, check_interval = _solve_options(
        "graph_tv", tol, max_time, verbose, max_iter, threads, check_every)
    x, dual_point, stats, history = _graphtv.graph_tv(
        indptr, indices, data, s_values, alpha_values, tol_value, iteration_limit, time_limit,
        thread_count, check_interval, bool(verbose),
        columns=d, fidelity=mu, lower=lo, upper=hi, coupled=coupling.lower() == "l2",
        scales=scale_values)
    dual_shape = (nnz,) if d == 1 else (nnz, d)
    if scales is None:
        return (x.reshape(shape, order="F"),
                GraphTvInfo(alpha=dual_point.reshape(dual_shape, order="F"), history=history,
                            **stats))
    K = len(stats)
    xs = np.stack([v.reshape(shape, order="F") for v in x], axis=-1)
    alphas = np.stack([v.reshape(dual_shape, order="F") for v in dual_point], axis=-1)
    path = [GraphTvScaleInfo(scale=float(t), history=h, gap=st["gap"], primal=st["primal"],
                             dual=st["dual"], iterations=st["iterations"], time=st["time"],
                             stop=st["stop"])
            for t, st, h in zip(scale_values, stats, history)]
    stops = [st["stop"] for st in stats if st["stop"] != "tol"]
    info = GraphTvInfo(gap=max(st["gap"] for st in stats),
                       primal=np.array([st["primal"] for st in stats]),
                       dual=np.array([st["dual"] for st in stats]),
                       iterations=sum(st["iterations"] for st in stats),
                       time=sum(st["time"] for st in stats),
                       stop=stops[0] if stops else "tol", alpha=alphas,
                       L=np.array([st["L"] for st in stats]),
                       threads=max(st["threads"] for st in stats),
                       history=np.concatenate(history, axis=0) if K else np.zeros((0, 3)),
                       path=path)
    return xs, info


def step_bound(W) -> float:
    """The bound on ``||B||^2`` that :func:`graph_tv` takes from ``W`` alone:
    twice the largest number of stored off-diagonal entries touching one
    node (at least 1), by Gershgorin's theorem. ``info.L`` is this bound or
    the solve's own estimate below it."""
    return _graphtv.step_bound(*_weights(W))


# Problems and solutions on disk for graph_tv_mpi (problem_io.py).
from .problem_io import read_solution, write_problem  # noqa: E402

__all__ += ["write_problem", "read_solution"]


# ----------------------------------------------------------- graph_tv_grid


@dataclass
class GraphTvGridInfo(GraphTvInfo):
    """What :func:`graph_tv_grid` reports beside x: the fields of
    :class:`GraphTvInfo` (``alpha`` in the layout below), and the stencil.

    Attributes
    ----------
    offsets : ndarray, shape (K, d)
        The offset o_k of every direction class k.
    weights : ndarray, shape (K,)
        The weight w_k of every class.
    """

    offsets: np.ndarray
    weights: np.ndarray


def _grid_shape(a: np.ndarray, channel_axis: Any) -> Tuple[np.ndarray, Tuple[int, ...], int, bool]:
    """a with its channel axis last, the spatial extents (trailing singleton
    axes dropped, a vector one axis, as Octave sees the same array), the
    channels, and whether a channel axis was named."""
    if channel_axis is None:
        spatial = tuple(a.shape)
        channels = 1
        named = False
    else:
        if isinstance(channel_axis, bool) or not isinstance(channel_axis, numbers.Integral):
            raise TypeError("graph_tv_grid:badChannelAxis: channel_axis must be None or an integer")
        axis = int(channel_axis)
        if not -max(a.ndim, 1) <= axis < max(a.ndim, 1) or a.ndim == 0:
            raise ValueError(f"graph_tv_grid:badChannelAxis: channel_axis {axis} is out of range "
                             f"for an array of {a.ndim} axes")
        a = np.moveaxis(a, axis, -1)
        spatial = tuple(a.shape[:-1])
        channels = a.shape[-1]
        named = True
    spatial = list(spatial) or [1]
    while len(spatial) > 1 and spatial[-1] == 1:
        spatial.pop()
    if len(spatial) == 2 and spatial[0] == 1:
        spatial = spatial[1:]
    if len(spatial) > 3:
        raise ValueError(f"graph_tv_grid:badShape: S must have 1 to 3 spatial axes "
                         f"(it has {len(spatial)})")
    return a, tuple(spatial), channels, named


def _grid_model(fidelity, lower, upper, coupling, scales, nodes):
    """The model's arguments of _graphtv.graph_tv_grid, checked (ValueError
    naming graph_tv_grid:<id>)."""
    def values(value, name, id_):
        if value is None:
            return None
        with _identified("graph_tv_grid", id_):
            a = _real_array(value, name)
        if a.size not in (1, nodes):
            raise ValueError(f"graph_tv_grid:{id_}: {name} must be a scalar or one value per node "
                             f"({nodes}; it holds {a.size})")
        return _values(a)
    mu = values(fidelity, "fidelity", "badFidelity")
    if mu is not None and not (np.all(np.isfinite(mu)) and np.all(mu > 0)):
        raise ValueError("graph_tv_grid:badFidelity: fidelity must be finite and > 0")
    lo = values(lower, "lower", "badBounds")
    hi = values(upper, "upper", "badBounds")
    for bound, name, bad in ((lo, "lower", math.inf), (hi, "upper", -math.inf)):
        if bound is not None and (np.any(np.isnan(bound)) or np.any(bound == bad)):
            raise ValueError(f"graph_tv_grid:badBounds: {name} must not be NaN or {bad}")
    if lo is not None and hi is not None and np.any(lo > hi):
        raise ValueError("graph_tv_grid:badBounds: lower must not exceed upper")
    if not isinstance(coupling, str) or coupling.lower() not in ("l2", "none"):
        raise ValueError(f"graph_tv_grid:badCoupling: coupling must be 'l2' or 'none' (it is {coupling!r})")
    scale_values = _scale_values(scales, "graph_tv_grid")
    return dict(fidelity=mu, lower=lo, upper=hi, coupled=coupling.lower() == "l2",
                scales=scale_values)


def _graph_tv_grid(S, w, neighbours, norm, channel_axis, tol, max_iter, max_time, threads,
                   alpha, verbose, check_every, team, fidelity=None, lower=None, upper=None,
                   coupling="l2", scales=None):
    with _identified("graph_tv_grid", "badS"):
        a = _real_array(S, "S")
    S_ndim = a.ndim
    a, spatial, channels, named = _grid_shape(a, channel_axis)
    d = len(spatial)
    if np.prod(spatial, dtype=np.float64) >= _SIZE_LIMIT:
        raise ValueError("graph_tv_grid:tooLarge: the grid must have fewer than 2^31 nodes")
    values = np.ascontiguousarray(a.ravel(order="F"), dtype=np.float64)
    if not np.all(np.isfinite(values)):
        raise ValueError("graph_tv_grid:nonFinite: every value of S must be finite")
    if neighbours is None:
        neighbours = 2 * d
    if isinstance(neighbours, bool) or not isinstance(neighbours, numbers.Integral):
        raise TypeError("graph_tv_grid:badOption: neighbours must be an integer (2; 4 or 8; "
                        "6, 18 or 26)")
    if not 0 <= neighbours <= 26:
        raise ValueError(f"graph_tv_grid:badNeighbours: Neighbours must be 2 in 1-D, 4 or 8 in "
                         f"2-D, 6, 18 or 26 in 3-D ({d}-D, {neighbours} asked)")
    if not isinstance(norm, str) or norm.lower() not in ("anisotropic", "isotropic"):
        raise ValueError("graph_tv_grid:badOption: norm must be 'anisotropic' or 'isotropic'")
    isotropic = norm.lower() == "isotropic"
    with _identified("graph_tv_grid", "badWeights"):
        weights = _real_array(w, "w")
    if weights.ndim > 1 and max(weights.shape) != weights.size:
        raise ValueError("graph_tv_grid:badWeights: w must be a vector of 1, d (one per axis) or K (one per class) values")
    weights = np.ascontiguousarray(weights.ravel(), dtype=np.float64)
    # The stencil checks neighbours and w (ValueError naming graph_tv_grid:<id>).
    offsets, class_weights, _ = _graphtv.grid_stencil(list(spatial), weights, int(neighbours),
                                                      isotropic, channels)
    K = offsets.shape[0]
    alpha_values = None
    if alpha is not None:
        with _identified("graph_tv_grid", "badAlpha"):
            b = _real_array(alpha, "alpha")
        count = K * channels * int(np.prod(spatial))
        if b.size != count or not np.all(np.isfinite(b)):
            raise ValueError(f"graph_tv_grid:badAlpha: alpha must hold {count} finite values (info.alpha's layout)")
        alpha_values = np.ascontiguousarray(b.ravel(order="F"), dtype=np.float64)
    model = _grid_model(fidelity, lower, upper, coupling, scales, int(np.prod(spatial)))
    tol_value, time_limit, iteration_limit, thread_count, check_interval = _solve_options(
        "graph_tv_grid", tol, max_time, verbose, max_iter, threads, check_every)
    x, dual_point, stats, history = _graphtv.graph_tv_grid(
        values, list(spatial), weights, int(neighbours), isotropic, channels, alpha_values,
        tol_value, iteration_limit, time_limit, thread_count, check_interval, bool(verbose),
        **(team or {}), **model)
    layout = spatial + ((channels, K) if named else (K,))
    path = stats.pop("path", None)
    if path is None:
        x = x.reshape(a.shape, order="F")
        if named:
            x = np.moveaxis(x, -1, channel_axis)
        info = GraphTvGridInfo(alpha=dual_point.reshape(layout, order="F"), history=history,
                               offsets=offsets[:, :d], weights=class_weights, **stats)
        return x, info
    # A path: x and alpha scale after scale, along a last axis.
    T = len(path)
    x = x.reshape(a.shape + (T,), order="F")
    if named:
        x = np.moveaxis(x, -2, channel_axis % S_ndim)
    stats["primal"] = np.array([one["primal"] for one in path])
    stats["dual"] = np.array([one["dual"] for one in path])
    info = GraphTvGridInfo(alpha=dual_point.reshape(layout + (T,), order="F"), history=history,
                           offsets=offsets[:, :d], weights=class_weights,
                           path=[GraphTvScaleInfo(**{k: v for k, v in one.items()
                                                     if k not in ("L", "threads")})
                                 for one in path], **stats)
    return x, info


def graph_tv_grid(S, w, neighbours=None, norm="anisotropic", channel_axis=None, tol=1e-6,
                  max_iter=100_000, max_time=None, threads=0, alpha=None, verbose=False,
                  check_every=0, fidelity=None, lower=None, upper=None, coupling="l2",
                  scales=None):
    """Total-variation denoising of a signal, image or volume, certified.

    :func:`graph_tv` on a grid with no graph stored (Octave's
    ``graph_tv_grid``, the same doubles): ``S`` is a real array of 1 to 3
    spatial axes, plus one channel axis when ``channel_axis`` names it; the
    neighbours and weights follow from its shape. ``x`` has ``S``'s shape and
    solves ::

        minimise  P(x) = 1/2 ||x - S||^2 + R(x)

    with ``d_kc(j) = x_c(j + o_k) - x_c(j)`` on every edge inside the grid:
    ``'anisotropic'``: ``R = sum_kj w_k |d_k(j)|`` (graph_tv's problem on the
    grid's graph), with channels ``sum_kj w_k ||d_k.(j)||``;
    ``'isotropic'``: ``R = sum_j ||(w_k d_kc(j))_kc||`` over the axis
    neighbours (forward differences, Neumann boundary). With channels the
    norm runs over them too, so colours move together.

    The grid: the axes of ``S`` (after moving the channel axis out) in
    Fortran order (axis 0 fastest, whatever the array's memory order: C and
    Fortran order give the same result); trailing singleton axes dropped and
    a vector (n x 1 or 1 x n) one axis, as Octave sees the same array. The
    classes k and offsets o_k: 1-D ``(1)``; 2-D 4: ``(1,0), (0,1)``, 8: also
    ``(1,1), (-1,1)``; 3-D 6: the three axes, 18: also ``(1,1,0), (-1,1,0),
    (1,0,1), (-1,0,1), (0,1,1), (0,-1,1)``, 26: also ``(1,1,1), (-1,1,1),
    (1,-1,1), (-1,-1,1)``. ``w``: one weight, one per axis, or one per class;
    a diagonal class not given its own takes ``(sum over its axes of
    1/w_a^2)^(-1/2)`` (``w/sqrt(2)``, ``w/sqrt(3)`` for one weight).

    The certificate: with ``K x`` the differences ``sigma_k d_kc(j)``
    (``sigma_k = 1`` anisotropic, ``w_k`` isotropic), every dual point p in
    the balls (``|p_k(j)| <= w_k``; over the channels ``||p_k.(j)|| <= w_k``;
    isotropic ``||p_..(j)|| <= 1`` per node) gives
    ``D(p) = 1/2 ||S||^2 - 1/2 ||S - K' p||^2 <= P(x)``, and
    ``info.gap = (P(x) - D(info.alpha)) / |P(x)| <= tol``.
    ``info.alpha`` has shape ``spatial + (C, K)`` with a channel axis,
    ``spatial + (K,)`` without: ``alpha[j..., c, k]`` belongs to the edge
    from j to j + o_k in channel c (0 where it leaves the grid).

    What the certificate guarantees, in the caller's units: when
    ``info.stop`` is ``'tol'``, ``P(x) - P* <= info.gap * |P(x)|`` for the
    x returned (P* the optimum, P evaluated in the caller's units), and, P
    being min(mu)-strongly convex (mu the fidelity, 1 without),
    ``||x - x*||^2 <= 2 info.gap |P(x)| / min(mu)`` (x* the solution; with
    ``scales``, each ``x[..., k]`` with ``info.path[k].gap``).
    ``info.gap`` is always finite; ``info.primal`` and ``info.dual`` are
    P(x) and D(alpha) in the caller's units, +-inf or 0 only where the
    value itself leaves the range of doubles. The solve runs in an exactly
    rescaled frame: S, the bounds and the weights times a power of two
    and, for a signal far from 0 next to its spread (its centre beyond
    65536 spreads), about its centre; x, alpha, P and D come back in the
    caller's units, so that this holds at any scale. A centred solve's x is
    its frame's point rounded once to the caller's doubles (half an ulp of
    the centre per value), and ``info.primal`` and ``info.gap`` are those
    of that x: where ``tol`` is finer than doubles near the centre can
    resolve, ``info.gap`` says what they reach. An isotropic
    ``info.alpha`` has no units (its balls have radius 1, or t along a
    path): it does not scale with S and w, an anisotropic one scales with
    them. Problems of ordinary size are solved as given, to the same
    doubles.

    The model (``fidelity``, ``lower``, ``upper``, ``coupling``): x solves ::

        minimise  P(x) = sum_jc 1/2 mu_j (x_c(j) - S_c(j))^2 + R(x)
                  over lo_j <= x_c(j) <= hi_j

    (mu, lo, hi one value, or one per node for every channel).
    ``coupling='l2'`` (the default) is R above; ``'none'`` makes the
    channels separate problems solved together: anisotropic
    ``R = sum_c sum_kj w_k |d_kc(j)|`` (balls ``|p_kc(j)| <= w_k``),
    isotropic ``R = sum_c sum_j ||(w_k d_kc(j))_k||`` (balls
    ``||p_.c(j)|| <= 1`` per node and channel); without a channel axis it
    changes nothing. With ``g = K' p`` and ``z = min(max(S - g/mu, lo), hi)``
    node by node and channel by channel, ::

        D(p) = sum_jc 1/2 mu_j (z_c(j) - S_c(j))^2 + z_c(j) g_c(j)

    over p in the balls, ``D(p) <= P(x)``, and ``info.gap = (P(x) -
    D(info.alpha)) / |P(x)|`` (mu = 1 and no bounds give the D above);
    ``info.L`` is the stencil's bound over ``min(mu)``. With
    ``coupling='none'`` the solve stops when every channel's own
    ``(P_c - D_c) / |P_c|`` (the sums over that channel) is ``<= tol``.

    ``scales`` (T values > 0): the solutions for R scaled by every ``t_k``
    in one call: ``x`` of shape ``S.shape + (T,)``, ``info.alpha``
    ``layout + (T,)``, ``info.path[k]`` (a :class:`GraphTvScaleInfo`: scale,
    gap, primal, dual, iterations, time, stop, history) for ``t_k`` in the
    order given. Scale t is the model with ``t R``: P as above with R
    times t, D as above over the balls of radius ``t w_k`` (anisotropic)
    or ``t`` (isotropic), K unchanged, so ``info.path[k].gap`` comes from
    ``x[..., k]`` and ``info.alpha[..., k]`` at ``t_k``. Solved from the
    largest scale down, each warm-started from the last (times t'/t), an
    equal scale once; ``max_time`` and ``alpha`` are the whole call's,
    ``max_iter`` each scale's.
    ``info.gap`` is the largest path gap, ``iterations`` the sum, ``time``
    the call's, ``stop`` ``'tol'`` when every scale reached it (else the
    first other stop in the order given), ``primal`` and ``dual`` arrays of
    T values, ``history`` every check of the call in the order solved
    (iterations and seconds counted from the call's start).

    Parameters
    ----------
    S : array_like, real, finite
        Any dtype that converts to float64.
    w : float or array_like
        1, d or K weights >= 0.
    neighbours : int or None
        2; 4 or 8; 6, 18 or 26 (None: the axis neighbours).
    norm : {'anisotropic', 'isotropic'}
    channel_axis : int or None
        The axis of ``S`` holding channels (negative counts from the end).
    tol, max_iter, max_time, threads, verbose, check_every
        As for :func:`graph_tv`.
    alpha : array_like or None
        Starting dual point, ``info.alpha``'s size (projected into the balls).
    fidelity : float or array_like or None
        mu: one value, or one per node (the spatial shape, or that many
        values in Fortran order), finite and > 0 (None: 1).
    lower, upper : float or array_like or None
        lo and hi: one value or one per node (None: -inf, inf).
    coupling : {'l2', 'none'}
    scales : array_like or None
        T finite values > 0 (None: one solve).

    Returns
    -------
    x : ndarray, ``S``'s shape
    info : GraphTvGridInfo
        gap, primal, dual, iterations, time, stop, alpha, L, threads,
        history, offsets, weights.

    Raises
    ------
    TypeError
        Complex or non-numeric input; ``neighbours``, ``channel_axis`` or
        ``threads`` not an integer.
    ValueError
        More than 3 spatial axes; ``S`` or ``w`` not finite; ``w`` negative
        or of the wrong length; ``neighbours`` not valid for the dimension
        (or the norm); ``channel_axis`` out of range; an option out of
        range; ``alpha`` of the wrong size or not finite. The stencil's
        errors name their identifier (``graph_tv_grid:badNeighbours: ...``),
        as do the model's: ``graph_tv_grid:badFidelity`` (not finite, not
        > 0, wrong size), ``graph_tv_grid:badBounds`` (NaN, wrong size,
        ``lower = inf``, ``upper = -inf``, ``lower > upper``),
        ``graph_tv_grid:badCoupling``, ``graph_tv_grid:badScales`` (empty,
        not finite, not > 0).

    Every message begins with Octave's identifier of the same fault
    (``graph_tv_grid:badS``, ``badShape``, ``nonFinite``, ``badWeights``,
    ``negativeWeight``, ``badNeighbours``, ``badChannelAxis``,
    ``badOption``, ``badAlpha``, the model's above, ``tooLarge``); no input
    is read past or written, and no work is done.
    KeyboardInterrupt
        Ctrl-C during the solve (seen at the next check).

    Examples
    --------
    >>> x, info = graph_tv_grid([1.0, 1.0, 3.0, 3.0], 0.5, tol=1e-12)
    >>> [float(round(v, 9)) for v in x], info.stop
    ([1.25, 1.25, 2.75, 2.75], 'tol')
    """
    return _graph_tv_grid(S, w, neighbours, norm, channel_axis, tol, max_iter, max_time, threads,
                          alpha, verbose, check_every, None, fidelity, lower, upper, coupling,
                          scales)


__all__ += ["GraphTvGridInfo", "graph_tv_grid"]
