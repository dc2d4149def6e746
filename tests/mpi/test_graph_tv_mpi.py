"""graph_tv_mpi against graphtv.graph_tv in one process, bit for bit, on
1 to 4 processes and 1 or 2 threads each, through graphtv.write_problem and
graphtv.read_solution, also on problems scaled far from 1, offset far from 0
or with weights far from the values (their certificates recomputed in
rationals); bad problem files and a process killed mid-solve end
with a non-zero exit, a message naming the file and the position, and no
solution folder.

GRAPHTV_MPI names the program (default build/mpi/graph_tv_mpi)."""

import os
import shutil
import signal
import subprocess
import time
from dataclasses import dataclass, field
from fractions import Fraction

import numpy as np
import pytest
import scipy.sparse as sp
from scipy.sparse.csgraph import connected_components

import graphtv

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAM = os.environ.get("GRAPHTV_MPI", os.path.join(ROOT, "build", "mpi", "graph_tv_mpi"))
# More processes than cores: waiting processes yield the core instead of spinning.
MPIRUN = ["mpirun", "--allow-run-as-root", "--oversubscribe", "--bind-to", "none",
          "--mca", "mpi_yield_when_idle", "1"]


def run(problem, out, processes, *options, timeout=300):
    return subprocess.run(MPIRUN + ["-n", str(processes), PROGRAM, "--problem", problem,
                                    "--out", out, *options],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=timeout)


def bits(a):
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


def same_doubles(a, b):
    return a.shape == b.shape and np.array_equal(bits(a), bits(b))


# ------------------------------------------------------------------ graphs


def grid(h, w, weight):
    """The 4-neighbour grid, each edge stored once (row < column)."""
    idx = np.arange(h * w).reshape(h, w)
    rows = np.r_[idx[:, :-1].ravel(), idx[:-1, :].ravel()]
    cols = np.r_[idx[:, 1:].ravel(), idx[1:, :].ravel()]
    n = h * w
    return sp.csc_matrix((np.full(rows.size, weight), (rows, cols)), shape=(n, n))


def random_graph(n, per_column, seed):
    """Far-flung entries, both orientations of some edges, diagonal entries,
    explicit zero weights and empty columns."""
    rng = np.random.default_rng(seed)
    m = n * per_column
    rows = rng.integers(0, n, m)
    cols = rng.integers(0, n, m)
    cols[cols % 11 == 3] = 5          # many empty columns, one crowded node
    rows[::37] = cols[::37]           # diagonal entries
    weights = rng.uniform(0, 0.6, m)
    weights[::53] = 0.0               # stored zeros
    W = sp.csc_matrix((weights, (rows, cols)), shape=(n, n))
    W.sum_duplicates()
    return W


def stars(sizes, weight):
    """Stars side by side (centre first), and their centres."""
    rows, cols, centres, at = [], [], [], 0
    for a in sizes:
        centres.append(at)
        rows += range(at + 1, at + a + 1)
        cols += [at] * a
        at += a + 1
    return sp.csc_matrix((np.full(len(rows), weight), (rows, cols)), shape=(at, at)), centres


