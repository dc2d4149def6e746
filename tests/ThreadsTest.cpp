// The solvers on teams of threads against the calling thread alone: the
// same X, alpha (rows beyond nnz included), z, rval and niter, bit for bit,
// for every count, on graphs small enough to split only because the work
// each thread must have is lowered to one entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <thread>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "BitExact.h"
#include "ProjectionCap.h"
#include "RandomGraph.h"
#include "constrained/ConstrainedFista.h"
#include "core/SumEnclosure.h"
#include "plain/PlainFista.h"

namespace {

// The count of 16 exceeds the node count of the "one node" case, so the tables also cover teams
// with more threads than columns to share out.
const int kCounts[] = {2, 3, 4, 7, 16};

// Builds the options of the team runs. The runs they are compared with mostly pass no options at
// all; the projection test instead uses Threads(1) as its reference.
FistaOptions Threads(int count)
{
    FistaOptions options;
    options.threads = count;
    // Counts reach 16, which may be more than the cores of the machine running the tests.
    options.beyondCores = true;
    options.workPerThread = 1;
    options.smallestTeam = 2;
    options.firstIterations = 0;
    return options;
}

// Takes the printf-style calls of ConstrainedFista and drops them, for tests that compare only
// results.
int SilentSink(const char*, ...)
{
    return 0;
}

// One row of kCases, filled by position: a new field must go at the end with a default, or the
// values in the existing rows shift to the wrong fields.
struct Case {
    const char* name;
    std::int32_t nodes;
    double perColumn;
    // PlainFista is given lambda, ConstrainedFista gamma and delta; EPS and L go to both.
    double EPS, L, lambda, gamma, delta;
    int MAXITER;
    // Makes m larger than g.nnz(), so the solvers also receive entries of alpha that belong to no
    // edge.
    int extra = 0;          // rows of alpha beyond nnz
    bool special = false;   // NaN, infinities and signed zeros in s, alpha and z
    bool loops = true;      // entries on the diagonal
    std::int32_t band = 0;  // rows within band of their column (most nodes unshared)
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Both table tests walk these rows with a single generator, so adding, removing or moving a row
// changes the random graphs of the rows after it.
const Case kCases[] = {
    {"runs to its limit", 300, 4, 0, 20, 1.3, 0.7, 1.9, 30, 3},
    {"stops on its gap", 60, 4, 1e-3, 30, 0.5, 1, 0.5, 500},
    {"stops on its gap, no diagonal", 90, 4, 1e-3, 16, 0.5, 1, 0.5, 500, 0, false, false},
    {"powers of two", 400, 6, 1e-6, 32, 1, 0.5, 2, 60, 1},
    {"one iteration by L", 50, 3, 0.5, 8, 1, 1, 1, 100},
    {"negative EPS", 50, 3, -1, 8, 1, 1, 1, 10},
    {"NaN EPS", 50, 3, kNaN, 8, 1, 1, 1, 10},
    {"MAXITER -1", 50, 3, 1e-6, 8, 1, 1, 1, -1, 2},
    {"MAXITER 0", 50, 3, 1e-6, 8, 1, 1, 1, 0},
    {"special values", 200, 3, 1e-6, 12, 1, 1, 1, 20, 2, true},
    {"special values, EPS 0", 200, 3, 0, 12, 1, 1, 1, 20, 0, true},
    {"NaN L", 80, 3, 1e-4, kNaN, 1, 1, 1, 20},
    {"one node", 1, 3, 1e-8, 8, 1, 1, 1, 20},
    {"denser", 2000, 12, 1e-9, 100, 0.8, 1.2, 0.9, 40},
    {"local", 3000, 4, 1e-9, 30, 1, 1, 1, 40, 2, false, true, 6},
    {"local, special values", 3000, 4, 1e-6, 30, 1, 1, 1, 25, 0, true, true, 3},
    {"local, stops on its gap", 2000, 3, 1e-3, 16, 0.5, 1, 0.5, 500, 0, false, false, 4},
};

// Writes six values at random places. A later one may land on an earlier one: in a vector of one
// element only the last, the subnormal 1e-310, would remain. An empty vector is left alone, since
// the modulo by its size would divide by zero.
void Sprinkle(std::vector<double>& v, std::mt19937_64& rng)
{
    const double special[] = {kNaN, kInf, -kInf, -0.0, 0.0, 1e-310};
    for (std::size_t q = 0; q < std::size(special) && !v.empty(); ++q)
        v[rng() % v.size()] = special[q];
}

TEST(Threads, PlainFistaGivesTheSameDoublesOnEveryCount)
{
    // The fixed seed repeats the same draws on each run of the test, so a failing case can be
    // reproduced.
    std::mt19937_64 rng(41);
    for (const Case& c : kCases) {
        const RandomGraph g(rng, c.nodes, c.perColumn, c.loops, c.band);
        std::vector<double> s = RandomVector(rng, c.nodes, 2);
        std::vector<double> start = RandomVector(rng, g.nnz() + c.extra, 0.5);
        if (c.special) {
            Sprinkle(s, rng);
            Sprinkle(start, rng);
        }
        const auto m = static_cast<std::int32_t>(start.size());
        // The solver updates alpha in place, so it works on a copy; start must stay unchanged as
        // the common starting point of the later runs.
        std::vector<double> alphaOne = start, XOne(c.nodes);
        // The reference run, with default options; one result serves all the counts below.
        const FistaResult one = PlainFista(g.View(), s.data(), alphaOne.data(), m, c.MAXITER,
                                           c.EPS, c.L, c.lambda, XOne.data());
        for (const int count : kCounts) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(count) + " threads");
            // X begins at 7.0 while XOne began at 0, so an element that a run fails to write shows
            // up as a difference.
            std::vector<double> alpha = start, X(c.nodes, 7.0);
            // With nullptr for the separate start, the solver begins from what alpha already
            // holds.
            const FistaResult r = PlainFista(g.View(), s.data(), alpha.data(), m, c.MAXITER, c.EPS,
                                             c.L, c.lambda, X.data(), nullptr, Threads(count));
            EXPECT_BITEQ_ARRAY(XOne, X);
            EXPECT_BITEQ_ARRAY(alphaOne, alpha);
            EXPECT_BITEQ(one.rval, r.rval);
            EXPECT_EQ(one.niter, r.niter);
            // From alpha held elsewhere, into a stale buffer.
            std::vector<double> alphaOut(start.size(), -3.0);
            const FistaResult apart =
                PlainFista(g.View(), s.data(), alphaOut.data(), m, c.MAXITER, c.EPS, c.L,
                           c.lambda, X.data(), start.data(), Threads(count));
            EXPECT_BITEQ_ARRAY(alphaOne, alphaOut);
            EXPECT_EQ(one.niter, apart.niter);
        }
    }
}

