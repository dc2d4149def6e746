"""make bench-mpi: graph_tv_mpi on 1, 2, 4, 8 processes, threads filling the
cores, against graphtv.graph_tv on all cores, on the planted partition (1e6
nodes, 1e7 stored entries) and the 2048^2 grid; per run the time per
iteration and its ratio to graph_tv's, the bytes each process sends per
iteration and its peak storage (the largest over the processes), each beside
what the scaling model of doc/performance.md (graph_tv_mpi) predicts.

    python3 mpi/mpi_bench.py [scale [iterations]]

scale (0 < scale <= 1) shrinks both problems; both sides run `iterations`
iterations at tol 0 (the default checks), and the time per iteration is
taken from the history, from the first check (iteration 0, after the setup,
the step bound and the power method) to the last, over the iterations
between (the checks between stay in); graph_tv and the runs of every P
alternate, REPS rounds, and each time is the least of its rounds (the
machine may be shared). GRAPHTV_MPI names the program; BENCH_MPI_REPS sets REPS (3)."""

import math
import os
import re
import shutil
import subprocess
import sys

import numpy as np
import scipy.sparse as sp

import graphtv

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAM = os.environ.get("GRAPHTV_MPI", os.path.join(ROOT, "build", "mpi", "graph_tv_mpi"))
WORK = os.path.join(ROOT, "build", "mpi", "bench")
REPS = int(os.environ.get("BENCH_MPI_REPS", "3"))
MPIRUN = ["mpirun", "--allow-run-as-root", "--oversubscribe", "--bind-to", "none"]


