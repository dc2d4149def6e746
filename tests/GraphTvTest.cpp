// GraphTv: its certificate against a direct evaluation of P and D from the
// returned x and alpha, closed-form solutions, the stop rules, the step
// bound, argument checks, and results that do not depend on the thread count.
#include "tv/GraphTv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BitExact.h"
#include "EdgeListGraph.h"
#include "RandomGraph.h"

namespace {

// P(x) and D(p) straight from their definitions, in long double.
long double Primal(const SparseWeights& W, const std::vector<double>& s, const std::vector<double>& x)
{
    // Each sum runs in long double, so on platforms where that type is wider than double the
    // reference value carries less rounding than the solver's own.
    long double value = 0;
    for (std::int32_t i = 0; i < W.n; ++i)
        value += 0.5L * (static_cast<long double>(x[i]) - s[i]) * (static_cast<long double>(x[i]) - s[i]);
    // An entry (i, j) costs its weight times |x_i - x_j|, so a diagonal entry adds nothing and an
    // edge stored twice counts twice.
    for (std::int32_t j = 0; j < W.n; ++j)
        for (HostIndex k = W.colStart[j]; k < W.colStart[j + 1]; ++k)
            value += W.weight[k] * std::fabs(static_cast<long double>(x[W.rowIndex[k]]) - x[j]);
    return value;
}

long double Dual(const SparseWeights& W, const std::vector<double>& s, const std::vector<double>& p)
{
    // The residual starts as a copy of s, and each entry then takes p_k from its row's node and
    // gives it to its column's. The two updates of a diagonal entry cancel up to rounding.
    std::vector<long double> r(s.begin(), s.end());  // s - Bᵀp
    for (std::int32_t j = 0; j < W.n; ++j)
        for (HostIndex k = W.colStart[j]; k < W.colStart[j + 1]; ++k) {
            r[W.rowIndex[k]] -= p[k];
            r[j] += p[k];
        }
    long double value = 0;
    // D is half of |s|² - |r|². With p = 0 the residual is s itself and D is 0, so a nonzero dual
    // value comes only from the flow along the entries.
    for (std::int32_t i = 0; i < W.n; ++i)
        value += 0.5L * s[i] * s[i] - 0.5L * r[i] * r[i];
    return value;
}

// A random graph with weights >= 0 (RandomGraph draws some below 0) and data.
struct Problem {
    RandomGraph graph;
    std::vector<double> s;
    // The graph draws from seed and the data from seed + 1, each after its own reseeding, so
    // neither depends on how many numbers the other used.
    Problem(std::uint64_t seed, std::int32_t n, double perColumn)
        : graph(Rng(seed), n, perColumn), s(RandomVector(Rng(seed + 1), n, 1.0))
    {
        // GraphTv rejects negative weights, so the sign is dropped here before a test takes a view
        // of the graph.
        for (double& w : graph.weight)
            w = std::fabs(w) * 0.3;
    }
    // One static engine serves every call. Reseeding makes a problem depend on its seed alone,
    // whatever tests ran before, but each call also resets the engine behind references handed out
    // earlier.
    static std::mt19937_64& Rng(std::uint64_t seed)
    {
        static std::mt19937_64 rng;
        rng.seed(seed);
        return rng;
    }
};

// A grid numbered down its columns, each edge stored once from the smaller node to the larger: 9 x
// 11 gives 88 + 90 = 178 edges. The caller owns the Graph left in out and must delete it.
std::vector<double> Grid(std::int32_t rows, std::int32_t cols, double w, Graph*& out)
{
    std::vector<Edge> edges;
    for (std::int32_t c = 0; c < cols; ++c)
        for (std::int32_t r = 0; r < rows; ++r) {
            const std::int32_t p = c * rows + r;
            if (r > 0)
                edges.push_back({p - 1, p, w});
            if (c > 0)
                edges.push_back({p - rows, p, w});
        }
    out = new Graph(rows * cols, edges);
    std::vector<double> s(static_cast<std::size_t>(rows) * cols);
    // A fixed pattern between 0 and 2, plus a step of 1 on the upper rows / 2 rows. With 9 rows,
    // node 1 gets 41 / 50 + 1 = 1.82, as 7919 % 101 is 41.
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = ((i * 7919) % 101) / 50.0 + (i % static_cast<std::size_t>(rows) < std::size_t(rows / 2) ? 1 : 0);
    return s;
}

// Holds a result to its own certificate: sizes, the box, both objectives and the gap. A failed
// ASSERT leaves only this helper, and the calling test goes on. P must not be 0, as the last check
// divides by it.
void ExpectCertified(const SparseWeights& W, const std::vector<double>& s, const GraphTvResult& r,
                     double tol)
{
    ASSERT_EQ(r.x.size(), std::size_t(W.n));
    ASSERT_EQ(r.alpha.size(), std::size_t(StoredEntries(W)));
    // The dual point must lie in the box exactly, with no allowance for rounding, because D bounds
    // P from below only for such points.
    for (std::int32_t k = 0; k < StoredEntries(W); ++k)
        ASSERT_LE(std::fabs(r.alpha[k]), W.weight[k]) << "entry " << k;
    const long double P = Primal(W, s, r.x);
    const long double D = Dual(W, s, r.alpha);
    // Both objectives are compared relative to the primal value, and the tiny added constant keeps
    // the tolerance above zero when that value is 0.
    EXPECT_NEAR(static_cast<double>(P), r.primal, 1e-12 * std::fabs(r.primal) + 1e-300);
    EXPECT_NEAR(static_cast<double>(D), r.dual, 1e-12 * std::fabs(r.primal) + 1e-300);
    // Weak duality puts D at or below P for any feasible pair, so the factor only leaves room for
    // rounding.
    EXPECT_LE(D, P * (1 + 1e-14L));
    EXPECT_EQ(r.stop, GraphTvStop::Tol);
    EXPECT_LE(r.gap, tol);
    // The gap is formed again from the directly evaluated P and D, so a gap reported too small
    // fails here even if r.gap meets tol. The last term covers rounding in P - D.
    EXPECT_LE(static_cast<double>((P - D) / std::fabs(P)), tol * (1 + 1e-6) + 1e-13);
}

TEST(GraphTv, CertificateMatchesDirectEvaluation)
{
    for (const double tol : {1e-4, 1e-8}) {
        for (std::uint64_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " tol " + std::to_string(tol));
            // Seeds 1 to 6 give 37 to 72 nodes, and both tolerances meet the same six problems.
            const Problem q(seed, 30 + 7 * std::int32_t(seed), 3);
            GraphTvOptions o;
            o.tol = tol;
            o.checkEvery = 7;
            const GraphTvResult r = GraphTv(q.graph.View(), q.s.data(), o);
            ExpectCertified(q.graph.View(), q.s, r, tol);
        }
        Graph* g = nullptr;
        const std::vector<double> s = Grid(9, 11, 0.4, g);
        GraphTvOptions o;
        o.tol = tol;
        const GraphTvResult r = GraphTv(g->View(), s.data(), o);
        ExpectCertified(g->View(), s, r, tol);
        delete g;
    }
}

