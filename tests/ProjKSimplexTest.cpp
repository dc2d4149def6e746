// ProjKSimplex: exact results of the active-set passes, the +0 written for
// retired entries, and the one-time report when the pass cap is hit.
#include "core/ProjKSimplex.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "BitExact.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Everything the projection sends to its sink, formatted.
struct SinkLog {
    int calls = 0;
    std::string format;
    std::string text;
};
SinkLog sinkLog;

int RecordingSink(const char* format, ...)
{
    ++sinkLog.calls;
    sinkLog.format = format;
    char buffer[256];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    sinkLog.text += buffer;
    return written;
}

class ProjKSimplexTest : public ::testing::Test {
protected:
    void SetUp() override { sinkLog = SinkLog(); }
};

struct ProjectionCase {
    const char* name;
    std::vector<double> v;
    std::int32_t k;
    std::vector<double> expected;
};

TEST_F(ProjKSimplexTest, ProjectsToExactValues)
{
    const ProjectionCase cases[] = {
        {"EqualThirds", {0.5, 0.5, 0.5}, 1, {0.33333333333333337, 0.33333333333333337, 0.33333333333333337}},
        {"SingleLargeEntry", {2, 0, 0}, 1, {1, 0, 0}},
        {"NegativeEntryRetired", {0.2, 0.3, -1}, 1, {0.44999999999999996, 0.55, 0}},
        {"AlreadyOnSimplex", {0.25, 0.25, 0.5}, 1, {0.25, 0.25, 0.5}},
        {"VertexUnchanged", {1, 0, 0}, 1, {1, 0, 0}},
        {"AllNegative", {-1, -2, -3}, 1, {1, 0, 0}},
        {"FourEntriesTwoPasses", {3, 1, 0.5, -2}, 1, {1, 0, 0, 0}},
        // The second pass shifts by (1 - 1)/2 computed from a rounded sum.
        {"RoundingLeavesTinySurvivor", {1, -2, 0}, 1, {1, 0, 1.1102230246251565e-16}},
        {"HugeEntriesCancelToZero", {1e20, 1e20}, 1, {0, 0}},
        {"NaNRetiresEverything", {kNaN, 0.5}, 1, {0, 0}},
        {"PlusInfinityRetiresEverything", {kInf, 0.5}, 1, {0, 0}},
        {"MinusInfinityRetiresEverything", {-kInf, 0.5}, 1, {0, 0}},
        {"SingleEntryBecomesK", {5}, 1, {1}},
        {"SingleHugeEntryAbsorbsK", {1e17}, 1, {0}},
        {"EqualHalves", {1, 1}, 1, {0.5, 0.5}},
        {"NegativeZeroRetiresAsPositiveZero", {-0.0, 1}, 1, {0.0, 1}},
        {"KZeroRetiresEverything", {1, 1}, 0, {0, 0}},
        {"KZeroOverSeveralPasses", {0.5, 0.25, -1}, 0, {0, 0, 0}},
        {"NegativeKRetiresEverything", {1, 1}, -2, {0, 0}},
        {"NegativeKSingleEntry", {3}, -1, {0}},
        {"KTwo", {1.5, 1, -1}, 2, {1.25, 0.75, 0}},
    };
    for (const ProjectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> v = c.v;
        EXPECT_EQ(v.data(), ProjKSimplex(v.data(), static_cast<std::int32_t>(v.size()), c.k,
                                         RecordingSink));
        EXPECT_BITEQ_ARRAY(c.expected, v);
        EXPECT_EQ(0, sinkLog.calls);
    }
}

TEST_F(ProjKSimplexTest, EmptyVectorIsLeftAlone)
{
    double guard[2] = {kNaN, -0.0};
    EXPECT_EQ(guard, ProjKSimplex(guard, 0, 1, RecordingSink));
    EXPECT_BITEQ(kNaN, guard[0]);
    EXPECT_BITEQ(-0.0, guard[1]);
    EXPECT_EQ(0, sinkLog.calls);
}

// A vector on which every pass retires exactly one entry. Entry 0 is
// 1 + 2^-52, so with k = 1 the shift is 2^-52/count; it is below half an ulp
// of entry 0, which therefore never moves and absorbs every other entry
// when sums are formed. `retiring` small entries are placed between the
// cumulative shifts so that entry r goes to zero in pass r; `padding`
// entries of 0.45*2^-52 outlast them all.
std::vector<double> OneRetiredPerPass(std::int32_t retiring, std::int32_t padding)
{
    const double ulp = 0x1p-52;
    const std::int32_t n = 1 + retiring + padding;
    std::vector<double> v;
    v.push_back(1 + ulp);
    double shifted = 0;
    for (std::int32_t r = 0; r < retiring; ++r) {
        const double next = shifted + ulp / static_cast<double>(n - r);
        v.push_back((shifted + next) / 2);
        shifted = next;
    }
    EXPECT_LT(shifted, 0.45 * ulp);
    v.insert(v.end(), padding, 0.45 * ulp);
    return v;
}

