"""The same cases through graphtv and through the Octave plug-ins
(mex_quorvex, mex_tarnaq, graph_tv of the built toolbox folder): every
output the same double, bit for bit.

The suite writes the cases, runs octave-cli once on run_graph_cases.m with
the folder named by GRAPHTV_OCTAVE_TOOLBOX (make test-python sets it to
<BUILD>/toolbox when octave-cli is installed), and compares. Without Octave
or the folder these tests skip."""

import math
import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest
import scipy.sparse as sp

import graphtv
from helpers import (assert_same_results, call_unchanged, grid_graph, projection_cap_vector,
                     random_graph)

HERE = Path(__file__).resolve().parent
TOOLBOX = os.environ.get("GRAPHTV_OCTAVE_TOOLBOX", "")


def _vector(seed, size, low=-1.0, high=1.0):
    return np.random.default_rng(seed).uniform(low, high, size)


def _simplex_point(seed, n):
    z = np.random.default_rng(seed).random(n)
    return z / z.sum()


def _quorvex_case(W, seed, maxiter, eps, L, lam, extra=0, alpha_scale=0.0):
    n, nnz = W.shape[0], W.nnz
    return dict(kind=1, W=W, s=_vector(seed, n, -2, 3),
                alpha=_vector(seed + 1, nnz + extra) * alpha_scale,
                args=(maxiter, eps, L, lam))


def _tarnaq_case(W, seed, maxiter, eps, L, gamma, delta, extra=0, alpha_scale=0.0):
    n, nnz = W.shape[0], W.nnz
    return dict(kind=2, W=W, s=_vector(seed, n), alpha=_vector(seed + 1, nnz + extra) * alpha_scale,
                b=_vector(seed + 2, n, 0, 0.5), z=_simplex_point(seed + 3, n),
                args=(maxiter, eps, L, gamma, delta))


def _graph_tv_case(W, seed, tol, max_iter, check_every, alpha=None):
    return dict(kind=3, W=W, s=_vector(seed, W.shape[0], -1, 2), alpha=alpha,
                args=(tol, max_iter, check_every))


def _model_case(W, seed, d, tol=1e-7, **model):
    n = W.shape[0]
    values = _vector(seed, n * d, -1, 2)
    return dict(kind=4, W=W, s=values if d == 1 else values.reshape((n, d), order="F"),
                alpha=None, args=(tol, 100000, 0), d=d, model=model)


def _labels_case(W, seed, L, tol=1e-6, coupling="none", max_iter=100000, alpha=None):
    n = W.shape[0]
    return dict(kind=5, W=W, s=_vector(seed, (n, L), 0, 1), alpha=alpha,
                args=(tol, max_iter, 0), L=L, coupling=coupling)


def _grid_labels_case(shape, w, neighbours, seed, L, tol=1e-6, norm="anisotropic"):
    # No W: the grid's shape, weights, neighbours and norm come after the costs.
    return dict(kind=6, W=sp.csc_matrix((0, 0)), s=_vector(seed, tuple(shape) + (L,), 0, 1),
                alpha=None, args=(tol, 100000, 0), L=L, shape=shape, w=w, neighbours=neighbours,
                norm=norm)