def bands_signal(h, w, seed):
    """Bands of rows at 0 and 2 with a little noise: groups of x span parts."""
    rng = np.random.default_rng(seed)
    n = h * w
    return 0.2 * rng.standard_normal(n) + 2.0 * ((np.arange(n) // w) % 40 > 20)


def steps_signal(n, seed):
    rng = np.random.default_rng(seed)
    return rng.standard_normal(n) + 2.0 * (np.arange(n) % 97 > 50)


@dataclass
class Case:
    name: str
    W: object
    s: np.ndarray
    options: dict = field(default_factory=dict)  # graph_tv's keywords
    alpha: object = None


def cases():
    G = grid(64, 90, 0.45)
    R = random_graph(4500, 6, seed=7)
    rng = np.random.default_rng(3)
    start = rng.uniform(-0.3, 0.3, R.nnz)
    # 200 stars of 18 leaves and one of 20: the power method's 20 steps stay
    # near 19, the big star's centre far off its leaves fails the descent
    # test and the step constant falls back to the bound.
    S, centres = stars([18] * 150 + [20] + [18] * 50, 0.3)
    star_s = 0.1 * np.random.default_rng(0).standard_normal(S.shape[0])
    star_s[centres[150]] = 10
    small = random_graph(2100, 4, seed=11)  # 3 blocks: on 4 processes a part is empty
    return [
        # Large constant regions: groups span every part, the merged
        # candidate wins.
        Case("grid", G, bands_signal(64, 90, 1)),
        # Frequent checks, a stop on the iteration count.
        Case("random", R, steps_signal(R.shape[0], 2), {"check_every": 7, "max_iter": 300}),
        # A start in the problem folder, clipped into the box.
        Case("random-start", R, steps_signal(R.shape[0], 4), {"tol": 1e-9, "max_iter": 400},
             alpha=start),
        Case("stars", S, star_s),
        Case("small", small, steps_signal(small.shape[0], 5), {"check_every": 3}),
    ]


CASES = cases()


def flags(options):
    out = []
    if "tol" in options:
        out += ["--tol", repr(options["tol"])]
    if "max_iter" in options:
        out += ["--max-iter", str(options["max_iter"])]
    if "check_every" in options:
        out += ["--check-every", str(options["check_every"])]
    return out


@pytest.fixture(scope="module")
def references():
    return {c.name: graphtv.graph_tv(c.W, c.s, threads=1, alpha=c.alpha, **c.options)
            for c in CASES}


@pytest.fixture(scope="module")
def problems(tmp_path_factory):
    folder = tmp_path_factory.mktemp("problems")
    paths = {}
    for c in CASES:
        paths[c.name] = str(folder / c.name)
        graphtv.write_problem(paths[c.name], c.W, c.s, alpha=c.alpha)
    return paths


def assert_same_solve(x, info, x0, info0, label):
    assert same_doubles(x, x0), f"{label}: x differs (max |dx| {np.max(np.abs(x - x0))})"
    assert same_doubles(info.alpha, info0.alpha), f"{label}: alpha differs"
    for name in ("gap", "primal", "dual", "L"):
        a, b = getattr(info, name), getattr(info0, name)
        assert bits(np.array([a]))[0] == bits(np.array([b]))[0], \
            f"{label}: {name} {a!r} is not graph_tv's {b!r}"
    assert (info.iterations, info.stop) == (info0.iterations, info0.stop), label
    assert same_doubles(info.history[:, :2], info0.history[:, :2]), f"{label}: history differs"


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("processes", [1, 2, 3, 4])
@pytest.mark.parametrize("case", [c.name for c in CASES])
def test_same_doubles_as_graph_tv(case, processes, threads, problems, references, tmp_path):
    c = next(c for c in CASES if c.name == case)
    out = str(tmp_path / "out")
    r = run(problems[case], out, processes, "--threads", str(threads), *flags(c.options))
    assert r.returncode == 0, r.stderr
    assert r.stdout.count("graph_tv_mpi: iteration") == references[case][1].history.shape[0]
    x, info = graphtv.read_solution(out)
    assert info.threads == processes * threads
    assert_same_solve(x, info, *references[case], f"{case}, {processes} x {threads}")


@pytest.mark.parametrize("processes", [1, 3])
def test_threads_zero_takes_the_share_of_the_cores(processes, problems, references, tmp_path):
    # Unbound processes share every core the job may use: each takes its
    # share, rounded down, at least one; the doubles stay graph_tv's.
    out = str(tmp_path / "out")
    r = run(problems["grid"], out, processes, "--threads", "0")
    assert r.returncode == 0, r.stderr
    x, info = graphtv.read_solution(out)
    assert info.threads == processes * max(1, len(os.sched_getaffinity(0)) // processes)
    assert_same_solve(x, info, *references["grid"], f"grid, {processes} x --threads 0")


def test_cases_take_the_paths_they_are_for(references):
    # The grid's x is the merged candidate (not s - B'alpha), the random
    # graph stops on the count, the start moves the first check's gap.
    x, info = references["grid"]
    G = CASES[0].W.tocoo()
    d = np.zeros(G.shape[0])
    np.add.at(d, G.row, info.alpha)
    np.add.at(d, G.col, -info.alpha)
    assert not np.array_equal(x, CASES[0].s - d)
    values, counts = np.unique(x, return_counts=True)
    largest = np.nonzero(x == values[counts.argmax()])[0]
    assert largest[-1] - largest[0] > 1024, "the largest group lies within one block"
    assert references["random"][1].stop == "maxiter"
    cold = graphtv.graph_tv(CASES[2].W, CASES[2].s, threads=1, max_iter=0)[1]
    assert references["random-start"][1].history[0, 1] != cold.gap
    # The stars' estimate is below the bound, which the solve ends with.
    S = CASES[3]
    bound = graphtv.step_bound(S.W)
    assert graphtv.graph_tv(S.W, S.s, threads=1, max_iter=0)[1].L < bound
    assert references["stars"][1].L == bound


def test_alpha_from_an_earlier_solution(problems, references, tmp_path):
    # --alpha DIR starts from a solution folder's alpha, as graph_tv's alpha=.
    c = CASES[1]
    first = str(tmp_path / "first")
    assert run(problems[c.name], first, 2, *flags(c.options)).returncode == 0
    x0, info0 = graphtv.graph_tv(c.W, c.s, threads=1, alpha=references[c.name][1].alpha,
                                 **c.options)
    out = str(tmp_path / "again")
    r = run(problems[c.name], out, 3, "--alpha", first, *flags(c.options))
    assert r.returncode == 0, r.stderr
    assert_same_solve(*graphtv.read_solution(out), x0, info0, "--alpha")


def test_stop_on_time_is_graph_tvs_solve_of_as_many_iterations(tmp_path):
    # Process 0's clock stops every process at the same iteration K; what
    # they return is graph_tv's after MaxIter = K, but for the stop.
    W = grid(120, 120, 0.3)
    s = steps_signal(W.shape[0], 6)
    folder, out = str(tmp_path / "problem"), str(tmp_path / "out")
    graphtv.write_problem(folder, W, s)
    r = run(folder, out, 3, "--tol", "0", "--max-time", "1.5", "--check-every", "10")
    assert r.returncode == 0, r.stderr
    x, info = graphtv.read_solution(out)
    assert info.stop == "maxtime" and info.iterations > 0
    x0, info0 = graphtv.graph_tv(W, s, tol=0, max_iter=info.iterations, check_every=10,
                                 threads=1)
    info0.stop = "maxtime"
    assert_same_solve(x, info, x0, info0, "--max-time")


# ------------------------------------------------------------------ scales


def scales_problem():
    """Two blocks of columns, a part each on two processes, the second
    block's values four times the first's: a frame chosen from one part's
    values alone would not be the other part's."""
    W = random_graph(1500, 3, seed=13)
    s = steps_signal(W.shape[0], 8)
    s[1024:] *= 4
    return W, s


SCALES_W, SCALES_S = scales_problem()
SCALES_TOL = 1e-6  # graph_tv's default Tol, the program's too


def exact(values, shift=0.0, scale=1.0):
    """Doubles as rationals, (v - shift) / scale."""
    shift, scale = Fraction(float(shift)), Fraction(float(scale))
    return [(Fraction(v) - shift) / scale for v in np.asarray(values, dtype=np.float64).tolist()]


def exact_certificate(W, s, x, alpha, t=0, c=1):
    """P(x) and P(x) - D(alpha) in rationals, in the frame where the values
    are (v - t) / c and the weights and alpha are w / c and alpha / c:
    P = 1/2 |x - s|^2 + sum w_k |x_i - x_j|, D = <s, g> - 1/2 |g|^2 with
    g = B'alpha (row terms +alpha_k, column terms -alpha_k)."""
    C = W.tocoo()
    sv, xv = exact(s, t, c), exact(x, t, c)
    g = [Fraction(0)] * len(sv)
    variation = Fraction(0)
    for i, j, w, a in zip(C.row.tolist(), C.col.tolist(), exact(C.data, 0, c),
                          exact(alpha, 0, c)):
        g[i] += a
        g[j] -= a
        variation += w * abs(xv[i] - xv[j])
    P = sum((a - b) ** 2 for a, b in zip(xv, sv)) / 2 + variation
    D = sum(a * b for a, b in zip(sv, g)) - sum(a * a for a in g) / 2
    return P, P - D


def norm(differences):
    return float(sum(d * d for d in differences)) ** 0.5


def as_double(value):
    """A rational as the double it rounds to, +-Inf beyond the range."""
    try:
        return float(value)
    except OverflowError:
        return np.inf if value > 0 else -np.inf


@pytest.fixture(scope="module")
def unscaled():
    x0, info0 = graphtv.graph_tv(SCALES_W, SCALES_S, threads=1)
    return x0, info0, exact_certificate(SCALES_W, SCALES_S, x0, info0.alpha)


# (values times, offset in spreads, weights times)
SCALES = [
    pytest.param(1e-300, 0, 1e-300, id="x1e-300"),
    pytest.param(1e-150, 0, 1e-150, id="x1e-150"),
    pytest.param(1e155, 0, 1e155, id="x1e155"),
    pytest.param(1e300, 0, 1e300, id="x1e300"),
    pytest.param(2.0 ** -1000, 0, 2.0 ** -1000, id="x2^-1000"),
    pytest.param(2.0 ** 1000, 0, 2.0 ** 1000, id="x2^1000"),
    pytest.param(1, 1e8, 1, id="offset-1e8"),
    pytest.param(1, 1e12, 1, id="offset-1e12"),
    pytest.param(1, 0, 1e-310, id="weights-x1e-310"),
    pytest.param(1, 0, 1e300, id="weights-x1e300"),
]


@pytest.mark.parametrize("c, offset, weights", SCALES)
def test_scaled_and_offset_problems(c, offset, weights, unscaled, tmp_path):
    # graph_tv solves in a frame scaled by a power of two (and centred for
    # a signal far from 0 next to its spread) and answers in the caller's
    # units; graph_tv_mpi takes the same frame from every part's values.
    s0, W0 = SCALES_S, SCALES_W
    spread = s0.max() - s0.min()
    t = offset * spread
    s = s0 * c + t
    W = (W0 * weights).tocsc()
    folder, out = str(tmp_path / "problem"), str(tmp_path / "out")
    graphtv.write_problem(folder, W, s)
    r = run(folder, out, 2, "--threads", "1")
    assert r.returncode == 0, r.stderr
    x, info = graphtv.read_solution(out)
    assert info.stop == "tol" and np.isfinite(info.gap) and info.gap <= SCALES_TOL
    assert_same_solve(x, info, *graphtv.graph_tv(W, s, threads=1), "graph_tv, 2 x 1")

    # The certificate recomputed in the normalised frame, (v - t) / c.
    P, slack = exact_certificate(W, s, x, info.alpha, t, c)
    assert P > 0
    # A centred frame's x comes back as x' + t, within half an ulp; P moves
    # by at most |x - s| |u| + sum w_k (u_i + u_j) for those roundings u.
    xn, sn = exact(x, t, c), exact(s, t, c)
    u = 0.5 * np.spacing(np.abs(x)) / c if offset else np.zeros(x.size)
    C = W.tocoo()
    rounding = (norm([a - b for a, b in zip(xn, sn)]) * np.linalg.norm(u) +
                float(np.sum(C.data / c * (u[C.row] + u[C.col]))))
    # The caller's primal and dual: the frame's brought back, +-Inf or 0
    # only where the value leaves the double range.
    for got, want, moved in ((info.primal, P, rounding), (info.dual, P - slack, 0)):
        want = as_double(want * Fraction(c) ** 2)
        if np.isinf(want) or abs(want) < np.finfo(np.float64).tiny:
            assert got == want or abs(got - want) <= np.finfo(np.float64).tiny, (got, want)
        else:
            assert abs(got - want) <= 1e-9 * abs(want) + moved * c * c, (got, want)
    gap = float(slack / P)
    assert gap <= SCALES_TOL * (1 + 1e-6) + rounding / float(P) * (1 + SCALES_TOL), \
        (gap, info.gap, rounding / float(P))

    # x in the normalised frame is the problem's solution to within
    # sqrt(2 (P - D)) (P is 1-strongly convex); the solution is within
    # |s' - s| of the one for s (the solution is 1-Lipschitz in s) and, for
    # weights w' instead of w, within sqrt(4 spread sum |w' - w|) (both
    # solutions lie in s's range).
    x0, info0, (P0, slack0) = unscaled
    if weights == c:       # the unscaled problem's certified solution
        reference, reference_slack = exact(x0), slack0
        drift = [a - b for a, b in zip(exact(W.data, 0, c), exact(W0.data))]
    elif weights < 1:      # weights that vanish: s itself
        reference, reference_slack, drift = exact(s0), 0, exact(W.data)
    else:
        # Weights far above any dual value the joined problem needs (at
        # most n spreads, on a spanning tree's entries): each component of
        # the graph's nonzero weights holds the mean of its values of s.
        joined = W0.copy()
        joined.eliminate_zeros()
        count, label = connected_components(joined, directed=False)
        sums, sizes = [Fraction(0)] * count, [0] * count
        for v, k in zip(exact(s0), label.tolist()):
            sums[k] += v
            sizes[k] += 1
        reference, reference_slack, drift = [sums[k] / sizes[k] for k in label.tolist()], 0, []
    bound = (float(2 * slack) ** 0.5 + float(2 * reference_slack) ** 0.5 +
             norm([a - b for a, b in zip(sn, exact(s0))]) +
             (4 * spread * float(sum(abs(d) for d in drift))) ** 0.5)
    distance = norm([a - b for a, b in zip(xn, reference)])
    assert distance <= bound, (distance, bound)
    if c != 1 and np.log2(c) % 1 == 0:
        # A power of two is exact: the frame's problem is the unscaled
        # one's scaled, and so are its iterates.
        assert same_doubles(x / c, x0) and same_doubles(info.alpha / c, info0.alpha)
        assert (bits(np.array([info.gap]))[0], info.iterations) == \
            (bits(np.array([info0.gap]))[0], info0.iterations)


# ------------------------------------------------------------------ files


def test_problem_files_hold_graph_tvs_entries(tmp_path):
    # Unsorted, duplicated COO input: the files hold the canonical CSC
    # arrays, little-endian, as the layout says.
    W = sp.coo_matrix(([0.5, 0.25, 1.0, 0.0], ([2, 0, 2, 1], [1, 1, 1, 0])), shape=(3, 3))
    path = str(tmp_path / "p")
    graphtv.write_problem(path, W, [1, 2, 3], alpha=[0.1, -0.2, 0.3])
    assert open(os.path.join(path, "header.txt")).read() == \
        "graph_tv problem 1\nn 3\nnnz 3\nalpha 1\n"
    read = lambda name, t: np.fromfile(os.path.join(path, name), dtype=t)  # noqa: E731
    assert read("col_start.bin", "<i8").tolist() == [0, 1, 3, 3]
    assert read("row_index.bin", "<i4").tolist() == [1, 0, 2]
    assert read("weight.bin", "<f8").tolist() == [0.0, 0.25, 1.5]
    assert read("s.bin", "<f8").tolist() == [1.0, 2.0, 3.0]
    assert read("alpha.bin", "<f8").tolist() == [0.1, -0.2, 0.3]


@pytest.mark.parametrize("args, error", [
    ((np.eye(2), [1, 2]), TypeError),
    ((sp.csc_matrix((2, 3)), [1, 2]), ValueError),
    ((sp.csc_matrix(([-1.0], ([0], [1])), shape=(2, 2)), [1, 2]), ValueError),
    ((sp.csc_matrix(([np.inf], ([0], [1])), shape=(2, 2)), [1, 2]), ValueError),
    ((sp.csc_matrix(([1.0], ([0], [1])), shape=(2, 2)), [1, 2, 3]), ValueError),
    ((sp.csc_matrix(([1.0], ([0], [1])), shape=(2, 2)), [1, np.nan]), ValueError),
    ((sp.csc_matrix(([1.0], ([0], [1])), shape=(2, 2)), [1, 2], [1, 2]), ValueError),
])
def test_write_problem_refuses_bad_arguments(args, error, tmp_path):
    path = str(tmp_path / "p")
    with pytest.raises(error):
        graphtv.write_problem(path, *args)
    assert not os.path.exists(path)


def test_read_solution_refuses_a_partial_folder(problems, tmp_path):
    out = str(tmp_path / "out")
    assert run(problems["small"], out, 2).returncode == 0
    os.rename(out, out + ".partial")
    os.remove(os.path.join(out + ".partial", "header.txt"))
    with pytest.raises(OSError):
        graphtv.read_solution(out + ".partial")


# ------------------------------------------------------------------ faults


def set_value(path, index, dtype, value):
    a = np.fromfile(path, dtype=dtype)
    a[index] = value
    a.tofile(path)


def swap_rows(folder):
    # Two rows of the last column with two entries or more, in reverse order.
    start = np.fromfile(os.path.join(folder, "col_start.bin"), dtype="<i8")
    j = np.nonzero(np.diff(start) >= 2)[0][-1]
    rows = np.fromfile(os.path.join(folder, "row_index.bin"), dtype="<i4")
    k = start[j]
    rows[k], rows[k + 1] = rows[k + 1], rows[k]
    rows.tofile(os.path.join(folder, "row_index.bin"))
    return k + 1


def truncate(path):
    with open(path, "r+b") as f:
        f.truncate(os.path.getsize(path) - 8)


@pytest.mark.parametrize("fault", ["short weight", "row out of range", "unsorted rows",
                                   "NaN weight", "negative weight", "infinite s",
                                   "missing s", "bad header"])
def test_bad_problem_is_refused_before_any_work(fault, problems, tmp_path):
    folder = str(tmp_path / "problem")
    shutil.copytree(problems["random"], folder)
    nnz = CASES[1].W.nnz
    late = nnz - 5  # in the last process's part
    if fault == "short weight":
        truncate(os.path.join(folder, "weight.bin"))
        expected = ["weight.bin", f"{8 * nnz - 8} bytes, expected {8 * nnz}"]
    elif fault == "row out of range":
        set_value(os.path.join(folder, "row_index.bin"), late, "<i4", 4500)
        expected = ["row_index.bin", f"value {late} (byte {4 * late})", "outside"]
    elif fault == "unsorted rows":
        k = swap_rows(folder)
        expected = ["row_index.bin", f"value {k} (byte {4 * k})", "must increase"]
    elif fault == "NaN weight":
        set_value(os.path.join(folder, "weight.bin"), late, "<f8", np.nan)
        expected = ["weight.bin", f"value {late} (byte {8 * late})", "nan"]
    elif fault == "negative weight":
        set_value(os.path.join(folder, "weight.bin"), 17, "<f8", -0.5)
        expected = ["weight.bin", "value 17 (byte 136)", "-0.5"]
    elif fault == "infinite s":
        set_value(os.path.join(folder, "s.bin"), 4000, "<f8", np.inf)
        expected = ["s.bin", "value 4000 (byte 32000)", "inf"]
    elif fault == "missing s":
        os.remove(os.path.join(folder, "s.bin"))
        expected = ["s.bin", "cannot be read"]
    else:
        with open(os.path.join(folder, "header.txt"), "a") as f:
            f.write("nnz x\n")
        expected = ["header.txt", "nnz x"]
    out = str(tmp_path / "out")
    r = run(folder, out, 3)
    assert r.returncode != 0
    for text in expected:
        assert text in r.stderr, (text, r.stderr)
    assert "iteration" not in r.stdout
    assert not os.path.exists(out) and not os.path.exists(out + ".partial")


def test_existing_out_is_not_overwritten(problems, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (out / "keep").write_text("mine")
    r = run(problems["grid"], str(out), 2)
    assert r.returncode != 0 and "exists" in r.stderr
    assert (out / "keep").read_text() == "mine"


def test_part_that_cannot_get_its_storage(tmp_path):
    # 8e8 entries (the arrays sparse files of zeros): each of two processes
    # would need 1.6 GB for its rows alone, under an address-space limit of
    # 1 GB each.
    n, per = 40_000, 20_000
    folder = tmp_path / "problem"
    folder.mkdir()
    (folder / "header.txt").write_text(f"graph_tv problem 1\nn {n}\nnnz {n * per}\nalpha 0\n")
    (np.arange(n + 1, dtype="<i8") * per).tofile(folder / "col_start.bin")
    for name, size in (("row_index.bin", 4 * n * per), ("weight.bin", 8 * n * per),
                       ("s.bin", 8 * n)):
        with open(folder / name, "wb") as f:
            f.truncate(size)
    out = str(tmp_path / "out")
    r = subprocess.run(MPIRUN + ["-n", "2", "bash", "-c",
                                 f"ulimit -v 1000000 && exec {PROGRAM} --problem {folder} "
                                 f"--out {out}"],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    assert r.returncode != 0
    assert "out of memory" in r.stderr, r.stderr
    assert not os.path.exists(out) and not os.path.exists(out + ".partial")


def ranks_of(parent):
    """The program's processes under mpirun (ids from /proc)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        if name == "graph_tv_mpi" and ppid == parent:
            found.append(int(entry))
    return sorted(found)


def test_killed_process_leaves_no_solution(tmp_path):
    W = grid(200, 200, 0.3)
    folder = str(tmp_path / "problem")
    graphtv.write_problem(folder, W, steps_signal(W.shape[0], 5))
    out = str(tmp_path / "out")
    job = subprocess.Popen(MPIRUN + ["-n", "3", PROGRAM, "--problem", folder, "--out", out,
                                     "--tol", "0", "--max-iter", "100000000",
                                     "--check-every", "20"],
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
    try:
        # Under way: a few checks printed.
        for _ in range(3):
            line = job.stdout.readline()
            assert "iteration" in line, line
        ranks = ranks_of(job.pid)
        assert len(ranks) == 3, ranks
        os.kill(ranks[1], signal.SIGKILL)
        job.communicate(timeout=120)
    finally:
        if job.poll() is None:
            job.kill()
            job.wait()
    assert job.returncode != 0
    assert not os.path.exists(out)
