# Checking and converting the inputs of every entry point: the graph W as
# compressed-column arrays, dense arrays and scalars as float64, counts and
# thread numbers as integers. Nothing here solves; the messages optionally
# carry an entry point's identifier ("graph_tv:badS: ...").

from __future__ import annotations

import contextlib
import math
import numbers
import operator
from typing import Any, Optional, Tuple

import numpy as np
import scipy.sparse as sp

_SIZE_LIMIT = 2**31
_INT32_MIN = -(2**31)
_COUNT_MAX = 2**63 - 1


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

