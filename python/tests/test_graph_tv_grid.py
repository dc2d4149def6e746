"""graph_tv_grid: the certificate recomputed from x and info.alpha in its
documented layout (every norm, channels, 1-D to 3-D), agreement with
graph_tv on the explicit grid graph, closed forms, memory orders, channel
axes and dtypes giving the same bits, thread teams, the same doubles as
Octave's graph_tv_grid (when octave-cli and the toolbox are there), and
every bad input; the same for the model's options (fidelity, bounds,
coupling, scales), with the identities they obey (bounds clip, separate
channels are single solves, a scalar fidelity divides the weights, a
path's scales are their cold solves)."""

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
from helpers import bits, call_unchanged, grid_edges

TOOLBOX = os.environ.get("GRAPHTV_OCTAVE_TOOLBOX", "")
TEAM = dict(beyond_cores=True, work_per_thread=1, smallest_team=1)


def field(shape, seed):
    """A smooth field with jumps and noise, fixed by the seed."""
    rng = np.random.default_rng(seed)
    t = np.arange(int(np.prod(shape)), dtype=np.float64)
    values = 0.5 * np.sin(0.37 * t) + ((t * 7919) % 13 < 6) + 0.3 * rng.standard_normal(t.size)
    return values.reshape(shape, order="F")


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


# ------------------------------------------------------------ the model's form

def model_certificate(S, x, alpha, info, isotropic, channel_axis=None, mu=1.0, lower=-np.inf,
                      upper=np.inf, separate=False, scale=1.0):
    """P(x), D(alpha) of the docstring's model at one scale, whole and per
    channel, and whether alpha lies in its balls and x in its bounds."""
    S = np.asarray(S, dtype=np.float64)
    if channel_axis is not None:
        S = np.moveaxis(S, channel_axis, -1)
        x = np.moveaxis(x, channel_axis, -1)
        spatial = alpha.shape[:-2]
        C = S.shape[-1]
    else:
        spatial = alpha.shape[:-1]
        C = 1
    N = int(np.prod(spatial))
    K = len(info.weights)
    s = S.reshape((N, C), order="F")
    u = x.reshape((N, C), order="F")
    a = alpha.reshape((N, C, K), order="F")
    m = np.broadcast_to(np.asarray(mu, dtype=np.float64).ravel(order="F"), (N,))[:, None]
    lo = np.broadcast_to(np.asarray(lower, dtype=np.float64).ravel(order="F"), (N,))[:, None]
    hi = np.broadcast_to(np.asarray(upper, dtype=np.float64).ravel(order="F"), (N,))[:, None]
    i, j, k = grid_edges(spatial, info.offsets)
    w = info.weights[k]
    sigma = w if isotropic else np.ones_like(w)
    p = a[i, :, k]                                  # edges x channels
    g = np.zeros((N, C))
    for c in range(C):
        g[:, c] = np.bincount(j, sigma * p[:, c], N) - np.bincount(i, sigma * p[:, c], N)
    diffs = sigma[:, None] * (u[j] - u[i])           # edges x channels
    if isotropic:
        r = scale
        if separate:
            Rc = r * np.sum(np.sqrt(np.stack([np.bincount(i, diffs[:, c] ** 2, N) for c in range(C)], 1)), 0)
            feasible = all(np.all(np.bincount(i, p[:, c] ** 2, N) <= r * r) for c in range(C))
        else:
            Rc = np.zeros(C)
            Rc[0] = r * np.sum(np.sqrt(np.bincount(i, np.sum(diffs ** 2, 1), N)))
            feasible = np.all(np.bincount(i, np.sum(p ** 2, 1), N) <= r * r)
    else:
        wt = scale * w
        if separate or C == 1:
            Rc = np.sum(wt[:, None] * np.abs(diffs), 0)
            feasible = np.all(np.abs(p) <= wt[:, None])
        else:
            Rc = np.zeros(C)
            Rc[0] = np.sum(wt * np.sqrt(np.sum(diffs ** 2, 1)))
            feasible = np.all(np.sqrt(np.sum(p ** 2, 1)) <= wt)
    feasible = feasible and np.all(u >= lo) and np.all(u <= hi)
    z = np.minimum(np.maximum(s - g / m, lo), hi)
    Pc = np.sum(0.5 * m * (u - s) ** 2, 0) + Rc
    Dc = np.sum(0.5 * m * (z - s) ** 2 + z * g, 0)
    return np.sum(Pc), np.sum(Dc), bool(feasible), Pc, Dc