def _cases():
    pair = sp.csc_matrix(np.array([[0.0, 1.0], [1.0, 0.0]]))
    grid = grid_graph(24, 30, 0.15)
    upper = random_graph(1, 40, 0.1)
    symmetric = random_graph(2, 50, 0.08, "symmetric")
    diagonal = random_graph(3, 30, 0.15, "diagonal")
    directed = random_graph(4, 35, 0.1, "directed", low=-1.0, high=1.5)
    empty = sp.csc_matrix((6, 6))
    joined = np.kron(np.eye(2), np.ones((6, 6))) - np.eye(12)
    joined[5, 6] = joined[6, 5] = 0.05
    cliques = sp.csc_matrix(joined)
    nan = math.nan
    return {
        # mex_quorvex
        "quorvex pair": _quorvex_case(pair, 10, 100, 1e-6, 8, 1),
        "quorvex grid": _quorvex_case(grid, 11, 300, 1e-7, 16, 1),
        "quorvex upper, lambda 0.7": _quorvex_case(upper, 12, 400, 1e-6, 13.3, 0.7),
        "quorvex symmetric, warm start": _quorvex_case(symmetric, 13, 250.9, 1e-5, 40, 1,
                                                       alpha_scale=3.0),
        "quorvex diagonal, alpha longer": _quorvex_case(diagonal, 14, 150, 1e-6, 24, 1.5, extra=5,
                                                        alpha_scale=0.5),
        "quorvex negative weights": _quorvex_case(directed, 15, 80, 1e-6, 20, 1),
        "quorvex EPS 0": _quorvex_case(upper, 16, 60, 0.0, 16, 1),
        "quorvex large EPS": _quorvex_case(symmetric, 17, 1000, 1e-2, 32, 2),
        "quorvex L >= 1/EPS": _quorvex_case(upper, 18, 100, 1e-6, 2e6, 1),
        "quorvex L NaN": _quorvex_case(upper, 19, 5, 1e-6, nan, 1),
        "quorvex MAXITER 0": _quorvex_case(grid, 20, 0, 1e-6, 16, 1),
        "quorvex MAXITER -1": _quorvex_case(upper, 21, -1, 1e-6, 16, 1, extra=2, alpha_scale=1.0),
        "quorvex MAXITER NaN": _quorvex_case(upper, 22, nan, 1e-6, 16, 1, alpha_scale=1.0),
        "quorvex MAXITER 2^31": _quorvex_case(upper, 23, 2.0**31, 1e-6, 16, 1),
        "quorvex MAXITER -0.9": _quorvex_case(upper, 24, -0.9, 1e-6, 16, 1),
        "quorvex no edges": _quorvex_case(empty, 25, 10, 1e-6, 8, 1),
        "quorvex no nodes": _quorvex_case(sp.csc_matrix((0, 0)), 26, 10, 1e-6, 8, 1),
        # mex_tarnaq
        "tarnaq pair": dict(kind=2, W=pair, s=np.array([1.0, -1.0]), alpha=np.zeros(2),
                            b=np.zeros(2), z=np.array([0.5, 0.5]), args=(0, 1e-6, 8, 1, 1)),
        "tarnaq cliques": _tarnaq_case(cliques, 30, 500, 1e-6, 24, 1, 1),
        "tarnaq grid": _tarnaq_case(grid, 31, 200, 1e-7, 16, 2.5, 0.3),
        "tarnaq upper, alpha longer": _tarnaq_case(upper, 32, 300, 1e-6, 16, 1, 2, extra=3,
                                                   alpha_scale=0.2),
        "tarnaq symmetric, fractional MAXITER": _tarnaq_case(symmetric, 33, 77.7, 1e-6, 40, 0.5, 1),
        "tarnaq diagonal": _tarnaq_case(diagonal, 34, 120, 1e-5, 24, 1, 1),
        "tarnaq EPS 0": _tarnaq_case(upper, 35, 40, 0.0, 16, 1, 1),
        "tarnaq L >= 1/EPS": _tarnaq_case(upper, 36, 40, 1e-3, 1000, 1, 1),
        "tarnaq MAXITER -5": _tarnaq_case(upper, 37, -5, 1e-6, 16, 1, 1, alpha_scale=1.0),
        "tarnaq MAXITER NaN": _tarnaq_case(upper, 38, nan, 1e-6, 16, 1.5, 1),
        "tarnaq no nodes": _tarnaq_case(sp.csc_matrix((0, 0)), 39, 10, 1e-6, 8, 1, 1),
        "tarnaq projection cap": dict(kind=2, W=sp.csc_matrix((40001, 40001)),
                                      s=projection_cap_vector(), alpha=np.zeros(0),
                                      b=np.zeros(40001), z=np.zeros(40001),
                                      args=(0, 1e-6, 8, 1, 1)),
        # graph_tv
        "graph_tv grid": _graph_tv_case(grid, 40, 1e-6, 100000, 0),
        "graph_tv upper, check every 7": _graph_tv_case(upper, 41, 1e-8, 100000, 7),
        "graph_tv symmetric, iteration cap": _graph_tv_case(symmetric, 42, 0.0, 333, 0),
        "graph_tv diagonal, warm start": _graph_tv_case(diagonal, 43, 1e-7, 100000, 0,
                                                        alpha=_vector(44, diagonal.nnz, -3, 3)),
        "graph_tv no edges": _graph_tv_case(empty, 45, 1e-6, 100000, 0),
        # graph_tv's options
        "graph_tv fidelity per node, bounds": _model_case(
            upper, 46, 1, fidelity=0.5 + _vector(47, 40, 0, 2), lower=-0.3, upper=0.8),
        "graph_tv three columns apart": _model_case(grid, 48, 3),
        "graph_tv two columns coupled, lower bound per node": _model_case(
            symmetric, 49, 2, coupling="l2", lower=_vector(50, 50, -1, 0)),
        "graph_tv path of scales": _model_case(diagonal, 51, 1, tol=1e-8, scales=[0.3, 2, 1]),
        "graph_tv path, two columns coupled, scalar fidelity": _model_case(
            upper, 52, 2, coupling="l2", fidelity=2.5, scales=[1.5, 0.2]),
        # graph_tv_labels and graph_tv_grid_labels
        "labels grid graph, three labels": _labels_case(grid, 60, 3),
        "labels symmetric, four labels, l2": _labels_case(symmetric, 61, 4, coupling="l2"),
        "labels diagonal, warm start, iteration cap": _labels_case(
            diagonal, 62, 2, max_iter=150, alpha=_vector(63, 2 * diagonal.nnz, -0.1, 0.1)),
        "labels no edges, one label": _labels_case(empty, 64, 1),
        "grid labels, 8 neighbours": _grid_labels_case((19, 13), [0.2, 0.3], 8, 65, 3),
        "grid labels, 3-D": _grid_labels_case((6, 5, 4), [0.25], 6, 66, 2),
        "grid labels, isotropic": _grid_labels_case((17, 12), [0.3, 0.2], 4, 67, 3, norm="isotropic"),
    }


