// GraphTvPath (GraphTvPath.h): the scales from the largest down, each
// warm-started from the last one's dual point rescaled; GraphTvPathTotals,
// the path's figures as one result.
#include "tv/solve/GraphTvPath.h"

#include <algorithm>
#include <chrono>
#include <numeric>

namespace {

// The positions of `scales` in the order the path solves them: from the
// largest down, equal scales in the order given.
std::vector<std::size_t> SolvedOrder(const std::vector<double>& scales)
{
    std::vector<std::size_t> order(scales.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Equal scales end up side by side, so both callers spot a repeat by looking only at the scale
    // before it: {1, 4, 2, 4} gives positions 1, 3, 2, 0.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return scales[a] > scales[b]; });
    return order;
}

}  // namespace

std::vector<GraphTvResult> GraphTvPath(const std::vector<double>& scales, std::size_t dualCount,
                                       const double* alphaStart, double maxTime,
                                       const GraphTvScaleSolve& solve)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begin = Clock::now();
    // Sized once and never grown, so the pointer kept in before stays valid as later results are
    // filled in.
    std::vector<GraphTvResult> results(scales.size());
    std::vector<double> start;
    const GraphTvResult* before = nullptr;
    double scaleBefore = 0;
    bool interrupted = false;
    for (const std::size_t k : SolvedOrder(scales)) {
        const double t = scales[k];
        if (before && t == scaleBefore) {
            results[k] = *before;
            continue;
        }
        const double* from = alphaStart;
        if (before) {
            // Below 1, since the order descends and equal scales were skipped: going from scale 4
            // to 2, a dual value of 3 starts at 1.5. The caller's alphaStart serves the first
            // solve alone, unscaled.
            const double ratio = t / scaleBefore;
            start.resize(dualCount);
            for (std::size_t e = 0; e < dualCount; ++e)
                start[e] = before->alpha[e] * ratio;
            from = start.data();
        }
        const double spent = std::chrono::duration<double>(Clock::now() - begin).count();
        const double left = maxTime - spent;
        // A spent budget still calls solve with a tiny positive limit, so every position gets a
        // result and the next scale a dual point.
        results[k] = solve(t, from, left > 0 && !interrupted ? left : 1e-9);
        // Overwriting the stop also keeps the flag set below; a later scale ending on Tol or
        // MaxTime would otherwise clear it and hand the remaining time back.
        if (interrupted)
            results[k].stop = GraphTvStop::Interrupted;
        interrupted = results[k].stop == GraphTvStop::Interrupted;
        before = &results[k];
        scaleBefore = t;
    }
    return results;
}

GraphTvResult GraphTvPathTotals(const std::vector<double>& scales,
                                const std::vector<GraphTvResult>& path, double seconds)
{
    GraphTvResult whole;
    whole.stop = GraphTvStop::Tol;
    whole.time = seconds;
    bool worst = false;
    for (std::size_t k = 0; k < path.size(); ++k) {
        const GraphTvResult& r = path[k];
        // The flag lets the first result in whatever its gap; the strict comparison then keeps the
        // earliest of equal gaps.
        if (!worst || r.gap > whole.gap) {
            whole.gap = r.gap;
            whole.primal = r.primal;
            whole.dual = r.dual;
            worst = true;
        }
        // Copies of equal scales count here but not in the history below, so this total can exceed
        // the last history row's iteration.
        whole.iterations = whole.iterations + r.iterations;
        if (whole.stop == GraphTvStop::Tol)
            whole.stop = r.stop;
    }
    if (!path.empty()) {
        whole.L = path[0].L;
        whole.threads = path[0].threads;
    }
    // The scales solved, as GraphTvPath takes them.
    GraphTvCount iterationsBefore = 0;
    double secondsBefore = 0;
    bool any = false;
    double scaleBefore = 0;
    for (const std::size_t k : SolvedOrder(scales)) {
        if (k >= path.size() || (any && scales[k] == scaleBefore))
            continue;
        // If the first scale solved took 30 iterations, the second's check at iteration 10 is
        // recorded at 40.
        for (const GraphTvCheck& c : path[k].history)
            whole.history.push_back({iterationsBefore + c.iteration, c.gap, secondsBefore + c.seconds});
        iterationsBefore = iterationsBefore + path[k].iterations;
        secondsBefore = secondsBefore + path[k].time;
        any = true;
        scaleBefore = scales[k];
    }
    return whole;
}

GraphTvPathRun GraphTvTimedPath(const std::vector<double>& scales,
                                const std::function<std::vector<GraphTvResult>()>& run)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begin = Clock::now();
    GraphTvPathRun done;
    done.scales = run();
    // Read before the totals are formed, so their cost stays out of the reported time.
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    done.totals = GraphTvPathTotals(scales, done.scales, seconds);
    return done;
}
