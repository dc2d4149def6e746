// GraphTvSolve and GraphTvSolvePath: certificates recomputed in long double
// from x and alpha for each term of the model and their combinations, the
// identities the model obeys (bounds clip, scalar fidelity scales the
// weights, independent columns solve apart), the path against cold solves,
// thread teams, one thread's sweep (ring or a slot per node, lanes of four
// or one column at a time) against the team's two passes on layouts that
// stress it, the plain problem left to GraphTv, and bad arguments.
#include "tv/GraphTvSolve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BitExact.h"
#include "Certificates.h"
#include "RandomGraph.h"
#include "tv/graph/GraphTvModelTeam.h"
#include "tv/graph/GraphTvTeam.h"
#include "tv/solve/GraphTvPath.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Problem {
    RandomGraph graph;
    std::int32_t d;
    std::vector<double> s;     // n×d
    std::vector<double> mu;    // n (or empty: scalar)
    std::vector<double> lo;    // n (or empty)
    std::vector<double> hi;    // n (or empty)

    Problem(std::uint64_t seed, std::int32_t n, std::int32_t columns)
        : graph(Rng(seed), n, 3), d(columns), s(RandomVector(Rng(seed + 1), n * columns, 1.0))
    {
        for (double& w : graph.weight)
            w = std::fabs(w) * 0.3;
    }
    static std::mt19937_64& Rng(std::uint64_t seed)
    {
        static std::mt19937_64 rng;
        rng.seed(seed);
        return rng;
    }
    SparseWeights W() const { return graph.View(); }
};

Certificate Recompute(const Problem& q, const GraphTvModel& m, double scale,
                      const std::vector<double>& x, const std::vector<double>& alpha)
{
    return RecomputeGraphCertificate(q.W(), q.s, q.d, m, scale, x, alpha);
}

void ExpectCertified(const Problem& q, const GraphTvModel& m, double scale, const GraphTvResult& r,
                     double tol)
{
    const SparseWeights W = q.W();
    const std::int32_t n = W.n, d = q.d, nnz = StoredEntries(W);
    ASSERT_EQ(r.x.size(), std::size_t(n) * d);
    ASSERT_EQ(r.alpha.size(), std::size_t(nnz) * d);
    // alpha in its boxes or balls (a ball's rescaling may leave an ulp), x in its bounds.
    for (std::int32_t k = 0; k < nnz; ++k) {
        const double radius = scale * W.weight[k];
        long double n2 = 0;
        for (std::int32_t col = 0; col < d; ++col) {
            const double a = r.alpha[std::size_t(col) * nnz + k];
            n2 += (long double)a * a;
            if (!m.coupled) {
                ASSERT_LE(std::fabs(a), radius) << "entry " << k;
            }
        }
        if (m.coupled) {
            ASSERT_LE(std::sqrt(n2), radius * (1 + 4e-16L)) << "entry " << k;
        }
    }
    for (std::int32_t col = 0; col < d; ++col)
        for (std::int32_t i = 0; i < n; ++i) {
            ASSERT_GE(r.x[col * n + i], m.lower.At(i));
            ASSERT_LE(r.x[col * n + i], m.upper.At(i));
        }
    const Certificate c = Recompute(q, m, scale, r.x, r.alpha);
    EXPECT_NEAR(double(c.P), r.primal, 1e-12 * std::fabs(r.primal) + 1e-300);
    EXPECT_NEAR(double(c.D), r.dual, 1e-12 * std::fabs(r.primal) + 1e-300);
    EXPECT_EQ(r.stop, GraphTvStop::Tol);
    EXPECT_LE(r.gap, tol);
    EXPECT_LE(double((c.P - c.D) / std::fabs(c.P)), tol * (1 + 1e-6) + 1e-13);
    for (std::int32_t col = 0; col < d && !m.coupled; ++col)
            EXPECT_LE(double((c.columnP[col] - c.columnD[col]) / std::fabs(c.columnP[col])),
                      tol * (1 + 1e-6) + 1e-13)
                << "column " << col;
}

// The model's vectors, set from a problem's own arrays.
struct Terms {
    const char* name;
    std::int32_t d;
    bool coupled;
    int mu;      // 0 none, 1 scalar 2.5, 2 per node
    int bounds;  // 0 none, 1 scalar [-0.2, 0.4], 2 per node, 3 lower only
    double scale;
};

