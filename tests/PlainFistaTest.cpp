// PlainFista: worked examples, the stop rules and iteration count, and
// multi-iteration runs on a five-node graph against a direct transcription
// of the iteration (independent arrays per iteration instead of swapped
// buffers).
#include "plain/PlainFista.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "BitExact.h"
#include "EdgeListGraph.h"

namespace {

// Runs PlainFista on small graphs and checks the primal vector, the duals, the final norm and the
// iteration count, with doubles compared by their bits. The tests that build a Graph go through
// Solve, which hands back an Outcome, and tables of cases pair the inputs with the expected
// outputs. Reference recomputes the same iteration from an edge list with fresh arrays and also
// returns an Outcome, so the two can be compared member by member. Duals beyond the last edge and
// runs that end before their first iteration are part of what is checked.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The member order matters: Reference returns a braced list in the order alpha, X, result.
struct Outcome {
    std::vector<double> alpha, X;
    FistaResult result;
};

// alpha is taken by value because the solver updates the duals in place, so a shared input such as
// kAlpha stays as it was. Its size is passed as the dual count and may exceed the number of edges.
Outcome Solve(const Graph& g, const std::vector<double>& s, std::vector<double> alpha,
          std::int32_t MAXITER, double EPS, double L, double lambda)
{
    Outcome run;
    // NaN exposes entries the solver does not write: even a run without iterations has to replace
    // them by zeros.
    run.X.assign(g.n, kNaN);
    run.result = PlainFista(g.View(), s.data(), alpha.data(),
                            static_cast<std::int32_t>(alpha.size()), MAXITER, EPS, L, lambda,
                            run.X.data());
    run.alpha = alpha;
    return run;
}

// ------------------------------------------------------- worked examples

struct WorkedCase {
    const char* name;
    Graph graph;
    std::vector<double> s, alpha;
    std::int32_t MAXITER;
    double EPS, L, lambda;
    std::vector<double> X, alphaOut;
    double rval;
    IterationCount niter;
};

TEST(PlainFista, WorkedExamples)
{
    // In the first case x starts as (1, -1), so the duals step by 2*2/8 = 0.5 to (-0.5, 0.5). The
    // second iteration then has x = (0, 0), and its norm 0 is not above EPS, which ends the run
    // with niter 2.
    const WorkedCase cases[] = {
        {"TwoNodesConverge", TwoNodes(), {1, -1}, {0, 0}, 100, 1e-6, 8, 1,
         {0, 0}, {-0.5, 0.5}, 0, 2},
        // The second iteration's extrapolation leaves alpha outside its box:
        // 1 + (1 - (-1))*0.28175352512532087.
        {"SmallLLeavesAlphaOutsideBox", TwoNodes(), {1, -1}, {0, 0}, 1, 1e-6, 1, 1,
         {-1, 1}, {1.5635070502506418, -1.5635070502506418}, 1.4142135623730951, 2},
        {"NoStoredEntriesReturnsS", Graph(2, {}), {3, 4}, {}, 100, 1e-6, 8, 1,
         {3, 4}, {}, 5, 1},
        {"DiagonalEntryOnlyClipsAlpha", Graph(1, {{0, 0, 2}}), {5}, {7}, 100, 1e-6, 8, 1,
         {5}, {2}, 5, 1},
        // x = s - Bᵀalpha/lambda, then alpha clipped to ±lambda*weight.
        {"LambdaScalesDivergenceAndBound", TwoNodes(), {1, -1}, {3, -3}, 0, 1e-6, 1, 2,
         {4, -4}, {-2, 2}, 5.6568542494923806, 1},
        {"NegativeMaxIterRunsNothing", TwoNodes(), {1, -1}, {0.25, -3}, -1, 1e-6, 8, 1,
         {0, 0}, {0.25, -3}, 1.000001, 0},
    };
    for (const WorkedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = Solve(c.graph, c.s, c.alpha, c.MAXITER, c.EPS, c.L, c.lambda);
        EXPECT_BITEQ_ARRAY(c.X, run.X);
        EXPECT_BITEQ_ARRAY(c.alphaOut, run.alpha);
        EXPECT_BITEQ(c.rval, run.result.rval);
        EXPECT_EQ(c.niter, run.result.niter);
    }
}

TEST(PlainFista, EmptyGraphRunsOneIteration)
{
    // A graph of n columns has n + 1 column starts, so the empty one still needs the single 0. The
    // row, weight, s and X pointers can all be null because there is nothing to read or write
    // through them.
    const HostIndex colStart[] = {0};
    const SparseWeights W{0, colStart, nullptr, nullptr};
    const double EPS[] = {0, 1e-6};
    for (double eps : EPS) {
        SCOPED_TRACE(eps);
        // A dual that belongs to no entry: its NaN has to come back untouched.
        double alpha[] = {kNaN};
        const FistaResult r = PlainFista(W, nullptr, alpha, 1, 3, eps, 8, 1, nullptr);
        // The norm of an empty vector is 0, which exceeds neither tolerance, so the run ends after
        // the one iteration that rval = EPS + 1 lets in.
        EXPECT_BITEQ(0.0, r.rval);
        EXPECT_EQ(1, r.niter);
        EXPECT_BITEQ(kNaN, alpha[0]);
    }
}

// ------------------------------------------------------------ stop rules

struct StopCase {
    const char* name;
    std::int32_t MAXITER;
    double EPS, L;
    // When nothing runs this is the start value EPS + 1 as rounded, not a norm.
    double rval;
    IterationCount niter;
};

// The two-node example with s = (1, -1), alpha = 0: the first iteration has
// x = (1, -1), relative gap 2, so only the rule under test can end it there.
TEST(PlainFista, StopRules)
{
    // From 2^53 on, neighbouring doubles are 2 apart. 2^53 + 1 is a tie that rounds to even, back
    // to 2^53, so EPS + 1 > EPS is false.
    const double two53 = 0x1p53;
    const StopCase cases[] = {
        // rval starts at EPS + 1 and nothing runs unless it exceeds EPS.
        {"NaNEpsRunsNothing", 100, kNaN, 8, kNaN, 0},
        {"InfiniteEpsRunsNothing", 100, kInf, 8, kInf, 0},
        {"EpsWhereOneIsLostRunsNothing", 100, two53, 8, two53, 0},
        // 2^53 + 2 + 1 rounds up to 2^53 + 4.
        {"EpsWhereOneRoundsUpRuns", 100, two53 + 2, 8, 1.4142135623730951, 1},
        {"LAtInverseEpsStopsAfterOne", 100, 0.5, 2, 1.4142135623730951, 1},
        {"LJustBelowInverseEpsContinues", 1, 0.5, 1.9375, 1.4142135623730951, 2},
        {"NegativeEpsStopsAfterOne", 100, -1, 8, 1.4142135623730951, 1},
    };
    // For EPS = 0.5 the quotient 1/EPS is 2, which L = 2 reaches and L = 1.9375 does not. In the
    // latter case the steps of 4/1.9375 are clipped to 1 in size and turn x into (-1, 1), so the
    // second iteration, the last that MAXITER = 1 allows, has norm sqrt(2) again.
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = Solve(TwoNodes(), {1, -1}, {0, 0}, c.MAXITER, c.EPS, c.L, 1);
        EXPECT_BITEQ(c.rval, run.result.rval);
        EXPECT_EQ(c.niter, run.result.niter);
        if (c.niter == 0) {
            EXPECT_BITEQ_ARRAY(std::vector<double>({0.0, 0.0}), run.X);
            EXPECT_BITEQ_ARRAY(std::vector<double>({0.0, 0.0}), run.alpha);
        }
    }
}

