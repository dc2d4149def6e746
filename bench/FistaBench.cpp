// Throughput of both solvers against two references on the same graphs:
//   stream    one sequential pass per iteration over the 48 bytes per stored
//             entry that no iteration can avoid (row index, weight, alpha read
//             and written, clipped value written, previous clipped value read);
//             this machine's bound in stored entries per second;
//   node-bound  the stream plus what no pass that keeps storage order can
//             avoid at the nodes: each entry's row node read and written where
//             it falls, and one pass over the nodes (x formed, d cleared, the
//             sum of squares);
//   straight  the iterations transcribed pass by pass (bench/StraightFista.h).
// On graphs of 1e6 stored entries and more, a thread ladder (1, 2, 4, 8 and
// all cores) runs both solvers and both references on that many threads,
// the references split evenly over std::threads.
// Before anything is timed the solvers (on one thread and on a team) and the
// transcriptions must agree bit for bit on a set of small problems; the
// program stops if they do not. After the benchmarks: summary tables of
// medians and ratios, the cost of whole gateway calls through the stand-in
// host in every plug-in, and peak working memory.
//
// Environment: BENCH_MAX_NNZ (largest graph, default 2e7 stored entries),
// BENCH_WORK (stored entries × iterations per measurement, default 1e8),
// BENCH_REPS (repetitions per benchmark; default 5, or 3 above 1e6 entries).
// Google Benchmark's own flags (--benchmark_filter=...) pass through.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/BenchGraphs.h"
#include "bench/StraightFista.h"
#include "constrained/ConstrainedFista.h"
#include "core/EdgeOperators.h"
#include "core/FistaOptions.h"
#include "plain/PlainFista.h"
#include "tests/standin/Loader.h"

// ------------------------------------------------ counting allocation