CASES = _cases()


def _record(f, values):
    values = np.ascontiguousarray(np.asarray(values, dtype="<f8").reshape(-1))
    np.array([values.size], dtype="<f8").tofile(f)
    values.tofile(f)


def _write_case(path, case):
    W = case["W"]
    columns = np.repeat(np.arange(W.shape[1]), np.diff(W.indptr))
    with open(path, "wb") as f:
        for values in (case["kind"], W.shape[0], W.indices + 1, columns + 1, W.data,
                       np.asarray(case["s"]).ravel(order="F"),
                       [] if case["alpha"] is None else case["alpha"]):
            _record(f, values)
        if case["kind"] == 2:
            maxiter, eps, L, gamma, delta = case["args"]
            for values in (maxiter, eps, L, case["b"], case["z"], gamma, delta):
                _record(f, values)
        else:
            for values in case["args"]:
                _record(f, values)
        if case["kind"] in (5, 6):
            for values in (case["L"], case.get("coupling", "none") == "l2"):
                _record(f, values)
        if case["kind"] == 6:
            for values in (case["shape"], case["w"], case["neighbours"],
                           case["norm"] == "isotropic"):
                _record(f, values)
        if case["kind"] == 4:
            model = case["model"]
            for values in (case["d"], model.get("fidelity", []), model.get("lower", []),
                           model.get("upper", []), model.get("coupling", "none") == "l2",
                           model.get("scales", [])):
                _record(f, values)


def _read_outputs(path):
    data = np.fromfile(path, dtype="<f8")
    outputs, at = [], 0
    while at < data.size:
        count = int(data[at])
        outputs.append(data[at + 1:at + 1 + count])
        at += 1 + count
    return outputs


