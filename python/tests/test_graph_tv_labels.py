"""graph_tv_labels and graph_tv_grid_labels: the certificate recomputed from
labels, X and info.alpha for both couplings, on a graph and on a grid; the
grid against its explicit graph; the same bits for every team; inputs left
as they were; bad input named before any work."""

import numpy as np
import pytest
import scipy.sparse as sp

import graphtv
from helpers import assert_same_bits, call_unchanged, grid_edges, random_graph

TEAM = dict(beyond_cores=True, work_per_thread=1, smallest_team=1)


def _costs(seed, shape):
    return np.random.default_rng(seed).random(shape)


def _certificate(W, C, labels, X, alpha, coupling):
    """P(X), D(alpha), E(labels) and how far X and alpha leave their sets."""
    A = W.tocsc()
    i, j, w = A.indices, np.repeat(np.arange(A.shape[0]), np.diff(A.indptr)), A.data
    g = np.zeros_like(C)
    np.add.at(g, i, alpha)
    np.add.at(g, j, -alpha)
    bound = np.min(C + g, axis=1).sum()
    diff = X[i] - X[j]
    if coupling == "l2":
        primal = np.sum(C * X) + np.sum(w * np.sqrt(np.sum(diff**2, axis=1))) / np.sqrt(2)
        miss = np.max(np.sqrt(np.sum(alpha**2, axis=1)) - w / np.sqrt(2), initial=0)
    else:
        primal = np.sum(C * X) + np.sum(w * np.sum(np.abs(diff), axis=1)) / 2
        miss = np.max(np.abs(alpha) - w[:, None] / 2, initial=0)
    energy = C[np.arange(C.shape[0]), labels].sum() + np.sum(w * (labels[i] != labels[j]))
    simplex = max(np.max(np.abs(X.sum(axis=1) - 1), initial=0), np.max(-X, initial=0))
    return primal, bound, energy, miss, simplex


@pytest.mark.parametrize("coupling", ["none", "l2"])
@pytest.mark.parametrize("graph, L", [("upper", 3), ("symmetric", 4), ("diagonal", 2)])
def test_certificate_recomputed(graph, L, coupling):
    W = random_graph(7, 60, 0.08, graph, low=0.1, high=0.8)
    C = _costs(8, (60, L))
    labels, X, info = call_unchanged(graphtv.graph_tv_labels, W, C, tol=1e-6, coupling=coupling)
    primal, bound, energy, miss, simplex = _certificate(W, C, labels, X, info.alpha, coupling)
    scale = max(1.0, abs(info.energy))
    assert info.stop == "tol" and info.gap <= 1e-6
    assert abs(primal - info.primal) <= 1e-12 * scale
    assert abs(bound - info.bound) <= 1e-12 * scale
    assert abs(energy - info.energy) <= 1e-12 * scale
    assert miss <= 1e-12 and simplex <= 1e-12
    assert info.bound <= info.energy + 1e-12 * scale
    assert labels.dtype == np.int64 and labels.min() >= 0 and labels.max() < L
    assert info.history.shape[1] == 5 and info.history[-1, 0] == info.iterations


def test_grid_is_its_explicit_graph():
    C = _costs(9, (17, 11, 3))
    labels, X, info = graphtv.graph_tv_grid_labels(C, [0.3, 0.4], neighbours=8, tol=1e-6)
    froms, tos, ks = grid_edges((17, 11), info.offsets)
    n = 17 * 11
    # Entries in CSC order: column by column (from), rows (to) ascending.
    order = np.lexsort((tos, froms))
    W = sp.csc_matrix((info.weights[ks[order]], (tos[order], froms[order])), shape=(n, n))
    g_labels, g_X, g_info = graphtv.graph_tv_labels(W, C.reshape(n, 3, order="F"), tol=1e-6)
    assert np.array_equal(labels.ravel(order="F"), g_labels)
    assert_same_bits(X.reshape(n, 3, order="F"), g_X, "X")
    assert_same_bits(info.bound, g_info.bound, "bound")
    expected = np.zeros((n, 3, len(info.weights)))
    expected[froms[order], :, ks[order]] = g_info.alpha
    assert_same_bits(info.alpha.reshape(n, 3, -1, order="F"), expected, "alpha")


