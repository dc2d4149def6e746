# graph_tv_labels and graph_tv_grid_labels, segmentation with a certified
# bound: C (and W, or the grid's shape and weights) checked here, the
# shared options in _options; one call of the compiled solve, whose flat
# labels, X and alpha are shaped back into the caller's layouts and whose
# statistics become a GraphTvLabelsInfo (GraphTvGridLabelsInfo on a grid).

from __future__ import annotations

import numbers

import numpy as np

from . import _graphtv
from ._checks import _SIZE_LIMIT, _identified, _real_array, _values, _weights
from ._grid import _spatial
from ._options import _solve_options
from ._results import GraphTvGridLabelsInfo, GraphTvLabelsInfo


def _costs(C, fn: str) -> np.ndarray:
    """C as a real array of finite values (errors "<fn>:badCosts", "<fn>:nonFinite")."""
    with _identified(fn, "badCosts"):
        a = _real_array(C, "C")
    if a.size and not np.all(np.isfinite(a)):
        raise ValueError(f"{fn}:nonFinite: every cost must be finite")
    return a


def _coupled(coupling, fn: str) -> bool:
    if not isinstance(coupling, str) or coupling.lower() not in ("none", "l2"):
        raise ValueError(f"{fn}:badCoupling: coupling must be 'none' or 'l2' (it is {coupling!r})")
    return coupling.lower() == "l2"


def _start(alpha, count: int, fn: str):
    """alpha (None: zeros) as count finite values in column-major order."""
    if alpha is None:
        return None
    with _identified(fn, "badAlpha"):
        b = _real_array(alpha, "alpha")
    if b.size != count or not np.all(np.isfinite(b)):
        raise ValueError(f"{fn}:badAlpha: alpha must hold {count} finite values (info.alpha's layout)")
    return _values(b)


def _graph_tv_labels(W, C, tol, coupling, max_iter, max_time, threads, alpha, verbose,
                     check_every, team):
    fn = "graph_tv_labels"
    indptr, indices, data = _weights(W, fn)
    n = indptr.size - 1
    nnz = data.size
    a = _costs(C, fn)
    if a.ndim != 2 or a.shape[0] != n or a.shape[1] < 1:
        raise ValueError(f"{fn}:badCosts: C must have shape (n, L) = ({n}, L), L >= 1 "
                         f"(its shape is {a.shape})")
    L = a.shape[1]
    if n * L >= _SIZE_LIMIT:
        raise ValueError(f"{fn}:tooLarge: n * L must stay below 2^31")
    coupled = _coupled(coupling, fn)
    start = _start(alpha, nnz * L, fn)
    tol_value, time_limit, iteration_limit, thread_count, check_interval = _solve_options(
        fn, tol, max_time, verbose, max_iter, threads, check_every)
    labels, X, dual_point, stats, history = _graphtv.graph_tv_labels(
        indptr, indices, data, _values(a), L, coupled, start, tol_value, iteration_limit,
        time_limit, thread_count, check_interval, bool(verbose), **(team or {}))
    return (labels, X.reshape((n, L), order="F"),
            GraphTvLabelsInfo(alpha=dual_point.reshape((nnz, L), order="F"), history=history,
                              **stats))


