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

#define EXPECT_BITEQ(expected, actual) EXPECT_PRED_FORMAT2(SameBits, expected, actual)
#define EXPECT_BITEQ_ARRAY(expected, actual) EXPECT_PRED_FORMAT2(SameBitsArray, expected, actual)
