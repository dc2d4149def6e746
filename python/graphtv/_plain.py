# The plain iterations of the plug-ins mex_quorvex and mex_tarnaq: the
# arguments checked and converted exactly as the plug-ins read them
# (_quorvex_args, _tarnaq_args: the compiled call's positional arguments),
# then one call of the compiled solver on the thread count asked.

from __future__ import annotations

from . import _graphtv
from ._checks import (_data_vector, _dual_vector, _iteration_limit, _node_vector, _scalar,
                      _step_constant, _threads, _weights)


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
        entries touching a node: see :func:`step_bound`). NaN passes, as in
        the plug-in.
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
        ``W`` not square or its index arrays malformed; a length below the
        rules above; a scalar input with more than one value; ``L <= 0``;
        ``threads < 0``; sizes at 2^31.

    See Also
    --------
    graph_tv : The same problem solved to a certified gap in one call.
    tarnaq : The simplex-constrained iteration.

    Examples
    --------
    One edge of weight 1 between two nodes, from ``alpha = 0``:

    >>> import numpy as np, scipy.sparse as sp
    >>> W = sp.csc_matrix(([1.0], ([0], [1])), shape=(2, 2))
    >>> X, alpha, rval, niter = quorvex(W, [3.0, -1.0], np.zeros(1), 100, 1e-9, 4.0, 1.0)
    >>> X.tolist(), alpha.tolist(), rval, niter
    ([2.0, 0.0], [1.0], 2.0, 2)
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
    W : scipy.sparse matrix or array, n x n, real
        As for :func:`quorvex`.
    s : array_like, n values
        As for :func:`quorvex`.
    alpha : array_like, m >= nnz values
        As for :func:`quorvex`.
    maxiter : real number
        As for :func:`quorvex`.
    eps : real number
        As for :func:`quorvex`.
    L : real number, > 0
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
        Primal point of the last iteration (zeros when no iteration runs).
    alpha : ndarray, shape (m,)
        Dual point after the last (extrapolated) step.
    z : ndarray, shape (n,)
        Simplex variable after the last (extrapolated) step (the first n
        values of the input ``z`` when no iteration runs).
    rval : float
        ``gamma ||x||`` (``(eps + 1) gamma`` when no iteration runs).
    niter : int
        Iterations run.

    Raises
    ------
    TypeError
        As for :func:`quorvex`.
    ValueError
        As for :func:`quorvex`; ``b`` or ``z`` with fewer than n values.

    See Also
    --------
    quorvex : The unconstrained iteration.

    Notes
    -----
    When a projection onto the simplex reaches its cap of 10000 passes, the
    solver's one diagnostic, ``"Bug in Projection: N, Fval: N"``, is written
    to ``sys.stdout`` once the call returns; the solve goes on.

    Examples
    --------
    A path of three nodes, starting from the centre of the simplex:

    >>> import numpy as np, scipy.sparse as sp
    >>> W = sp.csc_matrix(([1.0, 1.0], ([0, 1], [1, 2])), shape=(3, 3))
    >>> X, alpha, z, rval, niter = tarnaq(W, [0.5, 0.2, 0.1], np.zeros(2), 200, 1e-9, 4.0,
    ...                                   np.zeros(3), np.full(3, 1 / 3), 1.0, 1.0)
    >>> np.round(X, 6).tolist(), np.round(z, 6).tolist(), niter
    ([0.266667, 0.266667, 0.266667], [0.333333, 0.333333, 0.333333], 1)
    """
    args = _tarnaq_args(W, s, alpha, maxiter, eps, L, b, z, gamma, delta)
    return _graphtv.tarnaq(*args, _threads(threads))