def graph_tv_labels(W, C, tol=1e-4, coupling="none", max_iter=100_000, max_time=None, threads=0,
                    alpha=None, verbose=False, check_every=0):
    """Segmentation of a graph into L labels, with a certified lower bound.

    ``C`` (n x L) holds the cost of every label at every node. The labels
    returned have small Potts energy ::

        E(labels) = sum_i C[i, labels[i]] + sum_k w_k [labels[i] != labels[j]]

    over the stored entries k of ``W`` (row i, column j, weight
    ``w_k >= 0``; a symmetric ``W`` counts each edge twice), and
    ``info.bound`` bounds the best labelling's energy from below, so no
    labelling beats ``info.energy`` by more than ``info.label_gap``,
    relatively. Results do not depend on ``threads`` and equal Octave's
    ``graph_tv_labels`` bit for bit.

    Parameters
    ----------
    W : scipy.sparse matrix or array, n x n, real, finite, >= 0
        Converted as for :func:`graph_tv`.
    C : array_like, shape (n, L), L >= 1
        The costs, finite.
    tol : float, optional
        Relative gap of the relaxation to stop at, >= 0.
    coupling : {'none', 'l2'}, optional
        The relaxation's regulariser (see Notes).
    max_iter : int, optional
        Iterations at most, an integer >= 0 (``math.inf``: no limit).
    max_time : float or None, optional
        Seconds at most, > 0; None: no limit.
    threads : int, optional
        0 (default): as many as useful; k >= 1: at most k.
    alpha : array_like or None, optional
        Starting dual point, nnz * L finite values (shape (nnz, L), e.g. a
        previous ``info.alpha``), projected into its boxes or balls.
    verbose : bool, optional
        Print a line per check (iteration, gap, seconds) to ``sys.stdout``.
    check_every : int, optional
        Iterations between checks, >= 0; 0: every 10.

    Returns
    -------
    labels : ndarray of int64, shape (n,)
        Each node's label, 0 .. L - 1.
    X : ndarray, shape (n, L)
        The relaxed point certified (rows in the unit simplex): the better
        of the solve's best point and the labels' one-hot point.
    info : GraphTvLabelsInfo
        gap, primal, bound, energy, label_gap, iterations, time, stop,
        threads, alpha (shape (nnz, L)), history (rows: iteration, gap,
        seconds, bound, energy).

    Raises
    ------
    TypeError, ValueError
        Bad input, before any work; every message begins with Octave's
        identifier (``graph_tv_labels:notSparse``, ``notSquare``, ``badW``,
        ``badCosts``, ``nonFinite``, ``negativeWeight``, ``badOption``,
        ``badCoupling``, ``badAlpha``, ``tooLarge``).
    KeyboardInterrupt
        Ctrl-C during the solve (seen at the next check).

    See Also
    --------
    graph_tv_grid_labels : The same on an image or volume.
    graph_tv : Denoising on the same graphs.

    Notes
    -----
    The bound comes from the relaxation over X with every row in the unit
    simplex, ::

        minimise  P(X) = sum(C * X) + sum_k w_k phi(X[i] - X[j]),
        phi(v) = sum(|v|) / 2 ('none')  or  ||v||_2 / sqrt(2) ('l2'),

    whose dual over ``|alpha[k, l]| <= w_k / 2`` (or
    ``||alpha[k]|| <= w_k / sqrt(2)``) is
    ``D(alpha) = sum_i min_l (C + B' alpha)[i, l]`` with ``(B' alpha)[i]``
    adding ``alpha[k]`` at row i and subtracting it at column j of entry k
    (entries in the order of ``W.tocsc()``). ``D(alpha) <= P(X)`` for
    every X, and ``<= E`` for every labelling. The solve runs dual FISTA on
    the relaxation smoothed by ``eps/2 ||X||^2``, eps lowered until
    ``info.gap <= tol``; the labels are X's argmax (the first of ties),
    then sweeps of per-node best response. With two labels the relaxation
    is exact.

    Examples
    --------
    A path of four nodes, two labels; the bound recomputed from ``info.alpha``:

    >>> import numpy as np, scipy.sparse as sp
    >>> W = sp.csc_matrix(([1.0, 1.0, 1.0], ([0, 1, 2], [1, 2, 3])), shape=(4, 4))
    >>> C = np.array([[0.0, 2.0], [0.5, 0.0], [0.0, 3.0], [2.0, 0.0]])
    >>> labels, X, info = graph_tv_labels(W, C, tol=1e-9)
    >>> labels.tolist(), info.energy, info.stop
    ([0, 0, 0, 1], 1.5, 'tol')
    >>> A = W.tocsc(); i, j = A.indices, np.repeat(np.arange(4), np.diff(A.indptr))
    >>> g = np.zeros_like(C); np.add.at(g, i, info.alpha); np.add.at(g, j, -info.alpha)
    >>> bool(abs(np.min(C + g, axis=1).sum() - info.bound) < 1e-12)
    True
    """
    return _graph_tv_labels(W, C, tol, coupling, max_iter, max_time, threads, alpha, verbose,
                            check_every, None)


