// The iteration every graph_tv solve runs on its passes: dual FISTA with
// adaptive restart (function scheme, at the checks: momentum under which
// the dual value fell since the last check is dropped) and the descent
// test ‖Bᵀ(p - y)‖²_M <= L‖p - y‖² of the step constant L (the estimate
// while it holds; the first step to fail it switches to `bound` for good
// and restarts). A restart takes effect one step later: the node point a
// step leaves already went with that step's extrapolation.
//
//   start:              the sums of the starting point (dual D(p) needed)
//   step(1/L, fromP, betaFrom, betaX, checking) -> GraphTvSums of the step
//   certify(iteration, dual) -> true to stop (it sets result.stop)
//   elapsed() -> seconds since the solve began
// Stops at a certify that says so, or after the check of the last
// iteration (maxIter reached, or maxTime spent: result.stop says which).
#pragma once

#include <limits>

#include "tv/GraphTv.h"
#include "core/EdgeOperators.h"

// The close of every check, once the check has set result.primal: D, the
// gap, the iteration and a row of history recorded, the progress callback
// called (stop Interrupted when it says so), then stop Tol when reached.
// Returns whether the solve stops here.
inline bool GraphTvCloseCheck(const GraphTvOptions& options, GraphTvCount iteration, double dual,
                              double seconds, bool reached, GraphTvResult& result)
{
    result.dual = dual;
    result.gap = GraphTvRelativeGap(result.primal, dual);
    result.iterations = iteration;
    result.history.push_back({iteration, result.gap, seconds});
    if (options.progress &&
        !options.progress({iteration, result.gap, seconds, result.primal, dual})) {
        result.stop = GraphTvStop::Interrupted;
        return true;
    }
    if (reached) {
        result.stop = GraphTvStop::Tol;
        return true;
    }
    return false;
}

struct GraphTvSums {
    double moved;    // ‖p - y‖² of the step (not read for the start)
    double descent;  // the descent test's left side
    double dual;     // D(p) of the point the step leaves
};

template <class Step, class Certify, class Elapsed>
void RunGraphTvFista(const GraphTvOptions& options, GraphTvCount checkEvery, double bound,
                     double descentSlack, GraphTvSums sums, const Step& step,
                     const Certify& certify, const Elapsed& elapsed, double& L,
                     GraphTvResult& result)
{
    GraphTvCount iteration = 0;
    bool restart = false;  // the step after the next starts from p, with fresh momentum
    double t = 1;
    double beta = 0;       // the extrapolation of the last step's y
    double checkedDual = -std::numeric_limits<double>::infinity();
    bool fromP = true;     // the next step starts from p
    bool outOfTime = false;
    bool last = iteration >= options.maxIter;
    bool checking = true;
    for (;;) {
        if (iteration > 0 && L < bound && !(sums.descent <= L * sums.moved + descentSlack)) {
            L = bound;
            restart = true;
        }
        if (checking) {
            if (certify(iteration, sums.dual))
                return;
            if (last) {
                result.stop = outOfTime ? GraphTvStop::MaxTime : GraphTvStop::MaxIter;
                return;
            }
            if (sums.dual < checkedDual)
                restart = true;
            checkedDual = sums.dual;
        }
        if (fromP)
            t = 1;
        const Momentum momentum = MomentumStep(t);
        const bool fromPAfter = restart;
        restart = false;
        const GraphTvCount next = iteration + 1;
        outOfTime = elapsed() >= options.maxTime;
        last = outOfTime || next >= options.maxIter;
        checking = last || next % checkEvery == 0 ||
                   (options.earlyChecks && next < checkEvery &&
                    (next == 10 || next == 20 || next == 40));
        sums = step(1 / L, fromP, beta, fromPAfter ? 0.0 : momentum.beta, checking);
        beta = momentum.beta;
        t = momentum.tNext;
        fromP = fromPAfter;
        iteration = next;
    }
}
