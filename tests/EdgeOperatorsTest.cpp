// Divergence, DualStep and MomentumStep on hand-sized graphs. Expected values
// were worked out from the per-edge update rules one rounding at a time; many
// rows are chosen so that visiting edges or evaluating a formula in any other
// order gives different bits.
#include "core/EdgeOperators.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "BitExact.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Graph {
    std::int32_t n;
    std::vector<HostIndex> colStart;
    std::vector<HostIndex> rowIndex;
    std::vector<double> weight;
    SparseWeights View() const { return {n, colStart.data(), rowIndex.data(), weight.data()}; }
};

// ---------------------------------------------------------------- Divergence

struct DivergenceCase {
    const char* name;
    Graph graph;
    std::vector<double> alpha;
    double stale;  // what d holds before the call
    std::vector<double> expected;
};

TEST(Divergence, MatchesHandComputedSums)
{
    const DivergenceCase cases[] = {
        {"PairOfOppositeEdges", {2, {0, 1, 2}, {1, 0}, {1, 1}}, {-0.25, 0.25}, 7, {0.5, -0.5}},
        // Node 0 receives 1, 1e-16, 1e-16 in storage order; any other order
        // rounds to 1.0000000000000002.
        {"RowNodeAccumulatesInStorageOrder",
         {4, {0, 0, 1, 2, 3}, {0, 0, 0}, {1, 1, 1}},
         {1, 1e-16, 1e-16},
         kNaN,
         {1, -1, -1e-16, -1e-16}},
        {"ColumnNodeAccumulatesInStorageOrder",
         {4, {0, 3, 3, 3, 3}, {1, 2, 3}, {1, 1, 1}},
         {1, 1e-16, 1e-16},
         kNaN,
         {-1, 1, 1e-16, 1e-16}},
        // A diagonal entry first subtracts then adds: (0.1 - 0.7) + 0.7 rounds
        // to 0.09999999999999998, so skipping it would leave 0.1.
        {"DiagonalEntrySubtractsThenAdds",
         {2, {0, 1, 2}, {1, 1}, {1, 1}},
         {0.1, 0.7},
         kNaN,
         {-0.1, 0.09999999999999998}},
        // 0 - (-0) and -0 + 0 are both +0; a node without edges is +0 too.
        {"NegativeZeroDualLeavesPositiveZeros",
         {3, {0, 1, 1, 1}, {1}, {1}},
         {-0.0},
         -0.0,
         {0.0, 0.0, 0.0}},
        {"NoStoredEntriesClearsEveryNode", {3, {0, 0, 0, 0}, {}, {}}, {}, kNaN, {0.0, 0.0, 0.0}},
    };
    for (const DivergenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> d(c.graph.n, c.stale);
        Divergence(c.graph.View(), c.alpha.data(), d.data());
        EXPECT_BITEQ_ARRAY(c.expected, d);
    }
}

// ------------------------------------------------------------------ DualStep

struct DualStepCase {
    const char* name;
    Graph graph;
    std::vector<double> x;
    std::vector<double> alpha;
    std::vector<double> aPrev;
    double stepFactor, boundMul, boundDiv, L, beta;
    std::vector<double> expectedANew;
    std::vector<double> expectedAlpha;
    double expectedVariation;
};

// One edge between node 0 (row) and node 1 (column): its difference is x[0] - x[1].
Graph SingleEdge(double weight)
{
    return {2, {0, 0, 1}, {0}, {weight}};
}

TEST(DualStep, MatchesHandComputedSteps)
{
    const double kUntouched = 123;
    const DualStepCase cases[] = {
        // (0.7*0.2)/7 = 0.019999999999999997 where 0.7*(0.2/7) gives 0.02, and
        // a + (a - 0.1)*0.3 = -0.004000000000000007 where a(1+0.3) - 0.1*0.3
        // gives -0.0040000000000000036.
        {"InteriorStepRoundsInFormulaOrder", SingleEdge(1), {0.2, 0}, {0}, {0.1},
         0.7, 1, 1, 7, 0.3,
         {0.019999999999999997}, {-0.004000000000000007}, 0.2},
        // Bound (3*0.7)/7 = 0.29999999999999993; 3*(0.7/7) would be 0.3.
        {"StepAboveBoundClipsToBound", SingleEdge(3), {10, 0}, {0.25}, {0},
         1, 0.7, 7, 1, 0,
         {0.29999999999999993}, {0.29999999999999993}, 30},
        {"StepBelowBoundClipsToNegativeBound", SingleEdge(3), {-10, 0}, {0.25}, {0},
         1, 0.7, 7, 1, 0,
         {-0.29999999999999993}, {-0.29999999999999993}, 30},
        {"NaNDualPassesClipUnchanged", SingleEdge(1), {1, 0}, {kNaN}, {0},
         1, 1, 1, 1, 0.5,
         {kNaN}, {kNaN}, 1},
        {"NaNDifferenceGivesNaNVariation", SingleEdge(1), {kNaN, 0}, {0}, {0},
         1, 1, 1, 1, 0.5,
         {kNaN}, {kNaN}, kNaN},
        {"ZeroWeightClipsRisingStepToPositiveZero", SingleEdge(0), {1, 0}, {0}, {0},
         1, 1, 1, 1, 0.5,
         {0.0}, {0.0}, 0},
        {"ZeroWeightClipsFallingStepToNegativeZero", SingleEdge(0), {-1, 0}, {0}, {0},
         1, 1, 1, 1, 0.5,
         {-0.0}, {-0.0}, 0},
        {"ZeroBetaIgnoresPreviousDual", SingleEdge(1), {0.5, 0}, {0.25}, {1e300},
         1, 1, 1, 1, 0,
         {0.75}, {0.75}, 0.5},
        // Columns 0 (rows 1, 2), 1 (empty), 2 (row 0, then diagonal). Edge 0
        // clips while the variation still takes |diff| = 1; the variation
        // sums 1 + 1e-16 + 1e-16 + 0 in storage order (other orders give
        // 1.0000000000000002); the diagonal entry has diff 0 and clips 0.5
        // to its bound 0.25.
        {"MixedGraphVisitsEdgesInStorageOrder",
         {3, {0, 2, 2, 4}, {1, 2, 0, 2}, {1, 1, 1, 0.25}},
         {0, 1, 1e-16},
         {0, 0.5, -0.75, 0.5},
         {0.25, 0.5, -1, 0.125},
         2, 1, 1, 1, 0.5,
         {1, 0.5000000000000002, -0.7500000000000002, 0.25},
         {1.375, 0.5000000000000003, -0.6250000000000003, 0.3125},
         1},
        {"NoStoredEntriesTouchesNothing", {2, {0, 0, 0}, {}, {}}, {3, 4}, {kNaN}, {5},
         1, 1, 1, 1, 0.5,
         {kUntouched}, {kNaN}, 0.0},
    };
    for (const DualStepCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> alpha = c.alpha;
        std::vector<double> aNew(alpha.size(), kUntouched);
        const double variation =
            DualStep(c.graph.View(), c.x.data(), alpha.data(), aNew.data(), c.aPrev.data(),
                     c.stepFactor, c.boundMul, c.boundDiv, c.L, c.beta);
        EXPECT_BITEQ(c.expectedVariation, variation);
        EXPECT_BITEQ_ARRAY(c.expectedANew, aNew);
        EXPECT_BITEQ_ARRAY(c.expectedAlpha, alpha);
    }
}

