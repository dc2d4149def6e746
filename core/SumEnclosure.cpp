#include "SumEnclosure.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kUnit = 0x1p-53;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool Finite(Enclosure e)
{
    return std::isfinite(e.lo) && std::isfinite(e.hi);
}

Verdict From(bool surelyTrue, bool surelyFalse)
{
    return surelyTrue ? Verdict::kTrue : surelyFalse ? Verdict::kFalse : Verdict::kOpen;
}

}  // namespace

Enclosure EncloseSum(double sum, double magnitude, std::int64_t count)
{
    if (!std::isfinite(sum) || !std::isfinite(magnitude))
        return {kNaN, kNaN};
    // 2γ·M, with room for γ's denominator (count < 2^31, so
    // 1/(1 - count·u) < 1 + 2^-21), for the rounding of the magnitude given
    // (M <= magnitude/(1 - γ)) and for the rounding of these products.
    const double twoGamma = 2 * static_cast<double>(count + 1) * kUnit;
    const double spread = magnitude * twoGamma * (1 + 0x1p-19);
    if (!std::isfinite(spread))
        return {kNaN, kNaN};
    return {std::nextafter(sum - spread, -kInf), std::nextafter(sum + spread, kInf)};
}

Verdict NormAbove(double EPS, Enclosure sumSquares)
{
    if (!Finite(sumSquares) || sumSquares.lo < 0)
        return Verdict::kOpen;
    // √ rounds monotonically: √lo <= √S <= √hi.
    return From(std::sqrt(sumSquares.lo) > EPS, !(std::sqrt(sumSquares.hi) > EPS));
}

Verdict PlainGapBelow(double EPS, Enclosure sumSquares, Enclosure t)
{
    if (!Finite(sumSquares) || !Finite(t) || !(sumSquares.lo > 0))
        return Verdict::kOpen;
    const double rLo = std::sqrt(sumSquares.lo);
    const double rHi = std::sqrt(sumSquares.hi);
    // Every rounded operation is monotone in each operand, so each step's
    // result lies between its values at the corners of its operands' box.
    const double c[4] = {t.lo / rLo, t.lo / rHi, t.hi / rLo, t.hi / rHi};
    const double qLo = *std::min_element(c, c + 4) + rLo;
    const double qHi = *std::max_element(c, c + 4) + rHi;
    double aLo, aHi;  // |q|
    if (qLo >= 0) {
        aLo = qLo;
        aHi = qHi;
    } else if (qHi <= 0) {
        aLo = -qHi;
        aHi = -qLo;
    } else {
        aLo = 0;
        aHi = std::max(-qLo, qHi);
    }
    const double gapLo = aLo / rHi;
    const double gapHi = aHi / rLo;
    if (!std::isfinite(gapLo) || !std::isfinite(gapHi))
        return Verdict::kOpen;
    return From(EPS > gapHi, !(EPS > gapLo));
}
