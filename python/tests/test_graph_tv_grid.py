"""graph_tv_grid: the certificate recomputed from x and info.alpha in its
documented layout (every norm, channels, 1-D to 3-D), agreement with
graph_tv on the explicit grid graph, closed forms, memory orders, channel
axes and dtypes giving the same bits, thread teams, the same doubles as
Octave's graph_tv_grid (when octave-cli and the toolbox are there), and
every bad input."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import numpy as np
import pytest
import scipy.sparse as sp

import graphtv
from graphtv import _graphtv
from helpers import bits, call_unchanged

TOOLBOX = os.environ.get("GRAPHTV_OCTAVE_TOOLBOX", "")
TEAM = dict(beyond_cores=True, work_per_thread=1, smallest_team=1)


def field(shape, seed):
    """A smooth field with jumps and noise, fixed by the seed."""
    rng = np.random.default_rng(seed)
    t = np.arange(int(np.prod(shape)), dtype=np.float64)
    values = 0.5 * np.sin(0.37 * t) + ((t * 7919) % 13 < 6) + 0.3 * rng.standard_normal(t.size)
    return values.reshape(shape, order="F")


def grid_edges(spatial, offsets):
    """Every edge (from, to = from + o_k, class k) inside the grid, each once,
    nodes numbered in Fortran order."""
    size = tuple(spatial) + (1,) * (3 - len(spatial))
    index = np.arange(int(np.prod(size))).reshape(size, order="F")
    froms, tos, ks = [], [], []
    for k, o in enumerate(offsets):
        o = tuple(o) + (0,) * (3 - len(o))
        src = tuple(slice(max(0, -a), n - max(0, a)) for a, n in zip(o, size))
        dst = tuple(slice(max(0, a), n - max(0, -a)) for a, n in zip(o, size))
        froms.append(index[src].ravel(order="F"))
        tos.append(index[dst].ravel(order="F"))
        ks.append(np.full(froms[-1].size, k))
    return np.concatenate(froms), np.concatenate(tos), np.concatenate(ks)


def certificate(S, x, info, isotropic, channel_axis=None):
    """P(x), D(alpha) and whether alpha lies in its balls, from the help's formulas."""
    if channel_axis is not None:
        S = np.moveaxis(np.asarray(S, dtype=np.float64), channel_axis, -1)
        x = np.moveaxis(x, channel_axis, -1)
        spatial = info.alpha.shape[:-2]
        C = S.shape[-1]
    else:
        spatial = info.alpha.shape[:-1]
        C = 1
    N = int(np.prod(spatial))
    K = len(info.weights)
    s = np.asarray(S, dtype=np.float64).reshape((N, C), order="F")
    u = x.reshape((N, C), order="F")
    a = info.alpha.reshape((N, C, K), order="F")
    i, j, k = grid_edges(spatial, info.offsets)
    w = info.weights[k]
    sigma = w if isotropic else np.ones_like(w)
    p = a[i, :, k]                                  # edges x channels
    r = s.copy()
    for c in range(C):
        r[:, c] -= np.bincount(j, sigma * p[:, c], N) - np.bincount(i, sigma * p[:, c], N)
    squares = np.sum((sigma[:, None] * (u[j] - u[i])) ** 2, axis=1)
    balls = np.sum(p ** 2, axis=1)
    if isotropic:
        R = np.sum(np.sqrt(np.bincount(i, squares, N)))
        feasible = np.all(np.bincount(i, balls, N) <= 1)
    else:
        R = np.sum(w * np.sqrt(squares))
        feasible = np.all(np.sqrt(balls) <= w)
    P = 0.5 * np.sum((u - s) ** 2) + R
    D = 0.5 * np.sum(s * s) - 0.5 * np.sum(r * r)
    return P, D, feasible


CERTIFIED = {
    "1-D": ((60,), dict(w=0.4), None, 1e-9),
    "image": ((26, 22), dict(w=0.3), None, 1e-8),
    "image, per-axis weights": ((20, 18), dict(w=[0.2, 0.45]), None, 1e-7),
    "image, 8 neighbours": ((18, 16), dict(w=0.25, neighbours=8), None, 1e-7),
    "volume, 26 neighbours": ((6, 5, 5), dict(w=0.2, neighbours=26), None, 1e-6),
    "isotropic image": ((24, 20), dict(w=0.3, norm="isotropic"), None, 1e-7),
    "isotropic volume": ((8, 7, 6), dict(w=[0.3, 0.2, 0.4], norm="isotropic"), None, 1e-6),
    "colour image, isotropic": ((16, 14, 3), dict(w=0.3, norm="isotropic"), 2, 1e-6),
    "colour image, anisotropic": ((3, 15, 13), dict(w=0.3), 0, 1e-6),
}


