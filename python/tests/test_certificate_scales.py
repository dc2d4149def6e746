"""Certificates at every scale: graph_tv (plain, with a fidelity and bounds,
along a path of scales) and graph_tv_grid (anisotropic, isotropic, three
channels coupled, with a fidelity and bounds) on problems scaled by c (s,
the weights and the bounds together: x scales by c, P and D by c^2),
shifted by t (s and the bounds: x shifts by t), and with the weights alone
made tiny or huge. Each solve must stop on its tolerance in about the
iterations of the problem of ordinary size, and its certificate is
recomputed here, in extended precision and in the normalised frame
((x - t)/c, alpha/c), from x and info.alpha alone: alpha lies in its boxes
or balls, the gap it gives with x stays within tol, info.primal and
info.dual are P and D in the caller's units (infinite or 0 only where
those leave the doubles; P within the rounding of x to the caller's
doubles), and x lies within the certificates' radius of the solution of
the problem of ordinary size (for the weights alone, of the solution
their extreme tends to)."""

import functools
import math
from dataclasses import dataclass, field
from typing import Any, Optional

import numpy as np
import pytest
import scipy.sparse as sp
from scipy.sparse.csgraph import connected_components

import graphtv
from helpers import bits, grid_edges, random_graph

TOL = 1e-6
# The recomputed gap against tol: the solve's own rounding of P - D, a few
# ulps of the frame's largest terms over |P| (2e-11 for a signal 1e4 times
# its spread from 0, which is solved uncentred), and this file's, far finer.
ROUNDING = 1e-9
# Extended precision: squares of 1e300 and of 1e-310 stay finite and
# nonzero, so P and D are recomputed in the caller's units and any frame.
EXT = np.longdouble
DOUBLE_MAX = EXT(np.finfo(np.float64).max)
DOUBLE_TINY = EXT(np.finfo(np.float64).smallest_subnormal)


@dataclass
class Family:
    """One problem of ordinary size: s, the weights (W for graph_tv, the
    stencil's weights for graph_tv_grid), and the options."""

    grid: bool
    s: np.ndarray
    w: Any
    fidelity: Optional[np.ndarray] = None
    lower: Optional[np.ndarray] = None
    upper: Optional[np.ndarray] = None
    scales: Optional[list] = None
    norm: str = "anisotropic"
    channel_axis: Optional[int] = None
    options: dict = field(default_factory=dict)

    @property
    def spread(self):
        return float(np.max(self.s) - np.min(self.s))

    def weights_times(self, c):
        return self.w * c if sp.issparse(self.w) else np.asarray(self.w, dtype=np.float64) * c


