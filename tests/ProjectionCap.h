// A vector that keeps the projection onto the unit simplex retiring exactly
// one entry per pass until the pass cap: one entry 1 + 2^-52 followed by
// entries below 2^-53, which the running sum absorbs, so every pass shifts by
// 2^-52/count and the tiny entries are spaced to fall to zero one at a time.
// The cap is reached with kProjectionCapSurvivors entries still active.
#pragma once

#include <vector>

constexpr int kProjectionCapEntries = 40001;
constexpr int kProjectionCapSurvivors = 30001;

inline std::vector<double> ProjectionCapVector()
{
    const int tiny = kProjectionCapEntries - 1;
    const int passes = 10000;
    const double ulp = 0x1p-52;
    std::vector<double> v{1 + ulp};
    double shifted = 0;
    for (int p = 1; p <= passes; ++p) {
        const double shift = ulp / (tiny + 2 - p);
        v.push_back(shifted + shift / 2);
        shifted = shifted + shift;
    }
    v.resize(kProjectionCapEntries, 0.75 * 0x1p-53);
    return v;
}
