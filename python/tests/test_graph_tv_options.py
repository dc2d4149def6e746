"""graph_tv's options (fidelity, lower/upper, many signals with coupling,
scales): the certificate recomputed here from x and alpha as the docstring
states it, for each option and combinations; the identities they obey
(constant bounds clip the unbounded solution, a scalar fidelity scales the
weights, independent columns solve apart, a path equals its cold solves);
shapes; threads; and every bad input."""

import numpy as np
import pytest
import scipy.sparse as sp

import graphtv
from helpers import assert_same_results, call_unchanged, grid_graph, random_graph


def _edges(W):
    A = sp.csc_matrix(W)
    A.sum_duplicates()
    return A.indices, np.repeat(np.arange(A.shape[1]), np.diff(A.indptr)), A.data


def certificate(W, s, x, alpha, mu=1.0, lo=-np.inf, hi=np.inf, coupling="none", t=1.0):
    """P(x) and D(alpha) of the docstring, s, x (n, d), alpha (nnz, d)."""
    i, j, w = _edges(W)
    n = s.shape[0]
    s, x, alpha = (a.reshape(a.shape[0], -1) for a in (s, x, alpha))
    mu = np.broadcast_to(np.asarray(mu, float).reshape(-1, 1) if np.ndim(mu) else mu, (n, 1))
    lo = np.broadcast_to(np.asarray(lo, float).reshape(-1, 1) if np.ndim(lo) else lo, (n, 1))
    hi = np.broadcast_to(np.asarray(hi, float).reshape(-1, 1) if np.ndim(hi) else hi, (n, 1))
    diff = x[i] - x[j]
    if coupling == "l2":
        variation = np.sum(t * w * np.sqrt(np.sum(diff ** 2, axis=1)))
        feasible = np.all(np.sqrt(np.sum(alpha ** 2, axis=1)) <= t * w * (1 + 4e-16))
    else:
        variation = np.sum(t * w[:, None] * np.abs(diff))
        feasible = np.all(np.abs(alpha) <= t * w[:, None])
    P = 0.5 * np.sum(mu * (x - s) ** 2) + variation
    g = np.stack([np.bincount(i, a, n) - np.bincount(j, a, n) for a in alpha.T], axis=1)
    z = np.minimum(np.maximum(s - g / mu, lo), hi)
    D = np.sum(0.5 * mu * (z - s) ** 2 + z * g)
    inside = np.all(x >= lo) and np.all(x <= hi)
    return P, D, feasible and inside


W_RANDOM = random_graph(2, 60, 0.08)
W_GRID = grid_graph(12, 15, 0.2)
RNG = np.random.default_rng(9)
S1 = RNG.normal(size=60)
S3 = RNG.normal(size=(60, 3))
MU = 0.3 + RNG.uniform(0, 2, 60)
LO = np.where(np.arange(60) % 4 == 0, -np.inf, -0.4)
HI = np.where(np.arange(60) % 5 == 0, np.inf, np.where(np.isfinite(LO), LO + 0.7, 0.3))

OPTIONS = {
    "scalar fidelity": (S1, dict(fidelity=2.5)),
    "fidelity per node": (S1, dict(fidelity=MU)),
    "scalar bounds": (S1, dict(lower=-0.2, upper=0.5)),
    "bounds per node, some infinite": (S1, dict(lower=LO, upper=HI)),
    "lower bound only": (S1, dict(lower=0.0)),
    "three columns apart": (S3, dict()),
    "three columns coupled": (S3, dict(coupling="l2")),
    "coupled, fidelity and bounds per node": (S3, dict(coupling="l2", fidelity=MU, lower=LO,
                                                       upper=HI)),
    "apart, fidelity per node, upper bound": (S3, dict(fidelity=MU, upper=0.3)),
}


@pytest.mark.parametrize("name", list(OPTIONS))
def test_the_certificate_holds_when_recomputed(name):
    s, options = OPTIONS[name]
    tol = 1e-8
    x, info = call_unchanged(graphtv.graph_tv, W_RANDOM, s, tol=tol, **options)
    assert x.shape == s.shape and info.alpha.shape == (W_RANDOM.nnz,) + s.shape[1:]
    P, D, feasible = certificate(W_RANDOM, s, x, info.alpha, options.get("fidelity", 1.0),
                                 options.get("lower", -np.inf), options.get("upper", np.inf),
                                 options.get("coupling", "none"))
    assert feasible
    assert info.stop == "tol" and info.gap <= tol
    assert abs(P - info.primal) <= 1e-12 * abs(P) and abs(D - info.dual) <= 1e-12 * abs(P)
    assert (P - D) / abs(P) <= tol * (1 + 1e-6) + 1e-13


def test_one_column_and_defaults_are_todays_call_bit_for_bit():
    s = np.resize(S1, 180)
    plain = graphtv.graph_tv(W_GRID, s)
    explicit = graphtv.graph_tv(W_GRID, s, fidelity=1.0, lower=-np.inf, upper=np.inf,
                                coupling="l2")
    column = graphtv.graph_tv(W_GRID, s.reshape(-1, 1))
    for other in (explicit, column):
        assert other[0].tobytes() == plain[0].tobytes()
        assert other[1].alpha.tobytes() == plain[1].alpha.tobytes()
        assert other[1].gap == plain[1].gap


def test_constant_bounds_clip_the_unbounded_solution():
    x, _ = graphtv.graph_tv(W_GRID, np.resize(S1, 180), tol=1e-11)
    xb, info = graphtv.graph_tv(W_GRID, np.resize(S1, 180), tol=1e-11, lower=-0.1, upper=0.4)
    clipped = np.clip(x, -0.1, 0.4)
    P, D, _ = certificate(W_GRID, np.resize(S1, 180), clipped, info.alpha, lo=-0.1, hi=0.4)
    assert (P - D) / abs(P) <= 1e-7
    np.testing.assert_allclose(clipped, xb, atol=1e-4)


