"""The whole path's figures in ``info`` against the path's own scales
(``info.path``), for graph_tv and graph_tv_grid alike: the largest gap, the
summed iterations, the first stop other than 'tol' in the order of the
scales, the scales' primal and dual, and every check of the distinct
scales from the largest down, shifted by the iterations and seconds of the
scales solved before it. Compared exactly (doubles by their bits)."""

import numpy as np
import pytest

import graphtv
from helpers import random_graph

SCALES = [0.5, 2.0, 0.05, 2.0, 1.0]


def _graph(max_iter):
    W = random_graph(3, 150, 0.03)
    s = np.cos(np.arange(150) * 1.7)
    return graphtv.graph_tv(W, np.stack([s, 1 - s], axis=1), tol=1e-9, max_iter=max_iter,
                            check_every=20, lower=-0.5, coupling="l2", scales=SCALES)


def _grid(max_iter):
    S = np.sin(np.arange(14 * 12).reshape(14, 12) * 0.37)
    return graphtv.graph_tv_grid(S, 0.3, tol=1e-9, max_iter=max_iter, check_every=20,
                                 lower=-0.5, scales=SCALES)


def _bits(a):
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


@pytest.mark.parametrize("max_iter", [100_000, 60])
@pytest.mark.parametrize("front_end", [_graph, _grid], ids=["graph_tv", "graph_tv_grid"])
def test_the_totals_of_a_path_follow_from_its_scales(front_end, max_iter):
    _, info = front_end(max_iter)
    path = info.path
    assert [p.scale for p in path] == SCALES
    assert info.gap == max(p.gap for p in path)
    assert info.iterations == sum(p.iterations for p in path)
    others = [p.stop for p in path if p.stop != "tol"]
    assert info.stop == (others[0] if others else "tol")
    if max_iter == 60:
        assert others
    assert np.array_equal(_bits(info.primal), _bits([p.primal for p in path]))
    assert np.array_equal(_bits(info.dual), _bits([p.dual for p in path]))
    expected, ran, spent = [], 0, 0.0
    for t in sorted(set(SCALES), reverse=True):
        p = path[SCALES.index(t)]
        for iteration, gap, seconds in p.history:
            expected.append((ran + iteration, gap, spent + seconds))
        ran += p.iterations
        spent = spent + p.time
    assert info.history.shape == (len(expected), 3)
    assert np.array_equal(_bits(info.history), _bits(np.array(expected)))
