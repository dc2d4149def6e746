"""partition=True of graph_tv and graph_tv_grid: small problems whose
partition is known, solved points against scipy's connected components of
the edges where x is equal, every scale of a path, thread counts, the grid
against the edges of its explicit graph, the same numbers and doubles as
Octave's 'Partition' (when octave-cli and the toolbox are there), and bad
values of the option."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import numpy as np
import pytest
import scipy.sparse as sp
from scipy.sparse import csgraph

import graphtv
from helpers import bits, call_unchanged, grid_edges, grid_graph, random_graph

TOOLBOX = os.environ.get("GRAPHTV_OCTAVE_TOOLBOX", "")
TEAM = dict(beyond_cores=True, work_per_thread=1, smallest_team=1)


def reference(rows, cols, weights, x):
    """The partition of x (n values, or n rows) by its definition: scipy's
    connected components of the edges (rows[e], cols[e]) of weight > 0 whose
    two nodes are equal in every column, numbered in order of their smallest
    nodes, and x at those nodes (the shape of x's rows)."""
    n = x.shape[0]
    X = x.reshape(n, -1)
    keep = (weights > 0) & np.all(X[rows] == X[cols], axis=1)
    A = sp.coo_matrix((np.ones(int(keep.sum())), (rows[keep], cols[keep])), shape=(n, n))
    count, labels = csgraph.connected_components(A, directed=False)
    first = np.full(count, n)
    np.minimum.at(first, labels, np.arange(n))
    order = np.argsort(first)
    rank = np.empty(count, dtype=np.int64)
    rank[order] = np.arange(count)
    return rank[labels], x[first[order]]


def entries(W):
    """Rows, columns and weights of W's stored entries, as graph_tv reads them."""
    A = sp.csc_matrix(W)
    A.sum_duplicates()
    A.sort_indices()
    return A.indices, np.repeat(np.arange(A.shape[1]), np.diff(A.indptr)), A.data


def assert_partition(component, value, expected_component, expected_value):
    assert component.dtype == np.int64
    assert component.tolist() == list(expected_component)
    assert value.shape == expected_value.shape
    assert np.array_equal(bits(value), bits(expected_value))


def chain(weights):
    n = len(weights) + 1
    return sp.csc_matrix((np.asarray(weights, dtype=float), (np.arange(n - 1), np.arange(1, n))),
                         shape=(n, n))


def stored_zero():
    """One edge of weight 0, stored."""
    return sp.csc_matrix((np.array([0.0]), (np.array([0]), np.array([1]))), shape=(2, 2))


# (W, s, options, each node's region)
KNOWN = {
    "a chain of two plateaus": (chain([1, 1, 1]), [3.0, 0.0, 2.0, -1.0], {}, [0, 1, 1, 2]),
    "a stored entry of weight 0 joins nothing": (stored_zero(), [1.0, 1.0], {}, [0, 1]),
    "the smallest weight joins": (chain([1e-3]), [1.0, 1.0], {}, [0, 0]),
    "no edges": (sp.csc_matrix((3, 3)), [1.0, 1.0, 1.0], {}, [0, 1, 2]),
    "equal values not joined stay apart": (chain([0.1, 0.1]), [1.0, 5.0, 1.0], {}, [0, 1, 2]),
    "each edge stored twice": (sp.csc_matrix(np.array([[0.0, 1.0], [1.0, 0.0]])), [0.5, -0.25],
                               {}, [0, 0]),
    # Stored 4-1 before 0-3: the regions follow their smallest nodes.
    "numbered by smallest node": (
        sp.csc_matrix((np.ones(2), (np.array([4, 0]), np.array([1, 3]))), shape=(5, 5)),
        [1.0, 5.0, 9.0, 1.2, 5.2], {}, [0, 1, 2, 0, 1]),
    "two columns, equal in one alone": (chain([1]), np.array([[3.0, 1.0], [-1.0, 1.0]]), {},
                                         [0, 1]),
    "two columns coupled, fused": (chain([2]), np.array([[0.5, 0.1], [-0.25, 0.1]]),
                                   dict(coupling="l2"), [0, 0]),
    "the lower bound joins what it clips": (chain([0.1, 0.1]), [-1.0, -2.0, 3.0],
                                            dict(lower=0.0), [0, 0, 1]),
}


@pytest.mark.parametrize("name", list(KNOWN))
def test_known_partitions(name):
    W, s, options, expected = KNOWN[name]
    x, info = call_unchanged(graphtv.graph_tv, W, s, tol=1e-12, partition=True, **options)
    assert info.stop == "tol"
    first = [expected.index(m) for m in range(max(expected) + 1)]
    assert_partition(info.component, info.value, expected, x[first])
    assert all(np.array_equal(x[i], info.value[m]) for i, m in enumerate(expected))


def planted(n, d, seed):
    """Blocks of 50 nodes at levels 0, 1, 2, ..., each column its own, and noise."""
    rng = np.random.default_rng(seed)
    s = (np.arange(n)[:, None] // 50 + np.arange(d)[None, :]) % 3 + 0.1 * rng.standard_normal((n, d))
    return s[:, 0] if d == 1 else s


SOLVES = {
    "upper": (random_graph(1, 300, 0.02), 1, {}),
    "symmetric": (random_graph(2, 300, 0.02, "symmetric"), 1, {}),
    "directed, diagonal": (random_graph(3, 300, 0.03, "diagonal"), 1, {}),
    "two columns apart": (random_graph(4, 300, 0.02), 2, {}),
    "three columns coupled": (random_graph(5, 300, 0.02, low=0.7, high=1.05), 3,
                              dict(coupling="l2")),
    "fidelity and bounds": (random_graph(6, 300, 0.02), 1,
                            dict(fidelity=np.linspace(0.5, 2, 300), lower=0.2, upper=1.7)),
    "a grid": (grid_graph(20, 15, 0.3), 1, {}),
}


@pytest.mark.parametrize("name", list(SOLVES))
def test_solved_points_are_their_connected_components(name):
    W, d, options = SOLVES[name]
    s = planted(W.shape[0], d, 7)
    x, info = graphtv.graph_tv(W, s, tol=1e-10, partition=True, **options)
    component, value = reference(*entries(W), x)
    assert_partition(info.component, info.value, component, value)
    assert info.value.shape[0] < W.shape[0] // 4, "too few plateaus to show anything"


def test_each_scale_of_a_path_has_its_own_partition():
    W = random_graph(8, 200, 0.03)
    s = planted(200, 2, 9)
    scales = [2.0, 0.5, 0.1, 0.5]
    x, info = graphtv.graph_tv(W, s, tol=1e-10, scales=scales, partition=True)
    assert info.component is None and info.value is None
    counts = []
    for k, one in enumerate(info.path):
        component, value = reference(*entries(W), x[..., k])
        assert_partition(one.component, one.value, component, value)
        counts.append(value.shape[0])
    assert counts[0] < counts[1] < counts[2] and counts[1] == counts[3]


def test_without_the_option_info_holds_no_partition():
    x, info = graphtv.graph_tv(chain([1]), [1.0, 2.0])
    assert info.component is None and info.value is None
    x, info = graphtv.graph_tv_grid([1.0, 2.0], 1.0, scales=[1.0])
    assert info.component is None and info.path[0].component is None


def test_every_thread_count_gives_the_same_partition():
    # Large enough for a team under the solver's own rule.
    W = grid_graph(300, 300, 0.4)
    s = planted(90000, 1, 11)
    component, value = None, None
    teams = set()
    for threads in (1, 2, 3, 7, 0):
        x, info = graphtv.graph_tv(W, s, tol=1e-6, threads=threads, partition=True)
        teams.add(info.threads)
        if component is None:
            component, value = reference(*entries(W), x)
            assert value.shape[0] < 90000 // 4
        assert_partition(info.component, info.value, component, value)
    assert len(teams) > 1, teams


GRIDS = [
    ((300,), dict(w=0.4), None),
    ((40, 33), dict(w=0.3), None),
    ((24, 20), dict(w=0.3, neighbours=8), None),
    ((24, 20), dict(w=[0.4, 0.0], neighbours=8), None),
    ((9, 8, 7), dict(w=0.3, neighbours=26), None),
    ((20, 16, 3), dict(w=0.3, coupling="none"), -1),
    ((3, 20, 16), dict(w=0.3, coupling="none"), 0),
]


@pytest.mark.parametrize("shape, options, axis", GRIDS,
                         ids=[f"{s}-{o}-{a}" for s, o, a in GRIDS])
def test_the_grid_partition_is_that_of_its_explicit_graph_on_every_team(shape, options, axis):
    rng = np.random.default_rng(len(shape) * 100 + shape[0])
    spatial = shape if axis is None else tuple(np.delete(shape, axis))
    planted_image = (np.indices(spatial)[0] * 3 // spatial[0]).astype(float)
    S = planted_image[..., None] if axis is not None else planted_image
    if axis is not None:
        S = np.moveaxis(np.repeat(S, shape[axis], axis=-1) * np.arange(1, shape[axis] + 1), -1, axis)
    S = S + 0.1 * rng.standard_normal(shape)
    options = dict(options)
    w = options.pop("w")
    component = value = None
    neighbours = options.pop("neighbours", None)
    for threads in (1, 2, 3, 7, 0):
        x, info = graphtv._graph_tv_grid(S, w, neighbours, options.get("norm", "anisotropic"), axis,
                                         1e-9, 100000, None, threads, None, False, 0, TEAM,
                                         coupling=options.get("coupling", "l2"), partition=True)
        if component is None:
            frm, to, k = grid_edges(spatial, info.offsets)
            X = x if axis is None else np.moveaxis(x, axis, -1)
            X = X.reshape((-1,) + X.shape[len(spatial):], order="F")
            component, value = reference(frm, to, info.weights[k], X)
            assert value.shape[0] < X.shape[0] // 4, "too few plateaus to show anything"
        assert_partition(info.component, info.value, component, value)


@pytest.mark.parametrize("call, fn", [
    (lambda p: graphtv.graph_tv(chain([1]), [1.0, 2.0], partition=p), "graph_tv"),
    (lambda p: graphtv.graph_tv_grid([1.0, 2.0], 1.0, partition=p), "graph_tv_grid"),
])
@pytest.mark.parametrize("bad", ["yes", 2, None, 1.0, np.array([True])])
def test_bad_values_of_the_option_are_refused(call, fn, bad):
    with pytest.raises(TypeError, match=rf"^{fn}:badOption: partition must be True or False"):
        call(bad)


@pytest.mark.parametrize("good", [True, 1, np.bool_(True)])
def test_true_in_its_forms(good):
    x, info = graphtv.graph_tv(chain([1]), [1.0, 2.0], partition=good)
    assert info.component.tolist() == [0, 0]


# ------------------------------------------------------------------ Octave

@pytest.mark.skipif(not (TOOLBOX and shutil.which("octave-cli")),
                    reason="octave-cli or GRAPHTV_OCTAVE_TOOLBOX (the built toolbox) not there")
def test_same_partition_as_octave():
    W = random_graph(12, 120, 0.04)
    rows, cols, weights = entries(W)
    graph_s = planted(120, 2, 13)
    bands = np.indices((18, 14))[0] // 6
    grid_S = np.stack([bands, -bands]).astype(float) + \
        0.1 * np.random.default_rng(14).standard_normal((2, 18, 14))
    calls = [
        ("graph_tv", dict(tol=1e-9), "'Tol', 1e-9"),
        ("graph_tv", dict(tol=1e-9, coupling="l2", scales=[1.5, 0.3]),
         "'Tol', 1e-9, 'Coupling', 'l2', 'Scales', [1.5 0.3]"),
        ("graph_tv_grid", dict(tol=1e-9, neighbours=8), "'Tol', 1e-9, 'Neighbours', 8"),
        ("graph_tv_grid", dict(tol=1e-9, scales=[2.0, 0.5]), "'Tol', 1e-9, 'Scales', [2 0.5]"),
    ]
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        for name, values in (("i", rows + 1.0), ("j", cols + 1.0), ("w", weights), ("s", graph_s),
                             ("S", grid_S)):
            np.asarray(values, dtype=np.float64).ravel(order="F").tofile(folder / f"{name}.bin")
        script = [f"addpath('{TOOLBOX}');",
                  f"function v = load_values(name), f = fopen(['{folder}/', name, '.bin']); "
                  f"v = fread(f, Inf, 'double'); fclose(f); end",
                  "function save_values(name, v), "
                  f"f = fopen(['{folder}/', name, '.bin'], 'w'); fwrite(f, v(:), 'double'); fclose(f); end",
                  "W = sparse(load_values('i'), load_values('j'), load_values('w'), 120, 120);",
                  "s = reshape(load_values('s'), 120, 2);",
                  "S = reshape(load_values('S'), [2 18 14]);"]
        expected = []
        for c, (name, options, octave_options) in enumerate(calls):
            if name == "graph_tv":
                x, info = graphtv.graph_tv(W, graph_s, partition=True, **options)
                call = f"graph_tv(W, s, {octave_options}, 'Partition', true)"
            else:
                x, info = graphtv.graph_tv_grid(grid_S, 0.3, channel_axis=0, partition=True,
                                                **options)
                call = f"graph_tv_grid(S, 0.3, 'ChannelAxis', 1, {octave_options}, 'Partition', true)"
            expected.append((x, info.path if info.path else [info]))
            script += [f"[x, info] = {call};",
                       f"save_values('x{c}', x);",
                       "if isfield(info, 'path'), parts = info.path; else, parts = info; end",
                       "for k = 1:numel(parts)",
                       f"  save_values(sprintf('c{c}_%d', k), parts(k).component - 1);",
                       f"  save_values(sprintf('v{c}_%d', k), parts(k).value);",
                       "end"]
        (folder / "partitions.m").write_text("1;\n" + "\n".join(script) + "\n")
        run = subprocess.run(["octave-cli", "--quiet", "--norc", "--no-history", "--no-window-system",
                              str(folder / "partitions.m")], capture_output=True, text=True,
                             env={**os.environ, "DISPLAY": ""})
        assert run.returncode == 0, run.stderr
        for c, (x, parts) in enumerate(expected):
            assert np.array_equal(bits(np.fromfile(folder / f"x{c}.bin")), bits(x.ravel(order="F"))), c
            for k, one in enumerate(parts, start=1):
                component = np.fromfile(folder / f"c{c}_{k}.bin")
                value = np.fromfile(folder / f"v{c}_{k}.bin")
                assert np.array_equal(component, one.component), (c, k)
                assert np.array_equal(bits(value), bits(one.value.ravel(order="F"))), (c, k)