@pytest.mark.parametrize("name", list(CERTIFIED))
def test_the_certificate_holds_when_recomputed(name):
    shape, options, axis, tol = CERTIFIED[name]
    S = field(shape, len(name))
    options = dict(options)
    w = options.pop("w")
    x, info = call_unchanged(graphtv.graph_tv_grid, S, w, channel_axis=axis, tol=tol, **options)
    assert info.stop == "tol" and info.gap <= tol
    assert x.shape == S.shape
    P, D, feasible = certificate(S, x, info, options.get("norm") == "isotropic", axis)
    assert feasible
    assert P == pytest.approx(info.primal, rel=1e-12)
    assert D == pytest.approx(info.dual, rel=1e-12)
    assert (P - D) / abs(P) <= tol + 1e-12


@pytest.mark.parametrize("shape, neighbours", [((30, 26), 4), ((20, 18), 8), ((10, 9, 8), 6),
                                               ((7, 6, 6), 26)])
def test_agrees_with_graph_tv_on_the_explicit_graph(shape, neighbours):
    S = field(shape, 5)
    tol = 1e-7
    x, info = graphtv.graph_tv_grid(S, 0.3, neighbours=neighbours, tol=tol)
    i, j, k = grid_edges(shape, info.offsets)
    n = S.size
    W = sp.csc_matrix((info.weights[k], (j, i)), shape=(n, n))
    xg, tv = graphtv.graph_tv(W, S.ravel(order="F"), tol=tol)
    assert info.dual <= tv.primal * (1 + 1e-14) and tv.dual <= info.primal * (1 + 1e-14)
    assert abs(info.primal - tv.primal) <= tol * abs(tv.primal)
    assert np.max(np.abs(x.ravel(order="F") - xg)) <= 2 * np.sqrt(2 * tol * abs(tv.primal))


def test_closed_forms():
    # A constant image: x = S, alpha = 0, certified before any step.
    S = np.full((9, 7), 0.75)
    for norm in ("anisotropic", "isotropic"):
        x, info = graphtv.graph_tv_grid(S, 0.4, norm=norm)
        assert np.array_equal(bits(x), bits(S)) and info.gap == 0 and info.iterations == 0
        assert not np.any(info.alpha)
    # Two levels across axis 1: each side moves w/m toward the other.
    m, n1, w = 3, 9, 0.5
    S = np.hstack([np.full((7, m), 2.0), np.full((7, n1 - m), -1.0)])
    expected = np.hstack([np.full((7, m), 2 - w / m), np.full((7, n1 - m), -1 + w / (n1 - m))])
    for norm in ("anisotropic", "isotropic"):
        x, _ = graphtv.graph_tv_grid(S, w, norm=norm, tol=1e-12)
        assert np.max(np.abs(x - expected)) <= 1e-9
    x, info = graphtv.graph_tv_grid([1, 1, 1, 1, 3, 3, 3, 3, 3, 3], 0.6, tol=1e-12)
    assert np.max(np.abs(x - np.r_[np.full(4, 1.15), np.full(6, 2.9)])) <= 1e-9
    assert info.alpha.shape == (10, 1)


def test_memory_order_channel_axis_and_dtype_give_the_same_bits():
    S = field((14, 12, 3), 7)
    x, info = graphtv.graph_tv_grid(S, 0.3, norm="isotropic", channel_axis=2, tol=1e-6)
    c_order = np.ascontiguousarray(S)
    assert c_order.flags.c_contiguous and not S.flags.c_contiguous
    for a, axis in ((c_order, 2), (np.asfortranarray(S), -1), (S[::-1, :, :][::-1], 2)):
        y, other = graphtv.graph_tv_grid(a, 0.3, norm="isotropic", channel_axis=axis, tol=1e-6)
        assert np.array_equal(bits(y), bits(x)) and np.array_equal(bits(other.alpha), bits(info.alpha))
    moved = np.moveaxis(S, 2, 0).copy()
    y, other = graphtv.graph_tv_grid(moved, 0.3, norm="isotropic", channel_axis=0, tol=1e-6)
    assert y.shape == moved.shape
    assert np.array_equal(bits(np.moveaxis(y, 0, 2)), bits(x))
    assert np.array_equal(bits(other.alpha), bits(info.alpha))
    # Integer data and float32 data convert exactly.
    small = (field((10, 9), 1) * 100).astype(np.int32)
    a, _ = graphtv.graph_tv_grid(small, 20.0, tol=1e-6)
    b, _ = graphtv.graph_tv_grid(small.astype(np.float64), 20.0, tol=1e-6)
    assert np.array_equal(bits(a), bits(b))
    # A (n, 1) column, a (1, n) row and a 1-D array are one axis.
    line = field((25,), 3)
    ref, _ = graphtv.graph_tv_grid(line, 0.5)
    for shaped in (line.reshape(25, 1), line.reshape(1, 25)):
        y, info = graphtv.graph_tv_grid(shaped, 0.5)
        assert info.alpha.shape == (25, 1) and np.array_equal(bits(y.ravel()), bits(ref))