// A small problem with its minimiser worked out by hand. The quadratic term is strictly convex, so
// that minimiser is unique and x can be compared node by node.
struct ClosedForm {
    const char* name;
    std::int32_t n;
    std::vector<Edge> edges;
    std::vector<double> s;
    std::vector<double> x;
};

TEST(GraphTv, ClosedFormSolutions)
{
    // Two entries of weight 0.5 between the same nodes act as one of weight 1, hence the same
    // answer as the first case. In the fully fused chain the mean is 3 and the edges must carry 2,
    // 3 and 3, so weight 3 is just enough.
    const std::vector<ClosedForm> cases = {
        // One edge: pulled together by 2w where that does not cross ...
        {"two nodes apart", 2, {{0, 1, 1.0}}, {3, -1}, {2, 0}},
        // ... and the mean otherwise.
        {"two nodes fused", 2, {{0, 1, 1.0}}, {0.5, -0.25}, {0.125, 0.125}},
        {"both orientations", 2, {{1, 0, 0.5}, {0, 1, 0.5}}, {3, -1}, {2, 0}},
        // Chain 0-1-2: nodes 0 and 1 fuse at their mean plus the flux w/2
        // of the saturated edge to node 2.
        {"chain", 3, {{0, 1, 0.5}, {1, 2, 0.5}}, {0, 0, 3}, {0.25, 0.25, 2.5}},
        {"chain all fused", 4, {{0, 1, 3.0}, {1, 2, 3.0}, {2, 3, 3.0}}, {1, 2, 3, 6}, {3, 3, 3, 3}},
        {"zero weight", 2, {{0, 1, 0.0}}, {1, 5}, {1, 5}},
        {"diagonal entry", 2, {{0, 0, 4.0}, {0, 1, 1.0}}, {3, -1}, {2, 0}},
    };
    for (const ClosedForm& c : cases) {
        SCOPED_TRACE(c.name);
        const Graph g(c.n, c.edges);
        GraphTvOptions o;
        o.tol = 1e-13;
        const GraphTvResult r = GraphTv(g.View(), c.s.data(), o);
        EXPECT_EQ(r.stop, GraphTvStop::Tol);
        for (std::int32_t i = 0; i < c.n; ++i)
            EXPECT_NEAR(r.x[i], c.x[i], 1e-9) << "node " << i;
        // The expected objective is evaluated at the exact x, which checks the reported primal
        // value apart from the returned point.
        EXPECT_NEAR(r.primal, static_cast<double>(Primal(g.View(), c.s, c.x)), 1e-12);
    }
}

