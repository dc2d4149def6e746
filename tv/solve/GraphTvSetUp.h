// What every solve sets up before its loop (tv/solve/GraphTvFista.h), once:
//   GraphTvThreadsFor   the team a solve of `work` values per iteration runs
//                       on (FistaOptions.h's rule on the caller's options)
//   GraphTvCheckEvery   iterations between checks a caller leaves to the
//                       solve: 40 + 80·n/nnz, at most 200
//   GraphTvPowerMethod  the estimate of ‖B‖² over any operator's passes
//                       (tv/solve/PowerMethod.h)
//   GraphTvStepConstant L from that estimate and the Gershgorin bound, over
//                       the least mu of the node terms
//   GraphTvDescentSlack the descent test's allowance for rounding
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/FistaOptions.h"
#include "tv/GraphTv.h"
#include "tv/solve/PowerMethod.h"

inline int GraphTvThreadsFor(const GraphTvOptions& options, std::int64_t work)
{
    FistaOptions rule;
    rule.threads = options.threads;
    rule.beyondCores = options.beyondCores;
    rule.workPerThread = options.workPerThread;
    rule.smallestTeam = options.smallestTeam;
    const auto iterationsAtMost = static_cast<std::int32_t>(
        std::min<GraphTvCount>(options.maxIter, std::numeric_limits<std::int32_t>::max() - 1));
    return ThreadsFor(rule, work, iterationsAtMost);
}

// A check (two variations and the grouping of the merged candidate) costs
// about two iterations where the entries outnumber the nodes many times,
// about four on a grid (nnz = 2n): checks then take about 5% of the time.
inline GraphTvCount GraphTvCheckEvery(std::int64_t n, std::int64_t nnz)
{
    const double every = 40 + 80.0 * static_cast<double>(n) /
                                  static_cast<double>(std::max<std::int64_t>(nnz, 1));
    return static_cast<GraphTvCount>(std::min(every, 200.0));
}

// The step constant and the bound it falls back to: the estimate (the
// power method's ‖B‖² after kGraphTvPowerSteps steps, with the margin
// kGraphTvEstimateMargin) where it is below the bound, each over muLeast
// (each node's term has curvature 1/mu at most; 1 for the plain problem).
// FISTA's convergence rests on the descent condition, which the loop tests
// while L is below the bound.
struct GraphTvStep {
    double L;
    double bound;
};

inline GraphTvStep GraphTvStepConstant(double power, double gershgorin, double muLeast)
{
    const double bound = gershgorin / muLeast;
    const double estimate = kGraphTvEstimateMargin * power / muLeast;
    return {estimate > 0 && estimate < bound ? estimate : bound, bound};
}

// Rounding in the descent test's two sums, far below any real excess.
inline double GraphTvDescentSlack(double sSquares, double muLeast)
{
    return 1e-28 * sSquares / muLeast;
}
