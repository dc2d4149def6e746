// ConstrainedFista: the worked two-node example, the stop rules, the
// handling of alpha beyond nnz, and multi-iteration runs on a five-node graph
// against a direct transcription of the iteration (independent arrays per
// iteration instead of swapped buffers).
#include "constrained/ConstrainedFista.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "BitExact.h"
#include "EdgeListGraph.h"
#include "core/ProjKSimplex.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Counts messages from the solver and from the reference's projections alike. The fixture zeroes
// it before each test and expects zero afterwards, so a single message fails the test.
int sinkCalls = 0;
int CountingSink(const char*, ...)
{
    ++sinkCalls;
    return 0;
}

struct Outcome {
    std::vector<double> alpha, z, X;
    FistaResult result;
};

Outcome Solve(const Graph& g, const std::vector<double>& s, std::vector<double> alpha,
          std::int32_t MAXITER, double EPS, double L, const std::vector<double>& b,
          std::vector<double> z, double gamma, double delta)
{
    Outcome run;
    // The NaN fill makes an entry the solver leaves unwritten show up as a bit mismatch.
    run.X.assign(g.n, kNaN);
    // alpha and z are by-value copies that the solver updates in place, so callers can reuse their
    // inputs. The dual count passed is alpha's length, which may exceed the number of edges.
    run.result = ConstrainedFista(g.View(), s.data(), alpha.data(),
                                  static_cast<std::int32_t>(alpha.size()), MAXITER, EPS, L,
                                  b.data(), z.data(), gamma, delta, CountingSink, run.X.data());
    run.alpha = alpha;
    run.z = z;
    return run;
}

class ConstrainedFistaTest : public ::testing::Test {
protected:
    void SetUp() override { sinkCalls = 0; }
    void TearDown() override { EXPECT_EQ(0, sinkCalls); }
};

// ------------------------------------------------------- worked example

struct WorkedCase {
    const char* name;
    std::int32_t MAXITER;
    std::vector<double> X, alpha, z;
    double rval;
    IterationCount niter;
};

TEST_F(ConstrainedFistaTest, TwoNodeExample)
{
    // First iteration: y = s + z = {1.5, -0.5} projects to {1, 0}, so X = {0.5, -0.5} with norm
    // 0.7071. Edge (1, 0) has difference -1 and steps to 2*(-1)/8 = -0.25; z[0] becomes 0.5 -
    // 2*0.5/8 = 0.375. Second iteration: the divergence is {0.5, -0.5}, y = {0.875, 0.125} already
    // lies on the simplex, and X vanishes.
    const WorkedCase cases[] = {
        {"SingleIteration", 0, {0.5, -0.5}, {-0.25, 0.25}, {0.375, 0.625}, 0.7071067811865476, 1},
        {"ConvergesWhenXVanishes", 100, {0, 0}, {-0.25, 0.25}, {0.375, 0.625}, 0, 2},
        {"NegativeMaxIterRunsNothing", -1, {0, 0}, {0, 0}, {0.5, 0.5}, 1.000001, 0},
    };
    for (const WorkedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = Solve(TwoNodes(), {1, -1}, {0, 0}, c.MAXITER, 1e-6, 8, {0, 0},
                              {0.5, 0.5}, 1, 1);
        EXPECT_BITEQ_ARRAY(c.X, run.X);
        EXPECT_BITEQ_ARRAY(c.alpha, run.alpha);
        EXPECT_BITEQ_ARRAY(c.z, run.z);
        EXPECT_BITEQ(c.rval, run.result.rval);
        EXPECT_EQ(c.niter, run.result.niter);
    }
}

// ------------------------------------------------------------ stop rules

struct StopCase {
    const char* name;
    std::int32_t MAXITER;
    double EPS, L, gamma;
    double rval;
    IterationCount niter;
};