def radius(P, D, mu_least):
    """||x - x*|| <= sqrt(2 (P - D) / min mu): P is min(mu)-strongly convex."""
    return np.sqrt(2 * max(P - D, 0.0) / mu_least)


def node_values(shape, seed, low, high):
    return np.random.default_rng(seed).uniform(low, high, shape)


MODEL_CASES = {
    "1-D mu 2": ((60,), dict(w=0.4, fidelity=2.0), None, 1e-9),
    "image mu and bounds per node": ((13, 11), dict(w=0.3, fidelity=node_values((13, 11), 1, 0.5, 2),
                                                   lower=node_values((13, 11), 2, -0.2, 0.3),
                                                   upper=node_values((13, 11), 3, 0.6, 1.1)), None, 1e-8),
    "image lower only": ((13, 11), dict(w=0.3, lower=0.2), None, 1e-8),
    "8 neighbours bounds": ((10, 9), dict(w=0.25, neighbours=8, fidelity=0.5, lower=0.1, upper=0.9),
                            None, 1e-7),
    "isotropic volume mu": ((6, 5, 4), dict(w=0.3, norm="isotropic",
                                            fidelity=node_values((6, 5, 4), 4, 0.5, 2)), None, 1e-6),
    "colour separate": ((11, 9, 3), dict(w=0.3, coupling="none"), 2, 1e-6),
    "colour separate mu, bounds": ((3, 11, 9), dict(w=0.3, coupling="none", lower=0.0, upper=1.0,
                                                    fidelity=node_values((11, 9), 5, 0.5, 2)), 0, 1e-6),
    "colour iso bounds": ((11, 9, 3), dict(w=0.3, norm="isotropic", lower=0.0, upper=1.0), 2, 1e-6),
    "colour iso separate mu": ((11, 9, 3), dict(w=0.3, norm="isotropic", coupling="none",
                                                fidelity=node_values((11, 9), 6, 0.5, 2), upper=0.8),
                               2, 1e-6),
}


def _model_call(name, **extra):
    shape, options, axis, tol = MODEL_CASES[name]
    S = field(shape, len(name))
    options = dict(options, **extra)
    w = options.pop("w")
    x, info = call_unchanged(graphtv.graph_tv_grid, S, w, channel_axis=axis, tol=tol, **options)
    return S, x, info, options, axis, tol


def _certificate_of(S, x, alpha, info, options, axis, scale=1.0):
    return model_certificate(S, x, alpha, info, options.get("norm") == "isotropic", axis,
                             options.get("fidelity", 1.0), options.get("lower", -np.inf),
                             options.get("upper", np.inf), options.get("coupling") == "none", scale)


@pytest.mark.parametrize("name", list(MODEL_CASES))
def test_the_model_certificate_holds_when_recomputed(name):
    S, x, info, options, axis, tol = _model_call(name)
    assert info.stop == "tol" and info.gap <= tol and x.shape == S.shape
    P, D, feasible, Pc, Dc = _certificate_of(S, x, info.alpha, info, options, axis)
    assert feasible
    assert P == pytest.approx(info.primal, rel=1e-12)
    assert D == pytest.approx(info.dual, rel=1e-12)
    assert (P - D) / abs(P) <= tol + 1e-12
    if options.get("coupling") == "none":
        assert np.all((Pc - Dc) / np.abs(Pc) <= tol + 1e-12)


