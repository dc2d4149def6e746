// graph_tv on teams of threads gives the doubles of the calling thread
// alone: the passes of GraphTvTeam on their own, and GraphTv's whole result
// (cold and warm starts, every stop), on graphs of several blocks with
// diagonal entries, empty columns and zero weights. Run under
// ThreadSanitizer by `make test-tsan`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BitExact.h"
#include "RandomGraph.h"
#include "tv/GraphTv.h"
#include "tv/GraphTvTeam.h"

namespace {

constexpr int kTeamSizes[] = {2, 3, 7, 16};

// A random graph (RandomGraph: empty columns, diagonal entries, zero
// weights) with its weights made >= 0, and data.
struct Problem {
    RandomGraph graph;
    std::vector<double> s;
    Problem(std::mt19937_64& rng, std::int32_t n, double perColumn)
        : graph(rng, n, perColumn), s(RandomVector(rng, static_cast<std::size_t>(n), 1.0))
    {
        for (double& w : graph.weight)
            w = std::fabs(w) * 0.3;
    }
};

struct PassOutcome {
    std::vector<double> x, previous, fromDual, y, p, d, v, g;
    std::vector<double> sums;
};

std::vector<double> XOf(const std::vector<NodePair>& nodes)
{
    std::vector<double> x;
    for (const NodePair& node : nodes) {
        EXPECT_BITEQ(0.0, node.d);  // as NodePass leaves them
        x.push_back(node.x);
    }
    return x;
}

// A few iterations' passes of every kind, with and without extrapolation.
PassOutcome RunPasses(const Problem& q, int threads)
{
    const RandomGraph& g = q.graph;
    GraphTvTeam team(g.View(), threads);
    EXPECT_EQ(team.Size(), threads);
    const auto n = static_cast<std::size_t>(g.n);
    const auto nnz = static_cast<std::size_t>(g.nnz());
    std::vector<NodePair> nodes;
    for (const double value : q.s)
        nodes.push_back({value, 0});
    PassOutcome o{{}, std::vector<double>(n, 0.0), std::vector<double>(n),
                  std::vector<double>(nnz, 0.0), std::vector<double>(nnz, 0.0),
                  std::vector<double>(n), std::vector<double>(n), std::vector<double>(nnz), {}};
    o.sums.push_back(team.PowerEstimate(20, o.v.data(), o.g.data()));
    for (int iteration = 0; iteration < 6; ++iteration) {
        const double beta = iteration * 0.2;
        const GraphTvTeam::NodeSums sums =
            team.NodePass(q.s.data(), o.p.data(), nodes.data(), o.previous.data(), beta,
                          iteration % 2 == 0 ? o.fromDual.data() : nullptr);
        o.sums.push_back(sums.descent);
        o.sums.push_back(sums.squares);
        o.sums.push_back(team.EdgeStepPass(nodes.data(), iteration == 3 ? o.p.data() : o.y.data(),
                                           o.y.data(), o.p.data(), 0.125, beta));
    }
    // The last step's divergence, from the team's fold and from NodePass.
    team.Divergence(o.p.data(), o.d.data());
    o.sums.push_back(team.NodePass(q.s.data(), o.p.data(), nodes.data(), o.previous.data(), 0.5,
                                   nullptr).squares);
    EXPECT_BITEQ_ARRAY(o.d, o.previous);  // on a team of one, the edge pass's divergence
    o.x = XOf(nodes);
    o.sums.push_back(team.Variation(o.x.data()));
    o.sums.push_back(team.SumOfSquares(o.d.data()));
    o.sums.push_back(team.DistanceSquared(o.x.data(), q.s.data()));
    return o;
}

TEST(GraphTvTeam, EveryTeamSizeGivesTheSameDoubles)
{
    std::mt19937_64 rng(12);
    for (const auto& [nodes, perColumn] :
         {std::pair{1, 2.0}, std::pair{700, 3.0}, std::pair{5000, 4.0}, std::pair{9000, 1.5}}) {
        const Problem q(rng, nodes, perColumn);
        const PassOutcome one = RunPasses(q, 1);
        for (const int threads : kTeamSizes) {
            SCOPED_TRACE(std::to_string(nodes) + " nodes, " + std::to_string(threads) + " threads");
            const PassOutcome team = RunPasses(q, threads);
            EXPECT_BITEQ_ARRAY(one.x, team.x);
            EXPECT_BITEQ_ARRAY(one.previous, team.previous);
            EXPECT_BITEQ_ARRAY(one.fromDual, team.fromDual);
            EXPECT_BITEQ_ARRAY(one.y, team.y);
            EXPECT_BITEQ_ARRAY(one.p, team.p);
            EXPECT_BITEQ_ARRAY(one.d, team.d);
            EXPECT_BITEQ_ARRAY(one.v, team.v);
            EXPECT_BITEQ_ARRAY(one.g, team.g);
            EXPECT_BITEQ_ARRAY(one.sums, team.sums);
        }
    }
}

// The fold gives the divergence a scatter over the entries in storage
// order gives, diagonal entries left out.
TEST(GraphTvTeam, DivergenceIsTheScatterInStorageOrder)
{
    std::mt19937_64 rng(5);
    const Problem q(rng, 3000, 3);
    const RandomGraph& g = q.graph;
    std::vector<double> p = RandomVector(rng, static_cast<std::size_t>(g.nnz()), 1.0);
    std::vector<double> expected(static_cast<std::size_t>(g.n), 0.0);
    for (std::int32_t j = 0; j < g.n; ++j)
        for (HostIndex k = g.colStart[j]; k < g.colStart[j + 1]; ++k)
            if (g.rowIndex[k] != HostIndex(j)) {
                expected[g.rowIndex[k]] = expected[g.rowIndex[k]] + p[k];
                expected[j] = expected[j] - p[k];
            }
    for (const int threads : {1, 3}) {
        GraphTvTeam team(g.View(), threads);
        std::vector<double> d(static_cast<std::size_t>(g.n));
        team.Divergence(p.data(), d.data());
        EXPECT_BITEQ_ARRAY(expected, d);
    }
}

void ExpectSameResult(const GraphTvResult& one, const GraphTvResult& r)
{
    EXPECT_BITEQ_ARRAY(one.x, r.x);
    EXPECT_BITEQ_ARRAY(one.alpha, r.alpha);
    EXPECT_BITEQ(one.gap, r.gap);
    EXPECT_BITEQ(one.primal, r.primal);
    EXPECT_BITEQ(one.dual, r.dual);
    EXPECT_BITEQ(one.L, r.L);
    EXPECT_EQ(one.iterations, r.iterations);
    EXPECT_EQ(one.stop, r.stop);
    ASSERT_EQ(one.history.size(), r.history.size());
    for (std::size_t c = 0; c < one.history.size(); ++c) {
        EXPECT_EQ(one.history[c].iteration, r.history[c].iteration) << "check " << c;
        EXPECT_BITEQ(one.history[c].gap, r.history[c].gap) << "check " << c;
    }
}

TEST(GraphTvTeam, GraphTvGivesTheSameResultOnEveryTeam)
{
    std::mt19937_64 rng(31);
    struct Case {
        std::int32_t nodes;
        double perColumn;
        double tol;
        GraphTvCount maxIter;
        GraphTvCount checkEvery;
        bool warm;
    };
    const Case cases[] = {
        {6000, 4, 1e-5, 400, 0, false},   // to the tolerance, or out of iterations
        {6000, 4, 0, 90, 20, true},       // warm start, stopped by MaxIter
        {2500, 1.5, 1e-7, 600, 30, false},
        {12, 1, 1e-9, 50, 0, false},      // one block, fewer nodes than members
    };
    for (const Case& c : cases) {
        const Problem q(rng, c.nodes, c.perColumn);
        std::vector<double> start;
        GraphTvOptions o;
        o.tol = c.tol;
        o.maxIter = c.maxIter;
        o.checkEvery = c.checkEvery;
        o.beyondCores = true;
        o.workPerThread = 1;
        o.smallestTeam = 2;
        if (c.warm) {
            // Values beyond the box, and on diagonal entries, too.
            start = RandomVector(rng, static_cast<std::size_t>(q.graph.nnz()), 0.5);
            o.alphaStart = start.data();
        }
        const std::thread::id caller = std::this_thread::get_id();
        bool calledElsewhere = false;
        o.progress = [&](const GraphTvProgress&) {
            calledElsewhere = calledElsewhere || std::this_thread::get_id() != caller;
            return true;
        };
        o.threads = 1;
        const GraphTvResult one = GraphTv(q.graph.View(), q.s.data(), o);
        EXPECT_EQ(one.threads, 1);
        EXPECT_GT(one.iterations, 0);
        for (const int threads : kTeamSizes) {
            SCOPED_TRACE(std::to_string(c.nodes) + " nodes, " + std::to_string(threads) +
                         " threads");
            o.threads = threads;
            const GraphTvResult r = GraphTv(q.graph.View(), q.s.data(), o);
            EXPECT_EQ(r.threads, std::min<std::int64_t>(threads, 1 + q.graph.nnz() + c.nodes));
            ExpectSameResult(one, r);
        }
        EXPECT_FALSE(calledElsewhere);
    }
}

// The team the solve chooses: one thread where threads would not pay, the
// count asked for (within the cores) where they would.
TEST(GraphTvTeam, ThreadsReported)
{
    std::mt19937_64 rng(8);
    const Problem q(rng, 400, 3);
    GraphTvOptions o;
    o.maxIter = 5;
    for (const int threads : {0, 1, 4}) {
        o.threads = threads;
        EXPECT_EQ(GraphTv(q.graph.View(), q.s.data(), o).threads, 1) << threads;
    }
    o.workPerThread = 1;
    o.threads = 1;
    EXPECT_EQ(GraphTv(q.graph.View(), q.s.data(), o).threads, 1);
    o.beyondCores = true;
    o.threads = 5;
    EXPECT_EQ(GraphTv(q.graph.View(), q.s.data(), o).threads, 5);
    o.threads = 2;  // a team below smallestTeam does not pay
    EXPECT_EQ(GraphTv(q.graph.View(), q.s.data(), o).threads, 1);
    o.smallestTeam = 2;
    EXPECT_EQ(GraphTv(q.graph.View(), q.s.data(), o).threads, 2);
    o.threads = 5;
    o.maxIter = 0;  // too few iterations to pay for the team
    EXPECT_EQ(GraphTv(q.graph.View(), q.s.data(), o).threads, 1);
}

}  // namespace