GraphTvModel ModelOf(const Terms& t, Problem& q)
{
    const std::int32_t n = q.W().n;
    GraphTvModel m;
    m.columns = t.d;
    m.coupled = t.coupled;
    if (t.mu == 1)
        m.mu.scalar = 2.5;
    if (t.mu == 2) {
        q.mu.resize(n);
        for (std::int32_t i = 0; i < n; ++i)
            q.mu[i] = 0.25 + (i % 7) * 0.5;
        m.mu.values = q.mu.data();
    }
    if (t.bounds == 1) {
        m.lower.scalar = -0.2;
        m.upper.scalar = 0.4;
    }
    if (t.bounds == 2) {
        q.lo.resize(n);
        q.hi.resize(n);
        for (std::int32_t i = 0; i < n; ++i) {
            q.lo[i] = i % 5 == 0 ? -kInf : -0.5 + (i % 3) * 0.2;
            q.hi[i] = i % 4 == 0 ? kInf : i % 5 == 0 ? 0.1 : q.lo[i] + (i % 2) * 0.3;
        }
        m.lower.values = q.lo.data();
        m.upper.values = q.hi.data();
    }
    if (t.bounds == 3)
        m.lower.scalar = 0;
    return m;
}

const std::vector<Terms> kTerms = {
    {"fidelity scalar", 1, false, 1, 0, 1},
    {"fidelity per node", 1, false, 2, 0, 1},
    {"bounds scalar", 1, false, 0, 1, 1},
    {"bounds per node, some equal, some infinite", 1, false, 0, 2, 1},
    {"lower bound only", 1, false, 0, 3, 1},
    {"three columns apart", 3, false, 0, 0, 1},
    {"three columns coupled", 3, true, 0, 0, 1},
    {"two columns coupled, fidelity and bounds per node", 2, true, 2, 2, 1},
    {"four columns apart, fidelity per node, bounds, scale", 4, false, 2, 1, 0.3},
    {"one column coupled is the plain problem", 1, true, 0, 0, 1},
    {"plain at a scale", 1, false, 0, 0, 2.5},
};

TEST(GraphTvSolve, CertificateMatchesDirectEvaluation)
{
    for (const Terms& t : kTerms)
        for (std::uint64_t seed = 1; seed <= 3; ++seed)
            for (const double tol : {1e-5, 1e-9}) {
                SCOPED_TRACE(std::string(t.name) + " seed " + std::to_string(seed) + " tol " +
                             std::to_string(tol));
                Problem q(seed, 40 + 9 * std::int32_t(seed), t.d);
                const GraphTvModel m = ModelOf(t, q);
                GraphTvOptions o;
                o.tol = tol;
                o.checkEvery = 9;
                const GraphTvResult r = GraphTvSolve(q.W(), q.s.data(), m, o, t.scale);
                ExpectCertified(q, m, t.scale, r, tol);
            }
}

TEST(GraphTvSolve, PlainProblemIsGraphTvsBitForBit)
{
    Problem q(5, 80, 1);
    GraphTvModel m;
    m.coupled = true;  // one column: coupling changes nothing
    const GraphTvResult a = GraphTvSolve(q.W(), q.s.data(), m);
    const GraphTvResult b = GraphTv(q.W(), q.s.data());
    EXPECT_BITEQ_ARRAY(b.x, a.x);
    EXPECT_BITEQ_ARRAY(b.alpha, a.alpha);
    EXPECT_BITEQ(b.gap, a.gap);
}

// x_b = min(max(x_u, lo), hi) for constant bounds: the clipped unbounded
// solution is within the bounded certificate.
TEST(GraphTvSolve, ConstantBoundsClipTheUnboundedSolution)
{
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        Problem q(seed, 60, 1);
        GraphTvModel plain;
        GraphTvModel boxed;
        boxed.lower.scalar = -0.1;
        boxed.upper.scalar = 0.3;
        GraphTvOptions o;
        o.tol = 1e-10;
        const GraphTvResult u = GraphTvSolve(q.W(), q.s.data(), plain, o);
        const GraphTvResult b = GraphTvSolve(q.W(), q.s.data(), boxed, o);
        std::vector<double> clipped(u.x);
        for (double& v : clipped)
            v = std::min(std::max(v, -0.1), 0.3);
        const Certificate c = Recompute(q, boxed, 1, clipped, b.alpha);
        EXPECT_LE(double((c.P - c.D) / std::fabs(c.P)), 1e-7) << "seed " << seed;
        for (std::size_t i = 0; i < clipped.size(); ++i)
            EXPECT_NEAR(clipped[i], b.x[i], 1e-4) << "seed " << seed << " node " << i;
    }
}

// ½mu‖x - s‖² + Σ w|Bx| = mu·(½‖x - s‖² + Σ (w/mu)|Bx|): scale 1/mu, same x.
TEST(GraphTvSolve, ScalarFidelityScalesTheWeights)
{
    Problem q(7, 70, 1);
    GraphTvModel m;
    m.mu.scalar = 4;
    GraphTvOptions o;
    o.tol = 1e-10;
    const GraphTvResult a = GraphTvSolve(q.W(), q.s.data(), m, o);
    const GraphTvResult b = GraphTvSolve(q.W(), q.s.data(), GraphTvModel{}, o, 0.25);
    EXPECT_NEAR(a.primal / 4, b.primal, 3e-10 * std::fabs(b.primal));
    for (std::size_t i = 0; i < a.x.size(); ++i)
        EXPECT_NEAR(a.x[i], b.x[i], 1e-4);
}

