// Bit-for-bit comparison of doubles for the solver tests. Two doubles match
// only when their 8 bytes match: -0 and +0 differ, and a NaN matches only a
// NaN with the same bits. Failures print both values as raw hex bits and as
// %.17g.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

::testing::AssertionResult SameBits(const char* expectedExpr, const char* actualExpr,
                                    double expected, double actual);

// Element by element; a length mismatch or every differing index is reported.
::testing::AssertionResult SameBitsArray(const char* expectedExpr, const char* actualExpr,
                                         const std::vector<double>& expected,
                                         const std::vector<double>& actual);

// A double's 8 bytes as one integer, and back. Positive doubles order as
// their bit patterns do.
std::uint64_t BitsOf(double value);
double FromBits(std::uint64_t bits);

// "0x3ff0000000000000 (1)"
std::string DescribeBits(double value);

// FNV-1a over the bytes of every count and double given: a pinned digest
// of many doubles.
struct Digest {
    std::uint64_t h = 1469598103934665603ull;
    void Add(std::uint64_t v)
    {
        for (int b = 0; b < 8; ++b) {
            h ^= (v >> (8 * b)) & 0xff;
            h *= 1099511628211ull;
        }
    }
    void Add(const std::vector<double>& values)
    {
        for (const double v : values)
            Add(BitsOf(v));
    }
};

#define EXPECT_BITEQ(expected, actual) EXPECT_PRED_FORMAT2(SameBits, expected, actual)
#define EXPECT_BITEQ_ARRAY(expected, actual) EXPECT_PRED_FORMAT2(SameBitsArray, expected, actual)