TEST_F(ProjKSimplexTest, ReportsOnceAndStopsAtTenThousandthRetiringPass)
{
    const std::int32_t padding = 30000;
    std::vector<double> v = OneRetiredPerPass(10000, padding);
    ProjKSimplex(v.data(), static_cast<std::int32_t>(v.size()), 1, RecordingSink);

    EXPECT_EQ(1, sinkLog.calls);
    EXPECT_EQ("Bug in Projection: %i, Fval: %i\n", sinkLog.format);
    EXPECT_EQ("Bug in Projection: 30001, Fval: 30001\n", sinkLog.text);
    EXPECT_BITEQ(1 + 0x1p-52, v[0]);
    for (std::int32_t r = 1; r <= 10000; ++r)
        ASSERT_PRED_FORMAT2(SameBits, 0.0, v[r]) << "retiring entry " << r;
    for (std::size_t p = 10001; p < v.size(); ++p)
        ASSERT_GT(v[p], 0) << "padding entry " << p;
}

TEST_F(ProjKSimplexTest, ConvergingAfter9999RetiringPassesIsSilent)
{
    std::vector<double> v = OneRetiredPerPass(9999, 30000);
    ProjKSimplex(v.data(), static_cast<std::int32_t>(v.size()), 1, RecordingSink);

    EXPECT_EQ(0, sinkLog.calls);
    EXPECT_BITEQ(1 + 0x1p-52, v[0]);
    for (std::int32_t r = 1; r <= 9999; ++r)
        ASSERT_PRED_FORMAT2(SameBits, 0.0, v[r]) << "retiring entry " << r;
    for (std::size_t p = 10000; p < v.size(); ++p)
        ASSERT_GT(v[p], 0) << "padding entry " << p;
}

}  // namespace

namespace {

// The passes as they read: every active entry shifted in place, the
// survivors' sum formed as they are met, the retired set to +0.
void ReadingOrderProjection(std::vector<double>& v, std::int32_t k)
{
    std::vector<std::int32_t> active(v.size());
    double sum = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        active[i] = std::int32_t(i);
        sum = sum + v[i];
    }
    std::int32_t count = std::int32_t(v.size());
    for (int passes = 0; passes < 10000; ++passes) {
        std::int32_t survivors = 0;
        double newSum = 0;
        const double shift = count > 0 ? (sum - k) / count : 0;
        for (std::int32_t p = 0; p < count; ++p) {
            const std::int32_t i = active[p];
            v[i] = v[i] - shift;
            if (v[i] > 0) {
                active[survivors++] = i;
                newSum = newSum + v[i];
            } else {
                v[i] = +0.0;
            }
        }
        if (survivors == count)
            return;
        count = survivors;
        sum = newSum;
    }
}

}  // namespace

TEST_F(ProjKSimplexTest, AgreesWithThePassesAsTheyReadOnRandomVectors)
{
    // Sizes, spreads and special values (signed zeros, denormals, infinities,
    // NaN); both entry points: the one summing v itself and the one given the
    // sum the caller formed in the same order.
    const double special[] = {0.0, -0.0, 5e-324, -kInf, kInf, kNaN, 1e308};
    std::mt19937_64 rng(31);
    for (const std::int32_t n : {1, 2, 3, 7, 64, 1000, 30000})
        for (const double spread : {1e-3, 1.0, 50.0})
            for (const std::int32_t k : {1, 3})
                for (const int withSpecial : {0, 1}) {
                    std::normal_distribution<double> normal(0, spread);
                    std::vector<double> v(n);
                    for (double& x : v)
                        x = normal(rng);
                    if (withSpecial)
                        for (std::size_t q = 0; q < std::size(special); ++q)
                            v[rng() % n] = special[q];
                    SCOPED_TRACE("n " + std::to_string(n) + ", spread " + std::to_string(spread) +
                                 ", k " + std::to_string(k) + (withSpecial ? ", special" : ""));
                    std::vector<double> expected = v;
                    ReadingOrderProjection(expected, k);
                    std::vector<double> own = v, given = v;
                    ProjKSimplex(own.data(), n, k, RecordingSink);
                    double sum = 0;
                    for (const double x : v)
                        sum = sum + x;
                    std::vector<std::int32_t> active(n);
                    ProjKSimplex(given.data(), n, k, sum, RecordingSink, active.data());
                    EXPECT_BITEQ_ARRAY(expected, own);
                    EXPECT_BITEQ_ARRAY(expected, given);
                }
    EXPECT_EQ(0, sinkLog.calls);
}
