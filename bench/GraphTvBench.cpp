// graph_tv's solve timed on its own, as a whole call to a certified gap:
//
//   graph_tv_bench solve PROBLEM THREADS [TOL [MAXITER]]   one solve; prints a line of
//       key=value fields: iterations, seconds (the call, set-up included), gap,
//       ns per stored entry and iteration, peak working storage (bytes above
//       the problem's own, per entry and per node) and the threads it ran on
//   graph_tv_bench machine   (trees that read the machine's caches) the
//       cores and the caches the passes size themselves by
//   graph_tv_bench stream PROBLEM THREADS BYTES   a T-thread sequential pass
//       over BYTES per stored entry (two thirds read only, one third read and
//       written, as the iteration's arrays are); prints ns per entry and GB/s
//
//   graph_tv_bench columns PROBLEM THREADS D [TOL]   (built with GRAPH_TV_OPTIONS) D
//       independent signals in one call against one signal alone, alternated,
//       best of three each; prints both times and their ratio
//   graph_tv_bench path PROBLEM THREADS K [TOL]   (built with GRAPH_TV_OPTIONS) K scales
//       from 2 down to 0.05 (geometric) in one call against the K solves from
//       zeros one by one; prints both times and their ratio
//
// PROBLEM: grid2048 (2048 x 2048, 4 neighbours, each edge once, weight 0.5,
// noise 0.3), planted (1e6 nodes, about 1e7 stored entries, weight 0.02) or
// gridN:w[:noise] (N x N, weight w, noise 0.15 unless given); before a
// grid's name, form- or iso- solves its image with graph_tv_grid
// (anisotropic or isotropic) instead (ns per entry then still per the
// explicit graph's entries). The same source builds against any
// tree that has tv/GraphTv.h, so one release's solve can be timed beside
// another's (bench/graph_tv_compare.py alternates them).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if __has_include("core/MachineCaches.h")
#include "core/MachineCaches.h"
#endif
#include "tv/GraphTv.h"
#if defined(GRAPH_TV_GRID_FORMS)
#include "tv/GraphTvGrid.h"
#endif
#if defined(GRAPH_TV_STEP_BYTES)
#include "tv/graph/GraphTvTeam.h"
#endif
#if defined(GRAPH_TV_OPTIONS)
#include "tv/GraphTvSolve.h"
#endif

namespace {

struct Problem {
    std::int32_t n = 0;
    std::vector<HostIndex> colStart;
    std::vector<HostIndex> rowIndex;
    std::vector<double> weight;
    std::vector<double> s;
};

// A piecewise-constant N x N image (column-major) plus Gaussian noise.
std::vector<double> Image(std::int32_t N, double noise, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<double> s(std::size_t(N) * N);
    for (std::int32_t c = 0; c < N; ++c)
        for (std::int32_t r = 0; r < N; ++r) {
            double v = 0.1;
            if (r > 0.2 * N && r < 0.5 * N && c > 0.15 * N && c < 0.6 * N)
                v = 0.8;
            if (std::hypot(r - 0.65 * N, c - 0.7 * N) < 0.18 * N)
                v = 0.45;
            if (r > 0.7 * N && c < 0.35 * N)
                v = 0.95;
            s[std::size_t(c) * N + r] = v + noise * gauss(rng);
        }
    return s;
}

// The 4-neighbour grid with each edge once (rows i < j, in column j).
Problem Grid(std::int32_t N, double w, double noise)
{
    Problem p;
    p.n = N * N;
    p.colStart.push_back(0);
    for (std::int32_t c = 0; c < N; ++c)
        for (std::int32_t r = 0; r < N; ++r) {
            const std::int32_t j = c * N + r;
            if (c > 0)
                p.rowIndex.push_back(HostIndex(j - N));
            if (r > 0)
                p.rowIndex.push_back(HostIndex(j - 1));
            p.colStart.push_back(HostIndex(p.rowIndex.size()));
        }
    p.weight.assign(p.rowIndex.size(), w);
    p.s = Image(N, noise, 3);
    return p;
}

// Groups of 1e4 nodes, 90% of the drawn pairs inside a group, one entry per
// pair in the upper triangle, weight 0.02; s = the group's level plus noise.
Problem Planted()
{
    const std::int32_t groupSize = 10000, groups = 100, n = groupSize * groups;
    const std::int64_t draws = 10LL * n;
    std::mt19937_64 rng(4);
    std::uniform_int_distribution<std::int32_t> group(0, groups - 1), inGroup(0, groupSize - 1),
        any(0, n - 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::vector<std::int32_t>> rows(n);
    for (std::int64_t e = 0; e < draws; ++e) {
        const std::int32_t home = group(rng);
        const std::int32_t a = home * groupSize + inGroup(rng);
        const std::int32_t b = unit(rng) < 0.9 ? home * groupSize + inGroup(rng) : any(rng);
        if (a != b)
            rows[std::max(a, b)].push_back(std::min(a, b));
    }
    Problem p;
    p.n = n;
    p.colStart.push_back(0);
    for (std::int32_t j = 0; j < n; ++j) {
        std::sort(rows[j].begin(), rows[j].end());
        rows[j].erase(std::unique(rows[j].begin(), rows[j].end()), rows[j].end());
        for (const std::int32_t i : rows[j])
            p.rowIndex.push_back(HostIndex(i));
        p.colStart.push_back(HostIndex(p.rowIndex.size()));
        std::vector<std::int32_t>().swap(rows[j]);
    }
    p.weight.assign(p.rowIndex.size(), 0.02);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<double> level(groups);
    for (double& l : level)
        l = unit(rng);
    p.s.resize(n);
    for (std::int32_t i = 0; i < n; ++i)
        p.s[i] = level[i / groupSize] + 0.3 * gauss(rng);
    return p;
}

Problem Make(const std::string& name)
{
    if (name == "grid2048")
        return Grid(2048, 0.5, 0.3);
    if (name == "planted")
        return Planted();
    if (name.rfind("grid", 0) == 0) {
        const std::size_t colon = name.find(':');
        const std::size_t second = name.find(':', colon + 1);
        if (colon != std::string::npos)
            return Grid(std::atoi(name.c_str() + 4), std::atof(name.c_str() + colon + 1),
                        second != std::string::npos ? std::atof(name.c_str() + second + 1) : 0.15);
    }
    std::fprintf(stderr, "unknown problem %s\n", name.c_str());
    std::exit(2);
}

// The process's resident bytes now, and their high-water mark since the
// last reset (Linux).
long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t len = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, len, field) == 0)
            return std::atol(line.c_str() + len + 1);
    return -1;
}