@pytest.fixture(scope="module")
def octave_outputs(tmp_path_factory):
    octave = shutil.which("octave-cli")
    if not octave:
        pytest.skip("octave-cli is not installed: no comparison with the Octave plug-ins")
    if not TOOLBOX or not (Path(TOOLBOX) / "mex_quorvex.mex").exists():
        pytest.skip("GRAPHTV_OCTAVE_TOOLBOX names no built toolbox folder "
                    "(make BUILD=... octave-toolbox builds <BUILD>/toolbox)")
    folder = tmp_path_factory.mktemp("octave_cases")
    names = list(CASES)
    for k, name in enumerate(names, start=1):
        _write_case(folder / f"case{k:03d}.in", CASES[name])
    run = subprocess.run(
        [octave, "--quiet", "--norc", "--no-history", "--no-window-system",
         "--path", str(HERE), "--eval", f"run_graph_cases('{TOOLBOX}', '{folder}')"],
        capture_output=True, text=True, env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
    assert run.returncode == 0, f"octave-cli failed:\n{run.stdout}\n{run.stderr}"
    outputs = {name: _read_outputs(folder / f"case{k:03d}.out")
               for k, name in enumerate(names, start=1)}
    return outputs, run.stdout


def _python_outputs(case, threads):
    kind, W, s, alpha = case["kind"], case["W"], case["s"], case["alpha"]
    if kind == 1:
        return call_unchanged(graphtv.quorvex, W, s, alpha, *case["args"], threads=threads)
    if kind == 2:
        maxiter, eps, L, gamma, delta = case["args"]
        return call_unchanged(graphtv.tarnaq, W, s, alpha, maxiter, eps, L, case["b"], case["z"],
                              gamma, delta, threads=threads)
    tol, max_iter, check_every = case["args"]
    if kind in (5, 6):
        if kind == 5:
            labels, X, info = call_unchanged(graphtv.graph_tv_labels, W, s, tol=tol,
                                             max_iter=max_iter, coupling=case["coupling"],
                                             alpha=alpha, threads=threads)
        else:
            labels, X, info = call_unchanged(graphtv.graph_tv_grid_labels, s, case["w"],
                                             neighbours=case["neighbours"], norm=case["norm"], tol=tol,
                                             max_iter=max_iter, threads=threads)
        return (labels.ravel(order="F") + 1.0, X.ravel(order="F"), info.alpha.ravel(order="F"),
                np.array([info.gap, info.primal, info.bound, info.energy, info.label_gap,
                          info.iterations]),
                info.history[:, [0, 1, 3, 4]].ravel(order="F"))
    x, info = call_unchanged(graphtv.graph_tv, W, s, tol=tol, max_iter=max_iter,
                             check_every=check_every, alpha=alpha, threads=threads,
                             **case.get("model", {}))
    return (x.ravel(order="F"), info.alpha.ravel(order="F"),
            np.concatenate([[info.gap], np.atleast_1d(info.primal), np.atleast_1d(info.dual),
                            [info.iterations], np.atleast_1d(info.L)]),
            info.history[:, :2].ravel(order="F"))


OUTPUT_NAMES = {1: ("X", "alpha", "rval", "niter"),
                2: ("X", "alpha", "z", "rval", "niter"),
                3: ("x", "alpha", "gap, primal, dual, iterations, L", "history"),
                4: ("x", "alpha", "gap, primal, dual, iterations, L", "history"),
                5: ("labels", "X", "alpha", "gap, primal, bound, energy, labelGap, iterations",
                    "history"),
                6: ("labels", "X", "alpha", "gap, primal, bound, energy, labelGap, iterations",
                    "history")}


@pytest.mark.parametrize("threads", [1, 0])
@pytest.mark.parametrize("name", list(CASES))
def test_same_doubles_as_octave(octave_outputs, name, threads, capsys):
    case = CASES[name]
    expected, _ = octave_outputs
    actual = _python_outputs(case, threads)
    names = OUTPUT_NAMES[case["kind"]]
    assert_same_results(actual, expected[name], [f"{name}: {n}" for n in names])


def test_projection_diagnostic_reaches_stdout_as_in_octave(octave_outputs, capsys):
    line = "Bug in Projection: 30001, Fval: 30001\n"
    _, octave_stdout = octave_outputs
    assert line in octave_stdout
    case = CASES["tarnaq projection cap"]
    _python_outputs(case, 1)
    assert capsys.readouterr().out.startswith(line)
