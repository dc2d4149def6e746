// Pinned digests of what every graph_tv family returns: x, alpha, P, the
// iterations and the stop, for the graph (plain, model, path), the grid
// (every stencil, norm, channel mode, the model, a path) and the loop's
// behaviours (restart, MaxIter 0, a few iterations, a warm start, a dense
// check cadence). D and the gap are left out: their last bits follow the
// certificate's arithmetic, which may be refined without moving an
// iterate. A digest that moves means some iterate moved: a change of
// doubles, to be made on purpose and re-pinned with the reason.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "BitExact.h"
#include "RandomGraph.h"
#include "tv/GraphTv.h"
#include "tv/GraphTvGrid.h"
#include "tv/GraphTvSolve.h"
#include "tv/solve/GraphTvFista.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A result's digest: x, alpha, P, the iterations and the stop (the counts
// of x and alpha first, so that a moved boundary shows).
struct ResultDigest : Digest {
    using Digest::Add;
    void Add(const GraphTvResult& r)
    {
        Add(static_cast<std::uint64_t>(r.x.size()));
        Add(r.x);
        Add(static_cast<std::uint64_t>(r.alpha.size()));
        Add(r.alpha);
        Add(BitsOf(r.primal));
        Add(static_cast<std::uint64_t>(r.iterations));
        Add(static_cast<std::uint64_t>(r.stop));
    }
};

RandomGraph Graph(std::uint64_t seed, std::int32_t n, double perColumn, std::int32_t band)
{
    std::mt19937_64 rng(seed);
    RandomGraph g(rng, n, perColumn, true, band);
    for (double& w : g.weight)
        w = std::fabs(w) * 0.3;
    return g;
}

// The options of one digest row, on `threads` (a team where > 1, on graphs
// far too small for the rule to choose one).
GraphTvOptions Options(int threads)
{
    GraphTvOptions o;
    o.tol = 1e-7;
    o.threads = threads;
    o.workPerThread = 1;
    o.smallestTeam = 1;
    o.beyondCores = true;
    return o;
}

struct GraphRow {
    const char* name;
    std::int32_t band;  // 0: far-flung rows
    int loop;           // 0 plain, 1 MaxIter 0, 2 MaxIter 7, 3 warm start, 4 check every 3
};

std::uint64_t GraphDigest(int threads)
{
    const std::vector<GraphRow> rows = {
        {"far-flung", 0, 0},   {"banded", 6, 0},        {"MaxIter 0", 0, 1},
        {"MaxIter 7", 6, 2},   {"warm start", 0, 3},    {"check every 3", 6, 4},
    };
    ResultDigest digest;
    for (const GraphRow& row : rows) {
        const RandomGraph g = Graph(31, 700, 4, row.band);
        const std::vector<double> s = Signal(32, 700, 1.0);
        const std::vector<double> start = Signal(33, g.weight.size(), 0.2);
        GraphTvOptions o = Options(threads);
        if (row.loop == 1)
            o.maxIter = 0;
        if (row.loop == 2)
            o.maxIter = 7;
        if (row.loop == 3)
            o.alphaStart = start.data();
        if (row.loop == 4)
            o.checkEvery = 3;
        digest.Add(GraphTv(g.View(), s.data(), o));
    }
    return digest.h;
}