def _graph_tv_grid_labels(C, w, neighbours, norm, tol, coupling, max_iter, max_time, threads,
                          alpha, verbose, check_every, team):
    fn = "graph_tv_grid_labels"
    a = _costs(C, fn)
    if a.ndim < 2 or a.shape[-1] < 1:
        raise ValueError(f"{fn}:badCosts: C must have shape spatial + (L,), L >= 1 "
                         f"(its shape is {a.shape})")
    L = a.shape[-1]
    spatial = list(_spatial(a.shape[:-1]))
    if len(spatial) > 3:
        raise ValueError(f"{fn}:badCosts: C must have 1 to 3 spatial axes (it has {len(spatial)})")
    d = len(spatial)
    if neighbours is None:
        neighbours = 2 * d
    if isinstance(neighbours, bool) or not isinstance(neighbours, numbers.Integral) or \
            not 0 <= neighbours <= 26:
        raise ValueError(f"{fn}:badNeighbours: Neighbours must be 2 in 1-D, 4 or 8 in 2-D, "
                         f"6, 18 or 26 in 3-D ({d}-D, {neighbours!r} asked)")
    if not isinstance(norm, str) or norm.lower() not in ("anisotropic", "isotropic"):
        raise ValueError(f"{fn}:badOption: norm must be 'anisotropic' or 'isotropic'")
    isotropic = norm.lower() == "isotropic"
    with _identified(fn, "badWeights"):
        weights = _real_array(w, "w")
    if weights.ndim > 1 and max(weights.shape) != weights.size:
        raise ValueError(f"{fn}:badWeights: w must be a vector of 1, d (one per axis) or K "
                         f"(one per class) values")
    weights = np.ascontiguousarray(weights.ravel(), dtype=np.float64)
    try:
        offsets, class_weights, _ = _graphtv.grid_stencil(spatial, weights, int(neighbours),
                                                          isotropic, L)
    except ValueError as e:
        raise ValueError(str(e).replace("graph_tv_grid:", f"{fn}:", 1)) from None
    K = offsets.shape[0]
    nodes = int(np.prod(spatial))
    coupled = _coupled(coupling, fn)
    start = _start(alpha, K * L * nodes, fn)
    tol_value, time_limit, iteration_limit, thread_count, check_interval = _solve_options(
        fn, tol, max_time, verbose, max_iter, threads, check_every)
    labels, X, dual_point, stats, history = _graphtv.graph_tv_grid_labels(
        _values(a), spatial, weights, int(neighbours), isotropic, L, coupled, start, tol_value,
        iteration_limit, time_limit, thread_count, check_interval, bool(verbose),
        **(team or {}))
    info = GraphTvGridLabelsInfo(alpha=dual_point.reshape(tuple(spatial) + (L, K), order="F"),
                                 history=history, offsets=offsets[:, :d],
                                 weights=class_weights, **stats)
    return labels.reshape(a.shape[:-1], order="F"), X.reshape(a.shape, order="F"), info


