// GraphTvPath (GraphTvPath.h): the scales from the largest down, each
// warm-started from the last one's dual point rescaled.
#include "tv/solve/GraphTvPath.h"

#include <algorithm>
#include <chrono>
#include <numeric>

std::vector<GraphTvResult> GraphTvPath(const std::vector<double>& scales, std::size_t dualCount,
                                       const double* alphaStart, double maxTime,
                                       const GraphTvScaleSolve& solve)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begin = Clock::now();
    std::vector<std::size_t> order(scales.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return scales[a] > scales[b]; });

    std::vector<GraphTvResult> results(scales.size());
    std::vector<double> start;
    const GraphTvResult* before = nullptr;
    double scaleBefore = 0;
    bool interrupted = false;
    for (const std::size_t k : order) {
        const double t = scales[k];
        if (before && t == scaleBefore) {
            results[k] = *before;
            continue;
        }
        const double* from = alphaStart;
        if (before) {
            const double ratio = t / scaleBefore;
            start.resize(dualCount);
            for (std::size_t e = 0; e < dualCount; ++e)
                start[e] = before->alpha[e] * ratio;
            from = start.data();
        }
        const double spent = std::chrono::duration<double>(Clock::now() - begin).count();
        const double left = maxTime - spent;
        results[k] = solve(t, from, left > 0 && !interrupted ? left : 1e-9);
        if (interrupted)
            results[k].stop = GraphTvStop::Interrupted;
        interrupted = results[k].stop == GraphTvStop::Interrupted;
        before = &results[k];
        scaleBefore = t;
    }
    return results;
}