@pytest.mark.parametrize("threads", [2, 3, 7, 0])
def test_same_bits_for_every_team(threads):
    W = random_graph(10, 400, 0.01, "symmetric")
    C = _costs(11, (400, 3))
    one = graphtv._graph_tv_labels(W, C, 1e-4, "none", 100000, None, 1, None, False, 0, TEAM)
    team = graphtv._graph_tv_labels(W, C, 1e-4, "none", 100000, None, threads, None, False, 0,
                                    TEAM)
    assert np.array_equal(one[0], team[0])
    assert_same_bits(team[1], one[1], "X")
    assert_same_bits(team[2].alpha, one[2].alpha, "alpha")
    assert_same_bits(team[2].history[:, [0, 1, 3, 4]], one[2].history[:, [0, 1, 3, 4]], "history")
    grid = _costs(12, (40, 30, 4))
    one = graphtv._graph_tv_grid_labels(grid, 0.4, None, "anisotropic", 1e-4, "l2", 100000, None,
                                        1, None, False, 0, TEAM)
    team = graphtv._graph_tv_grid_labels(grid, 0.4, None, "anisotropic", 1e-4, "l2", 100000,
                                         None, threads, None, False, 0, TEAM)
    assert np.array_equal(one[0], team[0])
    assert_same_bits(team[1], one[1], "grid X")
    assert_same_bits(team[2].alpha, one[2].alpha, "grid alpha")


def test_no_nodes_an_empty_answer():
    labels, X, info = graphtv.graph_tv_grid_labels(np.zeros((0, 5, 2)), 1.0)
    assert labels.shape == (0, 5) and X.shape == (0, 5, 2) and info.stop == "tol"
    labels, X, info = graphtv.graph_tv_labels(sp.csc_matrix((0, 0)), np.zeros((0, 3)))
    assert labels.shape == (0,) and X.shape == (0, 3) and info.alpha.shape == (0, 3)


def _bad_calls():
    W = random_graph(13, 6, 0.4)
    C = _costs(14, (6, 2))
    nan = C.copy()
    nan[2, 1] = np.nan
    negative = W.copy()
    negative.data[0] = -1.0
    grid = _costs(15, (5, 4, 2))
    return [
        (lambda: graphtv.graph_tv_labels(W.toarray(), C), "graph_tv_labels:notSparse"),
        (lambda: graphtv.graph_tv_labels(W, C[:5]), "graph_tv_labels:badCosts"),
        (lambda: graphtv.graph_tv_labels(W, C[:, :0]), "graph_tv_labels:badCosts"),
        (lambda: graphtv.graph_tv_labels(W, nan), "graph_tv_labels:nonFinite"),
        (lambda: graphtv.graph_tv_labels(negative, C), "graph_tv_labels:negativeWeight"),
        (lambda: graphtv.graph_tv_labels(W, C, tol=-1), "graph_tv_labels:badOption"),
        (lambda: graphtv.graph_tv_labels(W, C, coupling="l1"), "graph_tv_labels:badCoupling"),
        (lambda: graphtv.graph_tv_labels(W, C, alpha=np.zeros(3)), "graph_tv_labels:badAlpha"),
        (lambda: graphtv.graph_tv_grid_labels(grid, 0.5, norm="isotropic", neighbours=8),
         "graph_tv_grid_labels:badNeighbours"),
        (lambda: graphtv.graph_tv_grid_labels(grid, 0.5, norm="round"),
         "graph_tv_grid_labels:badOption"),
        (lambda: graphtv.graph_tv_grid_labels(grid, -0.5), "graph_tv_grid_labels:negativeWeight"),
        (lambda: graphtv.graph_tv_grid_labels(grid, 0.5, neighbours=6),
         "graph_tv_grid_labels:badNeighbours"),
        (lambda: graphtv.graph_tv_grid_labels(grid, [0.5, 0.5, 0.5]), "graph_tv_grid_labels:badWeights"),
        (lambda: graphtv.graph_tv_grid_labels(np.zeros(4), 0.5), "graph_tv_grid_labels:badCosts"),
        (lambda: graphtv.graph_tv_grid_labels(np.zeros((4, 5, 0)), 0.5),
         "graph_tv_grid_labels:badCosts"),
        (lambda: graphtv.graph_tv_labels(W, np.ones((6, 2)) * 1j), "graph_tv_labels:badCosts"),
    ]


@pytest.mark.parametrize("call, identifier", _bad_calls())
def test_bad_input_is_named(call, identifier):
    with pytest.raises((TypeError, ValueError)) as raised:
        call()
    assert str(raised.value).startswith(identifier), str(raised.value)