@pytest.mark.parametrize("name", ["image mu and bounds per node", "colour iso separate mu"])
def test_the_path_certifies_every_scale_and_matches_cold_solves(name):
    scales = [0.5, 2.0, 1.0, 2.0]
    S, x, info, options, axis, tol = _model_call(name, scales=scales)
    T = len(scales)
    assert x.shape == S.shape + (T,) and info.alpha.shape[-1] == T and len(info.path) == T
    mu_least = float(np.min(options.get("fidelity", 1.0)))
    for k, t in enumerate(scales):
        one = info.path[k]
        assert one.scale == t and one.stop == "tol" and one.gap <= tol
        P, D, feasible, _, _ = _certificate_of(S, x[..., k], info.alpha[..., k], info, options, axis, t)
        assert feasible and P == pytest.approx(one.primal, rel=1e-12) and D == pytest.approx(one.dual, rel=1e-12)
        cold_options = {key: v for key, v in options.items() if key != "scales"}
        w = MODEL_CASES[name][1]["w"]
        xc, cold = graphtv.graph_tv_grid(S, w, channel_axis=axis, tol=tol, scales=[t],
                                         **{key: v for key, v in cold_options.items() if key != "w"})
        assert np.linalg.norm(x[..., k] - xc[..., 0]) <= (radius(one.primal, one.dual, mu_least) +
                                                         radius(cold.primal[0], cold.dual[0], mu_least) + 1e-12)
    assert np.array_equal(bits(x[..., 1]), bits(x[..., 3]))
    assert info.gap == max(p.gap for p in info.path)
    assert info.iterations == sum(p.iterations for p in info.path)
    assert info.stop == "tol" and info.primal.shape == (T,) and info.dual.shape == (T,)
    assert info.history.shape[0] == sum(p.history.shape[0] for p in info.path) - info.path[3].history.shape[0]


def test_constant_bounds_clip_the_unbounded_solution():
    for shape, axis, options in (((80,), None, dict(fidelity=1.0)),
                                 ((14, 12), None, dict(fidelity=node_values((14, 12), 3, 0.5, 2))),
                                 ((9, 8, 3), 2, dict(coupling="none"))):
        S = field(shape, 9)
        x, info = graphtv.graph_tv_grid(S, 0.3, channel_axis=axis, tol=1e-10, lower=0.2, upper=0.8, **options)
        free, finfo = graphtv.graph_tv_grid(S, 0.3, channel_axis=axis, tol=1e-10, **options)
        mu_least = float(np.min(options.get("fidelity", 1.0)))
        clipped = np.clip(free, 0.2, 0.8)
        assert np.linalg.norm(x - clipped) <= (radius(info.primal, info.dual, mu_least) +
                                               radius(finfo.primal, finfo.dual, mu_least) + 1e-12)
        assert np.linalg.norm(free - clipped) > 0.01


def test_separate_channels_are_single_channel_solves():
    for norm in ("anisotropic", "isotropic"):
        S = field((12, 10, 3), 13)
        x, info = graphtv.graph_tv_grid(S, 0.3, norm=norm, channel_axis=2, coupling="none", tol=1e-9)
        _, _, _, Pc, Dc = model_certificate(S, x, info.alpha, info, norm == "isotropic", 2,
                                            separate=True)
        for c in range(3):
            xc, one = graphtv.graph_tv_grid(S[:, :, c], 0.3, norm=norm, tol=1e-9)
            assert np.linalg.norm(x[:, :, c] - xc) <= (radius(Pc[c], Dc[c], 1.0) +
                                                      radius(one.primal, one.dual, 1.0) + 1e-12)
        # Without a channel axis the coupling changes nothing.
        y, _ = graphtv.graph_tv_grid(S[:, :, 0], 0.3, norm=norm, coupling="none", tol=1e-9)
        z, _ = graphtv.graph_tv_grid(S[:, :, 0], 0.3, norm=norm, tol=1e-9)
        assert np.array_equal(bits(y), bits(z))