TEST(GraphTvSolve, IndependentColumnsSolveApart)
{
    const std::int32_t d = 3;
    Problem q(11, 90, d);
    GraphTvModel m;
    m.columns = d;
    GraphTvOptions o;
    o.tol = 1e-9;
    const GraphTvResult all = GraphTvSolve(q.W(), q.s.data(), m, o);
    const Certificate c = Recompute(q, m, 1, all.x, all.alpha);
    for (std::int32_t col = 0; col < d; ++col) {
        const GraphTvResult one = GraphTvSolve(q.W(), q.s.data() + col * q.W().n, GraphTvModel{}, o);
        EXPECT_NEAR(double(c.columnP[col]), one.primal, 3e-9 * std::fabs(one.primal)) << col;
    }
}

TEST(GraphTvSolve, TeamsGiveTheSameBits)
{
    const std::vector<Terms> cases = {kTerms[1], kTerms[3], kTerms[5], kTerms[7], kTerms[8]};
    for (const Terms& t : cases) {
        SCOPED_TRACE(t.name);
        Problem q(3, 1500, t.d);
        const GraphTvModel m = ModelOf(t, q);
        GraphTvOptions o;
        o.tol = 1e-5;
        o.threads = 1;
        const GraphTvResult one = GraphTvSolve(q.W(), q.s.data(), m, o, t.scale);
        for (const int threads : {2, 3, 7}) {
            o.threads = threads;
            o.workPerThread = 64;
            o.smallestTeam = 1;
            o.beyondCores = true;
            const GraphTvResult r = GraphTvSolve(q.W(), q.s.data(), m, o, t.scale);
            EXPECT_EQ(r.threads, threads);
            EXPECT_BITEQ_ARRAY(one.x, r.x);
            EXPECT_BITEQ_ARRAY(one.alpha, r.alpha);
            EXPECT_BITEQ(one.gap, r.gap);
            EXPECT_EQ(one.iterations, r.iterations);
        }
    }
}

// Compressed columns built by hand: the layouts one thread's sweep must
// get right beside what RandomGraph gives.
struct Layout {
    const char* name;
    std::int32_t n;
    std::vector<HostIndex> colStart, rowIndex;
    std::vector<double> weight;
    SparseWeights W() const { return {n, colStart.data(), rowIndex.data(), weight.data()}; }
};

// kind 0: a banded graph of 3000 nodes (rows within 3 of their column,
// above and below: the sweep's ring); 1: rows anywhere (a slot per node);
// 2: a node linked to nodes far on either side, every column also holding
// its diagonal entry; 3: repeated rows within a column and runs of empty
// columns; 4: a grid 60 x 50 stored once (the lag one image column); 5:
// the band with one entry linking its ends (a team's sweep with a slot
// for every node).
Layout MakeLayout(int kind)
{
    std::mt19937_64 rng(100 + kind);
    std::uniform_real_distribution<double> unit(0.05, 1);
    Layout l{"", kind == 1 || kind == 2 || kind == 3 ? 1300 : 3000, {0}, {}, {}};
    const char* names[] = {"band (ring)", "rows anywhere", "far rows and diagonals",
                           "repeated rows, empty columns", "grid stored once",
                           "band with its ends linked", "grid stored once, one weight"};
    l.name = names[kind];
    for (std::int32_t j = 0; j < l.n; ++j) {
        std::vector<HostIndex> rows;
        if (kind == 5 && j == l.n - 1)
            rows.push_back(0);
        if (kind == 0 || kind == 5)
            for (int c = 0; c < 3; ++c)
                rows.push_back(HostIndex(std::clamp<std::int64_t>(j + std::int64_t(rng() % 7) - 3, 0, l.n - 1)));
        if (kind == 1)
            for (int c = 0; c < 3; ++c)
                rows.push_back(HostIndex(rng() % l.n));
        if (kind == 2) {
            rows.push_back(HostIndex(j));
            rows.push_back(HostIndex((j + l.n / 2) % l.n));
            if (j % 3 == 0)
                rows.push_back(HostIndex(l.n - 1 - j));
        }
        if (kind == 3 && j % 9 >= 3)
            for (int c = 0; c < 4; ++c)
                rows.push_back(HostIndex(c < 2 ? (j * 7 + 11) % l.n : std::min(j + 1, l.n - 1)));
        if (kind == 4 || kind == 6) {
            if (j % 60 > 0)
                rows.push_back(HostIndex(j - 1));
            if (j >= 60)
                rows.push_back(HostIndex(j - 60));
        }
        if (kind != 3) {
            std::sort(rows.begin(), rows.end());
            if (kind != 2)
                rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        } else {
            std::sort(rows.begin(), rows.end());  // repeated rows kept
        }
        for (const HostIndex i : rows) {
            l.rowIndex.push_back(i);
            l.weight.push_back(kind == 6 ? 0.3 : 0.4 * unit(rng));
        }
        l.colStart.push_back(l.rowIndex.size());
    }
    return l;
}

