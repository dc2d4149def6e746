// The relative gap the constrained iteration's stop test compares with
// EPS: |Φ(x)/‖x‖ + gamma·‖x‖|/(gamma·‖x‖), Φ(x) = total + gamma·(max x - min x)
// with total = Σ w|Bx| - <x, s> - <x, b>, formed in this order, which the
// solver on one thread and on a team both use. ConstrainedGapInner is the
// part inside the absolute value, increasing in total.
#pragma once

#include <cmath>

inline double ConstrainedGapInner(double total, double xMax, double xMin, double xNorm,
                                  double gamma)
{
    return ((xMax * gamma + total) + xMin * (-gamma)) / xNorm + gamma * xNorm;
}

inline double ConstrainedGap(double total, double xMax, double xMin, double xNorm, double gamma)
{
    return std::fabs(ConstrainedGapInner(total, xMax, xMin, xNorm, gamma)) / (gamma * xNorm);
}