def test_a_scalar_fidelity_is_weights_over_mu():
    mu = 2.5
    for norm, axis, shape in (("anisotropic", None, (40, 9)), ("isotropic", 2, (10, 9, 3))):
        S = field(shape, 17)
        x, info = graphtv.graph_tv_grid(S, [0.6, 0.4], norm=norm, channel_axis=axis, fidelity=mu, tol=1e-10)
        y, plain = graphtv.graph_tv_grid(S, [0.6 / mu, 0.4 / mu], norm=norm, channel_axis=axis, tol=1e-10)
        assert info.L == pytest.approx(plain.L / mu, rel=1e-15) or norm == "isotropic"
        assert np.linalg.norm(x - y) <= (radius(info.primal, info.dual, mu) +
                                         radius(plain.primal, plain.dual, 1.0) + 1e-12)


@pytest.mark.parametrize("options", [
    dict(fidelity=node_values((64, 520), 1, 0.5, 2), lower=node_values((64, 520), 2, -0.3, 0.2),
         upper=node_values((64, 520), 3, 0.7, 1.2)),
    dict(norm="isotropic", coupling="none", lower=0.0, upper=1.0, scales=[1.0, 0.5], axis=2),
    dict(coupling="none", fidelity=1.5, scales=[0.5, 1.0], axis=2),
])
def test_thread_teams_give_the_same_bits_with_the_model(options):
    options = dict(options)
    axis = options.pop("axis", None)
    S = field((64, 520, 2) if axis is not None else (64, 520), 11)

    norm = options.pop("norm", "anisotropic")

    def solve(threads):
        return graphtv._graph_tv_grid(S, 0.3, None, norm, axis, 1e-4, 100_000, None, threads, None,
                                      False, 9, TEAM, **options)

    x1, one = solve(1)
    assert one.stop == "tol"
    for threads in (2, 3, 7):
        x, info = solve(threads)
        assert info.threads > 1
        assert np.array_equal(bits(x), bits(x1)), threads
        assert np.array_equal(bits(info.alpha), bits(one.alpha)), threads
        assert np.array_equal(bits(info.history[:, 1]), bits(one.history[:, 1])), threads


MODEL_BAD = [
    (dict(fidelity=0.0), "graph_tv_grid:badFidelity"),
    (dict(fidelity=-1.0), "graph_tv_grid:badFidelity"),
    (dict(fidelity=np.inf), "graph_tv_grid:badFidelity"),
    (dict(fidelity=np.nan), "graph_tv_grid:badFidelity"),
    (dict(fidelity=np.ones(5)), "graph_tv_grid:badFidelity"),
    (dict(fidelity=np.r_[np.ones(11), 0.0]), "graph_tv_grid:badFidelity"),
    (dict(lower=1.0, upper=0.0), "graph_tv_grid:badBounds"),
    (dict(lower=np.r_[np.zeros(11), 2.0], upper=1.0), "graph_tv_grid:badBounds"),
    (dict(lower=np.nan), "graph_tv_grid:badBounds"),
    (dict(upper=np.nan), "graph_tv_grid:badBounds"),
    (dict(lower=np.inf), "graph_tv_grid:badBounds"),
    (dict(upper=-np.inf), "graph_tv_grid:badBounds"),
    (dict(lower=np.zeros(5)), "graph_tv_grid:badBounds"),
    (dict(coupling="l1"), "graph_tv_grid:badCoupling"),
    (dict(coupling=2), "graph_tv_grid:badCoupling"),
    (dict(scales=[]), "graph_tv_grid:badScales"),
    (dict(scales=[1.0, 0.0]), "graph_tv_grid:badScales"),
    (dict(scales=[-1.0]), "graph_tv_grid:badScales"),
    (dict(scales=[np.inf]), "graph_tv_grid:badScales"),
    (dict(scales=[np.nan]), "graph_tv_grid:badScales"),
    (dict(scales=np.ones((2, 2))), "graph_tv_grid:badScales"),
]


@pytest.mark.parametrize("case, text", MODEL_BAD)
def test_bad_model_inputs_raise_before_any_work(case, text):
    S = np.ones((4, 3))
    with pytest.raises(ValueError, match=text):
        call_unchanged(graphtv.graph_tv_grid, S, 1.0, verbose=True, **case)
    with pytest.raises(TypeError, match="complex"):
        graphtv.graph_tv_grid(S, 1.0, fidelity=1j)