@pytest.mark.parametrize("shape, options", [((64, 520), dict(w=0.4)),
                                            ((64, 520), dict(w=[0.3, 0.5], norm="isotropic")),
                                            ((16, 16, 130), dict(w=0.3, norm="isotropic")),
                                            ((12, 10, 260), dict(w=0.2, neighbours=26))])
def test_thread_teams_give_the_same_bits(shape, options):
    S = field(shape, 11)
    options = dict(options)
    w = options.pop("w")

    def solve(threads):
        return graphtv._graph_tv_grid(S, w, options.get("neighbours"), options.get("norm", "anisotropic"),
                                      None, 1e-5, 100_000, None, threads, None, False, 9, TEAM)

    x1, one = solve(1)
    assert one.stop == "tol" and one.iterations >= 9
    for threads in (2, 3, 7, 0):
        x, info = solve(threads)
        assert info.threads > 1
        assert np.array_equal(bits(x), bits(x1)), threads
        assert np.array_equal(bits(info.alpha), bits(one.alpha)), threads
        assert np.array_equal(bits(info.history[:, 1]), bits(one.history[:, 1])), threads


def test_warm_start_and_verbose(capsys):
    S = field((30, 30), 2)
    _, rough = graphtv.graph_tv_grid(S, 0.4, tol=1e-4, check_every=5)
    _, warm = graphtv.graph_tv_grid(S, 0.4, tol=1e-8, check_every=5, alpha=rough.alpha)
    assert warm.history[0, 1] <= 1e-4 and warm.gap <= 1e-8
    _, again = graphtv.graph_tv_grid(S, 0.4, alpha=warm.alpha, max_iter=0)
    assert np.array_equal(bits(again.alpha), bits(warm.alpha))
    capsys.readouterr()
    _, info = graphtv.graph_tv_grid(S, 0.4, verbose=True, check_every=3)
    lines = [l for l in capsys.readouterr().out.splitlines() if l.startswith("graph_tv_grid: iteration")]
    assert len(lines) == info.history.shape[0]


BAD = [
    (dict(S=np.ones((4, 3)) + 1j, w=1), TypeError, "complex"),
    (dict(S=[["a", "b"]], w=1), TypeError, "S"),
    (dict(S=sp.csc_matrix(np.ones((4, 3))), w=1), TypeError, "sparse"),
    (dict(S=np.ones((2, 2, 2, 2)), w=1), ValueError, "spatial axes"),
    (dict(S=[1.0, np.nan], w=1), ValueError, "finite"),
    (dict(S=np.ones((4, 3)), w=np.inf), ValueError, "graph_tv_grid:nonFinite"),
    (dict(S=np.ones((4, 3)), w=-1.0), ValueError, "graph_tv_grid:negativeWeight"),
    (dict(S=np.ones((4, 3)), w=[1.0, 1.0, 1.0]), ValueError, "graph_tv_grid:badWeights"),
    (dict(S=np.ones((4, 3)), w=[]), ValueError, "graph_tv_grid:badWeights"),
    (dict(S=np.ones((4, 3)), w=np.ones((2, 2))), ValueError, "w must be a vector"),
    (dict(S=np.ones((4, 3)), w=1j), TypeError, "complex"),
    (dict(S=np.ones((4, 3)), w=1, neighbours=6), ValueError, "graph_tv_grid:badNeighbours"),
    (dict(S=np.ones(5), w=1, neighbours=4), ValueError, "graph_tv_grid:badNeighbours"),
    (dict(S=np.ones((3, 3, 3)), w=1, neighbours=8), ValueError, "graph_tv_grid:badNeighbours"),
    (dict(S=np.ones((4, 3)), w=1, neighbours=8, norm="isotropic"), ValueError,
     "graph_tv_grid:badNeighbours"),
    (dict(S=np.ones((4, 3)), w=1, neighbours=4.0), TypeError, "neighbours"),
    (dict(S=np.ones((4, 3)), w=1, norm="round"), ValueError, "norm"),
    (dict(S=np.ones((4, 3)), w=1, channel_axis=2), ValueError, "channel_axis"),
    (dict(S=np.ones((4, 3)), w=1, channel_axis=-3), ValueError, "channel_axis"),
    (dict(S=np.ones((4, 3)), w=1, channel_axis=1.0), TypeError, "channel_axis"),
    (dict(S=np.ones((4, 3)), w=1, tol=-1), ValueError, "tol"),
    (dict(S=np.ones((4, 3)), w=1, tol=np.nan), ValueError, "tol"),
    (dict(S=np.ones((4, 3)), w=1, max_iter=1.5), ValueError, "max_iter"),
    (dict(S=np.ones((4, 3)), w=1, max_iter=-1), ValueError, "max_iter"),
    (dict(S=np.ones((4, 3)), w=1, max_time=0), ValueError, "max_time"),
    (dict(S=np.ones((4, 3)), w=1, threads=-1), ValueError, "threads"),
    (dict(S=np.ones((4, 3)), w=1, threads=1.5), TypeError, "threads"),
    (dict(S=np.ones((4, 3)), w=1, check_every=np.inf), ValueError, "check_every"),
    (dict(S=np.ones((4, 3)), w=1, verbose=2), TypeError, "verbose"),
    (dict(S=np.ones((4, 3)), w=1, alpha=np.ones((4, 3))), ValueError, "alpha"),
    (dict(S=np.ones((4, 3)), w=1, alpha=np.full((4, 3, 2), np.nan)), ValueError, "alpha"),
    (dict(S=np.ones((4, 3)), w=1, alpha=np.ones((4, 3, 2)) * 1j), TypeError, "complex"),
]


