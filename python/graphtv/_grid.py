# graph_tv_grid, the certified solver on a signal, image or volume with no
# graph stored: S's shape becomes the spatial extents and channels
# (_grid_shape), the compiled stencil checks neighbours and w and gives the
# direction classes, the model's options are checked (_grid_model) and the
# shared ones in _options; one call of the compiled solve, whose x and
# alpha are shaped back (S's shape, info.alpha's layout, a trailing axis per
# scale) into x and a GraphTvGridInfo (and the partition of each x, on
# request). _graph_tv_grid also takes the thread team's tuning (team) that
# the tests use to reach the parallel paths.

from __future__ import annotations

import math
import numbers
from typing import Any, Tuple

import numpy as np

from . import _graphtv
from ._checks import _SIZE_LIMIT, _identified, _real_array, _values
from ._options import _flag, _scale_values, _solve_options
from ._results import GraphTvGridInfo, GraphTvScaleInfo


def _spatial(shape) -> Tuple[int, ...]:
    """The spatial extents of a grid as Octave reads an array's size: trailing
    singleton axes dropped, a vector one axis."""
    spatial = list(shape) or [1]
    while len(spatial) > 1 and spatial[-1] == 1:
        spatial.pop()
    if len(spatial) == 2 and spatial[0] == 1:
        spatial = spatial[1:]
    return tuple(spatial)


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
    spatial = _spatial(spatial)
    if len(spatial) > 3:
        raise ValueError(f"graph_tv_grid:badShape: S must have 1 to 3 spatial axes "
                         f"(it has {len(spatial)})")
    return a, spatial, channels, named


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
                   coupling="l2", scales=None, partition=False):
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
    partition = _flag(partition, "partition", "graph_tv_grid")
    x, dual_point, stats, history = _graphtv.graph_tv_grid(
        values, list(spatial), weights, int(neighbours), isotropic, channels, alpha_values,
        tol_value, iteration_limit, time_limit, thread_count, check_interval, bool(verbose),
        **(team or {}), **model, partition=partition)
    layout = spatial + ((channels, K) if named else (K,))
    for one in [stats] + stats.get("path", []):
        if "value" in one:
            one["value"] = one["value"].reshape((-1, channels) if named else (-1,), order="F")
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
                  scales=None, *, partition=False):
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
    norm runs over them too, so colours move together. The solve stops at
    the first check where the relative duality gap ``info.gap`` is
    ``<= tol``; the grid, the certificate, the model's options,
    ``scales`` and ``partition`` are described in the Notes.

    Parameters
    ----------
    S : array_like, real, finite
        Any dtype that converts to float64; 1 to 3 spatial axes, plus the
        channel axis.
    w : float or array_like
        1, d or K weights >= 0 (one, one per axis, one per class).
    neighbours : int or None
        2; 4 or 8; 6, 18 or 26 (None: the axis neighbours).
    norm : {'anisotropic', 'isotropic'}
        The total variation R (see above).
    channel_axis : int or None
        The axis of ``S`` holding channels (negative counts from the end).
    tol : float, optional
        As for :func:`graph_tv`.
    max_iter : int, optional
        As for :func:`graph_tv`.
    max_time : float or None, optional
        As for :func:`graph_tv`.
    threads : int, optional
        As for :func:`graph_tv`.
    alpha : array_like or None
        Starting dual point, ``info.alpha``'s size (projected into the balls).
    verbose : bool, optional
        As for :func:`graph_tv`.
    check_every : int, optional
        As for :func:`graph_tv`.
    fidelity : float or array_like or None
        The weights mu: one value, or one per node (the spatial shape, or that many
        values in Fortran order), finite and > 0 (None: 1).
    lower, upper : float or array_like or None
        The bounds lo and hi: one value or one per node (None: -inf, inf).
    coupling : {'l2', 'none'}
        ``'l2'`` (the default): the channels coupled in R as above;
        ``'none'``: every channel a problem of its own (see Notes).
    scales : array_like or None
        T finite values > 0 (None: one solve).
    partition : bool, optional
        Keyword only. True: ``info.component`` and ``info.value`` hold the
        partition of x into its regions of equal value (see Notes; with
        ``scales``, each ``info.path[k]`` holds that of ``x[..., k]``).

    Returns
    -------
    x : ndarray, ``S``'s shape
        The primal point certified (``S.shape + (T,)`` with ``scales``).
    info : GraphTvGridInfo
        Its fields: gap, primal, dual, iterations, time, stop, alpha, L,
        threads, history, offsets, weights (and path with ``scales``,
        component and value with ``partition``).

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
        not finite, not > 0). ``partition`` not True or False raises a
        TypeError.

        Every message (of a TypeError too) begins with Octave's identifier
        of the same fault (``graph_tv_grid:badS``, ``badShape``,
        ``nonFinite``, ``badWeights``, ``negativeWeight``,
        ``badNeighbours``, ``badChannelAxis``, ``badOption``, ``badAlpha``,
        the model's above, ``tooLarge``); no input is read past or written,
        and no work is done.
    KeyboardInterrupt
        Ctrl-C during the solve (seen at the next check).

    See Also
    --------
    graph_tv : The same solve on any graph.
    GraphTvGridInfo : The fields of ``info``.

    Notes
    -----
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

    With ``partition=True``, the regions of equal value of the x returned:
    nodes i and j share a region when a path of the grid's edges
    (j, j + o_k), of every class k of weight ``w_k > 0``, joins them along
    which x is equal in every channel (``==``: -0 equals 0). The regions
    are numbered 0, 1, ... in order of their smallest nodes (the grid's
    node order, Fortran order over the spatial axes): ``info.component``
    (int64, shape (N,) for N nodes; ``reshape(spatial, order="F")`` gives
    the label image) and ``info.value``, x at each region's smallest node
    (shape (m,), or (m, C) with a channel axis). They are Octave's
    ``info.component - 1`` and ``info.value``, and do not depend on
    ``threads``.

    Examples
    --------
    >>> x, info = graph_tv_grid([1.0, 1.0, 3.0, 3.0], 0.5, tol=1e-12)
    >>> [float(round(v, 9)) for v in x], info.stop
    ([1.25, 1.25, 2.75, 2.75], 'tol')

    An RGB image with 8 neighbours: ``info.alpha`` holds the 4 direction
    classes of every pixel and channel.

    >>> import numpy as np
    >>> S = np.zeros((4, 5, 3)); S[1:3, 1:4, 0] = 1.0
    >>> x, info = graph_tv_grid(S, 0.1, neighbours=8, channel_axis=-1)
    >>> x.shape, info.alpha.shape, info.stop
    ((4, 5, 3), (4, 5, 3, 4), 'tol')
    >>> info.offsets.tolist(), np.round(info.weights, 6).tolist()
    ([[1, 0], [0, 1], [1, 1], [-1, 1]], [0.1, 0.1, 0.070711, 0.070711])

    Two scales of R with a lower bound, along the last axis of ``x``:

    >>> x, info = graph_tv_grid([0.0, 0.0, 4.0, 4.0], 1.0, lower=0.5, scales=[1.0, 0.25],
    ...                         tol=1e-12)
    >>> np.round(x, 9).tolist(), [p.stop for p in info.path]
    ([[0.5, 0.5], [0.5, 0.5], [3.5, 3.875], [3.5, 3.875]], ['tol', 'tol'])

    The regions of equal value of a denoised signal:

    >>> x, info = graph_tv_grid([1.0, 1.0, 3.0, 3.0, 3.0], 0.5, partition=True)
    >>> info.component.tolist(), info.value.tolist()
    ([0, 0, 1, 1, 1], [1.25, 2.8333333333333335])
    """
    return _graph_tv_grid(S, w, neighbours, norm, channel_axis, tol, max_iter, max_time, threads,
                          alpha, verbose, check_every, None, fidelity, lower, upper, coupling,
                          scales, partition)