def _graph_signal(seed, n):
    """Eight levels, 50 nodes each, and noise."""
    rng = np.random.default_rng(seed)
    return np.repeat(2 * rng.normal(size=8), n // 8) + 0.3 * rng.normal(size=n)


def _image(shape, seed):
    """A disc and a square on a ramp, and noise: rows x columns, or rows x
    columns x channels (the square of its own level in each channel)."""
    rng = np.random.default_rng(seed)
    r, c = np.mgrid[0:shape[0], 0:shape[1]] / np.array(shape[:2])[:, None, None]
    disc = (r - 0.3) ** 2 + (c - 0.6) ** 2 < 0.05
    square = (r > 0.6) & (c < 0.4)
    channels = shape[2] if len(shape) == 3 else 1
    levels = [0.2 + 0.3 * r + disc - k * square for k in (0.7, 0.35, -0.56)[:channels]]
    return np.stack(levels, axis=-1).reshape(shape) + 0.15 * rng.standard_normal(shape)


def _bounds(s, seed, spread):
    """Per-node bounds about the signal's median, some of them infinite;
    every lower bound lies below every upper one."""
    rng = np.random.default_rng(seed)
    mid = np.median(s)
    k = np.arange(s.size).reshape(s.shape)
    lower = np.where(k % 7 == 0, -np.inf, mid - spread * rng.uniform(0.05, 0.3, s.shape))
    upper = np.where(k % 5 == 0, np.inf, mid + spread * rng.uniform(0.05, 0.3, s.shape))
    return lower, upper


N = 400
W = random_graph(21, N, 0.01, low=0.05, high=0.3)
S_GRAPH = _graph_signal(22, N)
MU_GRAPH = np.random.default_rng(23).uniform(0.5, 2.0, N)
LO_GRAPH, HI_GRAPH = _bounds(S_GRAPH, 24, np.ptp(S_GRAPH))
IMAGE = _image((64, 48), 25)
COLOUR = _image((64, 48, 3), 26)
MU_IMAGE = np.random.default_rng(27).uniform(0.5, 2.0, IMAGE.shape)
LO_IMAGE, HI_IMAGE = _bounds(IMAGE, 28, np.ptp(IMAGE))

FAMILIES = {
    "graph_tv": Family(False, S_GRAPH, W),
    "graph_tv mu bounds": Family(False, S_GRAPH, W, fidelity=MU_GRAPH, lower=LO_GRAPH,
                                 upper=HI_GRAPH),
    "graph_tv path": Family(False, S_GRAPH, W, scales=[3.0, 1.0, 0.3]),
    "grid anisotropic": Family(True, IMAGE, 0.3),
    "grid isotropic": Family(True, IMAGE, [0.3, 0.2], norm="isotropic"),
    "grid channels": Family(True, COLOUR, 0.2, norm="isotropic", channel_axis=-1,
                            options=dict(coupling="l2")),
    "grid mu bounds": Family(True, IMAGE, 0.3, fidelity=MU_IMAGE, lower=LO_IMAGE,
                             upper=HI_IMAGE),
}

SCALES = [1e-300, 1e-200, 1e-150, 1e150, 1e155, 1e200, 1e300, 2.0**-1000, 2.0**1000]
OFFSETS = [1e4, 1e8, 1e12]
WEIGHT_FACTORS = [1e-310, 1e-200, 1e200, 1e300]
# Weights alone far from the values: a problem of its own (x = s clipped,
# or one value per component), whose count is bounded apart.
WEIGHT_ITERATIONS = 5000


@dataclass
class Inputs:
    """The arguments of one call, and the frame that maps them back onto
    the family's: caller's value v is c * v' + t."""

    s: np.ndarray
    w: Any
    lower: Optional[np.ndarray]
    upper: Optional[np.ndarray]
    c: float = 1.0
    t: float = 0.0


def _times(v, c):
    return None if v is None else v * c


def _plus(v, t):
    return None if v is None else v + t


def scaled(f, c):
    return Inputs(f.s * c, f.weights_times(c), _times(f.lower, c), _times(f.upper, c), c=c)


def shifted(f, t):
    return Inputs(f.s + t, f.w, _plus(f.lower, t), _plus(f.upper, t), t=t)


def reweighted(f, factor):
    return Inputs(f.s, f.weights_times(factor), f.lower, f.upper)


def solve(f, inputs, **extra):
    kwargs = dict(f.options, tol=TOL, fidelity=f.fidelity, lower=inputs.lower,
                  upper=inputs.upper, scales=f.scales, **extra)
    if f.grid:
        return graphtv.graph_tv_grid(inputs.s, inputs.w, norm=f.norm,
                                     channel_axis=f.channel_axis, **kwargs)
    return graphtv.graph_tv(inputs.w, inputs.s, **kwargs)


@functools.lru_cache(maxsize=None)
def ordinary(name):
    f = FAMILIES[name]
    x, info = solve(f, Inputs(f.s, f.w, f.lower, f.upper))
    assert info.stop == "tol"
    return x, info


# --------------------------------------------------- the frame's problem


def nodes_by_channel(f, x):
    """x (the caller's layout, one scale) as (nodes, channels), extended."""
    x = np.asarray(x, dtype=np.float64)
    channels = 1
    if f.grid and f.channel_axis is not None:
        x = np.moveaxis(x, f.channel_axis, -1)
        channels = x.shape[-1]
    return x.reshape((x.size // channels, channels), order="F").astype(EXT)


class FramedProblem:
    """A call's problem in the normalised frame, in extended precision:
    s' = (s - t)/c, bounds alike, weights w/c; P(x') and D(alpha') of the
    docstrings, alpha' = alpha/c (an isotropic grid's alpha has no units)."""

    def __init__(self, f, inputs, info):
        c, t = EXT(inputs.c), EXT(inputs.t)
        self.f, self.c, self.t = f, c, t
        self.isotropic = f.grid and f.norm == "isotropic"
        s = np.asarray(inputs.s, dtype=np.float64)
        if f.grid:
            if f.channel_axis is not None:
                s = np.moveaxis(s, f.channel_axis, -1)
            self.spatial = info.alpha.shape[:-2] if f.channel_axis is not None else \
                info.alpha.shape[:-1]
            if f.scales is not None:
                self.spatial = self.spatial[:-1]
            self.nodes = int(np.prod(self.spatial))
            self.frm, self.to, k = grid_edges(self.spatial, info.offsets)
            self.k = k
            self.w_given = info.weights[k]
        else:
            self.spatial = (s.shape[0],)
            self.nodes = s.shape[0]
            A = sp.csc_matrix(inputs.w)
            self.frm = A.indices
            self.to = np.repeat(np.arange(A.shape[1]), np.diff(A.indptr))
            self.w_given = A.data
        self.w = self.w_given.astype(EXT) / c
        self.C = s.size // self.nodes
        self.s = (s.reshape((self.nodes, self.C), order="F").astype(EXT) - t) / c
        self.mu = self._node(f.fidelity, 1.0)
        self.lo = (self._node(inputs.lower, -np.inf) - t) / c
        self.hi = (self._node(inputs.upper, np.inf) - t) / c
        self.lo_given = self._given(inputs.lower, -np.inf)
        self.hi_given = self._given(inputs.upper, np.inf)
        self.sigma = self.w if self.isotropic else np.ones_like(self.w)

    def _given(self, v, default):
        if v is None:
            return np.full((self.nodes, 1), default)
        return np.asarray(v, dtype=np.float64).reshape((self.nodes, 1), order="F")

    def _node(self, v, default):
        if v is None:
            return np.full((self.nodes, 1), EXT(default))
        return np.asarray(v, dtype=np.float64).reshape((self.nodes, 1), order="F").astype(EXT)

    def point(self, x):
        """x (the caller's layout, one scale) in the frame."""
        return (nodes_by_channel(self.f, x) - self.t) / self.c

    def dual(self, alpha):
        """alpha (one scale) as (edges, C) in the frame."""
        a = np.asarray(alpha, dtype=np.float64)
        if self.f.grid:
            K = a.shape[-1]
            a = a.reshape((self.nodes, self.C, K), order="F")[self.frm, :, self.k]
        else:
            a = a.reshape((a.shape[0], -1))
        a = a.astype(EXT)
        return a if self.isotropic else a / self.c

    def variation(self, x, scale):
        d = self.sigma[:, None] * (x[self.to] - x[self.frm])
        if self.isotropic:
            per_node = np.zeros(self.nodes, dtype=EXT)
            np.add.at(per_node, self.frm, np.sum(d * d, axis=1))
            return scale * np.sum(np.sqrt(per_node))
        return scale * np.sum(self.w * np.sqrt(np.sum(d * d, axis=1)))

    def primal(self, x, scale=1.0):
        return np.sum(self.mu * (x - self.s) ** 2) / 2 + self.variation(x, EXT(scale))

    def dual_value(self, p):
        g = np.zeros((self.nodes, self.C), dtype=EXT)
        if self.f.grid:
            np.add.at(g, self.to, self.sigma[:, None] * p)
            np.add.at(g, self.frm, -self.sigma[:, None] * p)
        else:
            np.add.at(g, self.frm, p)
            np.add.at(g, self.to, -p)
        z = np.minimum(np.maximum(self.s - g / self.mu, self.lo), self.hi)
        return np.sum(self.mu * (z - self.s) ** 2 / 2 + z * g)

    def assert_feasible(self, x, alpha, p, scale):
        """x within the caller's bounds, alpha within its boxes or balls."""
        u = nodes_by_channel(self.f, x)
        assert np.all(u >= self.lo_given) and np.all(u <= self.hi_given), "x outside its bounds"
        if self.isotropic:
            per_node = np.zeros(self.nodes, dtype=EXT)
            np.add.at(per_node, self.frm, np.sum(p * p, axis=1))
            excess = per_node / EXT(scale) ** 2 - 1
            assert np.all(excess <= 4e-16), \
                f"{np.sum(excess > 4e-16)} nodes' ||alpha||^2 exceed their radius^2 by up " \
                f"to {float(excess.max()):.3g} of it"
        elif self.C == 1:
            # (the boxes as the solve forms them: scale times w, in doubles)
            a = np.asarray(alpha, dtype=np.float64).reshape(-1)
            if self.f.grid:
                a = np.asarray(alpha, dtype=np.float64).reshape(
                    (self.nodes, -1), order="F")[self.frm, self.k]
            assert np.all(np.abs(a) <= scale * self.w_given), "alpha outside its boxes"
        else:
            norms = np.sqrt(np.sum(p * p, axis=1)) / (EXT(scale) * self.w)
            assert np.all(norms <= 1 + 4e-16), "alpha outside its balls"

    def radius(self, P, D):
        """||x - x*|| <= sqrt(2 (P(x) - D(alpha)) / min mu): P is min(mu)-strongly convex."""
        return np.sqrt(2 * max(P - D, EXT(0)) / np.min(self.mu))

    def rounding(self, x, u, scale):
        """A bound on how far P moves when each value of x moves by its ulp
        (in the frame): the caller's doubles of x are the solve's point
        rounded (to the centre's ulps for a centred frame)."""
        ulps = np.spacing(np.abs(nodes_by_channel(self.f, x).astype(np.float64)))
        delta = ulps.astype(EXT) / self.c
        fidelity = np.sum(self.mu * (np.abs(u - self.s) * delta + delta * delta))
        variation = np.sum(EXT(scale) * self.w[:, None] * (delta[self.frm] + delta[self.to]))
        return fidelity + variation

    def clip(self, y):
        return np.minimum(np.maximum(y, self.lo), self.hi)


def per_scale(f, x, info):
    """(x, alpha, scale, stop, iterations, gap, primal, dual) of every scale."""
    if f.scales is None:
        return [(x, info.alpha, 1.0, info.stop, info.iterations, info.gap, info.primal,
                 info.dual)]
    return [(x[..., k], info.alpha[..., k], one.scale, one.stop, one.iterations, one.gap,
             one.primal, one.dual) for k, one in enumerate(info.path)]


def assert_in_caller_units(reported, value, what, allowance=EXT(0)):
    """reported, a double, is value (extended) within rounding and the
    allowance, and leaves the double range only where value does: infinite
    only above the largest double, 0 only below the smallest."""
    message = f"{what} {reported!r}, recomputed {value}"
    if math.isinf(reported):
        assert abs(value) >= DOUBLE_MAX * (1 - 1e-9) and np.sign(value) == np.sign(reported), \
            message
    elif reported == 0:
        assert abs(value) <= 2 * DOUBLE_TINY, message
    else:
        assert abs(EXT(reported) - value) <= 1e-9 * abs(value) + allowance + 2 * DOUBLE_TINY, \
            message


def check_certificates(f, inputs, x, info, references):
    """Every scale's certificate recomputed in the frame: alpha and x
    feasible, info's gap, P and D confirmed, and x' within the certificates'
    radius of the reference point (the frame's coordinates, one per scale):
    with the same alpha, 1/2 min(mu) ||y - x*||^2 <= P(y) - D(alpha) for
    every feasible y, so ||x' - y|| <= r(x') + r(y)."""
    frame = FramedProblem(f, inputs, info)
    scales = per_scale(f, x, info)
    assert len(scales) == len(references)
    for (xk, alpha, scale, stop, _, gap, primal, dual), y in zip(scales, references):
        assert stop == "tol"
        u, p = frame.point(xk), frame.dual(alpha)
        frame.assert_feasible(xk, alpha, p, scale)
        P, D = frame.primal(u, scale), frame.dual_value(p)
        recomputed = (P - D) / abs(P)
        # info.gap is that of the x and alpha returned; it is within tol but
        # for what rounding x once to the caller's doubles adds (a signal
        # far from 0 is solved about its centre, then rounded).
        assert math.isfinite(gap) and gap >= -1e-12
        assert abs(float(recomputed) - gap) <= ROUNDING, \
            f"gap {float(recomputed):.4g} of x and alpha against info.gap {gap:.4g}; P {P}, D {D}"
        assert gap <= TOL * (1 + 1e-6) + ROUNDING + float(frame.rounding(xk, u, scale) / abs(P)), \
            f"info.gap {gap:.4g} beyond tol and the rounding of x"
        factor = frame.c ** 2
        assert_in_caller_units(primal, P * factor, "info.primal",
                               frame.rounding(xk, u, scale) * factor)
        assert_in_caller_units(dual, D * factor, "info.dual")
        y = frame.clip(y)
        distance = np.sqrt(np.sum((u - y) ** 2))
        bound = frame.radius(P, D) + frame.radius(frame.primal(y, scale), D)
        assert distance <= bound * (1 + 1e-9) + 1e-15 * np.sqrt(np.sum(y * y)), \
            f"x at {float(distance):.4g} from the reference, beyond the radius {float(bound):.4g}"


CASES = ([(name, "scale", c) for name in FAMILIES for c in SCALES] +
         [(name, "offset", t) for name in FAMILIES for t in OFFSETS])


@pytest.mark.parametrize("name, how, amount", CASES,
                         ids=[f"{n}-{h}-{a:g}" for n, h, a in CASES])
def test_a_scaled_or_shifted_problem_is_the_ordinary_one_certified(name, how, amount):
    f = FAMILIES[name]
    x0, info0 = ordinary(name)
    if how == "scale":
        inputs = scaled(f, amount)
    else:
        inputs = shifted(f, amount * f.spread)
    x, info = solve(f, inputs)
    assert info.stop == "tol"
    assert info.iterations <= 3 * info0.iterations + 200
    check_certificates(f, inputs, x, info,
                       [nodes_by_channel(f, xk) for xk, *_ in per_scale(f, x0, info0)])
    if how == "scale" and math.frexp(amount)[0] == 0.5:
        # A power of two scales every double of the solve exactly.
        dual_unit = 1.0 if f.grid and f.norm == "isotropic" else amount
        assert np.array_equal(bits(x), bits(x0 * amount))
        assert np.array_equal(bits(info.alpha), bits(info0.alpha * dual_unit))
        assert info.iterations == info0.iterations
        assert np.array_equal(bits(info.gap), bits(info0.gap))


def _limit(frame, tiny):
    """The solution the weights' extreme tends to, in the frame: x = s
    clipped for weights that vanish; for weights that join every edge, one
    value per connected component and channel (the mu-weighted mean
    clipped into the bounds all its nodes share)."""
    if tiny:
        return frame.clip(frame.s)
    n = frame.nodes
    graph = sp.csr_matrix((np.ones(frame.frm.size), (frame.frm, frame.to)), shape=(n, n))
    count, label = connected_components(graph, directed=False)
    y = np.zeros_like(frame.s)
    for component in range(count):
        members = label == component
        mu = frame.mu[members]
        low, high = np.max(frame.lo[members]), np.min(frame.hi[members])
        assert low <= high
        mean = np.sum(mu * frame.s[members], axis=0) / np.sum(mu)
        y[members] = np.minimum(np.maximum(mean, low), high)
    return y


WEIGHT_CASES = [(name, factor) for name in FAMILIES for factor in WEIGHT_FACTORS]


@pytest.mark.parametrize("name, factor", WEIGHT_CASES,
                         ids=[f"{n}-weights-{a:g}" for n, a in WEIGHT_CASES])
def test_weights_far_from_the_values_are_certified(name, factor):
    f = FAMILIES[name]
    inputs = reweighted(f, factor)
    x, info = solve(f, inputs, max_iter=WEIGHT_ITERATIONS)
    assert info.stop == "tol" and info.iterations < WEIGHT_ITERATIONS
    frame = FramedProblem(f, inputs, info)
    y = _limit(frame, factor < 1)
    check_certificates(f, inputs, x, info, [y] * len(per_scale(f, x, info)))
