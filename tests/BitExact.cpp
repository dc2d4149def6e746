/*
 * Compares doubles by their stored bytes and builds the failure text for the EXPECT_BITEQ macros.
 * Both predicates decide through one memcmp helper and print mismatches through DescribeBits,
 * which takes its hex part from BitsOf. No state is kept between calls.
 */
#include "BitExact.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

bool BitsEqual(double a, double b)
{
    // The == operator would accept -0 against +0 and reject a NaN against itself.
    return std::memcmp(&a, &b, sizeof(double)) == 0;
}

}  // namespace

std::uint64_t BitsOf(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double FromBits(std::uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string DescribeBits(double value)
{
    // The longest text fits: 18 characters of hex, 3 for the space and parentheses, at most 24 for
    // %.17g (-2.2250738585072014e-308) and the terminator make 46.
    char text[64];
    std::snprintf(text, sizeof text, "0x%016" PRIx64 " (%.17g)", BitsOf(value), value);
    return text;
}

::testing::AssertionResult SameBits(const char* expectedExpr, const char* actualExpr,
                                    double expected, double actual)
{
    if (BitsEqual(expected, actual))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << actualExpr << " is " << DescribeBits(actual) << "\n  expected "
           << expectedExpr << " = " << DescribeBits(expected);
}

::testing::AssertionResult SameBitsArray(const char* expectedExpr, const char* actualExpr,
                                         const std::vector<double>& expected,
                                         const std::vector<double>& actual)
{
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure()
               << actualExpr << " has " << actual.size() << " values, expected "
               << expectedExpr << " has " << expected.size();
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    bool failed = false;
    for (std::size_t l = 0; l < expected.size(); ++l) {
        if (BitsEqual(expected[l], actual[l]))
            continue;
        // The first mismatch replaces the success with a failure and its heading; later ones only
        // append, so all indices survive.
        if (!failed)
            result = ::testing::AssertionFailure() << actualExpr << " differs from "
                                                   << expectedExpr << ":";
        failed = true;
        result << "\n  [" << l << "] is " << DescribeBits(actual[l]) << ", expected "
               << DescribeBits(expected[l]);
    }
    return result;
}