TEST(GraphTv, NothingToSolve)
{
    // No node, no edge, s = 0: certified at the first check, before any step.
    const Graph empty(0, {});
    // With no nodes there is no data to read, so a null s is accepted.
    const GraphTvResult r0 = GraphTv(empty.View(), nullptr);
    EXPECT_EQ(r0.stop, GraphTvStop::Tol);
    EXPECT_EQ(r0.iterations, 0);
    EXPECT_BITEQ(0.0, r0.gap);

    // The only entry is diagonal and couples no nodes, so the data is already the solution, with P
    // = D = 0.
    const Graph loose(3, {{0, 0, 1.0}});
    const std::vector<double> s = {1, -2, 0.5};
    const GraphTvResult r1 = GraphTv(loose.View(), s.data());
    EXPECT_EQ(r1.iterations, 0);
    EXPECT_BITEQ_ARRAY(s, r1.x);
    EXPECT_BITEQ(0.0, r1.gap);

    // Zero data makes both objectives 0 at the start. The gap must then come out as 0, not as the
    // quotient 0 / 0.
    const Graph pair(2, {{0, 1, 1.0}});
    const std::vector<double> zero = {0, 0};
    const GraphTvResult r2 = GraphTv(pair.View(), zero.data());
    EXPECT_EQ(r2.iterations, 0);
    EXPECT_BITEQ(0.0, r2.primal);
    EXPECT_BITEQ(0.0, r2.gap);
}

TEST(GraphTv, StepBound)
{
    Graph* grid = nullptr;
    Grid(6, 5, 1.0, grid);
    // Two neighbouring inner nodes touch 4 entries each, and 4 + 4 = 8.
    EXPECT_EQ(GraphTvStepBound(grid->View()), 8);
    delete grid;
    // A star of 5 leaves: the centre touches 5 entries, each leaf 1.
    const Graph star(6, {{0, 1, 1.0}, {0, 2, 1.0}, {0, 3, 1.0}, {0, 4, 1.0}, {0, 5, 1.0}});
    // The ends of an edge add up to 5 + 1 = 6, less than twice the largest count, which would be
    // 10.
    EXPECT_EQ(GraphTvStepBound(star.View()), 6);
    // Diagonal entries touch nothing; an edge stored twice counts twice.
    const Graph twice(3, {{1, 0, 1.0}, {0, 1, 1.0}, {2, 2, 1.0}});
    EXPECT_EQ(GraphTvStepBound(twice.View()), 4);
    const Graph none(2, {{1, 1, 1.0}});
    // Without an off-diagonal entry the bound is 1, not 0.
    EXPECT_EQ(GraphTvStepBound(none.View()), 1);

    // The bound holds ||B||^2 from above: power iteration's Rayleigh
    // quotients (from below) on random graphs stay under it.
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        const Problem q(seed, 40, 4);
        const SparseWeights W = q.graph.View();
        std::vector<double> v(W.n, 1.0), u(W.n);
        // The starting vector must not be constant: every difference would be 0, the next norm
        // would be 0, and the division by it would fill v with NaN.
        for (std::int32_t i = 0; i < W.n; ++i)
            v[i] = std::sin(1.0 + i * 7.3);
        double quotient = 0;
        for (int step = 0; step < 300; ++step) {
            double norm = 0;
            for (double a : v)
                norm += a * a;
            norm = std::sqrt(norm);
            for (double& a : v)
                a /= norm;
            std::fill(u.begin(), u.end(), 0.0);
            for (std::int32_t j = 0; j < W.n; ++j)
                for (HostIndex k = W.colStart[j]; k < W.colStart[j + 1]; ++k) {
                    // One pass applies B and then its transpose: g is the entry's difference,
                    // scattered back to both of its nodes in u.
                    const double g = v[W.rowIndex[k]] - v[j];
                    u[W.rowIndex[k]] += g;
                    u[j] -= g;
                }
            // v has norm 1 here, so u·v is the Rayleigh quotient with no division. It is taken
            // before v is replaced, and only the last step's value is compared.
            quotient = 0;
            for (std::int32_t i = 0; i < W.n; ++i)
                quotient += u[i] * v[i];
            v = u;
        }
        EXPECT_LE(quotient, GraphTvStepBound(W)) << "seed " << seed;
    }
}