TEST(Threads, ConstrainedFistaGivesTheSameDoublesOnEveryCount)
{
    std::mt19937_64 rng(43);
    for (const Case& c : kCases) {
        const RandomGraph g(rng, c.nodes, c.perColumn, c.loops, c.band);
        std::vector<double> s = RandomVector(rng, c.nodes, 1);
        std::vector<double> b = RandomVector(rng, c.nodes, 0.5);
        std::vector<double> zStart = RandomVector(rng, c.nodes, 1.0 / c.nodes);
        std::vector<double> start = RandomVector(rng, g.nnz() + c.extra, 0.3);
        if (c.special) {
            Sprinkle(s, rng);
            Sprinkle(zStart, rng);
            Sprinkle(start, rng);
        }
        // m counts the extra rows too, and so do the array comparisons below.
        const auto m = static_cast<std::int32_t>(start.size());
        // z is both input and output like alpha, so each run gets its own copy of zStart.
        std::vector<double> alphaOne = start, zOne = zStart, XOne(c.nodes);
        const FistaResult one =
            ConstrainedFista(g.View(), s.data(), alphaOne.data(), m, c.MAXITER, c.EPS, c.L,
                             b.data(), zOne.data(), c.gamma, c.delta, SilentSink, XOne.data());
        for (const int count : kCounts) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(count) + " threads");
            // Only the start passed as a separate array holds the real values here; a -3.0
            // surviving in alpha, even in a row beyond nnz, fails the comparison.
            std::vector<double> alpha(start.size(), -3.0), z = zStart, X(c.nodes, 7.0);
            const FistaResult r = ConstrainedFista(
                g.View(), s.data(), alpha.data(), m, c.MAXITER, c.EPS, c.L, b.data(), z.data(),
                c.gamma, c.delta, SilentSink, X.data(), start.data(), Threads(count));
            EXPECT_BITEQ_ARRAY(XOne, X);
            EXPECT_BITEQ_ARRAY(alphaOne, alpha);
            EXPECT_BITEQ_ARRAY(zOne, z);
            EXPECT_BITEQ(one.rval, r.rval);
            EXPECT_EQ(one.niter, r.niter);
        }
    }
}

// What the projections print, and on which thread.
std::vector<std::string> printed;
// Runs parallel to printed: the entry at an index names the thread that printed the text at that
// index. Both must be cleared together before each run.
std::vector<std::thread::id> printedOn;

