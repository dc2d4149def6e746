// Where a sum formed in one order lies, given the same terms summed in
// another: any two orders of summing count terms whose magnitudes sum to M
// differ by at most 2·γ·M, γ = count·u/(1 - count·u), u = 2^-53. Tests on
// sums that a split pass forms in its own order can thus be decided without
// the serial sum whenever the interval decides them; the serial sum is
// formed only when it does not (or when a value is not finite).
#pragma once

#include <cstdint>

struct Enclosure {
    double lo, hi;  // NaN when nothing is known
};

// Every order's rounded sum of the terms whose sum, in some order, is sum
// and whose magnitudes sum, in some order, to magnitude.
Enclosure EncloseSum(double sum, double magnitude, std::int64_t count);

// The three answers of a test on an enclosed value.
enum class Verdict { kFalse, kTrue, kOpen };

// EPS > gap for the gap |T/√S + √S|/√S, T in t, S in sumSquares, with the
// operations of the plain solver's test, each rounded the way it rounds.
Verdict PlainGapBelow(double EPS, Enclosure sumSquares, Enclosure t);

// √S > EPS, S in sumSquares.
Verdict NormAbove(double EPS, Enclosure sumSquares);