OCTAVE_MODEL_CASES = [
    ((30, 26), dict(w=0.3, fidelity=node_values((30, 26), 7, 0.5, 2), lower=0.2, upper=0.9), None, None),
    ((20, 18, 3), dict(w=0.3, norm="isotropic", coupling="none", upper=node_values((20, 18), 8, 0.6, 1)), 2, None),
    ((20, 18, 2), dict(w=0.25, coupling="none", fidelity=1.5), 2, [0.5, 2.0, 1.0]),
    ((7, 6, 5), dict(w=0.25, neighbours=18, lower=0.0), None, [1.0, 0.25]),
]


def _octave_value(v):
    a = np.atleast_1d(np.asarray(v, dtype=np.float64)).ravel(order="F")
    return "[" + " ".join(repr(float(e)) for e in a) + "]"


@pytest.mark.skipif(not (TOOLBOX and shutil.which("octave-cli")),
                    reason="octave-cli or GRAPHTV_OCTAVE_TOOLBOX (the built toolbox) not there")
def test_same_doubles_as_octave_with_the_model():
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        script = [f"addpath('{TOOLBOX}');"]
        expected = []
        for c, (shape, options, axis, scales) in enumerate(OCTAVE_MODEL_CASES):
            S = field(shape, 40 + c)
            S.ravel(order="F").tofile(folder / f"s{c}.bin")
            options = dict(options)
            w = options.pop("w")
            x, info = graphtv.graph_tv_grid(S, w, channel_axis=axis, tol=1e-7, scales=scales, **options)
            expected.append((x, info))
            args = ["'Tol', 1e-7"]
            names = dict(neighbours="Neighbours", norm="Norm", coupling="Coupling", fidelity="Fidelity",
                         lower="Lower", upper="Upper")
            for key, value in options.items():
                if isinstance(value, str):
                    args.append(f"'{names[key]}', '{value}'")
                elif key in ("fidelity", "lower", "upper") and np.size(value) > 1:
                    args.append(f"'{names[key]}', reshape({_octave_value(value)}, {list(np.shape(value))})")
                else:
                    args.append(f"'{names[key]}', {_octave_value(value)}")
            if axis is not None:
                args.append(f"'ChannelAxis', {axis + 1}")
            if scales is not None:
                args.append(f"'Scales', {_octave_value(scales)}")
            script.append(
                f"f = fopen('{folder}/s{c}.bin'); S = reshape(fread(f, Inf, 'double'), {list(shape)}); fclose(f);"
                f"[x, info] = graph_tv_grid(S, {_octave_value(w)}, {', '.join(args)});"
                f"f = fopen('{folder}/x{c}.bin', 'w'); fwrite(f, x(:), 'double'); fclose(f);"
                f"f = fopen('{folder}/a{c}.bin', 'w'); fwrite(f, info.alpha(:), 'double'); fclose(f);"
                f"f = fopen('{folder}/i{c}.bin', 'w'); fwrite(f, [info.gap; info.primal(:); info.iterations; info.L], 'double'); fclose(f);")
        subprocess.run(["octave-cli", "--quiet", "--norc", "--no-history", "--no-window-system",
                        "--eval", " ".join(script)], check=True, env={**os.environ, "DISPLAY": ""})
        for c, (x, info) in enumerate(expected):
            ox = np.fromfile(folder / f"x{c}.bin")
            oa = np.fromfile(folder / f"a{c}.bin")
            oi = np.fromfile(folder / f"i{c}.bin")
            assert np.array_equal(bits(ox), bits(x.ravel(order="F"))), c
            assert np.array_equal(bits(oa), bits(info.alpha.ravel(order="F"))), c
            assert np.array_equal(bits(oi), bits(np.r_[info.gap, np.ravel(info.primal), info.iterations,
                                                       info.L])), c