@pytest.mark.parametrize("case, error, text", BAD)
def test_bad_inputs_raise_before_any_work(case, error, text):
    case = dict(case)
    S, w = case.pop("S"), case.pop("w")
    with pytest.raises(error, match=text.replace("(", r"\(")):
        graphtv.graph_tv_grid(S, w, **case)


OCTAVE_CASES = [
    ((40, 33), dict(w=0.3), None),
    ((30, 26), dict(w=[0.2, 0.5], norm="isotropic"), None),
    ((7, 6, 5), dict(w=0.25, neighbours=18), None),
    ((12, 3, 10), dict(w=0.3, norm="isotropic"), 1),
]


@pytest.mark.skipif(not (TOOLBOX and shutil.which("octave-cli")),
                    reason="octave-cli or GRAPHTV_OCTAVE_TOOLBOX (the built toolbox) not there")
def test_same_doubles_as_octave():
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        script = [f"addpath('{TOOLBOX}');"]
        expected = []
        for c, (shape, options, axis) in enumerate(OCTAVE_CASES):
            S = field(shape, 20 + c)
            S.ravel(order="F").tofile(folder / f"s{c}.bin")
            options = dict(options)
            w = np.atleast_1d(np.asarray(options.pop("w"), dtype=np.float64))
            x, info = graphtv.graph_tv_grid(S, w, channel_axis=axis, tol=1e-7, **options)
            expected.append((x, info))
            args = [f"'Tol', 1e-7"]
            if "neighbours" in options:
                args.append(f"'Neighbours', {options['neighbours']}")
            if "norm" in options:
                args.append(f"'Norm', '{options['norm']}'")
            if axis is not None:
                args.append(f"'ChannelAxis', {axis + 1}")
            weights = "[" + " ".join(repr(float(v)) for v in w) + "]"
            script.append(
                f"f = fopen('{folder}/s{c}.bin'); S = reshape(fread(f, Inf, 'double'), {list(shape)}); fclose(f);"
                f"[x, info] = graph_tv_grid(S, {weights}, {', '.join(args)});"
                f"f = fopen('{folder}/x{c}.bin', 'w'); fwrite(f, x(:), 'double'); fclose(f);"
                f"f = fopen('{folder}/a{c}.bin', 'w'); fwrite(f, info.alpha(:), 'double'); fclose(f);"
                f"f = fopen('{folder}/i{c}.bin', 'w'); fwrite(f, [info.gap; info.primal; info.iterations], 'double'); fclose(f);")
        subprocess.run(["octave-cli", "--quiet", "--norc", "--no-history", "--no-window-system",
                        "--eval", " ".join(script)], check=True, env={**os.environ, "DISPLAY": ""})
        for c, (x, info) in enumerate(expected):
            ox = np.fromfile(folder / f"x{c}.bin")
            oa = np.fromfile(folder / f"a{c}.bin")
            oi = np.fromfile(folder / f"i{c}.bin")
            assert np.array_equal(bits(ox), bits(x.ravel(order="F"))), c
            assert np.array_equal(bits(oa), bits(info.alpha.ravel(order="F"))), c
            assert np.array_equal(bits(oi), bits([info.gap, info.primal, info.iterations])), c