void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// text with its spaces as underscores (one key=value word).
std::string Underscored(std::string text)
{
    std::replace(text.begin(), text.end(), ' ', '_');
    return text.empty() ? "-" : text;
}

// The passes a result ran on, where the tree's results say (later trees).
template <class Result>
auto PassesOf(const Result& r, int) -> decltype(r.passes, std::string())
{
    return r.passes;
}
template <class Result>
std::string PassesOf(const Result&, long)
{
    return "";
}

// A graph_tv_grid problem (built with GRAPH_TV_GRID_FORMS and the grid's
// sources): "form-" (anisotropic) or "iso-" (isotropic) before a grid's
// name, the same image and weight without the graph.
bool GridForm(const std::string& name, std::string& grid, bool& isotropic)
{
    for (const char* prefix : {"form-", "iso-"})
        if (name.rfind(prefix, 0) == 0) {
            grid = name.substr(std::strlen(prefix));
            isotropic = prefix[0] == 'i';
#if !defined(GRAPH_TV_GRID_FORMS)
            std::fprintf(stderr, "%s: built without the grid forms (GRAPH_TV_GRID_FORMS)\n", name.c_str());
            std::exit(2);
#endif
            return true;
        }
    return false;
}

int Solve(const std::string& name, int threads, double tol, long long maxIter)
{
    std::string gridName;
    bool isotropic = false;
    const bool gridForm = GridForm(name, gridName, isotropic);
    Problem p = Make(gridForm ? gridName : name);
    const SparseWeights W{p.n, p.colStart.data(), p.rowIndex.data(), p.weight.data()};
    const double nnz = static_cast<double>(p.rowIndex.size());
    ResetPeak();
    const long before = StatusKiB("VmRSS:");
    GraphTvOptions options;
    options.tol = tol;
    options.threads = threads;
    if (maxIter >= 0)
        options.maxIter = maxIter;
    const auto begin = std::chrono::steady_clock::now();
#if defined(GRAPH_TV_GRID_FORMS)
    GridProblem grid;
    if (gridForm) {
        // The image's N x N nodes, column-major as Grid lays them out.
        const auto side = static_cast<std::int64_t>(std::lround(std::sqrt(double(p.n))));
        grid.dims = 2;
        grid.size[0] = grid.size[1] = side;
        grid.neighbours = 4;
        grid.norm = isotropic ? GridNorm::Isotropic : GridNorm::Anisotropic;
        grid.weights = {p.weight.empty() ? 0.0 : p.weight[0]};
    }
    const GraphTvResult r = gridForm ? GraphTvGrid(grid, p.s.data(), options)
                                     : GraphTv(W, p.s.data(), options);
#else
    const GraphTvResult r = GraphTv(W, p.s.data(), options);
#endif
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const long peak = StatusKiB("VmHWM:");
    // The iterations' own time: from the first check (set-up done) on.
    const double setup = r.history.empty() ? seconds : r.history.front().seconds;
    const double perIteration =
        r.iterations > 0 ? 1e9 * (r.time - setup) / (nnz * static_cast<double>(r.iterations)) : 0;
#if defined(GRAPH_TV_STEP_BYTES)
    const double stepBytes = gridForm ? 0 : GraphTvTeam(W, r.threads).StepBytes() / nnz;
#else
    const double stepBytes = 0;
#endif
    // Working storage: what the call took above the problem, less its
    // outputs' share (x and alpha are the caller's from then on; they are
    // counted all the same, as today's call holds them too).
    const double working = 1024.0 * (peak - before);
    std::printf("problem=%s n=%d nnz=%.0f threads=%d iterations=%lld seconds=%.4f gap=%.3g stop=%s "
                "ns_per_entry_iter=%.4f peak_bytes=%.0f peak_per_entry=%.2f peak_per_node=%.2f "
                "setup=%.4f iter_ns_per_entry=%.4f step_bytes_per_entry=%.2f primal=%.17g passes=%s\n",
                name.c_str(), p.n, nnz, r.threads, static_cast<long long>(r.iterations), seconds,
                r.gap, GraphTvStopName(r.stop), 1e9 * seconds / (nnz * std::max<double>(1, r.iterations)),
                working, working / nnz, working / p.n, setup, perIteration, stepBytes, r.primal,
                Underscored(PassesOf(r, 0)).c_str());
    return 0;
}