TEST_F(ConstrainedFistaTest, StopRules)
{
    // In the last two rows the first iteration leaves a relative gap of 5 and a norm above EPS, so
    // only the rule on L can end the run: 8 >= 1/0.5 = 2, and 8 >= 1/(-1) = -1.
    const StopCase cases[] = {
        // gamma*(EPS + 1) <= EPS before any iteration; rval is (EPS + 1)*gamma.
        {"SmallGammaRunsNothing", 100, 1e-6, 8, 1e-7, 1.0000009999999999e-07, 0},
        {"NaNGammaRunsNothing", 100, 1e-6, 8, kNaN, kNaN, 0},
        {"ZeroGammaAndEpsRunNothing", 100, 0, 8, 0, 0, 0},
        // L >= 1/EPS, or EPS < 0 with positive L: one iteration whatever the gap.
        {"LAtLeastInverseEpsStopsAfterOne", 100, 0.5, 8, 1, 0.7071067811865476, 1},
        {"NegativeEpsStopsAfterOne", 100, -1, 8, 1, 0.7071067811865476, 1},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = Solve(TwoNodes(), {1, -1}, {0, 0}, c.MAXITER, c.EPS, c.L, {0, 0},
                              {0.5, 0.5}, c.gamma, 1);
        EXPECT_BITEQ(c.rval, run.result.rval);
        EXPECT_EQ(c.niter, run.result.niter);
        // Without an iteration X must still be overwritten with zeros, while alpha and z keep
        // their starting values.
        if (c.niter == 0) {
            EXPECT_BITEQ_ARRAY(std::vector<double>({0.0, 0.0}), run.X);
            EXPECT_BITEQ_ARRAY(std::vector<double>({0.0, 0.0}), run.alpha);
            EXPECT_BITEQ_ARRAY(std::vector<double>({0.5, 0.5}), run.z);
        }
    }
}

TEST_F(ConstrainedFistaTest, EmptyGraphRunsOneIteration)
{
    // With no nodes the per-node arrays may be null. The start value 2*(1e-6 + 1) exceeds EPS, so
    // one iteration runs; its norm of 0 then ends the loop. Both duals lie beyond nnz and must
    // keep their bits.
    const HostIndex colStart[] = {0};
    const SparseWeights W{0, colStart, nullptr, nullptr};
    double alpha[] = {kNaN, 3};
    const FistaResult r =
        ConstrainedFista(W, nullptr, alpha, 2, 5, 1e-6, 8, nullptr, nullptr, 2, 1, CountingSink,
                         nullptr);
    EXPECT_BITEQ(0.0, r.rval);
    EXPECT_EQ(1, r.niter);
    EXPECT_BITEQ(kNaN, alpha[0]);
    EXPECT_BITEQ(3, alpha[1]);
}

// ------------------------------------------- five-node graph, reference

const std::vector<double> kS = {1.5, -0.75, 2.25, 0.1, -1.3};
const std::vector<double> kB = {0.2, 0, -0.1, 0.3, 0};
const std::vector<double> kZ = {0.2, 0.2, 0.2, 0.2, 0.2};
// Nine duals for the nine edges, then two that must stay as they are.
const std::vector<double> kAlpha = {0.3, -0.2, 0.1, 0, 0.5, -0.4, 0.2, -0.1, 0.05, kNaN, -7};
// Powers of two, so no grouping of the divisions by gamma and delta rounds
// differently.
const double kGamma = 0.5;
const double kDelta = 2;