// One thread's sweep and teams of 2 and 5 (sweeping where few nodes are
// shared: the bands and the grid; else on two passes) give the same
// doubles, for every layout and width 1 to 6 (5 and 6 in lanes of four
// chosen at run time), with every term of the model; so do the sweep one
// column at a time and a team's two passes, where the processor has lanes.
TEST(GraphTvSolve, TeamsSweepAsOneThreadDoesBitForBit)
{
    struct Case {
        std::int32_t d;
        bool coupled;
        int mu;      // as Terms
        int bounds;
    };
    const std::vector<Case> cases = {{1, false, 2, 2}, {2, true, 0, 0}, {3, false, 0, 0},
                                     {3, true, 1, 2},  {4, false, 2, 1}, {5, false, 2, 2},
                                     {5, true, 0, 1},  {6, true, 2, 0}};
    for (int kind = 0; kind < 7; ++kind) {
        const Layout l = MakeLayout(kind);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(l.name) + ", d " + std::to_string(c.d) +
                         (c.coupled ? " coupled" : " apart"));
            Problem q(20 + kind, l.n, c.d);
            const Terms t{"", c.d, c.coupled, c.mu, c.bounds, 1};
            const GraphTvModel m = ModelOf(t, q);
            GraphTvOptions o;
            o.tol = 1e-6;
            o.maxIter = 120;
            o.threads = 1;
            const GraphTvResult one = GraphTvSolve(l.W(), q.s.data(), m, o);
            EXPECT_GT(one.iterations, 10);
            o.workPerThread = 64;
            o.smallestTeam = 1;
            o.beyondCores = true;
            for (const int threads : {2, 5}) {
                o.threads = threads;
                const GraphTvResult r = GraphTvSolve(l.W(), q.s.data(), m, o);
                ASSERT_EQ(r.threads, threads);
                EXPECT_BITEQ_ARRAY(one.x, r.x);
                EXPECT_BITEQ_ARRAY(one.alpha, r.alpha);
                EXPECT_BITEQ(one.gap, r.gap);
                EXPECT_EQ(one.iterations, r.iterations);
            }
            // One thread's sweep one column at a time, and a team's sweep
            // in lanes and its two passes (no lanes), against one thread's
            // lanes, step by step (momentum and restarts as a solve takes them).
            const auto run = [&](int threads, bool wide) {
                GraphTvModelTeam team(l.W(), m, q.s.data(), threads, wide);
                team.PowerEstimate(3);
                std::vector<double> sums;
                const GraphTvModelTeam::StepSums start = team.Start(nullptr, 1);
                sums.push_back(start.dual);
                // A checking step's point of the new p is PointFromDual's.
                std::vector<double> fromDual(std::size_t(l.n) * c.d), folded(fromDual.size());
                for (int step = 0; step < 40; ++step) {
                    const bool fromP = step % 13 == 0;
                    const double beta = fromP ? 0 : 0.1 + 0.02 * step;
                    const bool checking = step % 9 == 8;
                    const GraphTvModelTeam::StepSums r =
                        team.Step(0.05, fromP, beta, step % 13 == 12 ? 0 : beta,
                                  checking ? fromDual.data() : nullptr);
                    sums.insert(sums.end(), {r.moved, r.descent, r.dual});
                    if (checking) {
                        team.PointFromDual(folded.data());
                        EXPECT_BITEQ_ARRAY(folded, fromDual);
                    }
                }
                sums.insert(sums.end(), team.ColumnDual().begin(), team.ColumnDual().end());
                std::vector<double> p(std::size_t(StoredEntries(l.W())) * c.d);
                std::vector<double> x(std::size_t(l.n) * c.d);
                team.DualPoint(p.data());
                team.PointFromDual(x.data());
                sums.insert(sums.end(), p.begin(), p.end());
                sums.insert(sums.end(), x.begin(), x.end());
                return sums;
            };
            const std::vector<double> lanes = run(1, true);
            EXPECT_BITEQ_ARRAY(lanes, run(1, false));
            EXPECT_BITEQ_ARRAY(lanes, run(3, true));
            EXPECT_BITEQ_ARRAY(lanes, run(3, false));
        }
    }
}

// The grouped point clips the group's average to each node's own bounds,
// the group's first node's bounds included: a path 0 - 1 - 2 joined whole,
// x = 0.5 everywhere, node 0 held in [0, 0.2] and the others in [0.4, 1].
TEST(GraphTvSolve, MergedPointClipsTheAverageToEachNodesBounds)
{
    const std::vector<HostIndex> colStart = {0, 1, 2, 2}, rowIndex = {1, 2};
    const std::vector<double> weight = {1, 1}, s = {0.5, 0.5, 0.5};
    const std::vector<double> lo = {0, 0.4, 0.4}, hi = {0.2, 1, 1};
    const SparseWeights W{3, colStart.data(), rowIndex.data(), weight.data()};
    GraphTvModel m;
    m.lower = NodeValues{lo.data(), 0};
    m.upper = NodeValues{hi.data(), 0};
    GraphTvModelTeam team(W, m, s.data(), 1);
    const std::vector<double> alpha = {0.25, -0.25};  // strictly inside both boxes
    team.Start(alpha.data(), 1);
    const std::vector<double> x = {0.5, 0.5, 0.5};
    std::vector<double> merged(3);
    team.MergedPoint(x.data(), merged.data());
    EXPECT_BITEQ_ARRAY(merged, (std::vector<double>{0.2, 0.5, 0.5}));
}

