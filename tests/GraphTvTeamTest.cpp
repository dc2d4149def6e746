// graph_tv's passes on teams of every size give the same doubles: the
// folds keep storage order and the sums run over blocks fixed by W.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "BitExact.h"
#include "RandomGraph.h"
#include "tv/GraphTvTeam.h"

namespace {

struct Outcome {
    std::vector<double> x, y, p, d;
    std::vector<double> sums;
};

Outcome RunPasses(const RandomGraph& g, const std::vector<double>& s, int threads)
{
    GraphTvTeam team(g.View(), threads);
    const auto nnz = static_cast<std::size_t>(g.nnz());
    Outcome o{std::vector<double>(g.n), std::vector<double>(nnz, 0.0),
              std::vector<double>(nnz, 0.0), std::vector<double>(g.n), {}};
    // Diagonal entries keep their dual values at 0.
    for (int iteration = 0; iteration < 6; ++iteration) {
        o.sums.push_back(team.NodePass(s.data(), o.y.data(), o.x.data()));
        o.sums.push_back(team.EdgeStepPass(o.x.data(), o.y.data(), o.p.data(), 0.125,
                                           iteration * 0.2, iteration % 2 == 0));
    }
    team.Divergence(o.p.data(), o.d.data());
    o.sums.push_back(team.Variation(o.x.data()));
    o.sums.push_back(team.SumOfSquares(o.d.data()));
    o.sums.push_back(team.DistanceSquared(o.x.data(), s.data()));
    return o;
}

TEST(GraphTvTeam, EveryTeamSizeGivesTheSameDoubles)
{
    std::mt19937_64 rng(12);
    for (const auto& [nodes, perColumn] :
         {std::pair{1, 2.0}, std::pair{700, 3.0}, std::pair{5000, 4.0}, std::pair{9000, 1.5}}) {
        RandomGraph g(rng, nodes, perColumn);
        for (double& w : g.weight)
            w = std::fabs(w);
        const std::vector<double> s = RandomVector(rng, nodes, 1);
        const Outcome one = RunPasses(g, s, 1);
        for (const int threads : {2, 3, 7, 16}) {
            SCOPED_TRACE(std::to_string(nodes) + " nodes, " + std::to_string(threads) + " threads");
            const Outcome team = RunPasses(g, s, threads);
            EXPECT_BITEQ_ARRAY(one.x, team.x);
            EXPECT_BITEQ_ARRAY(one.y, team.y);
            EXPECT_BITEQ_ARRAY(one.p, team.p);
            EXPECT_BITEQ_ARRAY(one.d, team.d);
            EXPECT_BITEQ_ARRAY(one.sums, team.sums);
        }
    }
}

}  // namespace