// The iteration written out from its definition, one fresh array per step.
Outcome Reference(const Graph& g, const std::vector<double>& s, std::vector<double> alpha,
              std::int32_t MAXITER, double EPS, double L, const std::vector<double>& b,
              std::vector<double> z, double gamma, double delta)
{
    const std::int32_t n = g.n;
    // Counts duals, not edges: 11 against 9 for kAlpha. The edge loops below stop at the last
    // edge, so the surplus duals pass through unchanged.
    const std::size_t m = alpha.size();
    std::vector<double> x(n, 0.0);
    // This start value is what rval reports, times gamma, when the loop never runs.
    double xNorm = EPS + 1;
    IterationCount niter = 0;
    // A NaN gamma makes the comparison false, so it skips the loop just as a tiny gamma does.
    if (MAXITER >= 0 && gamma * xNorm > EPS) {
        double t = 1;
        std::vector<double> clippedBefore(m, 0.0), zProjBefore(n, 0.0);
        for (;;) {
            std::vector<double> div(n, 0.0);
            // Subtracting at the column node before adding at the row node matters on the diagonal
            // edge (1, 1), where both updates hit the same sum and each one rounds.
            for (std::size_t k = 0; k < g.edges.size(); ++k) {
                div[g.edges[k].j] = div[g.edges[k].j] - alpha[k];
                div[g.edges[k].i] = alpha[k] + div[g.edges[k].i];
            }
            std::vector<double> y(n);
            for (std::int32_t l = 0; l < n; ++l)
                y[l] = ((b[l] / gamma + s[l] / gamma) + z[l]) - div[l] / delta;
            // The projection overwrites its argument, and y is still needed to form x as the
            // distance from y to its projection.
            std::vector<double> py = y;
            ProjKSimplex(py.data(), n, 1, CountingSink);
            double sumSquares = 0;
            for (std::int32_t l = 0; l < n; ++l) {
                x[l] = y[l] - py[l];
                sumSquares = sumSquares + x[l] * x[l];
            }
            // From t = 1 this gives tNext = 1.618 and beta = 0, so the zero-filled previous arrays
            // have no effect on the first iteration. The second has beta = 0.618/2.1935 = 0.2818.
            const double tNext = (std::sqrt((t * 4) * t + 1) + 1) * 0.5;
            const double beta = (t - 1) / tNext;

            std::vector<double> clipped(m, 0.0);
            double variation = 0;
            for (std::size_t k = 0; k < g.edges.size(); ++k) {
                const Edge& e = g.edges[k];
                const double diff = x[e.i] - x[e.j];
                double a = ((2 / delta) * diff) / L + alpha[k];
                variation = variation + std::fabs(diff) * e.w;
                const double bound = (e.w * delta) / gamma;
                // Two separate comparisons let a NaN step through unclipped, since both are false
                // for it.
                if (a > bound)
                    a = bound;
                else if (-bound > a)
                    a = -bound;
                clipped[k] = a;
                // Only the extrapolated value goes back into alpha; the clipped one is kept apart
                // because the next iteration's momentum is measured from it.
                alpha[k] = a + (a - clippedBefore[k]) * beta;
            }
            std::vector<double> zProj(n);
            for (std::int32_t l = 0; l < n; ++l)
                zProj[l] = z[l] - (2 * x[l]) / L;
            ProjKSimplex(zProj.data(), n, 1, CountingSink);
            for (std::int32_t l = 0; l < n; ++l)
                z[l] = zProj[l] + (zProj[l] - zProjBefore[l]) * beta;
            xNorm = std::sqrt(sumSquares);

            // The products are subtracted one at a time, all of s before b, because summing them
            // first could round differently.
            double phi = variation;
            for (std::int32_t l = 0; l < n; ++l)
                phi = phi - x[l] * s[l];
            for (std::int32_t l = 0; l < n; ++l)
                phi = phi - x[l] * b[l];
            // With EPS = 0 the quotient is infinite, so a finite L does not trigger this rule; the
            // absolute gap cannot fall below 0 either. Such runs go on to the iteration limit
            // unless the norm reaches 0.
            bool stop = L >= 1 / EPS;
            if (!stop && n > 0) {
                double xMax = x[0], xMin = x[0];
                for (double v : x) {
                    xMax = v > xMax ? v : xMax;
                    xMin = v < xMin ? v : xMin;
                }
                const double rval = gamma * xNorm;
                // If x is all zeros this is 0/0, a NaN, and the gap test stays false. The norm
                // test below ends the loop instead.
                const double gap =
                    std::fabs(((xMax * gamma + phi) + xMin * (-gamma)) / xNorm + rval) / rval;
                stop = EPS > gap;
            }
            ++niter;
            // The count is raised before this test, so MAXITER = 0 still runs one iteration and
            // the limit is MAXITER + 1. The negated comparison also stops on a NaN norm.
            if (niter > MAXITER || !(gamma * xNorm > EPS) || stop)
                break;
            clippedBefore = clipped;
            zProjBefore = zProj;
            t = tNext;
        }
    }
    return {alpha, z, x, {xNorm * gamma, niter}};
}