// Every operator new of this executable is counted (the plug-ins carry their
// own C++ runtime and are measured through the resident set instead).
namespace {
std::atomic<long long> gLiveBytes{0};
std::atomic<long long> gPeakBytes{0};

void* CountedAlloc(std::size_t size, std::size_t alignment = 0)
{
    void* p = alignment ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                        : std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    const long long live = gLiveBytes += static_cast<long long>(malloc_usable_size(p));
    long long peak = gPeakBytes.load(std::memory_order_relaxed);
    while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void CountedFree(void* p)
{
    if (!p)
        return;
    gLiveBytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return CountedAlloc(size); }
void* operator new[](std::size_t size) { return CountedAlloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return CountedAlloc(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept
{
    return operator new(size, t);
}
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void* operator new(std::size_t size, std::align_val_t a) { return CountedAlloc(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return CountedAlloc(size, std::size_t(a)); }
void operator delete(void* p, std::align_val_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { CountedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CountedFree(p); }

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

double EnvNumber(const char* name, double fallback)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return fallback;
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    if (end == v || !(d > 0)) {
        std::fprintf(stderr, "ignoring %s=%s (not a positive number)\n", name, v);
        return fallback;
    }
    return d;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return std::nan("");
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

int gSinkCalls = 0;
int CountingSink(const char*, ...)
{
    ++gSinkCalls;
    return 0;
}

// ------------------------------------------------ bit-identity check

bool SameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

int gChecks = 0;
int gFailures = 0;

void Report(bool ok, const std::string& what)
{
    ++gChecks;
    if (!ok) {
        ++gFailures;
        std::fprintf(stderr, "BIT-IDENTITY FAILURE: %s\n", what.c_str());
    }
}

std::vector<double> StartAlpha(const BenchGraph& g, std::int32_t m, bool random, std::uint64_t seed)
{
    std::vector<double> alpha(m, 0.0);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-0.6, 0.6);
    for (double& a : alpha)
        a = random ? u(rng) : 0.0;
    for (std::int32_t k = g.Entries(); k < m; ++k)
        alpha[k] = 1e300;  // beyond nnz: must come back untouched
    return alpha;
}

// Options that put even these small graphs on a team of four threads (more
// than there are cores, if need be): the split paths must give the doubles
// of the calling thread alone.
FistaOptions SmallGraphTeam()
{
    FistaOptions options;
    options.threads = 4;
    options.beyondCores = true;
    options.workPerThread = 64;
    options.smallestTeam = 2;
    options.firstIterations = 1;
    return options;
}

void CheckPlain(const BenchGraph& g, const std::string& name, std::int32_t MAXITER, double EPS,
                double L, double lambda, bool randomAlpha)
{
    const std::int32_t m = g.Entries() + 3;
    const SparseWeights W = g.View();
    const std::vector<double> start = StartAlpha(g, m, randomAlpha, 7);
    std::vector<double> a2 = start, x2(g.n, -3.25);
    const FistaResult r2 =
        StraightPlainFista(W, g.s.data(), a2.data(), m, MAXITER, EPS, L, lambda, x2.data());
    for (const bool team : {false, true}) {
        std::vector<double> a1 = start, x1(g.n, -3.25);
        const FistaResult r1 = PlainFista(W, g.s.data(), a1.data(), m, MAXITER, EPS, L, lambda,
                                          x1.data(), nullptr,
                                          team ? SmallGraphTeam() : FistaOptions{});
        char what[256];
        std::snprintf(what, sizeof what,
                      "quorvex%s on %s (n=%d nnz=%d) MAXITER=%d EPS=%g L=%g lambda=%g",
                      team ? " (4 threads)" : "", name.c_str(), g.n, g.Entries(), MAXITER, EPS, L,
                      lambda);
        Report(SameBits(x1, x2), std::string(what) + ": X differs");
        Report(SameBits(a1, a2), std::string(what) + ": alpha differs");
        Report(SameBits(r1.rval, r2.rval), std::string(what) + ": rval differs");
        Report(r1.niter == r2.niter, std::string(what) + ": niter differs");
    }
}

void CheckConstrained(const BenchGraph& g, const std::string& name, std::int32_t MAXITER,
                      double EPS, double L, double gamma, double delta, bool randomStart)
{
    const std::int32_t m = g.Entries() + 3;
    const SparseWeights W = g.View();
    const std::vector<double> start = StartAlpha(g, m, randomStart, 11);
    std::vector<double> zStart(g.n, g.n > 0 ? 1.0 / g.n : 0.0);
    if (randomStart) {
        std::mt19937_64 rng(13);
        std::uniform_real_distribution<double> u(-0.2, 0.5);
        for (double& v : zStart)
            v = u(rng);
    }
    std::vector<double> a2 = start, z2 = zStart, x2(g.n, 9.5);
    gSinkCalls = 0;
    const FistaResult r2 = StraightConstrainedFista(W, g.s.data(), a2.data(), m, MAXITER, EPS, L,
                                                    g.b.data(), z2.data(), gamma, delta,
                                                    &CountingSink, x2.data());
    const int sink2 = gSinkCalls;
    for (const bool team : {false, true}) {
        std::vector<double> a1 = start, z1 = zStart, x1(g.n, 9.5);
        gSinkCalls = 0;
        const FistaResult r1 = ConstrainedFista(W, g.s.data(), a1.data(), m, MAXITER, EPS, L,
                                                g.b.data(), z1.data(), gamma, delta,
                                                &CountingSink, x1.data(), nullptr,
                                                team ? SmallGraphTeam() : FistaOptions{});
        char what[256];
        std::snprintf(what, sizeof what,
                      "tarnaq%s on %s (n=%d nnz=%d) MAXITER=%d EPS=%g L=%g gamma=%g delta=%g",
                      team ? " (4 threads)" : "", name.c_str(), g.n, g.Entries(), MAXITER, EPS, L,
                      gamma, delta);
        Report(SameBits(x1, x2), std::string(what) + ": X differs");
        Report(SameBits(a1, a2), std::string(what) + ": alpha differs");
        Report(SameBits(z1, z2), std::string(what) + ": z differs");
        Report(SameBits(r1.rval, r2.rval), std::string(what) + ": rval differs");
        Report(r1.niter == r2.niter, std::string(what) + ": niter differs");
        Report(sink2 == gSinkCalls, std::string(what) + ": diagnostics differ");
    }
}

// The solvers (alone and on a team) and the transcriptions on small graphs
// of every shape, with runs to MAXITER, stops on the gap, on L >= 1/EPS, and no iteration at all.
bool CheckBitIdentity()
{
    std::vector<std::pair<std::string, BenchGraph>> graphs;
    graphs.emplace_back("irregular-40", MakeIrregularGraph(40, 3));
    graphs.emplace_back("irregular-500", MakeIrregularGraph(500, 5));
    graphs.emplace_back("grid-9x7", MakeGridGraph(9, 7, 17));
    graphs.emplace_back("grid-once-8x9", MakeGridOnceGraph(8, 9, 29));
    graphs.emplace_back("random-300", MakeRandomGraph(300, 6, 19));
    graphs.emplace_back("random-1e5", MakeGraphOfSize("random", 1e5));
    graphs.emplace_back("empty", MakeRandomGraph(1, 0, 23));
    for (const auto& [name, g] : graphs) {
        const double L = 4.0 * std::max(1, g.maxIncidence);
        const bool small = g.Entries() < 10000;
        for (bool random : {false, true}) {
            CheckPlain(g, name, small ? 60 : 12, 0, L, 1, random);
            CheckPlain(g, name, small ? 2000 : 40, 1e-4, L, 0.7, random);
            CheckPlain(g, name, 5, 0.5, 4, 1.3, random);
            CheckPlain(g, name, 0, 0, L, 2.5, random);
            CheckPlain(g, name, -1, 0, L, 1, random);
            CheckConstrained(g, name, small ? 60 : 12, 0, L, 1, 1, random);
            CheckConstrained(g, name, small ? 2000 : 40, 1e-5, L, 0.8, 1.3, random);
            CheckConstrained(g, name, 4, 0.5, 4, 1.5, 0.75, random);
            CheckConstrained(g, name, 0, 0, L, 2, 3, random);
        }
    }
    std::printf("bit-identity check: %d comparisons, %d failures\n", gChecks, gFailures);
    return gFailures == 0;
}

// ------------------------------------------------ the benchmarks

double gMaxEntries = 2e7;
double gWork = 1e8;
double gReps = 0;  // 0: by size
constexpr double kLadderFrom = 1e6;  // smallest graph of the thread ladder

const char* const kKinds[] = {"grid", "grid-once", "random"};

// The thread counts of the ladder: 1, 2, 4, 8 and all the cores this
// process may run on (ThreadsAvailable), counts above those cores left out.
std::vector<int> ThreadLadder()
{
    const int all = ThreadsAvailable();
    std::vector<int> counts;
    for (const int t : {1, 2, 4, 8})
        if (t < all)
            counts.push_back(t);
    counts.push_back(all);
    return counts;
}

// One graph at a time is kept; benchmarks run in registration order, so each
// graph is built once for all variants on it.
std::unique_ptr<BenchGraph> gGraph;
std::string gGraphKey;

const BenchGraph& GraphFor(const std::string& kind, double size)
{
    const std::string key = kind + "/" + std::to_string(size);
    if (key != gGraphKey) {
        gGraph.reset();
        gGraph = std::make_unique<BenchGraph>(MakeGraphOfSize(kind, size));
        gGraphKey = key;
    }
    return *gGraph;
}

// Iterations one solver call makes: about gWork stored entries × iterations.
std::int32_t IterationsFor(std::int32_t entries)
{
    const double it = std::round(gWork / std::max(1, entries));
    return static_cast<std::int32_t>(std::clamp(it, 8.0, 1e6));
}

struct Key {
    std::string kind;
    double size;
    std::string variant;
    int threads = 1;  // asked for
    bool operator<(const Key& o) const
    {
        return std::tie(kind, size, variant, threads) <
               std::tie(o.kind, o.size, o.variant, o.threads);
    }
};

struct Measured {
    std::int32_t entries = 0;
    IterationCount iterations = 0;
    int team = 1;               // threads the measurement ran on
    std::vector<double> rates;  // stored entries × iterations per second, one per repetition
};
std::map<Key, Measured> gResults;

void Record(benchmark::State& state, const Key& key, std::int32_t entries,
            IterationCount iterations, double seconds, int team = 1)
{
    state.SetIterationTime(seconds);
    Measured& m = gResults[key];
    m.entries = entries;
    m.iterations = iterations;
    m.team = team;
    m.rates.push_back(double(entries) * double(iterations) / seconds);
    state.counters["entries_x_iter_per_s"] =
        benchmark::Counter(double(entries) * double(iterations), benchmark::Counter::kIsRate);
    state.counters["iters"] = double(iterations);
    state.counters["team"] = team;
}

// One pass of the streaming reference over 48 bytes per entry. Branch-free,
// so that the pattern of the row indices cannot slow it down: the row
// index's lowest bit flips the sign, the clip is a min and a max.
__attribute__((noinline)) void StreamPass(const HostIndex* idx, const double* w, double* alpha,
                                          double* aNew, const double* aPrev, std::int32_t nnz,
                                          double beta)
{
    for (std::int32_t k = 0; k < nnz; ++k) {
        double v = alpha[k] * 0.5 + w[k] * 0.25;
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        bits ^= (static_cast<std::uint64_t>(idx[k]) & 1) << 63;
        std::memcpy(&v, &bits, sizeof v);
        const double bound = w[k];
        v = v > bound ? bound : v;
        v = -bound > v ? -bound : v;
        aNew[k] = v;
        alpha[k] = v + (v - aPrev[k]) * beta;
    }
}

// Where the threads of a split reference meet after each of their passes.
class SpinBarrier {
public:
    explicit SpinBarrier(int count) : count_(count) {}
    void Wait()
    {
        if (count_ == 1)
            return;
        const unsigned round = round_.load(std::memory_order_acquire);
        if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == count_) {
            arrived_.store(0, std::memory_order_relaxed);
            round_.store(round + 1, std::memory_order_release);
            return;
        }
        for (int spin = 0; round_.load(std::memory_order_acquire) == round; ++spin)
            if (spin > 4000)
                std::this_thread::yield();
    }

private:
    const int count_;
    std::atomic<int> arrived_{0};
    std::atomic<unsigned> round_{0};
};

// Part `part` of [0, count) cut into `parts` even shares: [first, second).
std::pair<std::int32_t, std::int32_t> Share(std::int32_t count, int part, int parts)
{
    return {static_cast<std::int32_t>(std::int64_t{count} * part / parts),
            static_cast<std::int32_t>(std::int64_t{count} * (part + 1) / parts)};
}

// Times IterationsFor(nnz) passes of a reference on `threads` threads: the
// calling thread and threads - 1 std::threads started inside the timed call,
// as a solve starts its team. pass(part, barrier, alpha, aNew, aPrev) does
// share `part` of one pass and meets the others at the barrier; the two
// clipped-value buffers trade places from pass to pass.
template <class Pass>
void TimeReference(benchmark::State& state, const std::string& kind, double size,
                   const std::string& name, int threads, Pass pass)
{
    const std::int32_t nnz = GraphFor(kind, size).Entries();
    const std::int32_t iters = IterationsFor(nnz);
    std::vector<double> alpha(nnz, 0.125), bufA(nnz, 0.0), bufB(nnz, 0.0);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        SpinBarrier barrier(threads);
        const auto member = [&](int part) {
            double* aNew = bufA.data();
            double* aPrev = bufB.data();
            for (std::int32_t it = 0; it < iters; ++it) {
                pass(part, barrier, alpha.data(), aNew, aPrev);
                std::swap(aNew, aPrev);
            }
        };
        std::vector<std::thread> team;
        for (int part = 1; part < threads; ++part)
            team.emplace_back(member, part);
        member(0);
        for (std::thread& t : team)
            t.join();
        benchmark::DoNotOptimize(alpha.data());
        benchmark::ClobberMemory();
        Record(state, {kind, size, name, threads}, nnz, iters, Seconds(t0, Clock::now()), threads);
    }
}

void BM_Stream(benchmark::State& state, std::string kind, double size, int threads)
{
    const BenchGraph& g = GraphFor(kind, size);
    TimeReference(state, kind, size, "stream", threads,
                  [&](int part, SpinBarrier& barrier, double* alpha, double* aNew, double* aPrev) {
                      const auto [lo, hi] = Share(g.Entries(), part, threads);
                      StreamPass(g.rowIndex.data() + lo, g.weight.data() + lo, alpha + lo,
                                 aNew + lo, aPrev + lo, hi - lo, 0.5);
                      barrier.Wait();
                  });
}

// The node-bound reference's pass over the n nodes of its share: x formed
// from s and d, d cleared; returns the sum of squares.
__attribute__((noinline)) double NodeBoundNodes(NodePair* nodes, const double* s, std::int32_t n)
{
    double sumSquares = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const double x = s[i] - nodes[i].d * 0.5;
        nodes[i].x = x;
        nodes[i].d = 0;
        sumSquares = sumSquares + x * x;
    }
    return sumSquares;
}

// Its pass over the nnz entries of its share: the stream's 48 bytes per
// entry with the pair of the entry's row node (nodes indexed by row) read
// (x) and written (d += the new dual value), asked for ahead where the
// product's edge pass asks. Shared: other threads step entries of the same
// nodes at the same time, so d is loaded and stored as a relaxed atomic (the
// same plain loads and stores; an update may be lost, which a bound does
// not mind).
template <bool Prefetch, bool Shared>
__attribute__((noinline)) void NodeBoundEntries(const HostIndex* idx, const double* w,
                                                double* alpha, double* aNew, const double* aPrev,
                                                std::int32_t nnz, double beta, NodePair* nodes)
{
    for (std::int32_t k = 0; k < nnz; ++k) {
        if (Prefetch && k + 64 < nnz)
            __builtin_prefetch(nodes + idx[k + 64], 1);
        NodePair& node = nodes[idx[k]];
        double v = alpha[k] * 0.5 + node.x * 0.25;
        const double bound = w[k];
        v = v > bound ? bound : v;
        v = -bound > v ? -bound : v;
        aNew[k] = v;
        const double next = v + (v - aPrev[k]) * beta;
        alpha[k] = next;
        if constexpr (Shared) {
            double d;
            __atomic_load(&node.d, &d, __ATOMIC_RELAXED);
            d = d + next;
            __atomic_store(&node.d, &d, __ATOMIC_RELAXED);
        } else {
            node.d = node.d + next;
        }
    }
}

// One iteration of the node-bound reference: the node pass, then the entry
// pass, each split evenly over the threads.
void BM_NodeBound(benchmark::State& state, std::string kind, double size, int threads)
{
    const BenchGraph& g = GraphFor(kind, size);
    const bool prefetch = ChooseEdgePass(g.View()).prefetch;
    const auto entries = threads == 1 ? (prefetch ? &NodeBoundEntries<true, false>
                                                  : &NodeBoundEntries<false, false>)
                                      : (prefetch ? &NodeBoundEntries<true, true>
                                                  : &NodeBoundEntries<false, true>);
    std::vector<NodePair> nodes(g.n, NodePair{0, 0});
    TimeReference(state, kind, size, "node-bound", threads,
                  [&](int part, SpinBarrier& barrier, double* alpha, double* aNew, double* aPrev) {
                      const auto [i0, i1] = Share(g.n, part, threads);
                      benchmark::DoNotOptimize(
                          NodeBoundNodes(nodes.data() + i0, g.s.data() + i0, i1 - i0));
                      barrier.Wait();
                      const auto [k0, k1] = Share(g.Entries(), part, threads);
                      entries(g.rowIndex.data() + k0, g.weight.data() + k0, alpha + k0, aNew + k0,
                              aPrev + k0, k1 - k0, 0.5, nodes.data());
                      barrier.Wait();
                  });
}

// The options of a ladder row: the count asked for, 0 (every core) on the
// last rung.
FistaOptions LadderOptions(int threads)
{
    FistaOptions options;
    options.threads = threads > 1 && threads == ThreadsAvailable() ? 0 : threads;
    return options;
}

void BM_Plain(benchmark::State& state, std::string kind, double size, bool straight, int threads)
{
    const BenchGraph& g = GraphFor(kind, size);
    const std::int32_t nnz = g.Entries();
    const std::int32_t MAXITER = IterationsFor(nnz) - 1;
    const double L = 4.0 * g.maxIncidence;
    const SparseWeights W = g.View();
    const FistaOptions options = LadderOptions(threads);
    const int team = straight ? 1 : ThreadsFor(options, std::int64_t{nnz} + g.n, MAXITER);
    std::vector<double> alpha(nnz), X(g.n);
    for (auto _ : state) {
        std::fill(alpha.begin(), alpha.end(), 0.0);
        const auto t0 = Clock::now();
        const FistaResult r =
            straight ? StraightPlainFista(W, g.s.data(), alpha.data(), nnz, MAXITER, 0, L, 1, X.data())
                     : PlainFista(W, g.s.data(), alpha.data(), nnz, MAXITER, 0, L, 1, X.data(),
                                  nullptr, options);
        const auto t1 = Clock::now();
        if (r.niter != IterationCount(MAXITER) + 1)
            state.SkipWithError("stopped before MAXITER");
        Record(state, {kind, size, straight ? "straight-quorvex" : "quorvex", threads}, nnz,
               r.niter, Seconds(t0, t1), team);
    }
}

void BM_Constrained(benchmark::State& state, std::string kind, double size, bool straight,
                    int threads)
{
    const BenchGraph& g = GraphFor(kind, size);
    const std::int32_t nnz = g.Entries();
    const std::int32_t MAXITER = IterationsFor(nnz) - 1;
    const double L = 4.0 * g.maxIncidence;
    const SparseWeights W = g.View();
    const FistaOptions options = LadderOptions(threads);
    const int team = straight ? 1 : ThreadsFor(options, std::int64_t{nnz} + g.n, MAXITER);
    std::vector<double> alpha(nnz), z(g.n), X(g.n);
    for (auto _ : state) {
        std::fill(alpha.begin(), alpha.end(), 0.0);
        std::fill(z.begin(), z.end(), 1.0 / g.n);
        const auto t0 = Clock::now();
        const FistaResult r =
            straight ? StraightConstrainedFista(W, g.s.data(), alpha.data(), nnz, MAXITER, 0, L,
                                                g.b.data(), z.data(), 1, 1, &CountingSink, X.data())
                     : ConstrainedFista(W, g.s.data(), alpha.data(), nnz, MAXITER, 0, L, g.b.data(),
                                        z.data(), 1, 1, &CountingSink, X.data(), nullptr, options);
        const auto t1 = Clock::now();
        if (r.niter != IterationCount(MAXITER) + 1)
            state.SkipWithError("stopped before MAXITER");
        Record(state, {kind, size, straight ? "straight-tarnaq" : "tarnaq", threads}, nnz, r.niter,
               Seconds(t0, t1), team);
    }
}

std::vector<double> SizeLadder()
{
    std::vector<double> sizes;
    for (double s : {1e4, 1e5, 1e6, 1e7, 2e7})
        if (s <= gMaxEntries * 1.0000001)
            sizes.push_back(s);
    if (sizes.empty())
        sizes.push_back(gMaxEntries);
    return sizes;
}

bool OnThreadLadder(double size) { return size >= kLadderFrom * 0.9999999; }

void RegisterAll()
{
    for (const std::string kind : kKinds) {
        for (double size : SizeLadder()) {
            const int reps = gReps > 0 ? int(gReps) : (size > 1e6 ? 3 : 5);
            char tag[64];
            std::snprintf(tag, sizeof tag, "%s/nnz~%.0e", kind.c_str(), size);
            auto setup = [reps](benchmark::internal::Benchmark* b) {
                b->UseManualTime()->Iterations(1)->Repetitions(reps)->ReportAggregatesOnly(true)
                    ->Unit(benchmark::kMillisecond);
            };
            const auto name = [&](const char* variant, int threads) {
                std::string s = std::string(variant) + "/" + tag;
                return threads == 1 ? s : s + "/T=" + std::to_string(threads);
            };
            for (const int t : ThreadLadder()) {
                if (t > 1 && !OnThreadLadder(size))
                    break;
                setup(benchmark::RegisterBenchmark(name("stream", t).c_str(), BM_Stream, kind,
                                                   size, t));
                setup(benchmark::RegisterBenchmark(name("node-bound", t).c_str(), BM_NodeBound,
                                                   kind, size, t));
                setup(benchmark::RegisterBenchmark(name("quorvex", t).c_str(), BM_Plain, kind,
                                                   size, false, t));
                if (t == 1)
                    setup(benchmark::RegisterBenchmark(name("straight-quorvex", t).c_str(),
                                                       BM_Plain, kind, size, true, t));
                setup(benchmark::RegisterBenchmark(name("tarnaq", t).c_str(), BM_Constrained,
                                                   kind, size, false, t));
                if (t == 1)
                    setup(benchmark::RegisterBenchmark(name("straight-tarnaq", t).c_str(),
                                                       BM_Constrained, kind, size, true, t));
            }
        }
    }
}

double MedianRate(const Key& k)
{
    const auto it = gResults.find(k);
    return it == gResults.end() ? std::nan("") : Median(it->second.rates);
}

void PrintSummary()
{
    std::printf("\n=== Summary: medians, stored entries x iterations per second (1 thread) ===\n");
    std::printf("stream bound: 48 bytes per stored entry and iteration, sequential.\n");
    std::printf("node bound: the stream plus each entry's row node, and a pass over the nodes.\n");
    std::printf("%-17s %-9s %10s %7s %12s %11s %9s %10s %15s\n", "solver", "graph", "nnz", "iters",
                "Mentries*it/s", "vs straight", "of bound", "of node b.", "tarnaq/quorvex");
    std::map<std::pair<std::string, double>, bool> seen;
    for (const auto& [key, m] : gResults)
        seen[{key.kind, key.size}] = true;
    for (const std::string kind : kKinds) {
        for (double size : SizeLadder()) {
            if (!seen.count({kind, size}))
                continue;
            const double stream = MedianRate({kind, size, "stream"});
            const double nodeBound = MedianRate({kind, size, "node-bound"});
            for (const std::string v : {"quorvex", "tarnaq", "straight-quorvex", "straight-tarnaq",
                                        "node-bound", "stream"}) {
                const auto it = gResults.find({kind, size, v});
                if (it == gResults.end())
                    continue;
                const double rate = Median(it->second.rates);
                char vsStraight[32] = "", ofBound[32] = "", ofNode[32] = "", tq[32] = "";
                // The node bound against the plain transcription: the most
                // any same-order pass could gain on it.
                if (v == "quorvex" || v == "tarnaq")
                    std::snprintf(vsStraight, sizeof vsStraight, "%.2f",
                                  rate / MedianRate({kind, size, "straight-" + v}));
                else if (v == "node-bound")
                    std::snprintf(vsStraight, sizeof vsStraight, "%.2f",
                                  rate / MedianRate({kind, size, "straight-quorvex"}));
                if (v != "stream")
                    std::snprintf(ofBound, sizeof ofBound, "%.3f", rate / stream);
                else
                    std::snprintf(ofBound, sizeof ofBound, "%.1fGB/s", rate * 48 / 1e9);
                if (v != "stream" && v != "node-bound")
                    std::snprintf(ofNode, sizeof ofNode, "%.3f", rate / nodeBound);
                if (v == "tarnaq" || v == "straight-tarnaq")
                    std::snprintf(tq, sizeof tq, "%.2f",
                                  rate / MedianRate({kind, size, v == "tarnaq" ? "quorvex"
                                                                               : "straight-quorvex"}));
                std::printf("%-17s %-9s %10d %7lld %12.1f %11s %9s %10s %15s\n", v.c_str(),
                            kind.c_str(), it->second.entries,
                            static_cast<long long>(it->second.iterations), rate / 1e6, vsStraight,
                            ofBound, ofNode, tq);
            }
        }
    }
}

// The thread ladder: per row (variant, graph, size) the rate on one thread
// and on all, the speed-up over one thread at every count, the fraction of
// the node bound at the same count, and the teams the solver ran on.
void PrintThreadSummary()
{
    const std::vector<int> ladder = ThreadLadder();
    if (ladder.size() < 2)
        return;
    bool any = false;
    for (const auto& [key, m] : gResults)
        any = any || key.threads > 1;
    if (!any)
        return;
    std::printf("\n=== Thread ladder: medians; T = threads asked for (the last: all %d cores, "
                "threads = 0) ===\n",
                ladder.back());
    std::printf("speed-up: rate / rate of the same row at T = 1. of node b.: rate / node-bound "
                "rate at the same T\n(stream rows: GB/s instead). team: threads the solver ran "
                "on (alone below a team of 4, by design).\n");
    std::string heads;
    for (const int t : ladder) {
        char h[16];
        std::snprintf(h, sizeof h, " %6s", ("T=" + std::to_string(t)).c_str());
        heads += h;
    }
    std::printf("%-10s %-9s %9s %9s %9s |%-*s |%-*s | %s\n", "solver", "graph", "nnz", "M/s T=1",
                "M/s all", int(heads.size()), " speed-up", int(heads.size()), " of node b.",
                "team");
    std::printf("%-10s %-9s %9s %9s %9s |%s |%s |\n", "", "", "", "", "", heads.c_str(),
                heads.c_str());
    for (const std::string kind : kKinds) {
        for (double size : SizeLadder()) {
            if (!OnThreadLadder(size))
                continue;
            for (const std::string v : {"quorvex", "tarnaq", "node-bound", "stream"}) {
                const auto one = gResults.find({kind, size, v, 1});
                if (one == gResults.end())
                    continue;
                const double base = Median(one->second.rates);
                std::string speedUps, ofNode, teams;
                for (const int t : ladder) {
                    const double rate = MedianRate({kind, size, v, t});
                    char cell[32];
                    std::snprintf(cell, sizeof cell, " %6.2f", rate / base);
                    speedUps += cell;
                    if (v == "stream")
                        std::snprintf(cell, sizeof cell, " %6.1f", rate * 48 / 1e9);
                    else if (v == "node-bound")
                        std::snprintf(cell, sizeof cell, " %6s", "");
                    else
                        std::snprintf(cell, sizeof cell, " %6.3f",
                                      rate / MedianRate({kind, size, "node-bound", t}));
                    ofNode += cell;
                    const auto it = gResults.find({kind, size, v, t});
                    teams += (teams.empty() ? "" : ",") +
                             (it == gResults.end() ? std::string("-")
                                                   : std::to_string(it->second.team));
                }
                std::printf("%-10s %-9s %9d %9.1f %9.1f |%s |%s | %s\n", v.c_str(), kind.c_str(),
                            one->second.entries, base / 1e6,
                            MedianRate({kind, size, v, ladder.back()}) / 1e6, speedUps.c_str(),
                            ofNode.c_str(), v == "quorvex" || v == "tarnaq" ? teams.c_str() : "");
            }
        }
    }
}

// ------------------------------------------------ whole gateway calls

using standin::ArrayPtr;

std::vector<mwIndex> ToMw(const std::vector<HostIndex>& v) { return {v.begin(), v.end()}; }

struct GatewayInputs {
    std::vector<ArrayPtr> slots;
    std::vector<const mxArray*> Pointers() const
    {
        std::vector<const mxArray*> p;
        for (const ArrayPtr& a : slots)
            p.push_back(a.get());
        return p;
    }
};

GatewayInputs QuorvexInputs(const BenchGraph& g, double MAXITER, double L)
{
    GatewayInputs in;
    in.slots.push_back(standin::MakeSparse(g.n, g.n, ToMw(g.colStart), ToMw(g.rowIndex), g.weight));
    in.slots.push_back(standin::MakeColumn(g.s));
    in.slots.push_back(standin::MakeColumn(std::vector<double>(g.Entries(), 0.0)));
    in.slots.push_back(standin::MakeScalar(MAXITER));
    in.slots.push_back(standin::MakeScalar(0));
    in.slots.push_back(standin::MakeScalar(L));
    in.slots.push_back(standin::MakeScalar(1));
    return in;
}

GatewayInputs TarnaqInputs(const BenchGraph& g, double MAXITER, double L)
{
    GatewayInputs in = QuorvexInputs(g, MAXITER, L);
    in.slots.pop_back();  // lambda
    in.slots.push_back(standin::MakeColumn(g.b));
    in.slots.push_back(standin::MakeColumn(std::vector<double>(g.n, 1.0 / g.n)));
    in.slots.push_back(standin::MakeScalar(1));
    in.slots.push_back(standin::MakeScalar(1));
    in.slots.push_back(standin::MakeEmpty());
    return in;
}

// Resident set, current and peak, in bytes; the peak can be reset.
long long ProcStatusBytes(const char* field)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::size_t len = std::strlen(field);
    while (std::getline(f, line))
        if (line.compare(0, len, field) == 0)
            return std::atoll(line.c_str() + len + 1) * 1024;
    return -1;
}

bool ResetPeakRss()
{
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
    f.flush();
    return bool(f);
}


// The plug-ins a whole call is timed in: the threads forms get threads = 0.
struct PluginCall {
    const char* name;
    bool plain;
    bool threads;
};
constexpr PluginCall kPluginCalls[] = {{"mex_quorvex", true, false},
                                       {"mex_quorvex_threads", true, true},
                                       {"mex_tarnaq", false, false},
                                       {"mex_tarnaq_threads", false, true}};

GatewayInputs InputsFor(const PluginCall& p, const BenchGraph& g, double MAXITER, double L)
{
    GatewayInputs in = p.plain ? QuorvexInputs(g, MAXITER, L) : TarnaqInputs(g, MAXITER, L);
    if (p.threads)
        in.slots.push_back(standin::MakeScalar(0));
    return in;
}

// The plug-in of p, or null (said why) when it cannot be loaded.
std::unique_ptr<standin::Plugin> LoadPlugin(const PluginCall& p)
{
    try {
        return std::make_unique<standin::Plugin>(std::string(PLUGIN_DIR "/") + p.name +
                                                 MEX_SUFFIX);
    } catch (const std::exception& e) {
        std::printf("%-20s skipped: %s\n", p.name, e.what());
        return nullptr;
    }
}

// A one-iteration call (MAXITER 0) in units of one iteration of the same
// plug-in, for the closing table.
struct OneIterationCall {
    std::string kind;
    std::int32_t nnz;
    const char* plugin;
    int team;           // of the iteration unit
    double iteration;   // seconds
    double gateway;     // the whole call, in iterations
    double inProcess;   // the solver call alone, in iterations
    double singleUnit;  // the whole call in single-thread iterations (threads forms)
};
std::vector<OneIterationCall> gOneIteration;

void GatewaySection(const std::string& kind, double size, int reps)
{
    const BenchGraph g = MakeGraphOfSize(kind, size);
    const std::int32_t nnz = g.Entries();
    const double L = 4.0 * g.maxIncidence;

    std::printf("\n=== Whole calls on %s, nnz = %d, n = %d (fastest of %d, alternated) ===\n",
                kind.c_str(), nnz, g.n, reps);
    std::printf("%-20s %8s %5s %12s %12s %12s\n", "plug-in", "MAXITER", "team", "in-process",
                "gateway", "difference");
    double singleIteration[2] = {std::nan(""), std::nan("")};  // quorvex, tarnaq on one thread
    for (const PluginCall& p : kPluginCalls) {
        const std::unique_ptr<standin::Plugin> plugin = LoadPlugin(p);
        if (!plugin)
            continue;
        FistaOptions options;
        options.threads = p.threads ? 0 : 1;
        constexpr int kLimits[3] = {0, 10, 40};
        double inProcessTime[3] = {0, 0, 0}, gatewayTime[3] = {0, 0, 0};
        int team[3] = {1, 1, 1};
        for (int which = 0; which < 3; ++which) {
            const int MAXITER = kLimits[which];
            team[which] = ThreadsFor(options, std::int64_t{nnz} + g.n, MAXITER);
            std::vector<double> inProcess, gateway;
            const GatewayInputs in = InputsFor(p, g, MAXITER, L);
            const auto pointers = in.Pointers();
            // The in-process solve reads the very arrays the gateway is handed,
            // and writes into fresh vectors as the gateway writes into fresh
            // outputs, so that the difference is the gateway's own.
            const mxArray* const Wm = pointers[0];
            const SparseWeights W{g.n, mxGetJc(Wm), mxGetIr(Wm), mxGetPr(Wm)};
            const double* const s = mxGetPr(pointers[1]);
            const double* const alphaIn = mxGetPr(pointers[2]);
            const double* const b = p.plain ? nullptr : mxGetPr(pointers[6]);
            for (int r = 0; r < reps; ++r) {
                auto t0 = Clock::now();
                {
                    std::vector<double> alpha(nnz), z(g.n, 1.0 / g.n), X(g.n);
                    if (p.plain)
                        PlainFista(W, s, alpha.data(), nnz, MAXITER, 0, L, 1, X.data(), alphaIn,
                                   options);
                    else
                        ConstrainedFista(W, s, alpha.data(), nnz, MAXITER, 0, L, b, z.data(), 1,
                                         1, &CountingSink, X.data(), alphaIn, options);
                }
                inProcess.push_back(Seconds(t0, Clock::now()));
                t0 = Clock::now();
                {
                    standin::CallResult res = plugin->Call(p.plain ? 4 : 5, pointers);
                    if (!res.outputs[0] || !res.Warnings().empty()) {
                        std::fprintf(stderr, "%s call failed: %s\n", p.name,
                                     res.Warnings().empty() ? "no output"
                                                            : res.Warnings()[0].c_str());
                        std::exit(1);
                    }
                }
                gateway.push_back(Seconds(t0, Clock::now()));
            }
            // The fastest run of each is the one the machine disturbed least.
            inProcessTime[which] = *std::min_element(inProcess.begin(), inProcess.end());
            gatewayTime[which] = *std::min_element(gateway.begin(), gateway.end());
            std::printf("%-20s %8d %5d %10.2fms %10.2fms %10.2fms\n", p.name, MAXITER, team[which],
                        inProcessTime[which] * 1e3, gatewayTime[which] * 1e3,
                        (gatewayTime[which] - inProcessTime[which]) * 1e3);
        }
        // MAXITER = 10 makes eleven iterations, 40 forty-one: the thirty
        // between give the unit, free of the call's set-up (and on the same
        // team, which a call of one iteration does not get).
        const double iteration = (inProcessTime[2] - inProcessTime[1]) / 30;
        double& single = singleIteration[p.plain ? 0 : 1];
        if (!p.threads)
            single = iteration;
        const OneIterationCall c{kind,
                                 nnz,
                                 p.name,
                                 team[2],
                                 iteration,
                                 gatewayTime[0] / iteration,
                                 inProcessTime[0] / iteration,
                                 p.threads ? gatewayTime[0] / single : std::nan("")};
        gOneIteration.push_back(c);
        std::printf("%-20s one iteration %.3f ms on %d thread(s); MAXITER 0 call = %.2f "
                    "iterations (in process %.2f); gateway beyond the solver = %.2f, %.2f, %.2f "
                    "iterations (limit 0, 10, 40)\n",
                    p.name, iteration * 1e3, team[2], c.gateway, c.inProcess,
                    (gatewayTime[0] - inProcessTime[0]) / iteration,
                    (gatewayTime[1] - inProcessTime[1]) / iteration,
                    (gatewayTime[2] - inProcessTime[2]) / iteration);
    }
}

void PrintOneIterationSummary()
{
    if (gOneIteration.empty())
        return;
    std::printf("\n=== One-iteration calls (MAXITER 0), in iterations of the same plug-in "
                "(target: gateway <= 1.5) ===\n");
    std::printf("iteration = (call with MAXITER 40 - call with 10) / 30, in process, on the "
                "team shown; a MAXITER 0 call\nruns on one thread whatever threads says, so "
                "the threads forms are also given in single-thread iterations.\n");
    std::printf("%-9s %9s %-20s %5s %10s %9s %11s %16s\n", "graph", "nnz", "plug-in", "team",
                "iteration", "gateway", "in-process", "gateway (1-thr)");
    for (const OneIterationCall& c : gOneIteration) {
        char single[32] = "";
        if (!std::isnan(c.singleUnit))
            std::snprintf(single, sizeof single, "%.2f", c.singleUnit);
        std::printf("%-9s %9d %-20s %5d %8.3fms %9.2f %11.2f %16s\n", c.kind.c_str(), c.nnz,
                    c.plugin, c.team, c.iteration * 1e3, c.gateway, c.inProcess, single);
    }
}

// Peak memory beyond the inputs. In process: bytes from operator new at
// peak during the call. Through the gateway: growth of the peak resident
// set during the call (outputs included), with large blocks mapped and
// unmapped directly so that freed memory does not hide the peak. That
// setting stays for the rest of the process (and makes every later call
// pay for fresh pages), so this comes after everything timed.
void PeakMemory(const std::string& kind, double size)
{
    const BenchGraph g = MakeGraphOfSize(kind, size);
    const double L = 4.0 * g.maxIncidence;
    const std::int32_t nnz = g.Entries();
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024);
    std::printf("\nPeak working memory per stored entry (%s, nnz = %d, n/nnz = %.3f):\n",
                kind.c_str(), nnz, double(g.n) / nnz);
    auto measure = [&](const char* name, auto&& call) {
        const long long base = gLiveBytes.load();
        gPeakBytes = base;
        call();
        const double perEntry = double(gPeakBytes.load() - base) / nnz;
        std::printf("  %-38s %6.1f bytes\n", name, perEntry);
    };
    const SparseWeights W = g.View();
    std::vector<double> alpha(nnz, 0.0), z(g.n, 1.0 / g.n), X(g.n);
    FistaOptions all;
    all.threads = 0;
    measure("PlainFista (operator new)", [&] {
        PlainFista(W, g.s.data(), alpha.data(), nnz, 3, 0, L, 1, X.data());
    });
    measure("PlainFista, threads 0 (operator new)", [&] {
        PlainFista(W, g.s.data(), alpha.data(), nnz, 3, 0, L, 1, X.data(), nullptr, all);
    });
    measure("StraightPlainFista (operator new)", [&] {
        StraightPlainFista(W, g.s.data(), alpha.data(), nnz, 3, 0, L, 1, X.data());
    });
    measure("ConstrainedFista (operator new)", [&] {
        ConstrainedFista(W, g.s.data(), alpha.data(), nnz, 3, 0, L, g.b.data(), z.data(), 1, 1,
                         &CountingSink, X.data());
    });
    measure("ConstrainedFista, threads 0 (op. new)", [&] {
        ConstrainedFista(W, g.s.data(), alpha.data(), nnz, 3, 0, L, g.b.data(), z.data(), 1, 1,
                         &CountingSink, X.data(), nullptr, all);
    });
    measure("StraightConstrainedFista (op. new)", [&] {
        StraightConstrainedFista(W, g.s.data(), alpha.data(), nnz, 3, 0, L, g.b.data(), z.data(),
                                 1, 1, &CountingSink, X.data());
    });
    for (const PluginCall& p : kPluginCalls) {
        const std::unique_ptr<standin::Plugin> plugin = LoadPlugin(p);
        if (!plugin)
            continue;
        const std::string name = std::string(p.name) + " call (peak RSS)";
        const GatewayInputs in = InputsFor(p, g, 3, L);
        const auto pointers = in.Pointers();
        // Free memory the heap still holds resident (the benchmarks before
        // left plenty) would let the call grow without the resident set
        // seeing it: hand it back first.
        malloc_trim(0);
        if (!ResetPeakRss()) {
            std::printf("  %-38s n/a (cannot reset the peak resident set)\n", name.c_str());
            continue;
        }
        const long long before = ProcStatusBytes("VmRSS:");
        standin::CallResult res = plugin->Call(p.plain ? 4 : 5, pointers);
        const long long peak = ProcStatusBytes("VmHWM:");
        std::printf("  %-38s %6.1f bytes (outputs included)\n", name.c_str(),
                    double(peak - before) / nnz);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    gMaxEntries = EnvNumber("BENCH_MAX_NNZ", 2e7);
    gWork = EnvNumber("BENCH_WORK", 1e8);
    gReps = EnvNumber("BENCH_REPS", 0);
    const auto start = Clock::now();

    if (!CheckBitIdentity()) {
        std::fprintf(stderr,
                     "\n*** The solvers and bench/StraightFista disagree: no benchmark is "
                     "run. ***\n");
        return 2;
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
    PrintThreadSummary();

    // Small and middle graphs; peak memory, last, on the larger.
    std::vector<double> gatewaySizes;
    for (const double size : {1e5, 1e6})
        if (size <= gMaxEntries * 1.0000001)
            gatewaySizes.push_back(size);
    if (gatewaySizes.empty())
        gatewaySizes.push_back(gMaxEntries);
    for (const std::string kind : kKinds)
        for (const double size : gatewaySizes)
            GatewaySection(kind, size, 11);
    PrintOneIterationSummary();
    for (const std::string kind : kKinds)
        PeakMemory(kind, gatewaySizes.back());
    benchmark::Shutdown();
    std::printf("\ntotal %.0f s\n", Seconds(start, Clock::now()));
    return 0;
}