// Formats the message as printf would and records it. Text beyond 127 characters is cut, so
// messages are compared only up to there. It takes no lock and relies on being called from one
// thread at a time.
int RecordingSink(const char* format, ...)
{
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    printed.push_back(text);
    printedOn.push_back(std::this_thread::get_id());
    return 0;
}

TEST(Threads, ProjectionCapPrintsTheSameOnTheCallingThread)
{
    // A path graph over the cap vector: y starts as s, which needs every
    // pass of the projection; each iteration prints again.
    const std::vector<double> s = ProjectionCapVector();
    const auto n = static_cast<std::int32_t>(s.size());
    // colStart has n + 1 entries, all zero at first. With n = 4 the loop gives rowIndex 1, 2, 3
    // and colStart 0, 1, 2, 3, 3: column j holds the single row j + 1 and the last column is
    // empty.
    std::vector<HostIndex> colStart(n + 1), rowIndex;
    for (std::int32_t j = 0; j < n; ++j) {
        if (j + 1 < n)
            rowIndex.push_back(HostIndex(j + 1));
        colStart[j + 1] = rowIndex.size();
    }
    const std::vector<double> weight(rowIndex.size(), 1e-30);
    const SparseWeights W{n, colStart.data(), rowIndex.data(), weight.data()};
    const auto m = static_cast<std::int32_t>(rowIndex.size());
    const std::vector<double> b(n, 0.0);
    std::vector<std::vector<std::string>> runs;
    std::vector<std::vector<double>> Xs;
    for (const int count : {1, 3}) {
        printed.clear();
        printedOn.clear();
        std::vector<double> alpha(m, 0.0), z(n, 0.0), X(n);
        const FistaResult r = ConstrainedFista(W, s.data(), alpha.data(), m, 1, 0, 8, b.data(),
                                               z.data(), 1, 1, RecordingSink, X.data(), nullptr,
                                               Threads(count));
        // MAXITER is 1 and EPS 0, so the run goes to its limit and the returned count ends one
        // above it.
        EXPECT_EQ(2, r.niter);
        for (const std::thread::id id : printedOn)
            EXPECT_EQ(std::this_thread::get_id(), id);
        runs.push_back(printed);
        Xs.push_back(X);
    }
    // Two empty records would also be equal, so the comparison means something only if the
    // projection did print.
    ASSERT_FALSE(runs[0].empty());
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_BITEQ_ARRAY(Xs[0], Xs[1]);
}

// The gap rule at its very edge: the adjacent doubles of EPS between which
// the single thread's count of iterations changes (found by bisection on
// their bits) leave the split sums' enclosure of the gap open, so the test
// is decided on the serial sums there, and decided on the enclosure a few
// ulps away: the teams must turn at the same double.
TEST(Threads, GapRuleTurnsAtTheSameDoubleOfEPS)
{
    std::mt19937_64 rng(8);
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "constrained");
        const std::int32_t nodes = 70;
        RandomGraph g(rng, nodes, 4);
        std::uniform_real_distribution<double> weight(0.5, 1.5);
        // Replaces the graph's own weights by positive ones from 0.5 up to 1.5.
        for (double& w : g.weight)
            w = weight(rng);
        const std::int32_t m = g.nnz();
        const double L = 80;
        const std::vector<double> s = RandomVector(rng, nodes, 2);
        const std::vector<double> b = RandomVector(rng, nodes, 1);
        struct Run {
            FistaResult result;
            std::vector<double> X, alpha, z;
        };
        // Solves from the same start each time, alpha all zero and z all 1/70, so the result
        // depends on EPS and the options alone. The plain solver never receives z, which then
        // keeps its starting values.
        const auto run = [&](double EPS, const FistaOptions& options) {
            Run r{{}, std::vector<double>(nodes), std::vector<double>(m),
                  std::vector<double>(nodes, 1.0 / nodes)};
            r.result = plain ? PlainFista(g.View(), s.data(), r.alpha.data(), m, 3000, EPS, L, 1,
                                          r.X.data(), nullptr, options)
                             : ConstrainedFista(g.View(), s.data(), r.alpha.data(), m, 3000, EPS,
                                                L, b.data(), r.z.data(), 1, 1, SilentSink,
                                                r.X.data(), nullptr, options);
            return r;
        };
        // For positive doubles the bit patterns, read as integers, sort like the values, and
        // neighbouring integers are neighbouring doubles. The search runs from 1e-9 to 0.5 / 80 =
        // 0.00625.
        std::uint64_t low = BitsOf(1e-9), high = BitsOf(0.5 / L);
        const IterationCount lowCount = run(FromBits(low), {}).result.niter;
        // The bisection needs ends that differ: the small EPS must take more iterations than the
        // large one.
        ASSERT_GT(lowCount, run(FromBits(high), {}).result.niter);
        // Throughout, low gives lowCount iterations and high gives another number. Each pass
        // halves the distance, so about 57 solves leave two adjacent doubles with the change
        // between them.
        while (high - low > 1) {
            const std::uint64_t mid = low + (high - low) / 2;
            (run(FromBits(mid), {}).result.niter == lowCount ? low : high) = mid;
        }
        // Covers both sides of the change and a point four doubles beyond each.
        for (const std::uint64_t edge : {low - 4, low, high, high + 4})
            for (const int count : {2, 5}) {
                SCOPED_TRACE("EPS " + DescribeBits(FromBits(edge)) + ", " +
                             std::to_string(count) + " threads");
                const Run one = run(FromBits(edge), {});
                const Run team = run(FromBits(edge), Threads(count));
                EXPECT_EQ(one.result.niter, team.result.niter);
                EXPECT_BITEQ(one.result.rval, team.result.rval);
                EXPECT_BITEQ_ARRAY(one.X, team.X);
                EXPECT_BITEQ_ARRAY(one.alpha, team.alpha);
                EXPECT_BITEQ_ARRAY(one.z, team.z);
            }
    }
}