def planted(scale):
    """Groups of 1e4 nodes, 90% of the entries inside a group, weight 0.02,
    each pair stored once (row < column); s = group level plus noise."""
    rng = np.random.default_rng(4)
    group = 10_000
    groups = max(2, int(round(1e6 * scale)) // group)
    n = groups * group
    m = 10 * n
    home = rng.integers(0, groups, m)
    a = home * group + rng.integers(0, group, m)
    b = rng.integers(0, n, m)
    near = rng.random(m) < 0.9
    b[near] = home[near] * group + rng.integers(0, group, int(near.sum()))
    use = a != b
    W = sp.csc_matrix((np.full(int(use.sum()), 0.02),
                       (np.minimum(a, b)[use], np.maximum(a, b)[use])), shape=(n, n))
    W.sum_duplicates()
    W.data[:] = 0.02
    level = rng.random(groups)
    s = level[np.arange(n) // group] + 0.3 * rng.standard_normal(n)
    return W, s, {"kind": "random", "far": 0.1, "group": group}


def grid(scale):
    """The side x side 4-neighbour grid, row by row, each edge stored once,
    weight 0.1; s piecewise constant plus noise."""
    side = max(64, int(round(2048 * math.sqrt(scale))))
    idx = np.arange(side * side).reshape(side, side)
    rows = np.r_[idx[:, :-1].ravel(), idx[:-1, :].ravel()]
    cols = np.r_[idx[:, 1:].ravel(), idx[1:, :].ravel()]
    n = side * side
    W = sp.csc_matrix((np.full(rows.size, 0.1), (rows, cols)), shape=(n, n))
    r, c = np.divmod(np.arange(n), side)
    s = ((r > side / 3) & (c > side / 4)) + 0.5 * (np.hypot(r - side / 2, c - side / 2) < side / 5)
    s = s + 0.2 * np.random.default_rng(5).standard_normal(n)
    return W, s, {"kind": "grid", "side": side}


def model_sent(shape, n, nnz, columns):
    """Bytes each process sends per iteration, 8 per node value the others'
    entries need (halo) and per own entry whose row another process owns
    (terms), from the parts' column counts; returns the largest."""
    P = len(columns)
    at = np.r_[0, np.cumsum(columns)] / n  # part bounds as fractions of n
    sent = np.zeros(P)
    if P == 1:
        return 0.0
    if shape["kind"] == "grid":
        # Slabs of rows: a row of node values up, a row of terms down.
        side = shape["side"]
        sent[:-1] += 8 * side
        sent[1:] += 8 * side
        return sent.max()
    # Far entries, both ends uniform, stored in the larger end's column:
    # part [a, b) sends a term for those with the smaller end below a, and
    # node values for the distinct own rows of those with the larger above b.
    far = shape["far"] * nnz
    near = (1 - shape["far"]) * nnz / (n / shape["group"])  # entries per group
    for q in range(P):
        a, b = at[q], at[q + 1]
        nodes = max((b - a) * n, 1.0)
        terms = far * (b * b - a * a - (b - a) ** 2)
        touched = far * 2 * (b - a) * (1 - b)
        # The group a part bound splits, at fraction f of it: 2f(1 - f) of
        # its entries cross.
        if q > 0:
            f = (a * n % shape["group"]) / shape["group"]
            terms += near * 2 * f * (1 - f)
        if q < P - 1:
            f = (b * n % shape["group"]) / shape["group"]
            touched_near = near * 2 * f * (1 - f)
            touched_nodes = max(f * shape["group"], 1.0)
            sent[q] += 8 * touched_nodes * (1 - math.exp(-touched_near / touched_nodes))
        sent[q] += 8 * (terms + nodes * (1 - math.exp(-touched / nodes)))
    return sent.max()


def model_peak(n_own, nnz_own, ghosts, incoming, base):
    """Peak storage of one process: 46 bytes per own entry (row, the sweep's
    row, weight, fold lists, the sweep's two dual arrays: 38; what the
    reading leaves: 8), 95 per own node (with the merged candidate's
    storage, kept from check to check), 40 per ghost, 32 per received term
    (in both dual arrays, and in the fold lists), and the runtime's own."""
    return 46.0 * nnz_own + 95.0 * n_own + 40.0 * ghosts + 32.0 * incoming + base


def run_mpi(problem, out, P, T, iterations):
    shutil.rmtree(out, ignore_errors=True)
    r = subprocess.run(MPIRUN + ["-n", str(P), PROGRAM, "--problem", problem, "--out", out,
                                 "--threads", str(T), "--tol", "0", "--max-iter",
                                 str(iterations), "--verbose"],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"graph_tv_mpi failed:\n{r.stdout}\n{r.stderr}")
    table = [line.split()[1:] for line in r.stdout.splitlines()
             if re.match(r"graph_tv_mpi: +\d+ ", line)]
    per = per_iteration(graphtv.read_solution(out)[1])
    rows = np.array([[float(v) for v in row] for row in table])
    shutil.rmtree(out, ignore_errors=True)
    return per, rows


def per_iteration(info):
    """Seconds per iteration from the first check to the last."""
    h = info.history
    return (h[-1, 2] - h[0, 2]) / (h[-1, 0] - h[0, 0])


def main():
    scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0
    iterations = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    cores = len(os.sched_getaffinity(0))
    os.makedirs(WORK, exist_ok=True)
    tiny = os.path.join(WORK, "tiny")
    graphtv.write_problem(tiny, sp.csc_matrix(([1.0], ([0], [1])), shape=(2, 2)), [1.0, 0.0])
    # Columns: process, columns, entries, ghosts, sent values, sent terms,
    # received terms, bytes sent per iteration, peak MB, exchange seconds.
    base = run_mpi(tiny, os.path.join(WORK, "out"), 1, 1, 1)[1][0, 8] * 1e6
    print(f"{cores} cores; {iterations} iterations at tol 0, the least of {REPS} runs; "
          f"runtime's own storage "
          f"{base / 1e6:.0f} MB per process")
    for name, make in (("planted partition", planted), ("grid", grid)):
        W, s, shape = make(scale)
        n, nnz = W.shape[0], W.nnz
        problem = os.path.join(WORK, name.split()[0])
        graphtv.write_problem(problem, W, s)
        # graph_tv and every P x T in turn, REPS rounds: each the least of
        # its rounds, so that load from elsewhere weighs on both sides alike.
        out = os.path.join(WORK, "out")
        counts = (1, 2, 4, 8)
        runs, measured = [], {P: [] for P in counts}
        for _ in range(REPS):
            runs.append(graphtv.graph_tv(W, s, tol=0, max_iter=iterations, threads=0)[1])
            for P in counts:
                measured[P].append(run_mpi(problem, out, P, max(1, cores // P), iterations))
        info = runs[0]
        reference = min(per_iteration(i) for i in runs)
        print(f"\n{name}: n = {n}, nnz = {nnz}; graph_tv on {info.threads} threads: "
              f"{1e3 * reference:.2f} ms per iteration")
        print(f"{'P x T':>8} {'ms/iter':>9} {'/graph_tv':>9} {'sent KB/iter':>13} "
              f"{'model':>9} {'peak MB':>9} {'model':>9}")
        for P in counts:
            T = max(1, cores // P)
            per, rows = min(measured[P], key=lambda r: r[0])
            sent = rows[:, 7].max()
            busiest = rows[:, 8].argmax()
            peak = rows[busiest, 8] * 1e6
            predicted = model_peak(rows[busiest, 1], rows[busiest, 2], rows[busiest, 3],
                                   rows[busiest, 6], base)
            print(f"{P:>3} x {T:<3} {1e3 * per:9.2f} {per / reference:9.2f} "
                  f"{sent / 1e3:13.1f} {model_sent(shape, n, nnz, rows[:, 1]) / 1e3:9.1f} "
                  f"{peak / 1e6:9.0f} {predicted / 1e6:9.0f}")


if __name__ == "__main__":
    main()