// One power method: the model's team (any number of columns) estimates
// ‖B‖² to the bit as the plain team does, on every team, loops included.
TEST(GraphTvSolve, PowerEstimateIsThePlainTeams)
{
    for (const std::int32_t band : {30, 0}) {
        std::mt19937_64 rng(40 + band);
        const std::int32_t n = 5000;
        const RandomGraph graph(rng, n, 2.0, true, band);
        std::vector<double> weight(graph.weight.size());
        for (std::size_t k = 0; k < weight.size(); ++k)
            weight[k] = std::fabs(graph.weight[k]);
        const SparseWeights W{n, graph.colStart.data(), graph.rowIndex.data(), weight.data()};
        const std::vector<double> s = Signal(3, std::size_t(n) * 2, 1.0);
        GraphTvModel m;
        m.columns = 2;
        std::vector<double> v(static_cast<std::size_t>(n)), g(static_cast<std::size_t>(graph.nnz()));
        const double plain = GraphTvTeam(W, 1).PowerEstimate(kGraphTvPowerSteps, v.data(), g.data());
        EXPECT_GT(plain, 0);
        for (const int threads : {1, 3, 7}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, band " + std::to_string(band));
            EXPECT_BITEQ(plain, GraphTvTeam(W, threads).PowerEstimate(kGraphTvPowerSteps, v.data(), g.data()));
            EXPECT_BITEQ(plain, GraphTvModelTeam(W, m, s.data(), threads).PowerEstimate(kGraphTvPowerSteps));
        }
    }
}

// The grouped point on teams of 1, 2, 3 and 7 against its definition, bit
// for bit: groups joined where p lies strictly inside its box (each
// column's own) or ball (coupled), sums in node order from the group's
// smallest node, weighted by mu, the average clipped to each node's
// bounds. On a banded graph (groups within a member and across) and on a
// random one (a group over every member).
TEST(GraphTvSolve, MergedPointOnEveryTeam)
{
    for (const std::int32_t band : {40, 0})
        for (const bool coupled : {false, true}) {
            SCOPED_TRACE(std::string(band ? "banded" : "random") + (coupled ? ", coupled" : ""));
            std::mt19937_64 rng(21 + band);
            const std::int32_t n = 9000, d = 3;
            const RandomGraph graph(rng, n, 1.5, true, band);
            std::vector<double> weight(graph.weight.size());
            for (std::size_t k = 0; k < weight.size(); ++k)
                weight[k] = std::fabs(graph.weight[k]);
            const SparseWeights W{n, graph.colStart.data(), graph.rowIndex.data(), weight.data()};
            const std::int32_t nnz = graph.nnz();
            const std::vector<double> s = Signal(5, std::size_t(n) * d, 1.0);
            std::vector<double> mu(n), lo(n), hi(n);
            for (std::int32_t i = 0; i < n; ++i) {
                mu[i] = 0.5 + (i % 7) * 0.25;
                lo[i] = i % 3 == 0 ? -0.3 : -1.0;
                hi[i] = i % 5 == 0 ? 0.2 : 1.0;
            }
            GraphTvModel m;
            m.columns = d;
            m.coupled = coupled;
            m.mu = NodeValues{mu.data(), 0};
            m.lower = NodeValues{lo.data(), 0};
            m.upper = NodeValues{hi.data(), 0};
            // Most entries strictly inside, the others on the boundary.
            std::vector<double> alpha(std::size_t(nnz) * d);
            for (std::int32_t c = 0; c < d; ++c)
                for (std::int32_t k = 0; k < nnz; ++k)
                    alpha[std::size_t(c) * nnz + k] =
                        (rng() % 4 == 0 ? 1.0 : 0.3) * weight[k] * (k % 2 ? 1 : -1);
            const std::vector<double> x = Signal(6, std::size_t(n) * d, 0.5);  // a node's columns side by side

            // The definition, on one thread, from the team's own p.
            std::vector<double> p(alpha.size());
            {
                GraphTvModelTeam team(W, m, s.data(), 1);
                team.Start(alpha.data(), 1);
                team.DualPoint(p.data());
            }
            std::vector<double> expected(x.size());
            for (std::int32_t g = 0; g < (coupled ? 1 : d); ++g) {
                std::vector<std::int32_t> root(n);
                for (std::int32_t i = 0; i < n; ++i)
                    root[i] = i;
                const auto find = [&](std::int32_t i) {
                    while (root[i] != i)
                        i = root[i];
                    return i;
                };
                for (std::int32_t j = 0; j < n; ++j)
                    for (HostIndex k = W.colStart[j]; k < W.colStart[j + 1]; ++k) {
                        double n2 = 0;
                        for (std::int32_t c = 0; c < d; ++c)
                            n2 = n2 + p[std::size_t(c) * nnz + k] * p[std::size_t(c) * nnz + k];
                        const bool inside = coupled ? n2 < weight[k] * weight[k]
                                                    : std::fabs(p[std::size_t(g) * nnz + k]) < weight[k];
                        const std::int32_t a = find(std::int32_t(W.rowIndex[k])), b = find(j);
                        if (inside && a != b)
                            root[std::max(a, b)] = std::min(a, b);
                    }
                const std::int32_t cFirst = coupled ? 0 : g, cEnd = coupled ? d : g + 1;
                std::vector<double> sum(std::size_t(n) * d, 0.0), total(n, 0.0);
                for (std::int32_t i = 0; i < n; ++i) {
                    const std::int32_t r = find(i);
                    total[r] = total[r] + mu[i];
                    for (std::int32_t c = cFirst; c < cEnd; ++c)
                        sum[std::size_t(r) * d + c] = sum[std::size_t(r) * d + c] + mu[i] * x[std::size_t(i) * d + c];
                }
                for (std::int32_t i = 0; i < n; ++i)
                    for (std::int32_t c = cFirst; c < cEnd; ++c)
                        expected[std::size_t(i) * d + c] = std::min(
                            std::max(sum[std::size_t(find(i)) * d + c] / total[find(i)], lo[i]), hi[i]);
            }
            for (const int threads : {1, 2, 3, 7}) {
                SCOPED_TRACE(std::to_string(threads) + " threads");
                GraphTvModelTeam team(W, m, s.data(), threads);
                team.Start(alpha.data(), 1);
                std::vector<double> merged(x.size());
                team.MergedPoint(x.data(), merged.data());
                EXPECT_BITEQ_ARRAY(expected, merged);
            }
        }
}