// One member's share [lo, hi) of the stream: RO arrays read, RW read and
// written, no chain from one entry to the next.
template <int RO, int RW>
void StreamShare(double* const* in, double* const* io, std::size_t lo, std::size_t hi)
{
    for (std::size_t k = lo; k < hi; ++k) {
        double a = 0.5;
        for (int q = 0; q < RO; ++q)
            a = a + in[q][k];
        for (int q = 0; q < RW; ++q)
            io[q][k] = io[q][k] * 0.5 + a;
    }
}

using StreamKernel = void (*)(double* const*, double* const*, std::size_t, std::size_t);

template <int RW, int... RO>
StreamKernel StreamFor(int ro, std::integer_sequence<int, RO...>)
{
    StreamKernel kernel = nullptr;
    ((kernel = ro == RO ? &StreamShare<RO, RW> : kernel), ...);
    return kernel;
}

// T threads, each over its share of arrays of BYTES per entry: about a
// third of the doubles read and written, the rest read only (as the
// iteration's arrays are).
int Stream(const std::string& name, int threads, double bytes)
{
    const Problem p = Make(name);
    const std::size_t nnz = p.rowIndex.size();
    const int doubles = std::max(1, static_cast<int>(std::lround(bytes / 8)));
    const int written = doubles >= 6 ? 2 : 1;
    const int readOnly = std::min(6, std::max(0, doubles - 2 * written));
    std::vector<std::vector<double>> inArrays(readOnly, std::vector<double>(nnz, 0.5));
    std::vector<std::vector<double>> ioArrays(written, std::vector<double>(nnz, 0.25));
    std::vector<double*> in, io;
    for (auto& v : inArrays)
        in.push_back(v.data());
    for (auto& v : ioArrays)
        io.push_back(v.data());
    const StreamKernel kernel = written == 1
                                    ? StreamFor<1>(readOnly, std::make_integer_sequence<int, 7>())
                                    : StreamFor<2>(readOnly, std::make_integer_sequence<int, 7>());
    const double moved = 8.0 * (readOnly + 2 * written);
    const int team = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
    double best = 1e300;
    for (int rep = 0; rep < 12; ++rep) {
        const auto begin = std::chrono::steady_clock::now();
        std::vector<std::thread> members;
        for (int t = 0; t < team; ++t)
            members.emplace_back([&, t] {
                kernel(in.data(), io.data(), nnz * t / team, nnz * (t + 1) / team);
            });
        for (std::thread& m : members)
            m.join();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    std::printf("problem=%s threads=%d stream_bytes_per_entry=%.0f ns_per_entry=%.4f GBps=%.2f\n",
                name.c_str(), team, moved, 1e9 * best / nnz, moved * nnz / best / 1e9);
    return 0;
}

#if defined(GRAPH_TV_OPTIONS)
double Seconds(const std::chrono::steady_clock::time_point& begin)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// p.s and D - 1 more signals like it: the same levels, fresh noise.
std::vector<double> Signals(const Problem& p, std::int32_t D)
{
    std::vector<double> s(p.s);
    std::mt19937_64 rng(17);
    std::normal_distribution<double> gauss(0.0, 0.1);
    for (std::int32_t c = 1; c < D; ++c)
        for (std::int32_t i = 0; i < p.n; ++i)
            s.push_back(p.s[i] + gauss(rng));
    return s;
}

int Columns(const std::string& name, int threads, std::int32_t D, double tol)
{
    const Problem p = Make(name);
    const SparseWeights W{p.n, p.colStart.data(), p.rowIndex.data(), p.weight.data()};
    const std::vector<double> s = Signals(p, D);
    GraphTvOptions options;
    options.tol = tol;
    options.threads = threads;
    GraphTvModel many;
    many.columns = D;
    double one = 1e300, all = 1e300;
    GraphTvResult r1, rD;
    for (int rep = 0; rep < 3; ++rep) {
        auto begin = std::chrono::steady_clock::now();
        r1 = GraphTvSolve(W, s.data(), GraphTvModel{}, options);
        one = std::min(one, Seconds(begin));
        begin = std::chrono::steady_clock::now();
        rD = GraphTvSolve(W, s.data(), many, options);
        all = std::min(all, Seconds(begin));
    }
    std::printf("problem=%s threads=%d columns=%d one_seconds=%.4f one_iterations=%lld "
                "all_seconds=%.4f all_iterations=%lld ratio=%.3f gap=%.3g\n",
                name.c_str(), rD.threads, D, one, static_cast<long long>(r1.iterations), all,
                static_cast<long long>(rD.iterations), all / one, rD.gap);
    return 0;
}

int Path(const std::string& name, int threads, int K, double tol)
{
    const Problem p = Make(name);
    const SparseWeights W{p.n, p.colStart.data(), p.rowIndex.data(), p.weight.data()};
    std::vector<double> scales(static_cast<std::size_t>(K));
    for (int k = 0; k < K; ++k)
        scales[k] = K == 1 ? 2.0 : 2.0 * std::pow(0.05 / 2.0, double(k) / (K - 1));
    GraphTvOptions options;
    options.tol = tol;
    options.threads = threads;
    double path = 1e300, cold = 1e300;
    long long pathIterations = 0, coldIterations = 0;
    double worst = 0;
    for (int rep = 0; rep < 2; ++rep) {
        auto begin = std::chrono::steady_clock::now();
        const std::vector<GraphTvResult> r =
            GraphTvSolvePath(W, p.s.data(), GraphTvModel{}, options, scales);
        path = std::min(path, Seconds(begin));
        pathIterations = 0;
        for (const GraphTvResult& each : r) {
            pathIterations += each.iterations;
            worst = std::max(worst, each.gap);
        }
        begin = std::chrono::steady_clock::now();
        coldIterations = 0;
        for (const double t : scales)
            coldIterations += GraphTvSolve(W, p.s.data(), GraphTvModel{}, options, t).iterations;
        cold = std::min(cold, Seconds(begin));
    }
    std::printf("problem=%s threads=%d scales=%d path_seconds=%.4f path_iterations=%lld "
                "cold_seconds=%.4f cold_iterations=%lld ratio=%.3f worst_gap=%.3g\n",
                name.c_str(), threads, K, path, pathIterations, cold, coldIterations, path / cold,
                worst);
    return 0;
}
#endif

}  // namespace