std::uint64_t ModelDigest(int threads)
{
    const RandomGraph g = Graph(41, 400, 3, 0);
    const std::int32_t n = g.n;
    std::vector<double> mu(n), lo(n), hi(n);
    for (std::int32_t i = 0; i < n; ++i) {
        mu[i] = 0.25 + (i % 7) * 0.5;
        lo[i] = i % 5 == 0 ? -kInf : -0.5 + (i % 3) * 0.2;
        hi[i] = i % 4 == 0 ? kInf : 0.1 + (i % 2) * 0.3;
    }
    ResultDigest digest;
    for (int row = 0; row < 6; ++row) {
        GraphTvModel m;
        m.columns = row < 2 ? 1 : 3;
        m.coupled = row == 3 || row == 5;
        if (row == 0)
            m.mu.scalar = 2.5;
        if (row == 1 || row == 5)
            m.mu.values = mu.data();
        if (row == 1 || row == 4 || row == 5) {
            m.lower.values = lo.data();
            m.upper.values = hi.data();
        }
        const std::vector<double> s = Signal(42 + row, std::size_t(n) * m.columns, 1.0);
        digest.Add(GraphTvSolve(g.View(), s.data(), m, Options(threads), row == 2 ? 0.4 : 1.0));
    }
    GraphTvModel three;
    three.columns = 2;
    three.lower.scalar = -0.3;
    const std::vector<double> s = Signal(50, std::size_t(n) * 2, 1.0);
    for (const GraphTvResult& r :
         GraphTvSolvePath(g.View(), s.data(), three, Options(threads), {2.0, 0.5, 1.0}))
        digest.Add(r);
    GraphTvModel plain;
    const std::vector<double> s1 = Signal(51, std::size_t(n), 1.0);
    for (const GraphTvResult& r :
         GraphTvSolvePath(g.View(), s1.data(), plain, Options(threads), {1.5, 0.25}))
        digest.Add(r);
    return digest.h;
}

struct GridRow {
    const char* name;
    int dims;
    std::int64_t size[3];
    int neighbours;
    GridNorm norm;
    std::int64_t channels;
    bool coupled;
    int model;  // 0 none, 1 mu per node and bounds
};

std::uint64_t GridDigest(int threads, GridPasses passes)
{
    const std::vector<GridRow> rows = {
        {"1-D", 1, {300, 1, 1}, 0, GridNorm::Anisotropic, 1, true, 0},
        {"4 neighbours", 2, {23, 19, 1}, 4, GridNorm::Anisotropic, 1, true, 0},
        {"3-D 26", 3, {7, 6, 5}, 26, GridNorm::Anisotropic, 1, true, 0},
        {"8 neighbours", 2, {23, 19, 1}, 8, GridNorm::Anisotropic, 1, true, 0},
        {"isotropic", 2, {23, 19, 1}, 4, GridNorm::Isotropic, 1, true, 0},
        {"3-D 6", 3, {9, 8, 7}, 6, GridNorm::Anisotropic, 1, true, 0},
        {"3-D isotropic", 3, {7, 6, 5}, 6, GridNorm::Isotropic, 1, true, 0},
        {"colour coupled", 2, {17, 13, 1}, 4, GridNorm::Anisotropic, 3, true, 0},
        {"colour coupled isotropic", 2, {17, 13, 1}, 4, GridNorm::Isotropic, 3, true, 0},
        {"colour separate", 2, {17, 13, 1}, 4, GridNorm::Anisotropic, 3, false, 0},
        {"colour separate isotropic", 2, {17, 13, 1}, 4, GridNorm::Isotropic, 2, false, 0},
        {"model", 2, {23, 19, 1}, 4, GridNorm::Anisotropic, 1, true, 1},
        {"model isotropic separate", 2, {17, 13, 1}, 4, GridNorm::Isotropic, 2, false, 1},
    };
    ResultDigest digest;
    for (const GridRow& row : rows) {
        GridProblem p;
        p.dims = row.dims;
        for (int a = 0; a < 3; ++a)
            p.size[a] = row.size[a];
        p.neighbours = row.neighbours;
        p.norm = row.norm;
        p.channels = row.channels;
        p.coupled = row.coupled;
        p.weights = {0.35};
        const std::int64_t N = row.size[0] * row.size[1] * row.size[2];
        const std::vector<double> s = Signal(60, std::size_t(N * row.channels), 1.0);
        const auto nodes = static_cast<std::size_t>(N);
        std::vector<double> mu(nodes), lo(nodes), hi(nodes);
        for (std::int64_t j = 0; j < N; ++j) {
            mu[j] = 0.5 + (j % 5) * 0.25;
            lo[j] = j % 3 == 0 ? -kInf : -0.6;
            hi[j] = j % 7 == 0 ? 0.2 : 0.8;
        }
        GraphTvModel m;
        if (row.model) {
            m.mu.values = mu.data();
            m.lower.values = lo.data();
            m.upper.values = hi.data();
        }
        digest.Add(GraphTvGrid(p, m, s.data(), Options(threads), passes));
    }
    GridProblem p;
    p.dims = 2;
    p.size[0] = 21;
    p.size[1] = 17;
    p.neighbours = 4;
    p.weights = {0.5, 0.25};
    const std::vector<double> s = Signal(70, 21 * 17, 1.0);
    for (const GridNorm norm : {GridNorm::Anisotropic, GridNorm::Isotropic}) {
        p.norm = norm;
        for (const GraphTvResult& r :
             GraphTvGridPath(p, GraphTvModel{}, s.data(), {1.0, 0.3}, Options(threads), passes))
            digest.Add(r);
    }
    return digest.h;
}