TEST(GraphTv, StopRules)
{
    const Problem q(11, 60, 4);
    const SparseWeights W = q.graph.View();
    GraphTvOptions o;
    o.tol = 0;
    o.maxIter = 17;
    o.checkEvery = 5;
    const GraphTvResult r = GraphTv(W, q.s.data(), o);
    EXPECT_EQ(r.stop, GraphTvStop::MaxIter);
    EXPECT_EQ(r.iterations, 17);
    std::vector<GraphTvCount> at;
    for (const GraphTvCheck& c : r.history)
        at.push_back(c.iteration);
    // Checks fall on iteration 0, on each multiple of 5 and on the last iteration, 17, although
    // that is no multiple.
    EXPECT_EQ(at, (std::vector<GraphTvCount>{0, 5, 10, 15, 17}));
    EXPECT_BITEQ(r.history.back().gap, r.gap);

    o.maxIter = 0;
    EXPECT_EQ(GraphTv(W, q.s.data(), o).iterations, 0);

    // The callback sees each check and may stop the solve.
    o.maxIter = 1000;
    int calls = 0;
    o.progress = [&](const GraphTvProgress& p) {
        // calls still counts the earlier checks here, so the three calls expect iterations 0, 5
        // and 10. The third returns false, which ends the solve at 10.
        EXPECT_EQ(p.iteration, 5 * calls);
        EXPECT_LE(p.dual, p.primal);
        return ++calls < 3;
    };
    const GraphTvResult stopped = GraphTv(W, q.s.data(), o);
    EXPECT_EQ(stopped.stop, GraphTvStop::Interrupted);
    EXPECT_EQ(stopped.iterations, 10);
    EXPECT_EQ(calls, 3);

    // The callback has to go first: its counter already stands at 3, so it would interrupt the
    // next solve at its first check.
    o.progress = nullptr;
    o.maxTime = 1e-9;
    const GraphTvResult timed = GraphTv(W, q.s.data(), o);
    EXPECT_EQ(timed.stop, GraphTvStop::MaxTime);
    // One step is taken even though the time is up at once, and the solve ends there without
    // waiting for the check due at iteration 5.
    EXPECT_EQ(timed.iterations, 1);
    EXPECT_STREQ(GraphTvStopName(timed.stop), "maxtime");
}

TEST(GraphTv, WarmStartAndInputsUntouched)
{
    Graph* g = nullptr;
    const std::vector<double> s = Grid(12, 12, 0.3, g);
    const SparseWeights W = g->View();
    const std::vector<double> sCopy = s, wCopy = g->weight;
    GraphTvOptions o;
    o.tol = 1e-5;
    o.checkEvery = 4;
    const GraphTvResult cold = GraphTv(W, s.data(), o);
    o.tol = 1e-7;
    // The cold solve to the tighter tolerance is the yardstick for the warm one, which has the
    // same options apart from its start.
    const GraphTvResult colder = GraphTv(W, s.data(), o);
    // The options hold only a pointer, so start must outlive the solve. Being a copy, it can be
    // compared with cold.alpha afterwards to show that the solver did not write to it.
    const std::vector<double> start = cold.alpha;
    o.alphaStart = start.data();
    const GraphTvResult warm = GraphTv(W, s.data(), o);
    EXPECT_LT(warm.iterations, colder.iterations);
    EXPECT_LE(warm.gap, 1e-7);
    EXPECT_BITEQ_ARRAY(cold.alpha, start);
    EXPECT_BITEQ_ARRAY(sCopy, s);
    EXPECT_BITEQ_ARRAY(wCopy, g->weight);

    // A start outside the box is clipped into it.
    std::vector<double> wild(start.size(), 1e6);
    o.alphaStart = wild.data();
    o.maxIter = 0;
    const GraphTvResult clipped = GraphTv(W, s.data(), o);
    // With no iterations the result is the start itself after clipping: each 1e6 becomes its
    // weight, 0.3. The grid has no diagonal entries, so this holds for every entry.
    EXPECT_BITEQ_ARRAY(g->weight, clipped.alpha);
    delete g;
}

