// The labels benchmark's reference, α-expansion (bench/AlphaExpansion.h),
// against exhaustive search on small random graphs: each move is the best
// labelling among those it may reach, the energy never rises, the labelling
// returned is a local minimum under every expansion move, optimal for two
// labels, and within E_data(f) + 2·E_pairwise(f) of every labelling f (the
// factor 2). With costs and weights multiples of 1/8 every energy is exact,
// so those cases compare exactly; the others allow the rounding of a sum.
// Also the benchmark's problems: the image's graph is the grid's.
//
// Built and run by `make test-labels-expansion` (mk/labels.mk), not by the
// CMake trees: libmaxflow has no 32-bit build.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "bench/AlphaExpansion.h"
#include "bench/LabelProblems.h"
#include "tests/RandomGraph.h"

namespace {

struct Case {
    const char* name;
    std::int32_t n;
    std::int32_t L;
    double perColumn;  // RandomGraph's mean entries a column
    bool dyadic;       // costs and weights multiples of 1/8: exact energies
    bool negativeCosts;
    double coupling;   // weights times this (1 or 4: the pairwise terms dominate)
};

const Case kCases[] = {
    {"one node", 1, 3, 1, true, false, 1},
    {"two labels, sparse", 10, 2, 1, true, false, 1},
    {"two labels, dense", 9, 2, 3, true, true, 1},
    {"two labels, strong coupling", 10, 2, 2, true, false, 4},
    {"three labels", 9, 3, 1.5, true, false, 1},
    {"three labels, dense, negative costs", 8, 3, 3, true, true, 1},
    {"three labels, strong coupling", 9, 3, 2, true, false, 4},
    {"four labels", 8, 4, 1.5, true, false, 1},
    {"four labels, dense", 7, 4, 3, true, true, 1},
    {"four labels, strong coupling", 8, 4, 2, true, true, 4},
    {"any doubles, two labels", 10, 2, 2, false, true, 1},
    {"any doubles, three labels", 8, 3, 2, false, false, 4},
    {"any doubles, four labels", 7, 4, 2, false, true, 1},
};

constexpr int kSeeds = 25;

struct Problem {
    RandomGraph graph;
    std::int32_t L;
    std::vector<double> C;
    double scale;  // Σ|C| + Σw: the rounding allowed is a few ulps of it
};

// RandomGraph's shapes (empty columns, diagonal entries, both orientations
// of an edge, zero and tiny weights) with weights made >= 0.
Problem MakeProblem(const Case& c, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    Problem p{RandomGraph(rng, c.n, c.perColumn), c.L, {}, 0};
    for (double& w : p.graph.weight)
        w = c.coupling * (c.dyadic ? double(rng() % 17) / 8 : std::fabs(w));
    p.C.resize(std::size_t(c.n) * c.L);
    const std::vector<double> signal = Signal(seed + 1, p.C.size(), 2.0);
    for (std::size_t e = 0; e < p.C.size(); ++e) {
        if (c.dyadic)
            p.C[e] = double(rng() % 33) / 8 - (c.negativeCosts ? 2 : 0);
        else
            p.C[e] = c.negativeCosts ? signal[e] : std::fabs(signal[e]);
    }
    for (const double v : p.C)
        p.scale += std::fabs(v);
    for (const double w : p.graph.weight)
        p.scale += w;
    return p;
}

double Allowed(const Case& c, const Problem& p)
{
    return c.dyadic ? 0.0 : 64 * std::numeric_limits<double>::epsilon() * p.scale;
}

// The two parts of the energy of a labelling.
void EnergyParts(const Problem& p, const std::int32_t* labels, double& data, double& pairwise)
{
    const SparseWeights W = p.graph.View();
    data = 0;
    pairwise = 0;
    for (std::int32_t i = 0; i < W.n; ++i)
        data += p.C[std::size_t(labels[i]) * W.n + i];
    for (std::int32_t j = 0; j < W.n; ++j)
        for (HostIndex k = W.colStart[j]; k < W.colStart[j + 1]; ++k)
            if (labels[W.rowIndex[k]] != labels[j])
                pairwise += W.weight[k];
}

// Calls visit(labels) for every labelling of n nodes in 0 .. L - 1.
template <typename Visit>
void EveryLabelling(std::int32_t n, std::int32_t L, Visit visit)
{
    std::vector<std::int32_t> labels(static_cast<std::size_t>(n), 0);
    for (;;) {
        visit(labels.data());
        std::int32_t i = 0;
        while (i < n && ++labels[i] == L)
            labels[i++] = 0;
        if (i == n)
            return;
    }
}

// The least energy of a move toward alpha from labels, by trying every
// subset of the nodes not at alpha.
double BestMoveBySearch(const Problem& p, std::int32_t alpha, const std::int32_t* labels)
{
    const SparseWeights W = p.graph.View();
    std::vector<std::int32_t> free;
    for (std::int32_t i = 0; i < W.n; ++i)
        if (labels[i] != alpha)
            free.push_back(i);
    std::vector<std::int32_t> moved(labels, labels + W.n);
    double best = std::numeric_limits<double>::infinity();
    for (std::uint32_t subset = 0; subset < (1u << free.size()); ++subset) {
        for (std::size_t f = 0; f < free.size(); ++f)
            moved[free[f]] = (subset >> f) & 1 ? alpha : labels[free[f]];
        best = std::min(best, PottsEnergyOf(W, p.C.data(), moved.data()));
    }
    return best;
}

std::vector<std::int32_t> RandomLabels(std::mt19937_64& rng, std::int32_t n, std::int32_t L)
{
    std::vector<std::int32_t> labels(static_cast<std::size_t>(n));
    for (std::int32_t& l : labels)
        l = std::int32_t(rng() % std::uint64_t(L));
    return labels;
}

TEST(AlphaExpansion, EveryMoveIsTheBestOfItsMoves)
{
    for (const Case& c : kCases)
        for (int s = 0; s < kSeeds; ++s) {
            SCOPED_TRACE(testing::Message() << c.name << ", seed " << s);
            const Problem p = MakeProblem(c, 100 + s);
            std::mt19937_64 rng(200 + s);
            const std::vector<std::int32_t> labels = RandomLabels(rng, c.n, c.L);
            for (std::int32_t alpha = 0; alpha < c.L; ++alpha) {
                std::vector<std::int32_t> next(labels.size(), -1);
                const double energy =
                    ExpansionMove(p.graph.View(), p.C.data(), c.L, alpha, labels.data(), next.data());
                for (std::int32_t i = 0; i < c.n; ++i)
                    ASSERT_TRUE(next[i] == labels[i] || next[i] == alpha) << "node " << i;
                EXPECT_EQ(energy, PottsEnergyOf(p.graph.View(), p.C.data(), next.data()));
                EXPECT_NEAR(energy, BestMoveBySearch(p, alpha, labels.data()), Allowed(c, p))
                    << "alpha " << alpha;
                if (c.dyadic) {
                    EXPECT_EQ(energy, BestMoveBySearch(p, alpha, labels.data())) << "alpha " << alpha;
                }
            }
        }
}

TEST(AlphaExpansion, AgainstExhaustiveSearch)
{
    for (const Case& c : kCases)
        for (int s = 0; s < kSeeds; ++s) {
            SCOPED_TRACE(testing::Message() << c.name << ", seed " << s);
            const Problem p = MakeProblem(c, 100 + s);
            const SparseWeights W = p.graph.View();
            const AlphaExpansionResult r = AlphaExpansion(W, p.C.data(), c.L);
            const double tol = Allowed(c, p);

            // The energies recorded: the start's, then one a move, never rising.
            ASSERT_EQ(r.energies.size(), std::size_t(r.moves) + 1);
            EXPECT_LE(r.moves, std::int64_t(r.kept + 1) * c.L);
            for (std::size_t m = 1; m < r.energies.size(); ++m)
                EXPECT_LE(r.energies[m], r.energies[m - 1]) << "move " << m;
            EXPECT_EQ(r.energy, r.energies.back());
            EXPECT_EQ(r.energy, PottsEnergyOf(W, p.C.data(), r.labels.data()));

            // No expansion move lowers it.
            for (std::int32_t alpha = 0; alpha < c.L; ++alpha)
                EXPECT_GE(BestMoveBySearch(p, alpha, r.labels.data()), r.energy - tol)
                    << "alpha " << alpha;

            // Every labelling f: E(result) <= E_data(f) + 2·E_pairwise(f).
            double optimum = std::numeric_limits<double>::infinity();
            std::vector<std::int32_t> best;
            EveryLabelling(c.n, c.L, [&](const std::int32_t* f) {
                double data = 0, pairwise = 0;
                EnergyParts(p, f, data, pairwise);
                EXPECT_LE(r.energy, data + 2 * pairwise + tol);
                const double energy = PottsEnergyOf(W, p.C.data(), f);
                if (energy < optimum) {
                    optimum = energy;
                    best.assign(f, f + c.n);
                }
            });
            if (c.L == 2) {
                EXPECT_NEAR(r.energy, optimum, tol);
                if (c.dyadic) {
                    EXPECT_EQ(r.energy, optimum);
                }
            }
            if (!c.negativeCosts) {
                EXPECT_LE(r.energy, 2 * optimum + tol);
            }

            // From an optimum no move is kept.
            const AlphaExpansionResult again = AlphaExpansion(W, p.C.data(), c.L, best.data());
            EXPECT_EQ(again.kept, 0);
            EXPECT_EQ(again.moves, c.L);
            EXPECT_EQ(again.labels, best);
            EXPECT_EQ(again.energy, optimum);
        }
}

TEST(AlphaExpansion, OneLabelOrNoNodes)
{
    const Problem p = MakeProblem({"one label", 6, 1, 2, true, false, 1}, 7);
    const AlphaExpansionResult r = AlphaExpansion(p.graph.View(), p.C.data(), 1);
    EXPECT_EQ(r.labels, std::vector<std::int32_t>(6, 0));
    EXPECT_EQ(r.moves, 0);
    EXPECT_EQ(r.energy, PottsEnergyOf(p.graph.View(), p.C.data(), r.labels.data()));

    const HostIndex colStart[] = {0};
    const SparseWeights empty{0, colStart, nullptr, nullptr};
    const AlphaExpansionResult none = AlphaExpansion(empty, nullptr, 3);
    EXPECT_TRUE(none.labels.empty());
    EXPECT_EQ(none.energy, 0);
    EXPECT_EQ(none.moves, 3);
}

TEST(AlphaExpansion, BadArguments)
{
    const HostIndex colStart[] = {0, 0, 1};
    const HostIndex rowIndex[] = {0};
    double weight[] = {1};
    double C[] = {0, 1, 1, 0};
    const std::int32_t outside[] = {0, 2};
    const SparseWeights W{2, colStart, rowIndex, weight};
    EXPECT_NO_THROW(AlphaExpansion(W, C, 2));
    EXPECT_THROW(AlphaExpansion(W, C, 0), std::invalid_argument);
    EXPECT_THROW(AlphaExpansion(W, C, 2, outside), std::invalid_argument);
    std::int32_t next[2];
    EXPECT_THROW(ExpansionMove(W, C, 2, 2, outside, next), std::invalid_argument);
    for (const double bad : {-1.0, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()}) {
        weight[0] = bad;
        EXPECT_THROW(AlphaExpansion(W, C, 2), std::invalid_argument) << bad;
        weight[0] = 1;
        C[3] = bad;
        if (!std::isfinite(bad)) {
            EXPECT_THROW(AlphaExpansion(W, C, 2), std::invalid_argument) << bad;
        }
        C[3] = 0;
    }
}

// The image's graph is graph_tv_grid's 4-neighbour grid as GraphTvGridLabels
// stores it: column j holds j + 1 and j + side where they exist, every
// weight the grid's; the costs are >= 0 and the same from the same seed.
TEST(LabelProblems, ImageIsTheGrid)
{
    const std::int32_t side = 7, L = 3;
    const LabelProblem p = MakeImageLabels(side, L, 0.3, 0.75, 5);
    ASSERT_EQ(p.n, side * side);
    ASSERT_EQ(p.C.size(), std::size_t(p.n) * L);
    ASSERT_EQ(p.Entries(), 2 * side * (side - 1));
    for (std::int32_t j = 0; j < p.n; ++j) {
        std::vector<HostIndex> want;
        if (j % side + 1 < side)
            want.push_back(HostIndex(j + 1));
        if (j / side + 1 < side)
            want.push_back(HostIndex(j + side));
        EXPECT_EQ(std::vector<HostIndex>(p.rowIndex.begin() + p.colStart[j],
                                         p.rowIndex.begin() + p.colStart[j + 1]),
                  want)
            << "column " << j;
    }
    EXPECT_EQ(p.weight, std::vector<double>(p.rowIndex.size(), 0.75));
    for (std::int32_t j = 0; j < p.n; ++j) {
        ASSERT_GE(p.truth[j], 0);
        ASSERT_LT(p.truth[j], L);
        for (std::int32_t l = 0; l < L; ++l)
            EXPECT_GE(p.C[std::size_t(l) * p.n + j], 0);
    }
    const LabelProblem again = MakeImageLabels(side, L, 0.3, 0.75, 5);
    EXPECT_EQ(again.C, p.C);
    EXPECT_EQ(again.truth, p.truth);
}

// The planted partition: one entry per distinct pair, in the upper
// triangle; every group's seeds cost 0 for its label and `large` for every
// other, which is more than any node's weighted degree; nothing else costs.
TEST(LabelProblems, PlantedSeeds)
{
    const std::int32_t n = 600, L = 3, seeds = 4;
    const LabelProblem p = MakePlantedLabels(n, L, seeds, 9);
    std::vector<double> degree(std::size_t(n), 0);
    for (std::int32_t j = 0; j < n; ++j)
        for (HostIndex k = p.colStart[j]; k < p.colStart[j + 1]; ++k) {
            EXPECT_LT(p.rowIndex[k], HostIndex(j));
            if (k > p.colStart[j]) {
                EXPECT_LT(p.rowIndex[k - 1], p.rowIndex[k]);
            }
            EXPECT_EQ(p.weight[k], 1);
            degree[j] += p.weight[k];
            degree[p.rowIndex[k]] += p.weight[k];
        }
    EXPECT_EQ(p.large, 2 * *std::max_element(degree.begin(), degree.end()));
    std::vector<int> seeded(L, 0);
    for (std::int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(p.truth[i], i / (n / L));
        if (p.C[std::size_t(p.truth[i]) * n + i] != 0)
            ADD_FAILURE() << "node " << i << " pays for its own label";
        int costly = 0;
        for (std::int32_t l = 0; l < L; ++l)
            if (l != p.truth[i]) {
                EXPECT_TRUE(p.C[std::size_t(l) * n + i] == 0 ||
                            p.C[std::size_t(l) * n + i] == p.large);
                costly += p.C[std::size_t(l) * n + i] == p.large;
            }
        EXPECT_TRUE(costly == 0 || costly == L - 1) << "node " << i;
        seeded[p.truth[i]] += costly > 0;
    }
    EXPECT_EQ(seeded, std::vector<int>(L, seeds));
}

}  // namespace
