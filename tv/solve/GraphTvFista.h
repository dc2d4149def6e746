// The iteration every solve runs on its passes (graph, model, grid, MPI
// parts): dual FISTA with adaptive restart (function scheme, at the checks:
// momentum under which the dual value fell since the last check is dropped)
// and the descent test ‖Bᵀ(p - y)‖²_M <= L‖p - y‖² of the step constant L
// (the estimate while it holds; the first step to fail it switches to
// `bound` for good and restarts; passes whose L is the bound never test).
//
//   start:              the sums of the starting point (D(p) needed)
//   step(1/L, fromP, betaFrom, betaX, checking) -> GraphTvSums of the step
//   certify(iteration, dual&) -> true to stop (it sets the stop; passes
//                        that form D at the check set dual)
//   elapsed() -> seconds since the solve began
// Stops at a certify that says so, or after the check of the last
// iteration (maxIter reached, or maxTime spent: `stop` says which).
//
// What differs between the passes, as Loop's compile-time traits:
//   kRestartAtOnce  the step forms y = p + betaFrom·(p - p before) itself, so
//                   a restart takes effect at the next step (the grid). The
//                   graph's sweeps end a step with the node point of the next
//                   y, formed with betaX: theirs lands one step later, the
//                   step after it starting from p (fromP).
//   kClockInStep    the step carries the verdict on the time (sums.outOfTime:
//                   process 0's clock, for the MPI parts), so whether the
//                   iteration it begins is the last is known only after it,
//                   and `checking` asks for the check's values whenever the
//                   time is finite. Otherwise the loop reads the clock before
//                   each step.
#pragma once

#include <cmath>
#include <limits>

#include "core/EdgeOperators.h"
#include "tv/GraphTv.h"

// The close of every check, once the check has set result.primal: D, the
// gap, the iteration and a row of history recorded, the progress callback
// called (stop Interrupted when it says so), then stop Tol when reached.
// Returns whether the solve stops here.
template <class Result>
bool GraphTvCloseCheck(const GraphTvCallback& progress, GraphTvCount iteration, double dual,
                       double seconds, bool reached, Result& result)
{
    result.dual = dual;
    result.gap = GraphTvRelativeGap(result.primal, dual);
    result.iterations = iteration;
    result.history.push_back({iteration, result.gap, seconds});
    if (progress && !progress({iteration, result.gap, seconds, result.primal, dual})) {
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
    double moved;             // ‖p - y‖² of the step (not read for the start)
    double descent;           // the descent test's left side
    double dual;              // D(p) of the point the step leaves
    bool outOfTime = false;   // kClockInStep: the time is spent
};

// The passes' traits (above).
struct GraphTvFusedLoop {  // graph and model: the node point of the next y ends a step
    static constexpr bool kRestartAtOnce = false;
    static constexpr bool kClockInStep = false;
};
struct GraphTvGridLoop {  // the grid: the step forms its y
    static constexpr bool kRestartAtOnce = true;
    static constexpr bool kClockInStep = false;
};
struct GraphTvPartsLoop {  // MPI parts: the graph's sweeps, process 0's clock
    static constexpr bool kRestartAtOnce = false;
    static constexpr bool kClockInStep = true;
};

// The limits of the loop: maxIter, maxTime, and the early checks at
// iterations 10, 20 and 40 (below checkEvery) of a start that may be nearly
// optimal already.
struct GraphTvLoopLimits {
    GraphTvCount maxIter;
    double maxTime;
    bool earlyChecks;
};

template <class Loop, class Step, class Certify, class Elapsed>
void RunGraphTvFista(const GraphTvLoopLimits& limits, GraphTvCount checkEvery, double bound,
                     double descentSlack, GraphTvSums sums, const Step& step,
                     const Certify& certify, const Elapsed& elapsed, double& L, GraphTvStop& stop)
{
    GraphTvCount iteration = 0;
    bool restart = false;  // (fused) the step after the next starts from p, with fresh momentum
    double t = 1;
    double beta = 0;       // the extrapolation of the last step's y
    double checkedDual = -std::numeric_limits<double>::infinity();
    bool fromP = true;     // the next step starts from p
    bool outOfTime = false;
    bool last = iteration >= limits.maxIter;
    bool checking = true;
    for (;;) {
        if constexpr (Loop::kClockInStep) {
            outOfTime = sums.outOfTime;
            last = outOfTime || iteration >= limits.maxIter;
            checking = last || iteration % checkEvery == 0;
        }
        if (iteration > 0 && L < bound && !(sums.descent <= L * sums.moved + descentSlack)) {
            L = bound;
            restart = true;
        }
        if (checking) {
            double dual = sums.dual;
            if (certify(iteration, dual))
                return;
            if (last) {
                stop = outOfTime ? GraphTvStop::MaxTime : GraphTvStop::MaxIter;
                return;
            }
            if (dual < checkedDual)
                restart = true;
            checkedDual = dual;
        }
        if constexpr (Loop::kRestartAtOnce) {
            if (restart) {
                t = 1;
                beta = 0;
                restart = false;
            }
        } else if (fromP) {
            t = 1;
        }
        const Momentum momentum = MomentumStep(t);
        const bool fromPAfter = restart;
        restart = false;
        const GraphTvCount next = iteration + 1;
        bool formCheck;
        if constexpr (Loop::kClockInStep) {
            formCheck = std::isfinite(limits.maxTime) || next >= limits.maxIter ||
                        next % checkEvery == 0;
        } else {
            outOfTime = elapsed() >= limits.maxTime;
            last = outOfTime || next >= limits.maxIter;
            checking = last || next % checkEvery == 0 ||
                       (limits.earlyChecks && next < checkEvery &&
                        (next == 10 || next == 20 || next == 40));
            formCheck = checking;
        }
        sums = step(1 / L, fromP, beta, fromPAfter ? 0.0 : momentum.beta, formCheck);
        beta = momentum.beta;
        t = momentum.tNext;
        fromP = fromPAfter;
        iteration = next;
    }
}
