#!/usr/bin/env python3
"""graph_tv against an earlier release of it, whole solves to a certified gap.

    graph_tv_compare.py NEW OLD [--threads 1,0] [--reps 2] [--problems ...]

    graph_tv_compare.py NEW OLD --rows PROBLEM@TOL,... [--threads 1] [--reps 2]

NEW and OLD are builds of bench/GraphTvBench.cpp against this tree and an
earlier one. With --rows, each row a problem certified to its own tol (a
graph's name, or form-/iso- before it for graph_tv_grid): iterations and
seconds of both, their ratio, and the passes NEW chose, alternated as below. For every problem and thread count (0: all cores) the two are
run in turn, OLD NEW OLD NEW ..., and the best of --reps runs of each is kept.
Printed per row: iterations, seconds of the whole call, ns per stored entry
and iteration (the iterations alone, set-up left out), the bytes one
iteration of NEW reads and writes per entry, a T-thread stream over that many
bytes per entry (ns per entry), the fraction of that bound NEW reaches, the
peak working storage per entry and per node of both, and the ratio OLD/NEW of
the whole call's time.
"""
import argparse
import subprocess
import sys


def run(binary, *args):
    out = subprocess.run([binary, *map(str, args)], check=True, capture_output=True, text=True)
    fields = {}
    for word in out.stdout.split():
        if "=" in word:
            key, value = word.split("=", 1)
            fields[key] = value
    return fields


def best(runs, key):
    return min(runs, key=lambda r: float(r[key]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("new")
    parser.add_argument("old")
    parser.add_argument("--threads", default="1,0")
    parser.add_argument("--reps", type=int, default=2)
    parser.add_argument("--tol", default="1e-6")
    parser.add_argument(
        "--problems",
        default="grid2048,planted,grid512:0.1,grid512:0.5,grid512:1,grid512:2,grid512:8")
    parser.add_argument("--rows", default="")
    a = parser.parse_args()
    threads = [int(t) for t in a.threads.split(",")]
    if a.rows:
        return iterations(a, threads)
    header = (f"{'problem':<14} {'T':>3} {'iter':>6} | {'old s':>8} {'new s':>8} {'old/new':>7} | "
              f"{'old ns':>7} {'new ns':>7} | {'B/entry':>7} {'stream':>7} {'of bound':>8} | "
              f"{'old peak B/entry, /node':>23} {'new peak B/entry, /node':>23}")
    print(header)
    print("-" * len(header))
    sys.stdout.flush()
    for problem in a.problems.split(","):
        for t in threads:
            old_runs, new_runs = [], []
            for _ in range(a.reps):
                old_runs.append(run(a.old, "solve", problem, t, a.tol))
                new_runs.append(run(a.new, "solve", problem, t, a.tol))
            old = best(old_runs, "seconds")
            new = best(new_runs, "seconds")
            old_it = best(old_runs, "iter_ns_per_entry")
            new_it = best(new_runs, "iter_ns_per_entry")
            step_bytes = float(new["step_bytes_per_entry"])
            stream = run(a.new, "stream", problem, new["threads"], step_bytes)
            stream_ns = float(stream["ns_per_entry"])
            print(f"{problem:<14} {new['threads']:>3} {new['iterations']:>6} | "
                  f"{float(old['seconds']):8.2f} {float(new['seconds']):8.2f} "
                  f"{float(old['seconds']) / float(new['seconds']):7.2f} | "
                  f"{float(old_it['iter_ns_per_entry']):7.3f} {float(new_it['iter_ns_per_entry']):7.3f} | "
                  f"{step_bytes:7.1f} {stream_ns:7.3f} {stream_ns / float(new_it['iter_ns_per_entry']):8.2f} | "
                  f"{float(old['peak_per_entry']):11.1f} {float(old['peak_per_node']):11.1f} "
                  f"{float(new['peak_per_entry']):11.1f} {float(new['peak_per_node']):11.1f}")
            if old["iterations"] != new["iterations"] or old["primal"] != new["primal"]:
                print(f"  note: the two differ: iterations {old['iterations']} / "
                      f"{new['iterations']}, P {old['primal']} / {new['primal']}")
            sys.stdout.flush()
    print("old/new: the whole call's time (best of the runs); ns: per stored entry and iteration,"
          " set-up left out; stream: a pass over B/entry bytes per entry on the same threads"
          " (of bound = stream / new ns); peak: working storage above the problem.")


def iterations(a, threads):
    """Iterations and seconds to a certified gap, row by row, old and new."""
    machine = subprocess.run([a.new, "machine"], capture_output=True, text=True)
    if machine.returncode == 0:
        print(machine.stdout.strip())
    header = (f"{'problem':<20} {'tol':>6} {'T':>3} | {'old iter':>8} {'new iter':>8} | "
              f"{'old s':>8} {'new s':>8} {'old/new':>7} | new passes")
    print(header)
    print("-" * len(header))
    sys.stdout.flush()
    for row in a.rows.split(","):
        problem, _, tol = row.partition("@")
        tol = tol or a.tol
        for t in threads:
            old_runs, new_runs = [], []
            for _ in range(a.reps):
                old_runs.append(run(a.old, "solve", problem, t, tol))
                new_runs.append(run(a.new, "solve", problem, t, tol))
            old = best(old_runs, "seconds")
            new = best(new_runs, "seconds")
            print(f"{problem:<20} {tol:>6} {new['threads']:>3} | {old['iterations']:>8} "
                  f"{new['iterations']:>8} | {float(old['seconds']):8.2f} "
                  f"{float(new['seconds']):8.2f} "
                  f"{float(old['seconds']) / float(new['seconds']):7.2f} | "
                  f"{new.get('passes', '-').replace('_', ' ')}")
            sys.stdout.flush()
    print("old/new: the whole call's time, set-up included (best of the runs, alternated);"
          " both certified to the row's tol.")


if __name__ == "__main__":
    main()
