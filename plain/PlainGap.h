// The relative duality gap the plain iteration's stop test compares with
// EPS: |total/‖x‖ + ‖x‖|/‖x‖, with total = Σ w|Bx| - <x, s> and sumSquares
// = ‖x‖², formed in this order (the root taken twice), which the solver on
// one thread and on a team both use.
#pragma once

#include <cmath>

inline double PlainGap(double total, double sumSquares)
{
    const double rval = std::sqrt(sumSquares);
    double q = total / std::sqrt(sumSquares);
    q = q + rval;
    q = std::fabs(q);
    return q / rval;
}
