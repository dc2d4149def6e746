"""graph_tv: the certificate checked from x and alpha alone (primal and dual
objectives recomputed here, weak duality against a tighter solve), the info
fields, progress through sys.stdout, Ctrl-C, and every bad input."""

import _thread
import doctest
import importlib
import math
import pkgutil
import signal
import threading
import time

import numpy as np
import pytest
import scipy.sparse as sp

import graphtv
from helpers import assert_same_results, call_unchanged, grid_graph, random_graph


def _edges(W):
    A = sp.csc_matrix(W)
    A.sum_duplicates()
    return A.indices, np.repeat(np.arange(A.shape[1]), np.diff(A.indptr)), A.data


def primal_objective(W, s, x):
    i, j, w = _edges(W)
    return 0.5 * np.sum((x - s) ** 2) + np.sum(w * np.abs(x[i] - x[j]))


def dual_objective(W, s, p):
    i, j, _ = _edges(W)
    n = s.size
    divergence = np.bincount(i, p, n) - np.bincount(j, p, n)
    return 0.5 * (s @ s) - 0.5 * np.sum((s - divergence) ** 2)


def noisy_image(seed, rows, columns):
    rng = np.random.default_rng(seed)
    image = np.zeros((rows, columns))
    image[rows // 4: rows // 2, columns // 5: columns // 2] = 1
    image[rows // 2:, columns // 2:] = 0.5
    return (image + 0.15 * rng.standard_normal(image.shape)).ravel(order="F")


CERTIFIED = {
    "image grid": (grid_graph(32, 40, 0.15), noisy_image(1, 32, 40), 1e-6),
    "random, each edge once": (random_graph(2, 60, 0.08), np.random.default_rng(3).normal(size=60),
                               1e-8),
    "symmetric": (random_graph(4, 45, 0.1, "symmetric", 0.01, 0.3),
                  np.random.default_rng(5).normal(size=45), 1e-5),
    "with diagonal entries": (random_graph(6, 30, 0.2, "diagonal"),
                              np.random.default_rng(7).uniform(-3, 3, 30), 1e-7),
    "explicit zeros": (sp.csc_matrix(([0.0, 0.4, 0.0, 1.0], ([0, 1, 2, 0], [1, 2, 3, 3])),
                                     shape=(4, 4)), np.array([3.0, -1.0, 2.0, 0.5]), 1e-9),
}


@pytest.mark.parametrize("name", list(CERTIFIED))
def test_the_certificate_holds_when_recomputed(name):
    W, s, tol = CERTIFIED[name]
    x, info = call_unchanged(graphtv.graph_tv, W, s, tol=tol)
    assert info.stop == "tol"
    _, _, w = _edges(W)
    # alpha is feasible, and its dual value and x's primal value are those reported.
    assert np.all(np.abs(info.alpha) <= w)
    P, D = primal_objective(W, s, x), dual_objective(W, s, info.alpha)
    assert P == pytest.approx(info.primal, rel=1e-12, abs=1e-12)
    assert D == pytest.approx(info.dual, rel=1e-12, abs=1e-12)
    assert (P - D) / abs(P) <= tol * (1 + 1e-6) + 1e-13
    assert info.gap <= tol
    # Against a far tighter solve: D <= P* <= P, and x within the gap of P*.
    x_best, best = graphtv.graph_tv(W, s, tol=1e-13, max_iter=10**6)
    P_best = primal_objective(W, s, x_best)
    slack = 1e-12 * abs(P_best)
    assert D <= P_best + slack
    assert P - P_best <= (P - D) + slack
    assert best.gap <= info.gap


def test_info_fields():
    W, s, _ = CERTIFIED["image grid"]
    x, info = graphtv.graph_tv(W, s, tol=1e-4, check_every=10)
    assert x.shape == (W.shape[0],) and info.alpha.shape == (W.nnz,)
    assert isinstance(info, graphtv.GraphTvInfo)
    assert isinstance(info.iterations, int) and isinstance(info.threads, int)
    assert graphtv.step_bound(W) == 8  # interior grid nodes touch 4 stored entries
    assert 0 < info.L <= 8  # the bound, or the solve's estimate below it
    assert info.threads >= 1 and info.time >= 0
    assert info.history.shape[1] == 3 and info.history.shape[0] >= 2
    assert list(info.history[:, 0]) == list(range(0, info.iterations + 1, 10))
    assert info.history[-1, 1] == info.gap
    assert np.all(np.diff(info.history[:, 2]) >= 0)


def test_limits_stop_the_solve():
    W, s, _ = CERTIFIED["image grid"]
    x, info = graphtv.graph_tv(W, s, tol=0, max_iter=25)
    assert (info.stop, info.iterations) == ("maxiter", 25)
    x, info = graphtv.graph_tv(W, s, tol=0, max_iter=math.inf, max_time=1e-9)
    assert info.stop == "maxtime"
    x, info = graphtv.graph_tv(W, s, max_iter=0)
    assert (info.stop, info.iterations, info.history.shape) == ("maxiter", 0, (1, 3))


def test_warm_start_from_a_previous_alpha():
    W, s, _ = CERTIFIED["image grid"]
    _, first = graphtv.graph_tv(W, s, tol=1e-5)
    start = first.alpha.reshape(-1, 1)  # any vector shape
    x, again = call_unchanged(graphtv.graph_tv, W, s, tol=1e-5, alpha=start)
    assert again.stop == "tol" and again.iterations < first.iterations
    # A start outside the box is clipped into it.
    _, clipped = graphtv.graph_tv(W, s, tol=1e-5, alpha=np.full(W.nnz, 100.0), max_iter=0)
    assert np.all(np.abs(clipped.alpha) <= 0.15)


def test_thread_count_does_not_change_the_doubles():
    W, s, _ = CERTIFIED["image grid"]
    runs = [graphtv.graph_tv(W, s, tol=1e-7, threads=t) for t in (1, 0, 2, 3)]
    x0, info0 = runs[0]
    for x, info in runs[1:]:
        assert_same_results((x, info.alpha, info.gap, info.primal, info.dual, info.iterations),
                            (x0, info0.alpha, info0.gap, info0.primal, info0.dual,
                             info0.iterations), ("x", "alpha", "gap", "primal", "dual", "iterations"))


def test_verbose_prints_a_line_per_check_through_sys_stdout(capsys):
    W, s, _ = CERTIFIED["image grid"]
    _, info = graphtv.graph_tv(W, s, tol=1e-4, verbose=True)
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == info.history.shape[0]
    for line, (iteration, gap, seconds) in zip(lines, info.history):
        assert line == f"graph_tv: iteration {int(iteration)}, gap {gap:.3e}, {seconds:.2f} s"
    graphtv.graph_tv(W, s, tol=1e-4)
    assert capsys.readouterr().out == ""


class _FailingOutput:
    def write(self, text):
        raise RuntimeError("stdout is closed")

    def flush(self):
        pass


def test_an_exception_while_printing_progress_stops_the_solve(monkeypatch):
    W, s, _ = CERTIFIED["image grid"]
    monkeypatch.setattr("sys.stdout", _FailingOutput())
    with pytest.raises(RuntimeError, match="stdout is closed"):
        graphtv.graph_tv(W, s, tol=0, max_iter=10**6, verbose=True)


def _solve_until_interrupted(verbose):
    """Solves for up to a minute: tol 0 (which a solve still meets once its
    gap rounds to 0 or below: then the next one starts); each takes some
    0.1 s. An interrupt that never arrives fails the test (no exception)
    instead of holding the suite."""
    W = grid_graph(120, 120, 2.0)
    s = noisy_image(9, 120, 120)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        graphtv.graph_tv(W, s, tol=0, max_iter=math.inf, check_every=5, verbose=verbose)


def _raised_in_graphtv(excinfo):
    return any(entry.path.suffix == ".py" and entry.path.parent.name == "graphtv"
               for entry in excinfo.traceback)


class _InterruptOnFirstLine:
    """sys.stdout that sends Ctrl-C from another thread once a solve is
    under way (at its first progress line)."""

    def __init__(self):
        self.lines = []
        self.timer = None

    def write(self, text):
        self.lines.append(text)
        if self.timer is None:
            self.timer = threading.Timer(0.05, _thread.interrupt_main)
            self.timer.start()

    def flush(self):
        pass


@pytest.fixture
def ctrl_c_raises():
    """Ctrl-C raising KeyboardInterrupt, as in an interactive session: a
    process started in the background (CI, make) inherits SIGINT ignored,
    and _thread.interrupt_main then does nothing."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def test_ctrl_c_stops_a_running_solve(monkeypatch, ctrl_c_raises):
    out = _InterruptOnFirstLine()
    monkeypatch.setattr("sys.stdout", out)
    try:
        with pytest.raises(KeyboardInterrupt) as excinfo:
            _solve_until_interrupted(verbose=True)
    finally:
        if out.timer:
            out.timer.join()
    assert _raised_in_graphtv(excinfo)
    # The module is fine afterwards.
    W, s, _ = CERTIFIED["explicit zeros"]
    assert graphtv.graph_tv(W, s)[1].stop == "tol"


def test_ctrl_c_stops_a_silent_solve(ctrl_c_raises):
    timer = threading.Timer(0.3, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt) as excinfo:
            _solve_until_interrupted(verbose=False)
    finally:
        timer.join()
    assert _raised_in_graphtv(excinfo)


def test_the_docstring_examples_run():
    # Every module of the package: the public calls live in private ones.
    results = [doctest.testmod(importlib.import_module(f"graphtv.{name}"))
               for name in [m.name for m in pkgutil.iter_modules(graphtv.__path__)]]
    results.append(doctest.testmod(graphtv))
    assert sum(r.attempted for r in results) > 0 and sum(r.failed for r in results) == 0


# ------------------------------------------------------------- bad inputs

W_GOOD, S_GOOD, _ = CERTIFIED["explicit zeros"]
NEGATIVE = sp.csc_matrix(([-1.0], ([0], [1])), shape=(4, 4))
INFINITE = sp.csc_matrix(([math.inf], ([0], [1])), shape=(4, 4))

BAD = [
    ("W dense", dict(W=W_GOOD.toarray()), TypeError, "scipy.sparse"),
    ("W not square", dict(W=sp.csc_matrix((4, 5))), ValueError, "square"),
    ("W complex", dict(W=W_GOOD * 1j), TypeError, "complex"),
    ("weight negative", dict(W=NEGATIVE), ValueError, "weight must be >= 0"),
    ("weight infinite", dict(W=INFINITE), ValueError, "weight must be finite"),
    ("s short", dict(s=S_GOOD[:3]), ValueError, "s must be a vector of n = 4"),
    ("s a matrix", dict(s=S_GOOD.reshape(2, 2)), ValueError, "s must be a vector"),
    ("s NaN", dict(s=[1.0, math.nan, 0, 0]), ValueError, "s must be finite"),
    ("s complex", dict(s=S_GOOD + 1j), TypeError, "s must be real"),
    ("tol negative", dict(tol=-1e-3), ValueError, "tol must be >= 0"),
    ("tol NaN", dict(tol=math.nan), ValueError, "tol must be >= 0"),
    ("tol text", dict(tol="small"), TypeError, "tol must hold real numbers"),
    ("max_iter negative", dict(max_iter=-1), ValueError, "max_iter must be >= 0"),
    ("max_iter fractional", dict(max_iter=2.5), ValueError, "max_iter must be an integer"),
    ("max_iter NaN", dict(max_iter=math.nan), ValueError, "max_iter must be an integer"),
    ("max_time zero", dict(max_time=0), ValueError, "max_time must be > 0"),
    ("max_time NaN", dict(max_time=math.nan), ValueError, "max_time must be > 0"),
    ("threads negative", dict(threads=-2), ValueError, "threads must be >= 0"),
    ("threads fractional", dict(threads=0.5), TypeError, "threads must be an integer"),
    ("check_every negative", dict(check_every=-1), ValueError, "check_every must be >= 0"),
    ("check_every infinite", dict(check_every=math.inf), ValueError, "check_every must be an integer"),
    ("alpha short", dict(alpha=[0.0, 0.0]), ValueError, "nnz\\(W\\) = 4 finite values"),
    ("alpha NaN", dict(alpha=[0.0, math.nan, 0, 0]), ValueError, "finite values"),
    ("alpha a matrix", dict(alpha=np.zeros((2, 2))), ValueError, "alpha must hold nnz\\(W\\) = 4 finite values per column"),
    ("alpha complex", dict(alpha=np.zeros(4, complex)), TypeError, "alpha must be real"),
    ("verbose text", dict(verbose="yes"), TypeError, "verbose must be True or False"),
    ("verbose 2", dict(verbose=2), TypeError, "verbose must be True or False"),
]


@pytest.mark.parametrize("what, kwargs, error, message", BAD, ids=[c[0] for c in BAD])
def test_bad_input_raises(what, kwargs, error, message):
    args = dict(W=W_GOOD, s=S_GOOD)
    args.update(kwargs)
    W, s = args.pop("W"), args.pop("s")
    with pytest.raises(error, match=message):
        call_unchanged(graphtv.graph_tv, W, s, **args)