TEST(GraphTvSolve, WarmStartFromTheCertifiedPointStopsAtOnce)
{
    Problem q(4, 120, 2);
    GraphTvModel m;
    m.columns = 2;
    m.coupled = true;
    m.lower.scalar = 0;
    GraphTvOptions o;
    o.tol = 1e-6;
    const GraphTvResult first = GraphTvSolve(q.W(), q.s.data(), m, o);
    o.alphaStart = first.alpha.data();
    const GraphTvResult again = GraphTvSolve(q.W(), q.s.data(), m, o);
    EXPECT_EQ(again.iterations, 0);
    EXPECT_LE(again.gap, 1e-6);
}

TEST(GraphTvSolvePath, EachScaleCertifiedAndEqualToItsColdSolve)
{
    const std::vector<Terms> cases = {{"plain", 1, false, 0, 0, 1},
                                      {"per node fidelity, bounds, two coupled", 2, true, 2, 1, 1}};
    const std::vector<double> scales = {0.5, 2, 0.05, 1, 2, 0.2};
    for (const Terms& t : cases) {
        SCOPED_TRACE(t.name);
        Problem q(9, 150, t.d);
        const GraphTvModel m = ModelOf(t, q);
        GraphTvOptions o;
        o.tol = 1e-8;
        const std::vector<GraphTvResult> path = GraphTvSolvePath(q.W(), q.s.data(), m, o, scales);
        ASSERT_EQ(path.size(), scales.size());
        for (std::size_t k = 0; k < scales.size(); ++k) {
            SCOPED_TRACE("scale " + std::to_string(scales[k]));
            ExpectCertified(q, m, scales[k], path[k], o.tol);
            const GraphTvResult cold = GraphTvSolve(q.W(), q.s.data(), m, o, scales[k]);
            EXPECT_NEAR(path[k].primal, cold.primal, 2e-8 * std::fabs(cold.primal));
        }
        EXPECT_BITEQ_ARRAY(path[1].x, path[4].x);  // equal scales solved once
    }
}

// A path's totals compared field by field, every double by its bits.
void ExpectTotals(const GraphTvResult& expected, const GraphTvResult& whole)
{
    EXPECT_BITEQ(expected.gap, whole.gap);
    EXPECT_BITEQ(expected.primal, whole.primal);
    EXPECT_BITEQ(expected.dual, whole.dual);
    EXPECT_EQ(expected.iterations, whole.iterations);
    EXPECT_BITEQ(expected.time, whole.time);
    EXPECT_EQ(expected.stop, whole.stop);
    EXPECT_BITEQ(expected.L, whole.L);
    EXPECT_EQ(expected.threads, whole.threads);
    EXPECT_TRUE(whole.x.empty() && whole.alpha.empty());
    ASSERT_EQ(expected.history.size(), whole.history.size());
    for (std::size_t h = 0; h < whole.history.size(); ++h) {
        SCOPED_TRACE("check " + std::to_string(h));
        EXPECT_EQ(expected.history[h].iteration, whole.history[h].iteration);
        EXPECT_BITEQ(expected.history[h].gap, whole.history[h].gap);
        EXPECT_BITEQ(expected.history[h].seconds, whole.history[h].seconds);
    }
}