// With no edges x = s every iteration and the gap is exactly 0, which never
// beats EPS = 0: only MAXITER ends the run, after MAXITER + 1 iterations.
TEST(PlainFista, MaxIterAllowsOneMoreIteration)
{
    const std::int32_t limits[] = {0, 1, 2, 7, 100};
    for (std::int32_t MAXITER : limits) {
        SCOPED_TRACE(MAXITER);
        // EPS = 0 makes 1/EPS infinite, so L = 8 cannot end the run either. The expected rval is
        // sqrt(9 + 16) = 5.
        const Outcome run = Solve(Graph(2, {}), {3, 4}, {}, MAXITER, 0, 8, 1);
        EXPECT_EQ(IterationCount(MAXITER) + 1, run.result.niter);
        EXPECT_BITEQ(5, run.result.rval);
    }
}

TEST(PlainFista, IterationCountHoldsOnePastLargestMaxIter)
{
    static_assert(std::is_same<decltype(FistaResult::niter), IterationCount>::value,
                  "niter is an IterationCount");
    static_assert(std::numeric_limits<IterationCount>::is_signed &&
                      std::numeric_limits<IterationCount>::digits >= 63,
                  "IterationCount is a signed 64-bit count");
    // The cast comes before the addition: in 32 bits, 2147483647 + 1 would overflow, which a
    // constant expression may not do.
    constexpr IterationCount past = IterationCount(std::numeric_limits<std::int32_t>::max()) + 1;
    static_assert(past == IterationCount(1) << 31, "MAXITER + 1 = 2^31 is representable");
    static_assert(past > std::numeric_limits<std::int32_t>::max(), "beyond int32");
}

// ------------------------------------------- five-node graph, reference

const std::vector<double> kS = {1.5, -0.75, 2.25, 0.1, -1.3};
// Nine duals for the nine edges, then two that must stay as they are.
const std::vector<double> kAlpha = {0.3, -0.2, 0.1, 0, 0.5, -0.4, 0.2, -0.1, 0.05, kNaN, -7};

