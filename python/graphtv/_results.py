# What the certified solvers report beside x: the info dataclasses of
# graph_tv (GraphTvInfo), of one scale of a path (GraphTvScaleInfo), of
# graph_tv_grid (GraphTvGridInfo, GraphTvInfo plus the stencil), and of the
# labels solvers (GraphTvLabelsInfo, GraphTvGridLabelsInfo). Plain records:
# the solvers fill them, problem_io.read_solution too.

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Optional

import numpy as np


@dataclass
class GraphTvInfo:
    """What :func:`graph_tv` reports beside x (the fields of Octave's info).

    A plain dataclass: ``dataclasses.asdict(info)`` gives its fields.
    :func:`graph_tv` fills it, as does
    :func:`graphtv.problem_io.read_solution` for ``graph_tv_mpi``.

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
        ``alpha=`` to warm-start a related solve. Shape (nnz, d) for ``s``
        of d columns, with a trailing axis of K for ``scales``.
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
        their sum, ``time`` the path's seconds, ``stop`` ``'tol'`` when
        every scale reached it, else the first stop that is not,
        ``history`` every check in the order solved, iterations and seconds
        counted from the path's start). Keyword only.
    component : ndarray of int64, shape (n,), or None
        With ``partition=True``: each node's region of x, numbered 0, 1, ...
        in order of the regions' smallest nodes. Nodes joined by a path of
        edges of weight > 0 along which x is equal in every column (``==``,
        -0 equal to 0) share a region. With ``scales`` each ``path[k]``
        holds its own instead. Keyword only.
    value : ndarray or None
        With ``partition=True``: x at each region's smallest node, shape
        (m,) for m regions of an x of shape (n,), (m, d) for (n, d), so
        that ``x[i] == value[component[i]]`` for every node i. Keyword only.

    See Also
    --------
    graph_tv : The solve that fills it.
    GraphTvGridInfo : The same fields for :func:`graph_tv_grid`, and its stencil.
    graphtv.problem_io.read_solution : Reads one that ``graph_tv_mpi`` wrote.

    Examples
    --------
    >>> import scipy.sparse as sp
    >>> from graphtv import graph_tv
    >>> x, info = graph_tv(sp.csc_matrix(([1.0], ([0], [1])), shape=(2, 2)), [3, -1])
    >>> info.stop, info.gap, info.primal, info.dual, info.alpha.tolist(), info.path
    ('tol', 0.0, 3.0, 3.0, [1.0], None)
    >>> info.history.shape[1]
    3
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
    component: Optional[np.ndarray] = field(default=None, kw_only=True)
    value: Optional[np.ndarray] = field(default=None, kw_only=True)


@dataclass
class GraphTvScaleInfo:
    """One scale of a path (``info.path[k]``): its scale and certificate.

    With ``scales=``, :func:`graph_tv` and :func:`graph_tv_grid` give one
    per scale, in the order the scales were given (whatever the order they
    were solved in).

    Attributes
    ----------
    scale : float
        The scale t of the weights (the k-th value of ``scales``).
    gap : float
        Certified relative gap of ``x[..., k]`` and ``info.alpha[..., k]``
        at this scale; always finite.
    primal, dual : float
        ``P(x)`` and ``D(alpha)`` at this scale, in the caller's units.
    iterations : int
        Iterations run at this scale.
    time : float
        Seconds spent at this scale.
    stop : str
        ``'tol'``, ``'maxiter'`` or ``'maxtime'``.
    history : ndarray, shape (k, 3)
        One row per check at this scale: iteration, gap, seconds.
    component : ndarray of int64 or None
        With ``partition=True``: the regions of ``x[..., k]``, as
        :class:`GraphTvInfo`'s ``component``. Keyword only.
    value : ndarray or None
        With ``partition=True``: ``x[..., k]`` at each region's smallest
        node, as :class:`GraphTvInfo`'s ``value``. Keyword only.

    See Also
    --------
    GraphTvInfo : Whose ``path`` holds one per scale.

    Examples
    --------
    >>> import scipy.sparse as sp
    >>> from graphtv import graph_tv
    >>> W = sp.csc_matrix(([1.0], ([0], [1])), shape=(2, 2))
    >>> x, info = graph_tv(W, [3, -1], scales=[1.0, 4.0])
    >>> [(p.scale, p.stop, p.primal, p.dual) for p in info.path]
    [(1.0, 'tol', 3.0, 3.0), (4.0, 'tol', 4.0, 4.0)]
    >>> x.tolist()
    [[2.0, 1.0], [0.0, 1.0]]
    """

    scale: float
    gap: float
    primal: float
    dual: float
    iterations: int
    time: float
    stop: str
    history: np.ndarray
    component: Optional[np.ndarray] = field(default=None, kw_only=True)
    value: Optional[np.ndarray] = field(default=None, kw_only=True)


@dataclass
class GraphTvGridInfo(GraphTvInfo):
    """What :func:`graph_tv_grid` reports beside x, the stencil included.

    The fields of :class:`GraphTvInfo` (``alpha`` in the layout below), and
    the stencil's offsets and weights. ``alpha`` has shape
    ``spatial + (C, K)`` with a channel axis, ``spatial + (K,)`` without (a
    trailing axis of T with ``scales``): ``alpha[j..., c, k]`` belongs to
    the edge from node j to j + o_k in channel c (0 where it leaves the
    grid).

    Attributes
    ----------
    offsets : ndarray, shape (K, d)
        The offset o_k of every direction class k.
    weights : ndarray, shape (K,)
        The weight w_k of every class.

    See Also
    --------
    GraphTvInfo : The other fields.
    graph_tv_grid : The solve that fills it.

    Examples
    --------
    >>> import numpy as np
    >>> from graphtv import graph_tv_grid
    >>> x, info = graph_tv_grid(np.arange(6.0).reshape(2, 3), 0.5)
    >>> info.offsets.tolist(), info.weights.tolist(), info.alpha.shape, info.stop
    ([[1, 0], [0, 1]], [0.5, 0.5], (2, 3, 2), 'tol')
    """

    offsets: np.ndarray
    weights: np.ndarray


@dataclass
class GraphTvLabelsInfo:
    """What :func:`graph_tv_labels` reports beside the labels and X.

    Attributes
    ----------
    gap : float
        ``(primal - bound) / |primal|``: how far X is from the relaxation's
        optimum at most, relatively (0 when equal, inf where primal alone
        is 0).
    primal : float
        ``P(X)``, the relaxation's objective at X.
    bound : float
        ``D(alpha)``, a lower bound on the energy of every labelling.
    energy : float
        ``E(labels)``, the Potts energy of the labels returned.
    label_gap : float
        ``(energy - bound) / |energy|``: how far the labels are from the
        best labelling at most, relatively.
    iterations : int
        Iterations run.
    time : float
        Seconds.
    stop : str
        ``'tol'``, ``'maxiter'`` or ``'maxtime'``.
    threads : int
        Threads the solve ran on.
    alpha : ndarray, shape (nnz, L)
        The feasible dual point certified; pass it as ``alpha=`` to
        warm-start a related solve.
    history : ndarray, shape (k, 5)
        One row per check: iteration, gap, seconds, bound, energy (the best
        bound and energy so far).

    See Also
    --------
    graph_tv_labels : The solve that fills it.
    GraphTvGridLabelsInfo : The same fields on a grid, and its stencil.

    Examples
    --------
    >>> import numpy as np, scipy.sparse as sp
    >>> from graphtv import graph_tv_labels
    >>> W = sp.csc_matrix(([1.0], ([0], [1])), shape=(2, 2))
    >>> labels, X, info = graph_tv_labels(W, np.array([[0.0, 3.0], [0.5, 0.0]]))
    >>> labels.tolist(), info.energy, info.bound, info.label_gap, info.alpha.shape
    ([0, 0], 0.5, 0.5, 0.0, (1, 2))
    """

    gap: float
    primal: float
    bound: float
    energy: float
    label_gap: float
    iterations: int
    time: float
    stop: str
    threads: int
    alpha: np.ndarray
    history: np.ndarray


@dataclass
class GraphTvGridLabelsInfo(GraphTvLabelsInfo):
    """What :func:`graph_tv_grid_labels` reports beside the labels and X.

    The fields of :class:`GraphTvLabelsInfo`, ``alpha`` of shape
    ``spatial + (L, K)``: ``alpha[j..., l, k]`` belongs to the edge from
    node j to j + o_k and label l (0 where it leaves the grid); and the
    stencil.

    Attributes
    ----------
    offsets : ndarray, shape (K, d)
        The offset o_k of every direction class k.
    weights : ndarray, shape (K,)
        The weight w_k of every class.

    See Also
    --------
    GraphTvLabelsInfo : The other fields.
    graph_tv_grid_labels : The solve that fills it.

    Examples
    --------
    >>> import numpy as np
    >>> from graphtv import graph_tv_grid_labels
    >>> C = np.zeros((2, 3, 2)); C[:, :, 1] = 1.0
    >>> labels, X, info = graph_tv_grid_labels(C, 0.5)
    >>> labels.tolist(), info.offsets.tolist(), info.weights.tolist(), info.alpha.shape
    ([[0, 0, 0], [0, 0, 0]], [[1, 0], [0, 1]], [0.5, 0.5], (2, 3, 2, 2))
    """

    offsets: np.ndarray
    weights: np.ndarray