GraphTvResult Figures(double gap, double primal, double dual, GraphTvCount iterations, double time,
                      GraphTvStop stop, double L, int threads, std::vector<GraphTvCheck> history)
{
    GraphTvResult r;
    r.gap = gap;
    r.primal = primal;
    r.dual = dual;
    r.iterations = iterations;
    r.time = time;
    r.stop = stop;
    r.L = L;
    r.threads = threads;
    r.history = std::move(history);
    return r;
}

// The totals of given figures, worked out by hand: the largest gap (the
// first of equal ones in the order of scales) with its primal and dual,
// the first stop other than tol in the order of scales (not the order
// solved), L and threads of the first scale, the checks in the order
// solved with the iterations and seconds of the scales solved before.
TEST(GraphTvPathTotals, FiguresOfTheWholePath)
{
    using S = GraphTvStop;
    struct Case {
        const char* name;
        std::vector<double> scales;
        std::vector<GraphTvResult> path;
        GraphTvResult expected;
    };
    const GraphTvResult copy = Figures(0.25, 6, 4.5, 7, 0.5, S::Tol, 4, 1, {{0, 0.5, 0.25}, {7, 0.25, 0.5}});
    const std::vector<Case> cases = {
        {"stops and a tie of gaps",
         {1, 4, 2},
         {Figures(0.125, 10, 8.75, 30, 0.5, S::MaxTime, 8, 2, {{0, 0.5, 0.125}, {30, 0.125, 0.5}}),
          Figures(0.25, 20, 15, 50, 0.25, S::Tol, 7.5, 3, {{0, 0.75, 0.0625}, {50, 0.25, 0.25}}),
          Figures(0.25, 30, 22.5, 10, 0.75, S::MaxIter, 6, 4, {{10, 0.25, 0.75}})},
         Figures(0.25, 20, 15, 90, 3.5, S::MaxTime, 8, 2,
                 {{0, 0.75, 0.0625}, {50, 0.25, 0.25}, {60, 0.25, 1.0}, {60, 0.5, 1.125},
                  {90, 0.125, 1.5}})},
        {"an equal scale: counted twice, its checks once",
         {0.5, 2, 2, 1},
         {Figures(0.0625, 3, 2.8125, 5, 0.125, S::Tol, 4, 1, {{5, 0.0625, 0.125}}), copy, copy,
          Figures(0.125, 5, 4.375, 3, 0.25, S::Tol, 4, 1, {{3, 0.125, 0.25}})},
         Figures(0.25, 6, 4.5, 22, 2, S::Tol, 4, 1,
                 {{0, 0.5, 0.25}, {7, 0.25, 0.5}, {10, 0.125, 0.75}, {15, 0.0625, 0.875}})},
        {"interrupted after the first scale solved",
         {3, 1},
         {Figures(0.5, 1, 0.5, 2, 0.25, S::Interrupted, 2, 1, {{2, 0.5, 0.25}}),
          Figures(0.75, 2, 0.5, 0, 0.0, S::Interrupted, 2, 1, {{0, 0.75, 0.0}})},
         Figures(0.75, 2, 0.5, 2, 0.375, S::Interrupted, 2, 1, {{2, 0.5, 0.25}, {2, 0.75, 0.25}})},
        {"one scale", {0.3}, {copy}, Figures(0.25, 6, 4.5, 7, 1.25, S::Tol, 4, 1, copy.history)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectTotals(c.expected, GraphTvPathTotals(c.scales, c.path, c.expected.time));
    }
}

// The totals of a solved graph path against its results, scale by scale:
// the distinct scales taken from the largest down, each one's checks
// shifted by what the scales before it ran. With MaxIter low enough, some
// scales stop on it.
TEST(GraphTvPathTotals, OfAGraphPathAgainstItsScales)
{
    const std::vector<double> scales = {0.5, 2, 0.05, 2, 1};
    for (const GraphTvCount maxIter : {GraphTvCount{100000}, GraphTvCount{60}}) {
        SCOPED_TRACE("MaxIter " + std::to_string(maxIter));
        Problem q(9, 150, 2);
        const GraphTvModel m = ModelOf({"two coupled, bounds", 2, true, 0, 1, 1}, q);
        GraphTvOptions o;
        o.tol = 1e-9;
        o.maxIter = maxIter;
        o.checkEvery = 20;
        const GraphTvPathRun run = GraphTvTimedPath(
            scales, [&] { return GraphTvSolvePath(q.W(), q.s.data(), m, o, scales); });
        const std::vector<GraphTvResult>& path = run.scales;
        ASSERT_EQ(path.size(), scales.size());
        GraphTvResult expected = path[0];
        expected.x.clear();
        expected.alpha.clear();
        expected.history.clear();
        expected.time = run.totals.time;
        expected.iterations = 0;
        expected.stop = GraphTvStop::Tol;
        bool allTol = true;
        for (const GraphTvResult& r : path) {
            if (r.gap > expected.gap) {
                expected.gap = r.gap;
                expected.primal = r.primal;
                expected.dual = r.dual;
            }
            expected.iterations += r.iterations;
            if (allTol && r.stop != GraphTvStop::Tol) {
                expected.stop = r.stop;
                allTol = false;
            }
        }
        std::vector<double> solved = scales;
        std::sort(solved.begin(), solved.end(), std::greater<double>());
        solved.erase(std::unique(solved.begin(), solved.end()), solved.end());
        GraphTvCount ranBefore = 0;
        double spentBefore = 0;
        for (const double t : solved) {
            const GraphTvResult& r = path[std::find(scales.begin(), scales.end(), t) - scales.begin()];
            for (const GraphTvCheck& c : r.history)
                expected.history.push_back({ranBefore + c.iteration, c.gap, spentBefore + c.seconds});
            ranBefore += r.iterations;
            spentBefore += r.time;
        }
        ExpectTotals(expected, run.totals);
        if (maxIter == 60) {
            EXPECT_NE(run.totals.stop, GraphTvStop::Tol);
        }
        EXPECT_GE(run.totals.history.size(), solved.size());
    }
}

TEST(GraphTvSolve, BadArgumentsThrowBeforeAnyWork)
{
    Problem q(2, 20, 1);
    const std::vector<double> nodes(20, 1.0);
    std::vector<double> withNaN(nodes);
    withNaN[7] = std::nan("");
    std::vector<double> withZero(nodes);
    withZero[3] = 0;
    struct Case {
        const char* id;
        GraphTvModel model;
        double scale;
    };
    const auto model = [&](auto set) {
        GraphTvModel m;
        set(m);
        return m;
    };
    const std::vector<Case> cases = {
        {"badFidelity", model([](GraphTvModel& m) { m.mu.scalar = 0; }), 1},
        {"badFidelity", model([](GraphTvModel& m) { m.mu.scalar = -1; }), 1},
        {"badFidelity", model([](GraphTvModel& m) { m.mu.scalar = kInf; }), 1},
        {"badFidelity", model([&](GraphTvModel& m) { m.mu.values = withNaN.data(); }), 1},
        {"badFidelity", model([&](GraphTvModel& m) { m.mu.values = withZero.data(); }), 1},
        {"badBounds", model([](GraphTvModel& m) { m.lower.scalar = 1; m.upper.scalar = 0; }), 1},
        {"badBounds", model([](GraphTvModel& m) { m.lower.scalar = kInf; }), 1},
        {"badBounds", model([](GraphTvModel& m) { m.upper.scalar = -kInf; }), 1},
        {"badBounds", model([&](GraphTvModel& m) { m.upper.values = withNaN.data(); }), 1},
        {"badBounds", model([&](GraphTvModel& m) { m.lower.values = nodes.data(); m.upper.scalar = 0.5; }), 1},
        {"badScales", GraphTvModel{}, 0},
        {"badScales", GraphTvModel{}, -2},
        {"badScales", GraphTvModel{}, std::nan("")},
        {"badScales", GraphTvModel{}, kInf},
    };
    for (const Case& c : cases) {
        try {
            GraphTvSolve(q.W(), q.s.data(), c.model, {}, c.scale);
            ADD_FAILURE() << c.id << ": nothing thrown";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).rfind(std::string("graph_tv:") + c.id + ":", 0), 0u)
                << e.what();
        }
    }
    EXPECT_THROW(GraphTvSolvePath(q.W(), q.s.data(), GraphTvModel{}, {}, {}), std::invalid_argument);
    EXPECT_THROW(GraphTvSolvePath(q.W(), q.s.data(), GraphTvModel{}, {}, {1, 0}),
                 std::invalid_argument);
}

}  // namespace

namespace {


// The doubles of every model of kTerms, pinned: the same in the 64-bit and
// the 32-bit tree, and from one change of the passes to the next.
TEST(GraphTvSolve, PinnedDoublesOfEveryModel)
{
    Digest digest;
    for (const Terms& t : kTerms) {
        Problem q(21, 300, t.d);
        const GraphTvModel m = ModelOf(t, q);
        GraphTvOptions o;
        o.tol = 1e-7;
        o.threads = 1;
        const GraphTvResult r = GraphTvSolve(q.W(), q.s.data(), m, o, t.scale);
        digest.Add(r.x);
        digest.Add(r.alpha);
        digest.Add(BitsOf(r.gap));
        digest.Add(static_cast<std::uint64_t>(r.iterations));
    }
    EXPECT_EQ(digest.h, 0x5f37a12468567907ull) << std::hex << "digest 0x" << digest.h;
}

}  // namespace
