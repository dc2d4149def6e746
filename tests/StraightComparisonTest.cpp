// The solvers against straightforward transcriptions of their iterations
// (three separate passes, host indices read every pass): identical doubles on
// many random graphs and iteration counts, so nothing the edge passes do to
// go faster changes a result. Graphs large enough for the prefetching pass,
// and both kinds of bound (with and without its quotient), are among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "BitExact.h"
#include "RandomGraph.h"
#include "bench/StraightFista.h"
#include "constrained/ConstrainedFista.h"
#include "core/EdgeOperators.h"
#include "plain/PlainFista.h"

namespace {

// Runs the two solvers and the edge operators beneath them side by side with simpler counterparts
// and requires the same doubles and iteration counts. Each test draws graphs and vectors from a
// generator with a fixed seed, gives both sides their own copies of the same start values, and
// compares the outputs afterwards. The solver tests cover ordinary problems, unusual tolerances
// and the exact tolerance at which the gap rule changes the count. The last two tests check the
// divergence over node pairs and the fused edge pass against the separate operators. Where NaN can
// arise, both sides go through OneNaN before the comparison.
int SilentSink(const char*, ...)
{
    return 0;
}

// One row of parameters for both solvers: PlainFista takes lambda, ConstrainedFista takes gamma
// and delta instead. perColumn sets the density; RandomGraph draws up to about twice that many
// rows per column and then drops duplicates.
struct Problem {
    const char* name;
    std::int32_t nodes;
    double perColumn;
    double EPS, L, lambda, gamma, delta;
    bool loops = true;  // entries on the diagonal among the random ones
};

// Rows with EPS = 0 leave the gap rule no chance to stop the run, the others can end early. Powers
// of two have exact reciprocals, while values such as 9, 0.7 or 1.9 do not, so a division replaced
// by a multiplication would show in the latter. The generator runs on from row to row, so
// inserting a row changes the data of those after it.
const Problem kProblems[] = {
    {"small dense", 12, 6, 0, 9, 0.8, 1, 1},
    {"sparse", 300, 3, 1e-12, 20, 1.3, 0.7, 1.9},
    {"stops on its gap", 60, 4, 1e-3, 30, 0.5, 1, 0.5},
    {"scaled", 500, 10, 0, 60, 2.5, 3, 0.25},
    {"beyond the cache", 140000, 1.5, 0, 8, 1, 1.5, 1},
    {"powers of two", 400, 6, 0, 32, 1, 0.5, 2},
    {"stops, powers of two", 80, 5, 1e-4, 16, 0.5, 2, 1},
    {"no diagonal", 700, 5, 0, 20, 1.3, 0.7, 1.9, false},
    {"no diagonal, stops on its gap", 90, 4, 1e-3, 16, 0.5, 1, 0.5, false},
    {"no diagonal, beyond the cache", 140000, 2, 0, 12, 1, 1, 1, false},
};

TEST(StraightComparison, PlainFistaMatchesTheTranscription)
{
    std::mt19937_64 rng(20261222);
    for (const Problem& p : kProblems) {
        const RandomGraph g(rng, p.nodes, p.perColumn, p.loops);
        const std::vector<double> s = RandomVector(rng, p.nodes, 2);
        // Three duals more than the graph has entries, so that the comparison of the whole vector
        // also covers the tail that no edge owns.
        const std::vector<double> start = RandomVector(rng, g.nnz() + 3, 0.5);
        // -1 runs no iteration, 0 runs one, and 40 allows up to 41.
        for (const int MAXITER : {-1, 0, 1, 2, 7, 40}) {
            SCOPED_TRACE(std::string(p.name) + ", MAXITER " + std::to_string(MAXITER));
            // The solvers overwrite alpha, so each side gets a fresh copy and start stays intact
            // for the next MAXITER.
            std::vector<double> alpha = start, alphaRef = start;
            std::vector<double> X(p.nodes), XRef(p.nodes);
            const FistaResult r = PlainFista(g.View(), s.data(), alpha.data(), std::int32_t(start.size()),
                                             MAXITER, p.EPS, p.L, p.lambda, X.data());
            const FistaResult ref =
                StraightPlainFista(g.View(), s.data(), alphaRef.data(), std::int32_t(start.size()),
                                   MAXITER, p.EPS, p.L, p.lambda, XRef.data());
            EXPECT_BITEQ_ARRAY(XRef, X);
            EXPECT_BITEQ_ARRAY(alphaRef, alpha);
            EXPECT_BITEQ(ref.rval, r.rval);
            EXPECT_EQ(ref.niter, r.niter);

            // Starting from alpha held elsewhere, written into a stale buffer.
            std::vector<double> alphaOut(start.size(), -3.0), XApart(p.nodes, 9.0);
            // The extra last argument supplies the starting duals, and alphaOut only receives
            // results. Any -3 or 9 left in the buffers would differ from the transcription's
            // output, which includes the tail and the case MAXITER = -1, where no iteration writes
            // anything.
            const FistaResult apart =
                PlainFista(g.View(), s.data(), alphaOut.data(), std::int32_t(start.size()),
                           MAXITER, p.EPS, p.L, p.lambda, XApart.data(), start.data());
            EXPECT_BITEQ_ARRAY(XRef, XApart);
            EXPECT_BITEQ_ARRAY(alphaRef, alphaOut);
            EXPECT_BITEQ(ref.rval, apart.rval);
            EXPECT_EQ(ref.niter, apart.niter);
        }
    }
}

TEST(StraightComparison, ConstrainedFistaMatchesTheTranscription)
{
    std::mt19937_64 rng(7);
    for (const Problem& p : kProblems) {
        const RandomGraph g(rng, p.nodes, p.perColumn, p.loops);
        const std::vector<double> s = RandomVector(rng, p.nodes, 1);
        const std::vector<double> b = RandomVector(rng, p.nodes, 0.5);
        // Entries of the order of 1/nodes, so the size of the whole start vector does not grow
        // with the graph as its single entries would suggest.
        const std::vector<double> zStart = RandomVector(rng, p.nodes, 1.0 / p.nodes);
        const std::vector<double> start = RandomVector(rng, g.nnz() + 2, 0.3);
        for (const int MAXITER : {-1, 0, 1, 3, 25}) {
            SCOPED_TRACE(std::string(p.name) + ", MAXITER " + std::to_string(MAXITER));
            // z is input and output like alpha, so both sides start from their own copy of zStart
            // and the final values are compared as well.
            std::vector<double> alpha = start, alphaRef = start, z = zStart, zRef = zStart;
            std::vector<double> X(p.nodes), XRef(p.nodes);
            const FistaResult r =
                ConstrainedFista(g.View(), s.data(), alpha.data(), std::int32_t(start.size()), MAXITER,
                                 p.EPS, p.L, b.data(), z.data(), p.gamma, p.delta, SilentSink, X.data());
            const FistaResult ref = StraightConstrainedFista(
                g.View(), s.data(), alphaRef.data(), std::int32_t(start.size()), MAXITER, p.EPS, p.L,
                b.data(), zRef.data(), p.gamma, p.delta, SilentSink, XRef.data());
            EXPECT_BITEQ_ARRAY(XRef, X);
            EXPECT_BITEQ_ARRAY(alphaRef, alpha);
            EXPECT_BITEQ_ARRAY(zRef, z);
            EXPECT_BITEQ(ref.rval, r.rval);
            EXPECT_EQ(ref.niter, r.niter);

            // Starting from alpha held elsewhere, written into a stale buffer.
            std::vector<double> alphaOut(start.size(), -3.0), zApart = zStart, XApart(p.nodes, 9.0);
            // Only alpha has a separate input here; z is still updated in place, which is why
            // zApart starts as a copy of zStart and not as a stale buffer.
            const FistaResult apart = ConstrainedFista(
                g.View(), s.data(), alphaOut.data(), std::int32_t(start.size()), MAXITER, p.EPS,
                p.L, b.data(), zApart.data(), p.gamma, p.delta, SilentSink, XApart.data(),
                start.data());
            EXPECT_BITEQ_ARRAY(XRef, XApart);
            EXPECT_BITEQ_ARRAY(alphaRef, alphaOut);
            EXPECT_BITEQ_ARRAY(zRef, zApart);
            EXPECT_BITEQ(ref.rval, apart.rval);
            EXPECT_EQ(ref.niter, apart.niter);
        }
    }
}

TEST(StraightComparison, StopRulesAtTheEdgesOfEPS)
{
    // Tolerances where the gap test is skipped or cannot hold (zero, NaN,
    // negative with a NaN or negative L, negative gamma): the same number of
    // iterations and the same doubles as the transcription, which always
    // forms the gap.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // How L >= 1/EPS behaves here: -0.0 gives 1/EPS = -infinity, which L = 10 exceeds but a NaN L
    // does not. EPS = -1 with L = -2 compares -2 with -1, and EPS = -1e-9 with L = -2e9 compares
    // -2e9 with -1e9, so both are false and the rule does not end the run. A NaN EPS makes EPS + 1
    // > EPS false.
    const Problem cases[] = {
        {"zero EPS", 40, 4, 0, 10, 1, 1, 1},
        {"minus zero EPS", 40, 4, -0.0, 10, 1, 1, 1},
        {"minus zero EPS, NaN L", 40, 4, -0.0, nan, 1, 1, 1},
        {"NaN EPS", 40, 4, nan, 10, 1, 1, 1},
        {"zero EPS, negative gamma", 40, 4, 0, 10, 1, -0.5, 1},
        {"negative EPS, NaN L, negative gamma", 40, 4, -1, nan, 1, -0.5, 1},
        {"negative EPS and L, negative gamma", 40, 4, -1e3, -2, 1, -1e-3, 1},
        {"negative EPS and L", 40, 4, -1, -2, 1, 1, 1},
        {"negative EPS below 1/L, negative gamma", 40, 4, -1e-9, -2e9, 1, -1e-12, 1},
    };
    std::mt19937_64 rng(5);
    for (const Problem& p : cases) {
        // s and b scaled with gamma, so that b/gamma + s/gamma stays near 1.
        const double scale = std::fabs(p.gamma);
        const RandomGraph g(rng, p.nodes, p.perColumn);
        const std::vector<double> s = RandomVector(rng, p.nodes, scale);
        const std::vector<double> b = RandomVector(rng, p.nodes, scale / 2);
        const std::vector<double> zStart = RandomVector(rng, p.nodes, 1.0 / p.nodes);
        const std::vector<double> start = RandomVector(rng, g.nnz(), 0.5);
        for (const int MAXITER : {0, 3, 12}) {
            SCOPED_TRACE(std::string(p.name) + ", MAXITER " + std::to_string(MAXITER));
            std::vector<double> alpha = start, alphaRef = start, z = zStart, zRef = zStart;
            std::vector<double> X(p.nodes), XRef(p.nodes);
            // The dual count is exactly the number of entries here, as start has no tail in this
            // test.
            FistaResult r = PlainFista(g.View(), s.data(), alpha.data(), g.nnz(), MAXITER, p.EPS,
                                       p.L, p.lambda, X.data());
            FistaResult ref = StraightPlainFista(g.View(), s.data(), alphaRef.data(), g.nnz(),
                                                 MAXITER, p.EPS, p.L, p.lambda, XRef.data());
            // A NaN L spreads through the step into the duals and from there into x, so NaN
            // results are expected and only their payload is ignored.
            EXPECT_BITEQ_ARRAY(OneNaN(XRef), OneNaN(X));
            EXPECT_BITEQ_ARRAY(OneNaN(alphaRef), OneNaN(alpha));
            EXPECT_BITEQ_ARRAY(OneNaN({ref.rval}), OneNaN({r.rval}));
            EXPECT_EQ(ref.niter, r.niter);

            // PlainFista has overwritten both dual vectors, so they go back to the start values. z
            // and zRef have not been used yet and need no reset.
            alpha = alphaRef = start;
            r = ConstrainedFista(g.View(), s.data(), alpha.data(), g.nnz(), MAXITER, p.EPS, p.L,
                                 b.data(), z.data(), p.gamma, p.delta, SilentSink, X.data());
            ref = StraightConstrainedFista(g.View(), s.data(), alphaRef.data(), g.nnz(), MAXITER,
                                           p.EPS, p.L, b.data(), zRef.data(), p.gamma, p.delta,
                                           SilentSink, XRef.data());
            EXPECT_BITEQ_ARRAY(OneNaN(XRef), OneNaN(X));
            EXPECT_BITEQ_ARRAY(OneNaN(alphaRef), OneNaN(alpha));
            EXPECT_BITEQ_ARRAY(OneNaN(zRef), OneNaN(z));
            EXPECT_BITEQ_ARRAY(OneNaN({ref.rval}), OneNaN({r.rval}));
            EXPECT_EQ(ref.niter, r.niter);
        }
    }
}

// The gap rule at its very edge: the two adjacent doubles of EPS between
// which the transcription's count of iterations changes, found by bisection
// on their bit patterns, are the gap of one iteration and the next double
// above it. The solvers must turn there too, so their gap agrees with the
// transcription's to the last bit.
TEST(StraightComparison, GapRuleTurnsAtTheSameDoubleOfEPS)
{
    std::mt19937_64 rng(8);
    for (const bool plain : {true, false})
        for (const auto& shape : {std::tuple{60, 4.0}, std::tuple{90, 3.0}}) {
            // Named copies, which the lambdas below may capture.
            const std::int32_t nodes = std::get<0>(shape);
            const double perColumn = std::get<1>(shape);
            SCOPED_TRACE(std::string(plain ? "plain, " : "constrained, ") +
                         std::to_string(nodes) + " nodes");
            // Positive weights, so that the gap is a duality gap and falls.
            RandomGraph g(rng, nodes, perColumn);
            // Replaces the weights RandomGraph drew, among which zeros and negative values occur.
            std::uniform_real_distribution<double> weight(0.5, 1.5);
            for (double& w : g.weight)
                w = weight(rng);
            const std::int32_t m = g.nnz();
            // L = 4 × the most entries touching one node: the iteration converges,
            // and EPS up to 1/(2L) leaves the rule L >= 1/EPS out of play.
            std::vector<int> incidence(nodes, 0);
            // Each entry counts once for its column and once for its row, so a diagonal entry
            // counts twice for its node.
            for (std::int32_t j = 0; j < nodes; ++j)
                for (HostIndex k = g.colStart[j]; k < g.colStart[j + 1]; ++k) {
                    ++incidence[j];
                    ++incidence[g.rowIndex[k]];
                }
            // With at most 5 entries at a node L is 20. The largest EPS tried is then 0.5/20 =
            // 0.025, whose inverse 40 stays above L.
            const double L = 4.0 * *std::max_element(incidence.begin(), incidence.end());
            const std::vector<double> s = RandomVector(rng, nodes, 2);
            const std::vector<double> b = RandomVector(rng, nodes, 1);
            const std::vector<double> zStart(nodes, 1.0 / nodes);
            const std::int32_t MAXITER = 3000;
            // All that one run produces. z keeps its start values when the plain solver is chosen,
            // so comparing it is harmless there.
            struct Run {
                FistaResult result;
                std::vector<double> X, alpha, z;
            };
            // Runs one of four functions, chosen by plain from the enclosing loop and by straight,
            // with lambda, gamma and delta fixed at 1.
            const auto run = [&](bool straight, double EPS) {
                // Each call starts again from zero duals and zStart, so the iteration count
                // depends on EPS alone, which the bisection relies on.
                Run r{{}, std::vector<double>(nodes), std::vector<double>(m), zStart};
                const SparseWeights W = g.View();
                double* const alpha = r.alpha.data();
                double* const X = r.X.data();
                if (plain && straight)
                    r.result = StraightPlainFista(W, s.data(), alpha, m, MAXITER, EPS, L, 1, X);
                else if (plain)
                    r.result = PlainFista(W, s.data(), alpha, m, MAXITER, EPS, L, 1, X);
                else if (straight)
                    r.result = StraightConstrainedFista(W, s.data(), alpha, m, MAXITER, EPS, L,
                                                        b.data(), r.z.data(), 1, 1, SilentSink, X);
                else
                    r.result = ConstrainedFista(W, s.data(), alpha, m, MAXITER, EPS, L, b.data(),
                                                r.z.data(), 1, 1, SilentSink, X);
                return r;
            };
            // Positive doubles order as their bit patterns do.
            std::uint64_t low = BitsOf(1e-9), high = BitsOf(0.5 / L);
            const IterationCount lowCount = run(true, FromBits(low)).result.niter;
            // The two ends must give different counts, or there is no turn to find. The assertion
            // leaves the test before the loop would search in vain.
            ASSERT_GT(lowCount, run(true, FromBits(high)).result.niter);
            // Throughout, low gives lowCount iterations and high gives another count. The loop
            // ends when no double lies between them.
            while (high - low > 1) {
                // As high - low is at least 2 here, mid lies strictly between the two and the
                // interval shrinks with each step.
                const std::uint64_t mid = low + (high - low) / 2;
                (run(true, FromBits(mid)).result.niter == lowCount ? low : high) = mid;
            }
            // The rule is the strict EPS > gap, so low equals the gap and does not stop there,
            // while high does. A solver whose gap were one double smaller would already stop at
            // low, and one whose gap were a double larger would run on at high.
            for (const std::uint64_t edge : {low, high}) {
                SCOPED_TRACE("EPS " + std::to_string(FromBits(edge)));
                const Run ref = run(true, FromBits(edge));
                const Run own = run(false, FromBits(edge));
                EXPECT_EQ(ref.result.niter, own.result.niter);
                EXPECT_BITEQ(ref.result.rval, own.result.rval);
                EXPECT_BITEQ_ARRAY(ref.X, own.X);
                EXPECT_BITEQ_ARRAY(ref.alpha, own.alpha);
                EXPECT_BITEQ_ARRAY(ref.z, own.z);
            }
        }
}

TEST(StraightComparison, NodeDivergenceEqualsDivergence)
{
    const double special[] = {0.0, -0.0, 1e-310, -1e300, std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    // Unscoped, so that std::to_string can print the value in the trace below.
    enum Start { kRandom, kZeros, kSignedZeros, kZerosThenOne, kZerosThenTiny, kZerosThenNaN };
    std::mt19937_64 rng(17);
    // With a single node the only possible entry is the diagonal one, and there may be none at
    // all, hence the tests for m > 0 further down.
    for (const auto& [nodes, perColumn, loops] :
         {std::tuple{1, 3.0, true}, std::tuple{30, 2.0, true}, std::tuple{500, 6.0, true},
          std::tuple{500, 6.0, false}, std::tuple{20000, 3.0, true}}) {
        const RandomGraph g(rng, nodes, perColumn, loops);
        const std::int32_t m = g.nnz();
        // Random values with special ones among them; zeros of both signs,
        // which leave d at +0; zeros but for one entry: the last, or one
        // on either side of 512 (a subnormal, a NaN).
        for (const Start start :
             {kRandom, kZeros, kSignedZeros, kZerosThenOne, kZerosThenTiny, kZerosThenNaN}) {
            // Drawn for each kind of start, even where zeros replace it, so the generator advances
            // equally for all of them.
            std::vector<double> alpha = RandomVector(rng, m, 1);
            if (start == kRandom)
                for (std::size_t q = 0; q < std::size(special) && m > 0; ++q)
                    alpha[q * m / std::size(special)] = special[q];
            else
                for (std::int32_t k = 0; k < m; ++k)
                    alpha[k] = start == kSignedZeros && k % 3 == 1 ? -0.0 : 0.0;
            if (start == kZerosThenOne && m > 0)
                alpha[m - 1] = -1.0;
            // Index 512 is the first one past a block of 512 entries, and 511, used for the NaN,
            // is the last one inside. A graph with 60 entries has neither, and both cases then use
            // index 59.
            if (start == kZerosThenTiny && m > 0)
                alpha[std::min(m - 1, 512)] = -5e-324;
            if (start == kZerosThenNaN && m > 0)
                alpha[std::min(m - 1, 511)] = std::numeric_limits<double>::quiet_NaN();
            // The 5.0 has to disappear: Divergence must set d, not add to it. The pairs below
            // start with the same stale value for the same reason.
            std::vector<double> d(nodes, 5.0);
            Divergence(g.View(), alpha.data(), d.data());
            const std::vector<double> x = RandomVector(rng, nodes, 1);
            for (const bool prefetch : {false, true}) {
                SCOPED_TRACE(std::to_string(nodes) + (loops ? " nodes" : " nodes, no diagonal") +
                             ", start " + std::to_string(start) +
                             (prefetch ? ", prefetching" : ""));
                std::vector<NodePair> pairs(nodes);
                for (std::int32_t l = 0; l < nodes; ++l)
                    pairs[l] = {x[l], 5.0};
                // Besides filling d, NodeDivergence returns the positions of the diagonal entries,
                // which must be the list DiagonalEntries finds on its own.
                EXPECT_EQ(DiagonalEntries(g.View()),
                          NodeDivergence(g.View(), alpha.data(), pairs.data(), prefetch));
                std::vector<double> dPairs(nodes), xAfter(nodes);
                for (std::int32_t l = 0; l < nodes; ++l) {
                    dPairs[l] = pairs[l].d;
                    xAfter[l] = pairs[l].x;
                }
                // Infinities and NaN among the duals can make d NaN, so d is normalised first. x
                // is finite and must come back with its bits unchanged.
                EXPECT_BITEQ_ARRAY(OneNaN(d), OneNaN(dPairs));
                EXPECT_BITEQ_ARRAY(x, xAfter);
            }
        }
    }
}

TEST(StraightComparison, FusedEdgePassEqualsDualStepThenDivergence)
{
    // Special values in x, alpha and aPrev: the fused pass must carry NaN,
    // infinities and signed zeros exactly as the two operators do.
    const double special[] = {0.0, -0.0, 1e-310, -1e300, std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    std::mt19937_64 rng(99);
    // L is 7, which has no exact reciprocal, or one of the powers of two 8 and 0.125, which have
    // one. The graph of 140000 nodes takes the pass to arrays far longer than those of the others.
    for (const auto& [nodes, perColumn, L, loops] :
         {std::tuple{1, 3.0, 7.0, true}, std::tuple{9, 3.0, 8.0, true},
          std::tuple{200, 5.0, 7.0, true}, std::tuple{200, 5.0, 7.0, false},
          std::tuple{300, 9.0, 0.125, true}, std::tuple{300, 9.0, 0.125, false},
          std::tuple{140000, 3.0, 7.0, true}}) {
        const RandomGraph g(rng, nodes, perColumn, loops);
        // A graph without diagonal entries still yields a list of one element, so the size of the
        // list is not the number of diagonal entries.
        if (!loops) {
            EXPECT_EQ(1u, DiagonalEntries(g.View()).size());
        }
        const std::int32_t m = g.nnz();
        std::vector<double> x = RandomVector(rng, nodes, 1), alpha = RandomVector(rng, m, 1);
        std::vector<double> aPrev = RandomVector(rng, m, 1);
        // Spreads the special values evenly over x: with 9 nodes they land at 0, 1, 3, 4, 6 and 7.
        // A single node gets just the first of them.
        for (std::size_t q = 0; q < std::size(special) && q < x.size(); ++q)
            x[q * x.size() / std::size(special)] = special[q];
        // The two index formulas place the values differently. With m = 60, alpha gets them at 0,
        // 10, 20, 30, 40, 50 and aPrev at 3, 10, 17, 24, 31, 38, so special values meet ordinary
        // ones and, at 10, each other.
        for (std::size_t q = 0; q < std::size(special) && m > 0; ++q) {
            alpha[q * m / std::size(special)] = special[q];
            aPrev[(q * 7 + 3) % m] = special[q];
        }
        // Every combination of bound divisor, zero aPrev, prefetching, width
        // and aNew written over aPrev.
        for (int variant = 0; variant < 48; ++variant) {
            const double boundDiv = std::array{1.0, 0.75, 0.25}[variant % 3];
            const bool fromZero = variant / 3 % 2 == 1;
            const bool prefetch = variant / 6 % 2 == 1;
            const bool wide = variant / 12 % 2 == 1;
            const bool inPlace = variant / 24 == 1;
            // Skips the wide pass where it is unavailable, and the combination of both aPrev
            // options, since a null aPrev leaves no buffer to write over.
            if ((wide && !EdgePassCanWiden()) || (inPlace && fromZero))
                continue;
            SCOPED_TRACE(std::to_string(nodes) + (loops ? " nodes" : " nodes, no diagonal") +
                         ", boundDiv " + std::to_string(boundDiv) +
                         (fromZero ? ", from zeros" : "") + (prefetch ? ", prefetching" : "") +
                         (wide ? ", wide" : "") + (prefetch == fromZero ? ", alpha apart" : "") +
                         (inPlace ? ", aNew over aPrev" : ""));
            // DualStep gets real zeros where the fused pass gets a null aPrev, so the shortcut for
            // zeros is held to the general computation.
            const std::vector<double> zeros(m, 0.0);
            const std::vector<double>& prev = fromZero ? zeros : aPrev;
            std::vector<double> alphaRef = alpha, aNewRef(m), d(nodes, 5.0);
            const double variationRef = DualStep(g.View(), x.data(), alphaRef.data(), aNewRef.data(),
                                                 prev.data(), 1.5, 0.9, boundDiv, L, 0.3);
            // Has to follow DualStep, because the divergence wanted is that of the updated duals.
            // The fused pass must give the same d from a single walk over the edges.
            Divergence(g.View(), alphaRef.data(), d.data());

            std::vector<NodePair> nodesPairs(nodes);
            for (std::int32_t l = 0; l < nodes; ++l)
                nodesPairs[l] = {x[l], 0.0};
            // In place, and from alpha held elsewhere into a stale buffer.
            const bool apart = prefetch == fromZero;
            const std::vector<double> alphaBefore = alpha;
            std::vector<double> alphaFused = apart ? std::vector<double>(m, 7.0) : alpha;
            // For the in-place variant aNew begins as a copy of aPrev and is also passed as aPrev,
            // so the pass must read each old value before it overwrites it. The shared aPrev stays
            // unchanged for later variants.
            std::vector<double> aNew = inPlace ? aPrev : std::vector<double>(m);
            const double* aPrevFused = fromZero ? nullptr : inPlace ? aNew.data() : aPrev.data();
            EdgePass pass;
            pass.prefetch = prefetch;
            pass.wide = wide;
            // Both ways of supplying the diagonal positions must give the same results; the odd
            // variants leave the member at its default.
            if (variant % 2 == 0)  // else left for the pass to find
                pass.diagonalAt = DiagonalEntries(g.View());
            const double variation = DualStepDivergence(g.View(), nodesPairs.data(),
                                                        apart ? alpha.data() : alphaFused.data(),
                                                        alphaFused.data(),
                                                        aNew.data(), aPrevFused, 1.5, 0.9,
                                                        boundDiv, L, 0.3, pass);
            // The input duals must survive the pass, which matters when they are passed directly
            // as the source.
            EXPECT_BITEQ_ARRAY(alphaBefore, alpha);
            std::vector<double> dFused(nodes), xAfter(nodes);
            for (std::int32_t l = 0; l < nodes; ++l) {
                dFused[l] = nodesPairs[l].d;
                xAfter[l] = nodesPairs[l].x;
            }
            EXPECT_BITEQ_ARRAY(OneNaN({variationRef}), OneNaN({variation}));
            EXPECT_BITEQ_ARRAY(OneNaN(aNewRef), OneNaN(aNew));
            EXPECT_BITEQ_ARRAY(OneNaN(alphaRef), OneNaN(alphaFused));
            EXPECT_BITEQ_ARRAY(OneNaN(d), OneNaN(dFused));
            // x is compared without OneNaN although it holds a NaN: the pass only reads it, so
            // even the NaN's own bits must be preserved.
            EXPECT_BITEQ_ARRAY(x, xAfter);
        }
    }
}

}  // namespace