// Every thread count gives the same doubles, so one pinned value per family.
TEST(PinnedDigests, GraphTvPlainAndItsLoop)
{
    for (const int threads : {1, 3}) {
        const std::uint64_t h = GraphDigest(threads);
        EXPECT_EQ(h, 0x110b2eea9a9cb523ull) << "threads " << threads << std::hex << ": digest 0x" << h;
    }
}

TEST(PinnedDigests, GraphTvModelAndPaths)
{
    for (const int threads : {1, 3}) {
        const std::uint64_t h = ModelDigest(threads);
        EXPECT_EQ(h, 0xc9228f30998fbb0bull) << "threads " << threads << std::hex << ": digest 0x" << h;
    }
}

TEST(PinnedDigests, GraphTvGridEveryStencilAndPasses)
{
    for (const GridPasses passes : {GridPasses::Fastest, GridPasses::Narrow, GridPasses::TwoPass})
        for (const int threads : {1, 3}) {
            const std::uint64_t h = GridDigest(threads, passes);
            EXPECT_EQ(h, 0xa5ce3948259a959dull) << "threads " << threads << " passes " << int(passes)
                                 << std::hex << ": digest 0x" << h;
        }
}

// The loop's ends, the same in every family: what stops it, and the
// iterations of its checks (the last one's is where it stopped).
struct LoopRow {
    const char* name;
    std::function<void(GraphTvOptions&, const std::vector<double>& solved)> set;
    GraphTvStop stop;
    std::vector<GraphTvCount> checks;
};

TEST(LoopBehaviour, EveryFamilyEndsAlike)
{
    const RandomGraph g = Graph(81, 300, 3, 5);
    const std::vector<double> s = Signal(82, 300, 1.0);
    const std::vector<double> s2 = Signal(83, 600, 1.0);
    GraphTvModel model;
    model.mu.scalar = 0.7;
    model.lower.scalar = -0.4;
    model.columns = 2;
    GridProblem grid;
    grid.dims = 2;
    grid.size[0] = 20;
    grid.size[1] = 15;
    grid.neighbours = 4;
    grid.weights = {0.4};
    GridProblem iso = grid;
    iso.norm = GridNorm::Isotropic;
    const std::vector<std::pair<const char*, std::function<GraphTvResult(const GraphTvOptions&)>>>
        families = {
            {"graph", [&](const GraphTvOptions& o) { return GraphTv(g.View(), s.data(), o); }},
            {"model", [&](const GraphTvOptions& o) { return GraphTvSolve(g.View(), s2.data(), model, o); }},
            {"grid", [&](const GraphTvOptions& o) { return GraphTvGrid(grid, s.data(), o); }},
            {"isotropic grid model",
             [&](const GraphTvOptions& o) { return GraphTvGrid(iso, model, s2.data(), o); }},
        };
    const std::vector<LoopRow> rows = {
        {"MaxIter 0", [](GraphTvOptions& o, auto&) { o.maxIter = 0; }, GraphTvStop::MaxIter, {0}},
        {"MaxIter 9, checks every 4",
         [](GraphTvOptions& o, auto&) { o.maxIter = 9; o.checkEvery = 4; }, GraphTvStop::MaxIter, {0, 4, 8, 9}},
        // The clock is read before each step: the first step is the last.
        {"MaxTime 1e-9", [](GraphTvOptions& o, auto&) { o.maxTime = 1e-9; }, GraphTvStop::MaxTime, {0, 1}},
        {"interrupted at the third check",
         [](GraphTvOptions& o, auto&) {
             o.checkEvery = 5;
             o.progress = [](const GraphTvProgress& p) { return p.iteration < 10; };
         },
         GraphTvStop::Interrupted, {0, 5, 10}},
        // A start at a point certified to 1e-9 is certified at once.
        {"warm start", [](GraphTvOptions& o, auto& solved) { o.alphaStart = solved.data(); },
         GraphTvStop::Tol, {0}},
    };
    for (const auto& family : families) {
        GraphTvOptions fine;
        fine.tol = 1e-9;
        const GraphTvResult solved = family.second(fine);
        ASSERT_EQ(solved.stop, GraphTvStop::Tol) << family.first;
        for (const LoopRow& row : rows) {
            GraphTvOptions o;
            o.tol = 1e-6;
            row.set(o, solved.alpha);
            const GraphTvResult r = family.second(o);
            const std::string where = std::string(family.first) + ", " + row.name;
            EXPECT_EQ(r.stop, row.stop) << where;
            EXPECT_EQ(r.iterations, row.checks.back()) << where;
            std::vector<GraphTvCount> checks;
            for (const GraphTvCheck& c : r.history)
                checks.push_back(c.iteration);
            EXPECT_EQ(checks, row.checks) << where;
        }
    }
}