TEST(GraphTv, SameDoublesForEveryThreadCount)
{
    const Problem q(21, 200, 5);
    GraphTvOptions o;
    o.tol = 1e-9;
    const GraphTvResult one = GraphTv(q.graph.View(), q.s.data(), o);
    for (const int threads : {0, 1, 2, 3, 8}) {
        o.threads = threads;
        const GraphTvResult r = GraphTv(q.graph.View(), q.s.data(), o);
        EXPECT_GE(r.threads, 1);
        EXPECT_BITEQ_ARRAY(one.x, r.x);
        EXPECT_BITEQ_ARRAY(one.alpha, r.alpha);
        EXPECT_BITEQ(one.gap, r.gap);
        // The iteration count agrees only if each run meets its tolerance at the same check.
        EXPECT_EQ(one.iterations, r.iterations);
    }
}

TEST(GraphTv, BadArguments)
{
    const Graph g(2, {{0, 1, 1.0}});
    std::vector<double> s = {1, 2};
    // NaN needs its own cases, since a plain test such as tol < 0 is false for it.
    const double nan = std::nan("");
    const double inf = INFINITY;
    struct Case {
        const char* id;
        std::vector<double> w, s, alpha;
        GraphTvOptions o;
    };
    const auto with = [](auto set) {
        GraphTvOptions o;
        set(o);
        return o;
    };
    // Each case spoils one input and leaves the others valid, so the identifier raised can only
    // come from that input.
    const std::vector<Case> cases = {
        {"graph_tv:negativeWeight", {-1}, s, {}, {}},
        {"graph_tv:nonFinite", {nan}, s, {}, {}},
        {"graph_tv:nonFinite", {inf}, s, {}, {}},
        {"graph_tv:nonFinite", {1}, {1, inf}, {}, {}},
        {"graph_tv:badAlpha", {1}, s, {nan}, {}},
        {"graph_tv:badOption", {1}, s, {}, with([&](GraphTvOptions& o) { o.tol = -1; })},
        {"graph_tv:badOption", {1}, s, {}, with([&](GraphTvOptions& o) { o.tol = nan; })},
        {"graph_tv:badOption", {1}, s, {}, with([](GraphTvOptions& o) { o.maxIter = -1; })},
        {"graph_tv:badOption", {1}, s, {}, with([](GraphTvOptions& o) { o.maxTime = 0; })},
        {"graph_tv:badOption", {1}, s, {}, with([&](GraphTvOptions& o) { o.maxTime = nan; })},
        {"graph_tv:badOption", {1}, s, {}, with([](GraphTvOptions& o) { o.threads = -2; })},
        {"graph_tv:badOption", {1}, s, {}, with([](GraphTvOptions& o) { o.checkEvery = -1; })},
    };
    for (const Case& c : cases) {
        // The weights are replaced in a fresh copy, so a bad value does not reach the next case.
        Graph h = g;
        h.weight = c.w;
        GraphTvOptions o = c.o;
        if (!c.alpha.empty())
            o.alphaStart = c.alpha.data();
        int called = 0;
        o.progress = [&](const GraphTvProgress&) { return ++called, true; };
        try {
            GraphTv(h.View(), c.s.data(), o);
            ADD_FAILURE() << c.id << " not raised";
        } catch (const std::invalid_argument& e) {
            // rfind from position 0 can match only at the start, so this asks that the message
            // begin with the identifier, a colon and a space.
            EXPECT_EQ(std::string(e.what()).rfind(std::string(c.id) + ": ", 0), 0u) << e.what();
        }
        // Even the check at iteration 0 would call back, so a count of 0 shows that the arguments
        // were rejected before the solve began.
        EXPECT_EQ(called, 0) << c.id;
    }
}

}  // namespace
