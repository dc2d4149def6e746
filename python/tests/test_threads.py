"""Thread counts give the same doubles: quorvex and tarnaq on teams of 2 to
7 threads (thresholds lowered so that small graphs take the parallel
paths) against the calling thread alone, and solves running at once in
several Python threads (the GIL released) against the same solves one by
one."""

import threading

import numpy as np
import pytest

import graphtv
from graphtv import _graphtv
from helpers import assert_same_results, grid_graph, random_graph

# Parallel paths for every graph and call: teams from 2 threads, one entry
# per thread, from the first iteration on, beyond the cores there are.
TEAM = dict(beyond_cores=True, work_per_thread=1, smallest_team=2, first_iterations=1)

GRAPHS = {
    "grid 40x50": grid_graph(40, 50, 0.15),
    "random symmetric": random_graph(11, 300, 0.03, "symmetric"),
    "with diagonal": random_graph(12, 150, 0.05, "diagonal"),
}


def _quorvex_args(W, seed):
    rng = np.random.default_rng(seed)
    n = W.shape[0]
    return graphtv._quorvex_args(W, rng.normal(size=n), rng.uniform(-0.1, 0.1, W.nnz + 3), 150,
                                 1e-9, 16, 1)


def _tarnaq_args(W, seed):
    rng = np.random.default_rng(seed)
    n = W.shape[0]
    z = rng.random(n)
    return graphtv._tarnaq_args(W, rng.normal(size=n), np.zeros(W.nnz), 120, 1e-9, 24,
                                rng.uniform(0, 0.2, n), z / z.sum(), 1.5, 0.5)


@pytest.mark.parametrize("graph", list(GRAPHS))
@pytest.mark.parametrize("threads", [2, 3, 4, 7])
def test_teams_give_the_same_doubles(graph, threads):
    W = GRAPHS[graph]
    q, t = _quorvex_args(W, 1), _tarnaq_args(W, 2)
    work = W.nnz + W.shape[0]
    assert _graphtv.threads_for(threads, work, q[5], **TEAM) == threads
    assert_same_results(_graphtv.quorvex(*q, threads, **TEAM), _graphtv.quorvex(*q, 1),
                        ("X", "alpha", "rval", "niter"))
    assert_same_results(_graphtv.tarnaq(*t, threads, **TEAM), _graphtv.tarnaq(*t, 1),
                        ("X", "alpha", "z", "rval", "niter"))


def test_the_public_thread_option_gives_the_same_doubles():
    W = GRAPHS["grid 40x50"]
    q = _quorvex_args(W, 3)
    expected = _graphtv.quorvex(*q, 1)
    s, alpha = q[3], q[4]
    for threads in (0, 2, 64):
        actual = graphtv.quorvex(W, s, alpha, 150, 1e-9, 16, 1, threads=threads)
        assert_same_results(actual, expected, ("X", "alpha", "rval", "niter"))


def test_solves_at_once_in_python_threads_match_the_solves_one_by_one():
    calls = []
    for k, W in enumerate(GRAPHS.values()):
        calls.append((_graphtv.quorvex, _quorvex_args(W, 10 + k)))
        calls.append((_graphtv.tarnaq, _tarnaq_args(W, 20 + k)))
    expected = [f(*args, 1) for f, args in calls]
    results = [None] * len(calls)

    def run(k):
        f, args = calls[k]
        results[k] = f(*args, 2, **TEAM)

    workers = [threading.Thread(target=run, args=(k,)) for k in range(len(calls))]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    for r, e in zip(results, expected):
        assert_same_results(r, e, [f"output {i}" for i in range(len(e))])
