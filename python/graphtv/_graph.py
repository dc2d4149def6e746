# graph_tv, the certified solver on a scipy.sparse graph: s, alpha and the
# model's options (fidelity, bounds, coupling) checked here, the shared
# options in _options; then one call of the compiled solve, whose flat x and
# alpha are shaped back ((n,), (n, d), a trailing axis per scale) and whose
# statistics become a GraphTvInfo (one GraphTvScaleInfo per scale), with
# the partition of each x on request.
# step_bound: the step constant's bound graph_tv takes from W.

from __future__ import annotations

import math

import numpy as np

from . import _graphtv
from ._checks import _identified, _node_values, _real_array, _values, _weights
from ._options import _flag, _scale_values, _solve_options
from ._results import GraphTvInfo, GraphTvScaleInfo


def graph_tv(W, s, tol=1e-6, max_iter=100_000, max_time=None, threads=0, alpha=None,
             verbose=False, check_every=0, fidelity=None, lower=None, upper=None,
             coupling="none", scales=None, *, partition=False):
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
    ``fidelity``, ``lower``, ``upper``, ``coupling`` and ``scales`` change
    the problem (see Notes); ``partition`` adds the regions of equal value
    of x to ``info``.

    Parameters
    ----------
    W : scipy.sparse matrix or array, n x n, real, finite, >= 0
        Converted as for :func:`quorvex` (CSC, sorted rows, duplicates summed
        on a copy; explicit zeros stay stored, as edges of weight 0).
    s : array_like, n values
        Data vector (any vector shape), finite; or an array of shape (n, d),
        d >= 1, for d signals on the same graph (see ``coupling``).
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
        Shape (nnz, d) for ``s`` of d columns.
    verbose : bool, optional
        Print a line per check (iteration, gap, seconds) to ``sys.stdout``.
    check_every : int, optional
        Iterations between checks, >= 0; 0 lets the solve choose.
    fidelity : float or array_like, optional
        The weights mu, one value or n values, finite and > 0: the
        fidelity becomes ``1/2 sum_i mu_i (x_i - s_i)^2``. None: 1.
    lower, upper : float or array_like, optional
        The bounds lo, hi, one value or n values (``-inf``/``inf`` allowed,
        lo <= hi): x is kept in ``[lo, hi]`` node by node. None: no bound.
    coupling : {'none', 'l2'}, optional
        For ``s`` of shape (n, d): ``'none'`` solves d independent problems
        together (each pass over W serves all columns); ``'l2'`` the
        vectorial total variation ``sum_k w_k ||x[i, :] - x[j, :]||_2``.
    scales : array_like or None, optional
        K values > 0: the solutions for the weights ``t_k W`` for every k in
        one call, largest first, each warm-started from the one before and
        certified to ``tol``; x and ``info.alpha`` gain a trailing axis of K,
        ``info.path`` holds one :class:`GraphTvScaleInfo` per scale and the
        other fields of ``info`` the whole path's figures (see Notes).
    partition : bool, optional
        Keyword only. True: ``info.component`` and ``info.value`` hold the
        partition of x into its regions of equal value (see Notes; with
        ``scales``, each ``info.path[k]`` holds that of ``x[..., k]``).

    Returns
    -------
    x : ndarray, shape (n,), (n, d), or with a trailing K for scales
        The primal point certified.
    info : GraphTvInfo
        Its fields: gap, primal, dual, iterations, time, stop, alpha (shape
        (nnz,) or (nnz, d), trailing K for scales), L, threads, history,
        path, and with ``partition`` component and value.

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
        finite and > 0. ``partition`` not True or False raises a TypeError.

        Every message (of a TypeError too) begins with Octave's identifier
        of the same fault (``graph_tv:notSparse``, ``notSquare``, ``badW``,
        ``badS``, ``sLength``, ``nonFinite``, ``negativeWeight``,
        ``badOption``, ``badAlpha``, ``badFidelity``, ``badBounds``,
        ``badCoupling``, ``badScales``, ``tooLarge``), as in
        ``"graph_tv:sLength: s must ..."``; no input is read past or
        written, and no work is done.
    KeyboardInterrupt
        Ctrl-C during the solve (seen at the next check).

    See Also
    --------
    graph_tv_grid : The same solve on a grid, with no graph stored.
    quorvex : The plain iteration of ``mex_quorvex``.
    step_bound : The bound on ``||B||^2`` the solve starts from.
    GraphTvInfo : The fields of ``info``.

    Notes
    -----
    What the certificate guarantees, in the caller's units: when
    ``info.stop`` is ``'tol'``, ``P(x) - P* <= info.gap * |P(x)|`` for the
    x returned (P* the optimum, P evaluated in the caller's units), and, P
    being min(mu)-strongly convex (mu the fidelity, 1 without),
    ``||x - x*||^2 <= 2 info.gap |P(x)| / min(mu)`` (x* the solution; with
    ``scales``, each ``x[..., k]`` with ``info.path[k].gap``).
    ``info.gap`` is always finite; ``info.primal`` and ``info.dual`` are
    P(x) and D(alpha) in the caller's units, +-inf or 0 only where the
    value itself leaves the range of doubles.

    The solve runs in an exactly rescaled frame: s, the bounds and the
    weights times a power of two and, for a signal far from 0 next to its
    spread (its centre beyond 65536 spreads), about its centre; x, alpha, P
    and D come back in the caller's units, so that this holds at any scale.
    A centred solve's x is its frame's point rounded once to the caller's
    doubles (half an ulp of the centre per value), and ``info.primal`` and
    ``info.gap`` are those of that x: where ``tol`` is finer than doubles
    near the centre can resolve, ``info.gap`` says what they reach. (The
    problem is positively homogeneous, ``x(c s, c W) = c x(s, W)`` with the
    bounds times c and mu unchanged, and blind to a shift,
    ``x(s + t) = x(s) + t`` with the bounds shifted too.) Problems of
    ordinary size are solved as given, to the same doubles.

    The problems with the options: with d columns and scale t (1 without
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

    With ``scales``, ``info.path[k]`` holds scale ``scales[k]``'s own
    figures (its ``time`` its seconds, its ``history`` its checks counted
    from its own start), and ``info`` the whole path's, as
    :func:`graph_tv_grid` gives them for its path: ``gap`` the largest of
    the path's gaps, ``primal``, ``dual`` and ``L`` arrays of the K scales'
    values, ``iterations`` their sum (an equal scale, solved once, counted
    each time it is given), ``time`` the call's seconds for the whole path,
    ``stop`` ``'tol'`` when every scale reached it (else the first other
    stop in the order given), ``threads`` the first scale's, ``history``
    every check of the path in the order solved (from the largest scale
    down, an equal scale once), iterations and seconds counted from the
    path's start.

    With ``partition=True``, the regions of equal value of the x returned
    (after any rounding of the solve): nodes i and j share a region when a
    path of stored entries of weight > 0 joins them along which x is equal
    in every column (compared as doubles, ``==``: -0 equals 0). The regions
    are numbered 0, 1, ... in order of their smallest nodes:
    ``info.component`` (int64, shape (n,)) holds each node's, and
    ``info.value`` x at each region's smallest node (shape (m,), or (m, d)
    for s of d columns), so that ``x[i] == info.value[info.component[i]]``.
    They are Octave's ``info.component - 1`` and ``info.value``, and do not
    depend on ``threads``.

    Examples
    --------
    >>> import numpy as np, scipy.sparse as sp
    >>> x, info = graph_tv(sp.csc_matrix(([1.0], ([0], [1])), shape=(2, 2)), [3, -1])
    >>> x, info.gap
    (array([2., 0.]), 0.0)

    A path of four nodes, and the certificate recomputed from ``x`` and
    ``info.alpha`` (``(B' p)_i`` adds ``p_k`` at row i and subtracts it at
    column j of entry k, in the order of ``W.tocsc()``):

    >>> W = sp.csc_matrix(([1.0, 0.5, 2.0], ([0, 1, 2], [1, 2, 3])), shape=(4, 4))
    >>> s = np.array([3.0, 0.0, 2.0, 2.5])
    >>> x, info = graph_tv(W, s, tol=1e-9)
    >>> print(x, info.stop)
    [2.  1.5 2.  2. ] tol
    >>> A = W.tocsc()
    >>> i, j = A.indices, np.repeat(np.arange(4), np.diff(A.indptr))
    >>> P = 0.5 * np.sum((x - s) ** 2) + np.sum(A.data * np.abs(x[i] - x[j]))
    >>> g = np.zeros(4); np.add.at(g, i, info.alpha); np.add.at(g, j, -info.alpha)
    >>> D = 0.5 * s @ s - 0.5 * np.sum((s - g) ** 2)
    >>> print(P, D, (P - D) / abs(P) <= info.gap)
    2.5 2.5 True

    Two scales of the weights in one call, each with its own certificate:

    >>> x, info = graph_tv(W, s, scales=[2.0, 0.25])
    >>> x.shape, info.alpha.shape, [p.stop for p in info.path]
    ((4, 2), (3, 2), ['tol', 'tol'])
    >>> print(x[:, 0])
    [1.875 1.875 1.875 1.875]

    The regions of equal value of x, numbered from the smallest node:

    >>> x, info = graph_tv(W, s, tol=1e-9, partition=True)
    >>> info.component.tolist(), info.value.tolist()
    ([0, 1, 2, 2], [2.0, 1.5, 2.0])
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
    partition = _flag(partition, "partition", "graph_tv")
    x, dual_point, stats, history = _graphtv.graph_tv(
        indptr, indices, data, s_values, alpha_values, tol_value, iteration_limit, time_limit,
        thread_count, check_interval, bool(verbose),
        columns=d, fidelity=mu, lower=lo, upper=hi, coupled=coupling.lower() == "l2",
        scales=scale_values, partition=partition)
    dual_shape = (nnz,) if d == 1 else (nnz, d)
    for one in [stats] + stats.get("path", []):
        if "value" in one:
            one["value"] = one["value"].reshape((-1,) if d == 1 and len(shape) == 1 else (-1, d),
                                                order="F")
    if scales is None:
        return (x.reshape(shape, order="F"),
                GraphTvInfo(alpha=dual_point.reshape(dual_shape, order="F"), history=history,
                            **stats))
    # A path: x and alpha scale after scale; stats the path's totals, with
    # each scale's under "path".
    path = stats.pop("path")
    K = len(path)
    xs = x.reshape(shape + (K,), order="F")
    alphas = dual_point.reshape(dual_shape + (K,), order="F")
    stats["primal"] = np.array([one["primal"] for one in path])
    stats["dual"] = np.array([one["dual"] for one in path])
    stats["L"] = np.array([one["L"] for one in path])
    info = GraphTvInfo(alpha=alphas, history=history,
                       path=[GraphTvScaleInfo(**{k: v for k, v in one.items()
                                                 if k not in ("L", "threads")})
                             for one in path], **stats)
    return xs, info


def step_bound(W) -> float:
    """The bound on ``||B||^2`` that :func:`graph_tv` takes from ``W`` alone.

    Twice the largest number of stored off-diagonal entries touching one
    node (at least 1), by Gershgorin's theorem. ``info.L`` is this bound or
    the solve's own estimate below it.

    Parameters
    ----------
    W : scipy.sparse matrix or array, n x n, real
        Converted as for :func:`quorvex` (explicitly stored zeros count as
        entries).

    Returns
    -------
    float
        The bound, >= 1.

    Raises
    ------
    TypeError
        ``W`` not sparse, complex or non-numeric.
    ValueError
        ``W`` not square or its index arrays malformed; sizes at 2^31.

    See Also
    --------
    graph_tv : Whose ``info.L`` it bounds.

    Examples
    --------
    >>> import scipy.sparse as sp
    >>> W = sp.csc_matrix(([1.0, 0.5, 2.0], ([0, 1, 2], [1, 2, 3])), shape=(4, 4))
    >>> step_bound(W)
    4.0
    """
    return _graphtv.step_bound(*_weights(W))