// The enclosure of a sum holds the sum in every order; tests on enclosed
// values are decided only where every value of the enclosure agrees.
TEST(Threads, EnclosuresHoldEveryOrdersSum)
{
    std::mt19937_64 rng(3);
    for (const double spread : {1.0, 1e8, 1e-300}) {
        std::vector<double> terms = RandomVector(rng, 5000, spread);
        // Squaring makes the terms nonnegative, and about one in seven is shrunk by 1e-9, so that
        // rounding depends on the order of adding. Terms near 1e-300 square to zero, which tests
        // an enclosure around a zero sum.
        for (double& v : terms)
            v = v * v * (rng() % 7 == 0 ? 1e-9 : 1);
        // Summed once, before any shuffle, and used for all twenty orders: the bound may not
        // depend on the order in which the magnitudes were added.
        double magnitude = 0;
        for (const double v : terms)
            magnitude = magnitude + std::fabs(v);
        for (int order = 0; order < 20; ++order) {
            std::shuffle(terms.begin(), terms.end(), rng);
            double serial = 0, halves[2] = {0, 0};
            for (std::size_t k = 0; k < terms.size(); ++k) {
                serial = serial + terms[k];
                // Splits the terms as a team of two would: k from 0 to 2499 goes to the first
                // half, 2500 to 4999 to the second.
                halves[k * 2 / terms.size()] += terms[k];
            }
            const Enclosure e = EncloseSum(halves[0] + halves[1], magnitude, 5000);
            EXPECT_LE(e.lo, serial);
            EXPECT_GE(e.hi, serial);
        }
    }
    // An infinite sum gets NaN for both bounds, so no comparison with them can hold.
    const Enclosure nowhere = EncloseSum(kInf, 1, 3);
    EXPECT_TRUE(std::isnan(nowhere.lo) && std::isnan(nowhere.hi));

    // S = 4 (rval 2) and T = -3.9: the gap |T/2 + 2|/2 = 0.025.
    const Enclosure S = EncloseSum(4, 4, 10), T = EncloseSum(-3.9, 8, 10);
    const double gap = std::fabs(-3.9 / std::sqrt(4.0) + 2) / 2;
    EXPECT_EQ(Verdict::kTrue, PlainGapBelow(0.03, S, T));
    EXPECT_EQ(Verdict::kFalse, PlainGapBelow(0.02, S, T));
    // A limit equal to the computed gap lies inside the enclosure, where some values are below it
    // and others not, so the verdict stays open.
    EXPECT_EQ(Verdict::kOpen, PlainGapBelow(gap, S, T));
    // A zero S would put a zero under the division by its root, so no verdict is given.
    EXPECT_EQ(Verdict::kOpen, PlainGapBelow(0.03, EncloseSum(0, 0, 10), T));
    // The norm is the root of S, here 2: above 1.9, not above 2.1, and undecided at 2 itself.
    EXPECT_EQ(Verdict::kTrue, NormAbove(1.9, S));
    EXPECT_EQ(Verdict::kFalse, NormAbove(2.1, S));
    EXPECT_EQ(Verdict::kOpen, NormAbove(2, S));
    EXPECT_EQ(Verdict::kFalse, NormAbove(kNaN, S));  // nothing is above NaN
    // A NaN limit is decided, but a NaN sum is not: its enclosure says nothing about the true
    // value, so the question must stay open.
    EXPECT_EQ(Verdict::kOpen, NormAbove(1, EncloseSum(kNaN, 1, 10)));
}

}  // namespace