int main(int argc, char** argv)
{
#if defined(GRAPH_TV_OPTIONS)
    if (argc >= 5 && std::string(argv[1]) == "columns")
        return Columns(argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
                       argc > 5 ? std::atof(argv[5]) : 1e-6);
    if (argc >= 5 && std::string(argv[1]) == "path")
        return Path(argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
                    argc > 5 ? std::atof(argv[5]) : 1e-6);
#endif
    if (argc >= 4 && std::string(argv[1]) == "solve")
        return Solve(argv[2], std::atoi(argv[3]), argc > 4 ? std::atof(argv[4]) : 1e-6,
                     argc > 5 ? std::atoll(argv[5]) : -1);
    if (argc >= 5 && std::string(argv[1]) == "stream")
        return Stream(argv[2], std::atoi(argv[3]), std::atof(argv[4]));
#if __has_include("core/MachineCaches.h")
    if (argc >= 2 && std::string(argv[1]) == "machine") {
        const MachineCaches& c = TheMachineCaches();
        std::printf("machine: %d cores; caches L1d %lld KiB, L2 %lld KiB, L3 %lld KiB%s\n",
                    static_cast<int>(std::thread::hardware_concurrency()),
                    static_cast<long long>(c.l1 >> 10), static_cast<long long>(c.l2 >> 10),
                    static_cast<long long>(c.l3 >> 10),
                    c.fromSystem[0] && c.fromSystem[1] && c.fromSystem[2] ? "" : " (some assumed)");
        return 0;
    }
#endif
    std::fprintf(stderr, "usage: graph_tv_bench solve PROBLEM THREADS [TOL] | stream PROBLEM THREADS BYTES\n");
    return 2;
}