// The descent fallback, on the loop every family runs: the first step
// whose sums fail the descent test at the estimate switches L to the bound
// for good, and restarts as each kind of pass takes it: the fused passes
// (graph, model, MPI parts) form the next y with no momentum (betaX 0) and
// start the step after from p; the grid drops its momentum at once
// (betaFrom 0). Every step from the failing one on fails the test too: no
// second switch, no second restart.
struct StepCall {
    double step;
    bool fromP;
    double betaFrom, betaX;
};

template <class Loop>
std::vector<StepCall> StepsWithDescentFailingFrom(std::size_t failing, double& L)
{
    std::vector<StepCall> calls;
    GraphTvStop stop = GraphTvStop::Tol;
    L = 1;
    RunGraphTvFista<Loop>(
        {12, std::numeric_limits<double>::infinity(), false}, 100, 4.0, 0, {0, 0, 0},
        [&](double step, bool fromP, double betaFrom, double betaX, bool) {
            calls.push_back({step, fromP, betaFrom, betaX});
            // ‖p - y‖² = 1; the left side 2 > L·1 from the failing step on;
            // D rising, so that no check restarts.
            return GraphTvSums{1, calls.size() >= failing ? 2.0 : 0.5, double(calls.size())};
        },
        [](GraphTvCount, double&) { return false; }, [] { return 0.0; }, L, stop);
    EXPECT_EQ(stop, GraphTvStop::MaxIter);
    return calls;
}

TEST(LoopBehaviour, DescentFailureSwitchesToTheBoundForGood)
{
    const std::size_t failing = 5;  // the fifth step's sums fail
    for (const int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind == 0 ? "fused" : kind == 1 ? "grid" : "MPI parts");
        double L = 0;
        const std::vector<StepCall> calls =
            kind == 0   ? StepsWithDescentFailingFrom<GraphTvFusedLoop>(failing, L)
            : kind == 1 ? StepsWithDescentFailingFrom<GraphTvGridLoop>(failing, L)
                        : StepsWithDescentFailingFrom<GraphTvPartsLoop>(failing, L);
        EXPECT_EQ(L, 4.0);
        ASSERT_EQ(calls.size(), 12u);
        for (std::size_t k = 0; k < calls.size(); ++k) {
            SCOPED_TRACE("step " + std::to_string(k + 1));
            EXPECT_EQ(calls[k].step, k < failing ? 1.0 : 0.25);
            const bool restartFromP = kind != 1 && k == failing + 1;
            EXPECT_EQ(calls[k].fromP, k == 0 || restartFromP);
        }
        EXPECT_GT(calls[failing - 1].betaX, 0.0);
        EXPECT_EQ(calls[failing].betaX, 0.0);
        if (kind == 1)
            EXPECT_EQ(calls[failing].betaFrom, 0.0);
        else
            EXPECT_GT(calls[failing].betaFrom, 0.0);  // the restart lands a step later
    }
}

}  // namespace