// -------------------------------------------------------------- MomentumStep

TEST(MomentumStep, FirstStepsFromOneArePinned)
{
    struct Case {
        double t;
        double tNext;
        double beta;
    };
    // Each row's t is the previous row's tNext.
    const Case cases[] = {
        {1.0, 0x1.9e3779b97f4a8p+0, 0.0},                                 // (1.618033988749895, +0)
        {0x1.9e3779b97f4a8p+0, 0x1.18c57edb318bcp+1, 0x1.2083feffc8abbp-2},  // (2.193527085331054, 0.28175352512532087)
        {0x1.18c57edb318bcp+1, 0x1.5ff929a25216ep+1, 0x1.bc75b6146cc75p-2},  // (2.749791340120445, 0.434042782780302)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(DescribeBits(c.t));
        const Momentum m = MomentumStep(c.t);
        EXPECT_BITEQ(c.tNext, m.tNext);
        EXPECT_BITEQ(c.beta, m.beta);
    }
}

}  // namespace

namespace {

struct ExactReciprocalCase {
    double x;
    double expected;  // 0: no reciprocal that is exact for every dividend
};

}  // namespace

TEST(ExactReciprocal, OnlyPowersOfTwoWithPowerOfTwoReciprocals)
{
    const ExactReciprocalCase cases[] = {
        {1, 1},         {8, 0.125},     {-0.5, -2},         {0x1p1023, 0x1p-1023},
        {0x1p-1022, 0x1p1022}, {0x1p-1023, 0x1p1023}, {0x1p-1024, 0},  // 1/x would overflow
        {3, 0},         {0.1, 0},       {1 + 0x1p-52, 0},   {0.0, 0},
        {-0.0, 0},      {std::numeric_limits<double>::infinity(), 0}, {kNaN, 0},
        {std::numeric_limits<double>::denorm_min(), 0},
    };
    for (const ExactReciprocalCase& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_BITEQ(c.expected, ExactReciprocal(c.x));
    }
    // Where it gives one, the product is the quotient for every dividend,
    // denormal and overflowing results included.
    const double dividends[] = {1, -3, 0.1, 0x1.fffffffffffffp1023, 5e-324, 3e-310, -0.0};
    for (const double x : {8.0, 0.25, -0x1p-1020, 0x1p1000})
        for (const double y : dividends)
            EXPECT_BITEQ(y / x, y * ExactReciprocal(x));
}

TEST(DiagonalEntries, ListsThePositionsOfEntriesOnTheDiagonalThenNnz)
{
    const Graph none{3, {0, 1, 3, 4}, {1, 0, 2, 1}, {1, 1, 1, 1}};
    const Graph last{3, {0, 1, 3, 5}, {1, 0, 2, 1, 2}, {1, 1, 1, 1, 1}};
    const Graph middleUnsorted{3, {0, 1, 3, 4}, {2, 1, 0, 0}, {1, 1, 1, 1}};
    const Graph empty{2, {0, 0, 0}, {}, {}};
    const Graph every{2, {0, 2, 4}, {0, 1, 1, 0}, {1, 1, 1, 1}};
    EXPECT_EQ(std::vector<std::int32_t>{4}, DiagonalEntries(none.View()));
    EXPECT_EQ((std::vector<std::int32_t>{4, 5}), DiagonalEntries(last.View()));
    EXPECT_EQ((std::vector<std::int32_t>{1, 4}), DiagonalEntries(middleUnsorted.View()));
    EXPECT_EQ((std::vector<std::int32_t>{0, 2, 4}), DiagonalEntries(every.View()));
    EXPECT_EQ(std::vector<std::int32_t>{0}, DiagonalEntries(empty.View()));
}