def graph_tv_grid_labels(C, w, neighbours=None, norm="anisotropic", tol=1e-4, coupling="none",
                         max_iter=100_000, max_time=None, threads=0, alpha=None, verbose=False,
                         check_every=0):
    """Segmentation of an image or volume into L labels, with a certified bound.

    :func:`graph_tv_labels` on a grid, the graph following from ``C``'s
    shape: ``C`` has shape ``spatial + (L,)`` (the last axis is always the
    label axis), ``C[..., l]`` the cost of label l at every node. The Potts
    energy counts ``w_k`` for every edge (j, j + o_k) inside the grid whose
    two labels differ, each edge once, over the classes of
    :func:`graph_tv_grid` (``neighbours`` 2; 4 or 8; 6, 18 or 26, and its
    rules for ``w``). Results equal Octave's ``graph_tv_grid_labels`` bit
    for bit.

    Parameters
    ----------
    C : array_like, shape spatial + (L,)
        The costs, finite; 1 to 3 spatial axes.
    w : float or array_like
        Weights: one, one per axis or one per class, >= 0.
    neighbours : int or None, optional
        As for :func:`graph_tv_grid` (None: the axis neighbours).
    norm : {'anisotropic', 'isotropic'}, optional
        ``'isotropic'`` (the axis neighbours): each label's region costs its
        round length, ``sum_j 1/2 ||(w_k (X[j + o_k, l] - X[j, l]))_k||``
        per label, instead of its count of cut edges (see Notes).
    tol : float, optional
        Relative gap of the relaxation to stop at, >= 0.
    coupling : {'none', 'l2'}, optional
        The relaxation's regulariser, as for :func:`graph_tv_labels`.
    max_iter : int, optional
        Iterations at most, an integer >= 0 (``math.inf``: no limit).
    max_time : float or None, optional
        Seconds at most, > 0; None: no limit.
    threads : int, optional
        0 (default): as many as useful; k >= 1: at most k.
    alpha : array_like or None, optional
        Starting dual point in ``info.alpha``'s layout, finite (values of
        edges leaving the grid are ignored).
    verbose : bool, optional
        Print a line per check (iteration, gap, seconds) to ``sys.stdout``.
    check_every : int, optional
        Iterations between checks, >= 0; 0: every 10.

    Returns
    -------
    labels : ndarray of int64, shape spatial
        Each node's label, 0 .. L - 1.
    X : ndarray, shape of C
        The relaxed point certified.
    info : GraphTvGridLabelsInfo
        As :class:`GraphTvLabelsInfo`, ``alpha`` of shape ``spatial + (L, K)``,
        with the stencil's ``offsets`` and ``weights``.

    Raises
    ------
    TypeError, ValueError
        Bad input, before any work, each message led by Octave's identifier
        (``graph_tv_grid_labels:badCosts``, ``nonFinite``, ``badWeights``,
        ``negativeWeight``, ``badNeighbours``, ``badOption``,
        ``badCoupling``, ``badAlpha``, ``tooLarge``).

    See Also
    --------
    graph_tv_labels : The same on any graph, and the certificate.
    graph_tv_grid : Denoising on the same grids.

    Notes
    -----
    With ``norm='isotropic'`` the dual lies in the balls
    ``||alpha[j, l, :]|| <= 1/2`` of every node and label (``'l2'``:
    ``||alpha[j, :, :]|| <= 1/sqrt(2)``), ``(K' alpha)[j, l] = sum_k w_k
    (alpha[j - o_k, l, k] - alpha[j, l, k])``, ``info.energy`` is the
    labels' costs plus the regulariser at their one-hot point, and the
    labels are X's argmax alone.

    Examples
    --------
    >>> import numpy as np
    >>> truth = np.kron([[0, 1], [2, 0]], np.ones((8, 8)))
    >>> img = truth + 0.3 * np.cos(np.arange(256.0)).reshape(16, 16)
    >>> C = np.stack([(img - l) ** 2 / 2 for l in range(3)], axis=-1)
    >>> labels, X, info = graph_tv_grid_labels(C, 0.5)
    >>> bool(np.all(labels == truth)), info.stop, info.alpha.shape
    (True, 'tol', (16, 16, 3, 2))
    """
    return _graph_tv_grid_labels(C, w, neighbours, norm, tol, coupling, max_iter, max_time,
                                 threads, alpha, verbose, check_every, None)