def test_scalar_fidelity_equals_scaled_weights():
    _, a = graphtv.graph_tv(W_RANDOM, S1, tol=1e-11, fidelity=4.0)
    _, b = graphtv.graph_tv(W_RANDOM / 4, S1, tol=1e-11)
    assert abs(a.primal / 4 - b.primal) <= 3e-10 * abs(b.primal)


def test_independent_columns_solve_apart():
    x, info = graphtv.graph_tv(W_RANDOM, S3, tol=1e-10)
    for c in range(3):
        xc, one = graphtv.graph_tv(W_RANDOM, S3[:, c], tol=1e-10)
        P, _, _ = certificate(W_RANDOM, S3[:, c], x[:, c], info.alpha[:, c])
        assert abs(P - one.primal) <= 3e-10 * abs(one.primal)


@pytest.mark.parametrize("s, options", [(S1, dict()),
                                        (S3, dict(coupling="l2", fidelity=MU, lower=-0.5))],
                         ids=["plain", "coupled with fidelity and a bound"])
def test_a_path_of_scales_equals_its_cold_solves(s, options):
    scales = [0.4, 3.0, 0.05, 1.0]
    x, info = graphtv.graph_tv(W_RANDOM, s, tol=1e-9, scales=scales, **options)
    assert x.shape == s.shape + (4,) and info.alpha.shape == (W_RANDOM.nnz,) + s.shape[1:] + (4,)
    assert [p.scale for p in info.path] == scales
    assert info.gap == max(p.gap for p in info.path) and info.stop == "tol"
    assert info.iterations == sum(p.iterations for p in info.path)
    assert info.history.shape[0] == sum(p.history.shape[0] for p in info.path)
    for k, t in enumerate(scales):
        P, D, feasible = certificate(W_RANDOM, s, x[..., k], info.alpha[..., k],
                                     options.get("fidelity", 1.0), options.get("lower", -np.inf),
                                     np.inf, options.get("coupling", "none"), t)
        assert feasible and (P - D) / abs(P) <= 1e-9 * (1 + 1e-6) + 1e-13
        assert info.primal[k] == info.path[k].primal
        _, cold = graphtv.graph_tv(W_RANDOM * t, s, tol=1e-9, **options)
        assert abs(P - cold.primal) <= 2e-9 * abs(cold.primal)


def test_thread_count_does_not_change_the_doubles():
    s = np.random.default_rng(4).normal(size=(180, 2))
    results = [graphtv.graph_tv(W_GRID, s, coupling="l2", fidelity=np.resize(MU, 180),
                                lower=-0.3, scales=[1.0, 0.3], threads=t) for t in (1, 2, 3)]
    for other in results[1:]:
        assert other[0].tobytes() == results[0][0].tobytes()
        assert other[1].alpha.tobytes() == results[0][1].alpha.tobytes()


BAD = [
    ("fidelity 0", dict(fidelity=0.0), ValueError, "fidelity"),
    ("fidelity negative somewhere", dict(fidelity=np.where(np.arange(60) == 7, -1.0, 1.0)),
     ValueError, "fidelity"),
    ("fidelity NaN", dict(fidelity=np.nan), ValueError, "fidelity"),
    ("fidelity Inf", dict(fidelity=np.inf), ValueError, "fidelity"),
    ("fidelity of the wrong length", dict(fidelity=np.ones(7)), ValueError, "fidelity"),
    ("fidelity complex", dict(fidelity=1j), TypeError, "fidelity"),
    ("lower above upper", dict(lower=1.0, upper=0.0), ValueError, "lower"),
    ("lower above upper at one node", dict(lower=np.where(np.arange(60) == 3, 2.0, 0.0),
                                           upper=1.0), ValueError, "lower"),
    ("lower +inf", dict(lower=np.inf), ValueError, "lower"),
    ("upper -inf", dict(upper=-np.inf), ValueError, "upper"),
    ("upper NaN", dict(upper=np.nan), ValueError, "upper"),
    ("bounds of the wrong length", dict(lower=np.zeros(3)), ValueError, "lower"),
    ("unknown coupling", dict(coupling="l1"), ValueError, "coupling"),
    ("coupling not a string", dict(coupling=2), ValueError, "coupling"),
    ("scales empty", dict(scales=[]), ValueError, "scales"),
    ("scales zero", dict(scales=[1.0, 0.0]), ValueError, "scales"),
    ("scales NaN", dict(scales=[np.nan]), ValueError, "scales"),
    ("scales Inf", dict(scales=[np.inf]), ValueError, "scales"),
    ("scales 2-D", dict(scales=[[1.0, 2.0]]), ValueError, "scales"),
    ("s with the wrong rows", dict(s=np.ones((59, 2))), ValueError, "s must"),
    ("s of three axes", dict(s=np.ones((60, 2, 2))), ValueError, "s must"),
    ("alpha of the wrong shape for two columns", dict(s=np.ones((60, 2)),
                                                      alpha=np.zeros(W_RANDOM.nnz)),
     ValueError, "alpha"),
]


@pytest.mark.parametrize("what, kwargs, error, message", BAD, ids=[c[0] for c in BAD])
def test_bad_input_raises(what, kwargs, error, message):
    kwargs = dict(kwargs)
    s = kwargs.pop("s", S1)
    with pytest.raises(error, match=message):
        call_unchanged(graphtv.graph_tv, W_RANDOM, s, **kwargs)