struct ReferenceCase {
    const char* name;
    std::int32_t MAXITER;
    double EPS, L;
};

TEST_F(ConstrainedFistaTest, FiveNodeRunsMatchReferenceBitForBit)
{
    const ReferenceCase cases[] = {
        {"OneIteration", 0, 0, 8},
        {"TwoIterations", 1, 0, 8},
        // From the third iteration on the extrapolation needs the previous
        // iteration's clipped duals and projected z.
        {"ThreeIterations", 2, 0, 8},
        {"ThreeIterationsSmallL", 2, 0, 2},
        {"TwelveIterations", 11, 0, 8},
        {"ConvergesOnGap", 100000, 1e-3, 16},
    };
    const Graph g = FiveNodes();
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both runs start from the same constants. Comparing whole alpha arrays also checks the
        // NaN and -7 stored after the nine edge duals.
        const Outcome want = Reference(g, kS, kAlpha, c.MAXITER, c.EPS, c.L, kB, kZ, kGamma, kDelta);
        const Outcome got = Solve(g, kS, kAlpha, c.MAXITER, c.EPS, c.L, kB, kZ, kGamma, kDelta);
        EXPECT_BITEQ_ARRAY(want.X, got.X);
        EXPECT_BITEQ_ARRAY(want.alpha, got.alpha);
        EXPECT_BITEQ_ARRAY(want.z, got.z);
        EXPECT_BITEQ(want.result.rval, got.result.rval);
        EXPECT_EQ(want.result.niter, got.result.niter);
    }
}

TEST_F(ConstrainedFistaTest, GapRuleEndsRunBeforeMaxIter)
{
    const Outcome run = Solve(FiveNodes(), kS, kAlpha, 100000, 1e-3, 16, kB, kZ, kGamma, kDelta);
    // The other exits are ruled out: the limit would give 100001 iterations, the norm rule needs
    // rval <= 1e-3, and L = 16 is below 1/EPS = 1000. That leaves the gap.
    EXPECT_GT(run.result.niter, 2);
    EXPECT_LT(run.result.niter, 100001);
    EXPECT_GT(run.result.rval, 1e-3);
}

// The returned z and alpha are the extrapolated iterates: z may leave the
// simplex's orthant (its sum stays 1 up to rounding) and alpha its box.
TEST_F(ConstrainedFistaTest, ReturnsExtrapolatedIterates)
{
    const Graph g = FiveNodes();
    const Outcome run = Solve(g, kS, kAlpha, 2, 0, 2, kB, kZ, kGamma, kDelta);
    double zSum = 0, zMin = run.z[0];
    for (double v : run.z) {
        zSum += v;
        zMin = std::fmin(zMin, v);
    }
    // The third iteration has beta = 0.434, so an entry whose projection falls from 0.1 to 0 would
    // be returned as -0.0434. Both projections sum to 1, so their difference sums to 0 and the
    // total is kept.
    EXPECT_LT(zMin, 0);
    EXPECT_NEAR(1, zSum, 1e-14);
    bool outsideBox = false;
    // Looping over edges leaves out the two surplus duals, whose -7 has no bound to compare with.
    // For an edge of weight 0.25 the bound is 0.25*2/0.5 = 1.
    for (std::size_t k = 0; k < g.edges.size(); ++k)
        outsideBox = outsideBox || std::fabs(run.alpha[k]) > g.edges[k].w * kDelta / kGamma;
    EXPECT_TRUE(outsideBox);
}

}  // namespace
