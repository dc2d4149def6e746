// Weighted graph total-variation denoising, solved to a certified relative
// duality gap in one call:
//   minimise over x:  P(x) = ½‖x - s‖² + Σ_k weight[k]·|x[i] - x[j]|
// for every stored entry k (row i, column j) of W. The dual is
//   maximise over |p[k]| <= weight[k]:  D(p) = ½‖s‖² - ½‖s - Bᵀp‖²,
// and D(p) <= P(x) for every such p and every x, so (P - D)/|P| bounds the
// relative error of P(x): at a stop on tol, P(x) - P* <= tol·|P(x)| and
// ‖x - x*‖² <= 2·tol·|P(x)|, in the caller's units. D is summed as
// Σ_i (s_i - ½d_i)·d_i over d = Bᵀp, with no ½‖s‖² to cancel, and the solve
// runs in the frame of tv/problem/ScaledFrame.h (s and the weights times a
// power of two, and a signal far from 0 next to its spread taken about its
// centre), so the certificate holds from the double range's smallest
// values to its largest; primal and dual come back in the caller's units
// (±Inf or 0 only where the value itself leaves the range), the gap is
// always finite. A centred solve's x is rounded once to the caller's
// doubles and its P and gap valued at that x: the gap is the returned x's. The solve runs dual FISTA with adaptive momentum
// restart and stops when, at a check, (P - D)/|P| <= tol for the returned x
// and the returned (clipped, feasible) p. The step constant comes from W
// alone: a power-method estimate of ‖B‖² (with a margin), each step checked
// for the descent condition ‖Bᵀ(p - y)‖² <= L‖p - y‖²; the first step to
// fail it switches to the bound GraphTvStepBound for the rest of the solve.
// Nothing is asked of the caller.
//
// W is borrowed (well formed, as SparseWeights requires); s holds n values;
// options.alphaStart, when given, holds nnz values. Nothing given is written.
// Bad arguments (a weight negative or not finite, s not finite, an option
// out of range, alphaStart with a value not finite) throw
// std::invalid_argument whose what() is "graph_tv:<id>: <text>" before any
// work; working storage that cannot be obtained throws std::bad_alloc. An
// exception thrown by the progress callback leaves GraphTv as it is.
// Results do not depend on the thread count: the passes (GraphTvTeam.h)
// fold every node's divergence in storage order and sum over blocks fixed
// by W alone.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/SparseWeights.h"

class ThreadTeam;

using GraphTvCount = std::int64_t;

// One certificate check.
struct GraphTvCheck {
    GraphTvCount iteration;  // iterations run when the check was made
    double gap;              // (P - D)/|P| of the check (0 when P = D = 0)
    double seconds;          // since the solve began
};

// The checks as every front end hands them out, three doubles each
// (iteration, gap, seconds), written from `to` on; returns the end.
inline double* GraphTvHistoryRows(const std::vector<GraphTvCheck>& history, double* to)
{
    for (const GraphTvCheck& c : history) {
        *to++ = static_cast<double>(c.iteration);
        *to++ = c.gap;
        *to++ = c.seconds;
    }
    return to;
}

// What the progress callback sees at each check (on the calling thread).
struct GraphTvProgress {
    GraphTvCount iteration;
    double gap;
    double seconds;
    double primal;  // P of the best x so far
    double dual;    // D of the best p so far
};

// Returns false to stop the solve (stop = Interrupted).
using GraphTvCallback = std::function<bool(const GraphTvProgress&)>;

struct GraphTvOptions {
    double tol = 1e-6;            // stop at (P - D)/|P| <= tol; >= 0
    GraphTvCount maxIter = 100000;  // iterations at most; >= 0
    double maxTime = std::numeric_limits<double>::infinity();  // seconds, > 0 (Inf: none)
    int threads = 0;              // 0: one per core of the CPU affinity; >= 1: at most that many
    GraphTvCount checkEvery = 0;  // iterations between checks; 0: 40 + 80·n/nnz, at most 200 (~5% of the time)
    const double* alphaStart = nullptr;  // nnz dual values to start from (clipped to the box), or zeros
    // Also check at iterations 10, 20 and 40 (below checkEvery): for a start
    // that may be nearly optimal already, as each scale of a path after the
    // first (GraphTvPath.h).
    bool earlyChecks = false;
    GraphTvCallback progress;     // called at each check, or empty
    // When threads pay (FistaOptions.h): each thread beyond the first must
    // have workPerThread stored entries plus nodes, a team at least
    // smallestTeam threads. Tests lower both, and let the team exceed the
    // cores, to take the team's paths on small graphs and small teams.
    std::int64_t workPerThread = std::int64_t{1} << 16;
    int smallestTeam = 3;
    bool beyondCores = false;
};

enum class GraphTvStop { Tol, MaxIter, MaxTime, Interrupted };

// "tol", "maxiter", "maxtime", "interrupted".
inline const char* GraphTvStopName(GraphTvStop stop)
{
    switch (stop) {
    case GraphTvStop::Tol: return "tol";
    case GraphTvStop::MaxIter: return "maxiter";
    case GraphTvStop::MaxTime: return "maxtime";
    case GraphTvStop::Interrupted: return "interrupted";
    }
    return "";
}

struct GraphTvResult {
    std::vector<double> x;      // n values: the primal point certified
    std::vector<double> alpha;  // nnz values: the feasible dual point certified (|alpha[k]| <= weight[k])
    double gap = 0;             // (primal - dual)/|primal|, 0 when equal or primal is 0; finite
    double primal = 0;          // P(x)
    double dual = 0;            // D(alpha)
    GraphTvCount iterations = 0;
    double time = 0;            // seconds
    GraphTvStop stop = GraphTvStop::MaxIter;
    double L = 0;               // step constant at the end (the estimate, or the bound after a fallback)
    int threads = 1;            // threads the solve ran on
    std::vector<GraphTvCheck> history;  // one row per check, in order
    std::string passes;         // the passes as chosen for this machine (benches print it)
};

// The step constant the solve uses: twice the largest number of stored
// off-diagonal entries touching one node (at least 1), which bounds
// ‖B‖² = λmax(BᵀB) by Gershgorin's theorem. Weights do not enter: the box
// |p| <= w carries them. The second form counts on a team.
double GraphTvStepBound(const SparseWeights& W);
double GraphTvStepBound(const SparseWeights& W, ThreadTeam& team);

GraphTvResult GraphTv(const SparseWeights& W, const double* s, const GraphTvOptions& options = {});

// What every graph_tv solve shares with GraphTv. The power method's steps
// for the estimate of ‖B‖², and the margin the step constant keeps above it.
constexpr int kGraphTvPowerSteps = 20;
constexpr double kGraphTvEstimateMargin = 1.05;
// GraphTv's checks of W, of sCount values of s, of the options and of
// alphaCount values of options.alphaStart (when given), as it throws them.
void CheckGraphTvArguments(const SparseWeights& W, const double* s, std::int64_t sCount,
                           const GraphTvOptions& options, std::int64_t alphaCount);
// (primal - dual)/|primal|, 0 when they are equal, and 0 when primal is 0:
// P >= 0 for every problem of this family, so a point of P = 0 is optimal
// whatever D says (the gap stays finite).
inline double GraphTvRelativeGap(double primal, double dual)
{
    const double diff = primal - dual;
    return diff == 0 || primal == 0 ? 0.0 : diff / std::fabs(primal);
}