// The iteration written out from its definition with lambda = 1, one fresh
// array per step.
Outcome Reference(const Graph& g, const std::vector<double>& s, std::vector<double> alpha,
              std::int32_t MAXITER, double EPS, double L)
{
    const std::int32_t n = g.n;
    // Counts all the duals, two more than the edges for kAlpha. The loops below go over the edges,
    // so the tail of alpha is returned unchanged.
    const std::size_t m = alpha.size();
    std::vector<double> x(n, 0.0);
    double rval = EPS + 1;
    IterationCount niter = 0;
    if (MAXITER >= 0 && rval > EPS) {
        double t = 1;
        // These zeros have no effect in the first iteration, where t = 1 makes beta 0.
        std::vector<double> clippedBefore(m, 0.0);
        for (;;) {
            std::vector<double> div(n, 0.0);
            for (std::size_t k = 0; k < g.edges.size(); ++k) {
                // The order of the edges and of the two updates is part of the result, since sums
                // formed in another order can round differently.
                div[g.edges[k].j] = div[g.edges[k].j] - alpha[k];
                div[g.edges[k].i] = alpha[k] + div[g.edges[k].i];
            }
            double sumSquares = 0;
            for (std::int32_t l = 0; l < n; ++l) {
                x[l] = s[l] - div[l];
                sumSquares = sumSquares + x[l] * x[l];
            }
            // From t = 1 this gives 1.618 with beta = 0. The next iteration gives 2.194 with beta
            // = 0.618/2.194 = 0.2818, the first extrapolation that moves a dual.
            const double tNext = (std::sqrt((t * 4) * t + 1) + 1) * 0.5;
            const double beta = (t - 1) / tNext;

            std::vector<double> clipped(m, 0.0);
            double variation = 0;
            for (std::size_t k = 0; k < g.edges.size(); ++k) {
                const Edge& e = g.edges[k];
                const double diff = x[e.i] - x[e.j];
                double a = (2 * diff) / L + alpha[k];
                variation = variation + std::fabs(diff) * e.w;
                if (a > e.w)
                    a = e.w;
                else if (-e.w > a)
                    a = -e.w;
                // The next iteration's difference needs the clipped value, so it is stored before
                // the extrapolation, which may carry alpha outside [-w, w].
                clipped[k] = a;
                alpha[k] = a + (a - clippedBefore[k]) * beta;
            }
            rval = std::sqrt(sumSquares);
            double total = variation;
            for (std::int32_t l = 0; l < n; ++l)
                total = total - x[l] * s[l];
            // The last quotient is (variation - x·s + |x|²)/|x|², the gap relative to the squared
            // norm. For two nodes with x = s = (1, -1) it is (4 - 2 + 2)/2 = 2.
            const bool stop = L >= 1 / EPS || EPS > std::fabs(total / rval + rval) / rval;
            // Counting before the test gives MAXITER = 0 one iteration. Writing !(rval > EPS) also
            // ends the run when the norm is NaN.
            ++niter;
            if (niter > MAXITER || !(rval > EPS) || stop)
                break;
            clippedBefore = clipped;
            t = tNext;
        }
    }
    return {alpha, x, {rval, niter}};
}

struct ReferenceCase {
    const char* name;
    std::int32_t MAXITER;
    double EPS, L;
};

TEST(PlainFista, FiveNodeRunsMatchReferenceBitForBit)
{
    const ReferenceCase cases[] = {
        {"OneIteration", 0, 0, 8},
        {"TwoIterations", 1, 0, 8},
        // From the third iteration on the extrapolation needs the previous
        // iteration's clipped duals.
        {"ThreeIterations", 2, 0, 8},
        {"TwelveIterations", 11, 0, 8},
        {"ConvergesOnGap", 100000, 1e-6, 16},
    };
    const Graph g = FiveNodes();
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome want = Reference(g, kS, kAlpha, c.MAXITER, c.EPS, c.L);
        const Outcome got = Solve(g, kS, kAlpha, c.MAXITER, c.EPS, c.L, 1);
        EXPECT_BITEQ_ARRAY(want.X, got.X);
        EXPECT_BITEQ_ARRAY(want.alpha, got.alpha);
        EXPECT_BITEQ(want.result.rval, got.result.rval);
        EXPECT_EQ(want.result.niter, got.result.niter);
    }
}

TEST(PlainFista, GapRuleEndsRunBeforeMaxIter)
{
    // The bounds below single out the gap rule: niter under 100001 excludes MAXITER, rval above
    // EPS excludes the norm rule, and L = 16 is far below 1/EPS = 1e6.
    const Outcome run = Solve(FiveNodes(), kS, kAlpha, 100000, 1e-6, 16, 1);
    EXPECT_GT(run.result.niter, 2);
    EXPECT_LT(run.result.niter, 100001);
    EXPECT_GT(run.result.rval, 1e-6);
}

}  // namespace
