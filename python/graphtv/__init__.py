"""Weighted graph total variation on scipy.sparse graphs.

The same C++ solvers as the MATLAB/Octave plug-ins, with the same doubles:

``graph_tv(W, s, ...)``
    one call to a certified relative duality gap (dual FISTA with adaptive
    restart), returning ``(x, info)``;
``quorvex(W, s, alpha, maxiter, eps, L, lam)``
    the plain dual FISTA iteration of ``mex_quorvex``, bit for bit;
``tarnaq(W, s, alpha, maxiter, eps, L, b, z, gamma, delta)``
    the simplex-constrained iteration of ``mex_tarnaq``, bit for bit;
``graph_tv_grid(S, w, ...)``
    ``graph_tv`` on a signal, image or volume with no graph stored
    (Octave's ``graph_tv_grid``), returning ``(x, info)``;
``graph_tv_labels(W, C, ...)``, ``graph_tv_grid_labels(C, w, ...)``
    segmentation into L labels of small Potts energy with a certified lower
    bound on the best labelling's, returning ``(labels, X, info)``;
``step_bound(W)``
    the bound on ``||B||^2`` that ``graph_tv`` starts from;
``write_problem(path, W, s)``, ``read_solution(path)``
    problems and solutions on disk for ``graph_tv_mpi`` (``problem_io``).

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

# The public calls live in private modules, one concept each:
#   _checks   input checking and conversion (W as CSC arrays, arrays, scalars)
#   _options  the options graph_tv and graph_tv_grid share
#   _results  the info dataclasses
#   _plain    quorvex and tarnaq, the plug-ins' plain iterations
#   _graph    graph_tv and step_bound
#   _grid     graph_tv_grid
#   _labels   graph_tv_labels and graph_tv_grid_labels
#   problem_io  problems and solutions on disk for graph_tv_mpi (public)

from ._results import (GraphTvGridInfo, GraphTvGridLabelsInfo, GraphTvInfo, GraphTvLabelsInfo,
                       GraphTvScaleInfo)
from ._plain import quorvex, tarnaq
from ._graph import graph_tv, step_bound
from ._grid import graph_tv_grid
from ._labels import graph_tv_grid_labels, graph_tv_labels
from .problem_io import read_solution, write_problem

# Helpers reached as graphtv._name by problem_io and the tests.
from ._checks import _iteration_limit, _real_array, _values, _weights  # noqa: F401
from ._plain import _quorvex_args, _tarnaq_args  # noqa: F401
from ._grid import _graph_tv_grid  # noqa: F401
from ._labels import _graph_tv_grid_labels, _graph_tv_labels  # noqa: F401

__all__ = ["GraphTvInfo", "GraphTvScaleInfo", "graph_tv", "quorvex", "tarnaq", "step_bound",
           "write_problem", "read_solution", "GraphTvGridInfo", "graph_tv_grid",
           "GraphTvLabelsInfo", "GraphTvGridLabelsInfo", "graph_tv_labels", "graph_tv_grid_labels"]
__version__ = "1.0.0"
