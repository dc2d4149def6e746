// GraphTv (GraphTv.h): dual FISTA on the passes of GraphTvTeam, one sweep
// over the entries per iteration (the step on every entry, Bᵀp at every
// node, the next Bᵀy formed from the last two, D(p) and the descent test's
// left side on the way), on a team of threads or the calling thread alone,
// with the same doubles; a check adds only the primal values of its
// candidates.
#include "tv/GraphTv.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/EdgeOperators.h"
#include "core/WorkArray.h"
#include "tv/graph/GraphTvGroups.h"
#include "tv/graph/GraphTvTeam.h"
#include "tv/problem/GraphTvChecks.h"
#include "tv/problem/ScaledFrame.h"
#include "tv/solve/GraphTvFista.h"
#include "tv/solve/GraphTvSetUp.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Reject(const char* id, const std::string& text)
{
    throw std::invalid_argument(std::string("graph_tv:") + id + ": " + text);
}

// Whether every v[i] lies in [low, DBL_MAX] (NaN does not): a pass without
// branches, so that it vectorizes; the first offender is then found apart.
bool AllWithin(const double* v, std::int64_t count, double low)
{
    bool within = true;
    for (std::int64_t i = 0; i < count; ++i)
        within &= (v[i] >= low) & (v[i] <= std::numeric_limits<double>::max());
    return within;
}

}  // namespace

void CheckGraphTvArguments(const SparseWeights& W, const double* s, std::int64_t sCount,
                           const GraphTvOptions& o, std::int64_t alphaCount)
{
    const std::int32_t nnz = StoredEntries(W);
    if (!AllWithin(W.weight, nnz, 0.0))
        for (std::int32_t k = 0; k < nnz; ++k) {
            if (!std::isfinite(W.weight[k]))
                Reject("nonFinite", "every weight must be finite");
            if (W.weight[k] < 0)
                Reject("negativeWeight", "every weight must be >= 0");
        }
    if (!AllWithin(s, sCount, std::numeric_limits<double>::lowest()))
        Reject("nonFinite", "every value of s must be finite");
    CheckGraphTvOptions(o, alphaCount, "graph_tv");
}

double GraphTvStepBound(const SparseWeights& W)
{
    ThreadTeam alone(1);
    return GraphTvStepBound(W, alone);
}

double GraphTvStepBound(const SparseWeights& W, ThreadTeam& team)
{
    const std::int32_t n = W.n;
    const int members = team.Size();
    // Member q counts the entries of columns n·q/T .. n·(q + 1)/T - 1 into
    // both their nodes (atomically on a team: counts are integers, their sum
    // the same in any order), then takes the largest pair sum over the same
    // entries.
    const auto columns = [&](int q) {
        return static_cast<std::int32_t>(std::int64_t{n} * q / members);
    };
    std::vector<std::int32_t> touching(static_cast<std::size_t>(n), 0);
    std::int32_t* const count = touching.data();
    team.Run([&](int q) {
        for (std::int32_t j = columns(q); j < columns(q + 1); ++j)
            for (HostIndex k = W.colStart[j]; k < W.colStart[j + 1]; ++k) {
                const auto i = static_cast<std::int32_t>(W.rowIndex[k]);
                if (i == j)
                    continue;
                if (members == 1) {
                    ++count[i];
                    ++count[j];
                } else {
                    __atomic_fetch_add(count + i, 1, __ATOMIC_RELAXED);
                    __atomic_fetch_add(count + j, 1, __ATOMIC_RELAXED);
                }
            }
    });
    // Anderson–Morley: for entry k = (i, j), the row of BBᵀ holds 2 on its
    // diagonal and, off it, the entries sharing i or j: Gershgorin bounds
    // every eigenvalue by touching[i] + touching[j].
    std::vector<std::int64_t> largest(static_cast<std::size_t>(members), 1);
    team.Run([&](int q) {
        std::int64_t most = 1;
        for (std::int32_t j = columns(q); j < columns(q + 1); ++j)
            for (HostIndex k = W.colStart[j]; k < W.colStart[j + 1]; ++k) {
                const auto i = static_cast<std::int32_t>(W.rowIndex[k]);
                if (i != j)
                    most = std::max<std::int64_t>(most, std::int64_t{count[i]} + count[j]);
            }
        largest[static_cast<std::size_t>(q)] = most;
    });
    return static_cast<double>(*std::max_element(largest.begin(), largest.end()));
}

namespace {

// GraphTv on checked arguments, in `frame` (ScaledFrame.h).
GraphTvResult SolvePlain(const SparseWeights& W, const double* s, const GraphTvOptions& options,
                         const ScaledFrame& frame, Clock::time_point begin)
{
    const std::int32_t n = W.n;
    const std::int32_t nnz = StoredEntries(W);
    const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - begin).count(); };

    GraphTvResult result;
    result.x.resize(static_cast<std::size_t>(n));
    result.alpha.resize(static_cast<std::size_t>(nnz));
    // Threads where they pay; the defaults as measured: about 2^16 entries
    // plus nodes each, and three at least (the team's split passes read
    // Bᵀp's terms back in row order, which the calling thread's fused pass
    // does not: two threads gain 1.3 times on a grid and lose as much on a
    // graph of far-flung entries, three gain 1.8 times and break even).
    GraphTvTeam team(W, GraphTvThreadsFor(options, std::int64_t{nnz} + n));
    result.threads = team.Size();
    const GraphTvCount checkEvery =
        options.checkEvery > 0 ? options.checkEvery : GraphTvCheckEvery(n, nnz);

    // The step constant: the power method's estimate of ‖B‖² with a margin
    // where that is below the bound, each step then checked for the descent
    // condition ‖Bᵀ(p - y)‖² <= L‖p - y‖² that FISTA's convergence rests on;
    // the first step to fail it switches to the bound for good and restarts
    // from the feasible p it reached.
    // x and alpha serve the power method as working storage.
    const GraphTvStep constant = GraphTvStepConstant(
        team.PowerEstimate(kGraphTvPowerSteps, result.x.data(), result.alpha.data()),
        GraphTvStepBound(W, team.Threads()), 1);
    const double bound = constant.bound;
    double L = constant.L;

    // p: the clipped dual point (feasible), held by the team from here on
    // in one of its two dual arrays. It starts at the clipped start; entries
    // on the diagonal stay 0 (B has no term for them).
    team.OverColumns([&](int, std::int32_t first, std::int32_t last) {
        double* const p = result.alpha.data();
        for (std::int32_t j = first; j < last; ++j) {
            const auto end = static_cast<std::int32_t>(W.colStart[j + 1]);
            for (auto k = static_cast<std::int32_t>(W.colStart[j]); k < end; ++k) {
                const bool diagonal = static_cast<std::int32_t>(W.rowIndex[k]) == j;
                p[k] = options.alphaStart && !diagonal
                           ? ClipToBox(options.alphaStart[k], W.weight[k])
                           : 0.0;
            }
        }
    });
    double* xFromDual = result.x.data();  // s - Bᵀp at a check
    const double descentSlack = GraphTvDescentSlack(team.SumOfSquares(s), 1);
    // D(p) = ⟨s, Bᵀp⟩ - ½‖Bᵀp‖², summed by the passes node by node.

    // Certificate of the current p, from D(p) and the node pass's s - Bᵀp.
    // The candidates for x: s - Bᵀp and its average over the groups p
    // leaves joined (GraphTvMergedPoint); the one of smaller P is kept.
    WorkArray<double> merged(static_cast<std::size_t>(n));
    MergedGroups groups(n, nullptr);
    bool mergedWins = false;
    const auto certify = [&](GraphTvCount iteration, double dual) -> bool {
        const double primal =
            0.5 * team.DistanceSquared(s, xFromDual) + team.Variation(xFromDual);
        GraphTvMergedPoint(team, W, team.P(), xFromDual, merged.data(), groups);
        const double mergedPrimal =
            0.5 * team.DistanceSquared(merged.data(), s) + team.Variation(merged.data());
        mergedWins = mergedPrimal < primal;
        result.primal = mergedWins ? mergedPrimal : primal;
        return GraphTvCloseCheck(options.progress, iteration, dual, elapsed(),
                                 GraphTvRelativeGap(result.primal, dual) <= options.tol, result);
    };

    // Each step of the team closes with the node updates the next iteration
    // begins with (Bᵀp of the new p, the sums of the descent test and of
    // D(p), the next x = s - Bᵀy), so the loop decides before the step
    // whether the step after it starts afresh from p, and whether the
    // iteration it begins is a check (x = s - Bᵀp then formed).
    const GraphTvTeam::NodeSums first = team.Start(s, result.alpha.data(), xFromDual);
    RunGraphTvFista<GraphTvFusedLoop>(
        {options.maxIter, options.maxTime, options.earlyChecks}, checkEvery, bound, descentSlack,
        {0, first.descent, first.dual},
        [&](double step, bool fromP, double betaFrom, double betaX, bool checking) {
            // The loop reads the descent test's sums while L is below the
            // bound, D(p) at a check; other steps form none.
            const GraphTvTeam::StepSums sums =
                team.Step(s, step, fromP, betaFrom, betaX, checking ? xFromDual : nullptr,
                          checking || L < bound);
            return GraphTvSums{sums.moved, sums.nodes.descent, sums.nodes.dual};
        },
        certify, elapsed, L, result.stop);
    if (team.P() != result.alpha.data())
        std::copy(team.P(), team.P() + nnz, result.alpha.data());
    if (mergedWins)
        std::copy(merged.data(), merged.data() + n, result.x.data());
    if (frame.centre != 0) {
        RoundThroughCaller(frame, nullptr, n, result.x.data(), n);
        result.primal =
            0.5 * team.DistanceSquared(s, result.x.data()) + team.Variation(result.x.data());
        result.gap = GraphTvRelativeGap(result.primal, result.dual);
    }
    result.L = L;
    result.passes = team.Schedule();
    result.time = elapsed();
    return result;
}

}  // namespace

GraphTvResult GraphTv(const SparseWeights& W, const double* s, const GraphTvOptions& options)
{
    const Clock::time_point begin = Clock::now();
    CheckGraphTvArguments(W, s, W.n, options, StoredEntries(W));
    const ScaledFrame frame = ChooseFrame(s, W.n, W.n, nullptr);
    if (frame.Identity())
        return SolvePlain(W, s, options, frame, begin);
    const FramedGraphProblem framed(frame, W, s, W.n, nullptr, options, StoredEntries(W));
    GraphTvResult result = SolvePlain(framed.W, framed.s.data(), framed.options, frame, begin);
    RestoreResult(frame, nullptr, W.n, result);
    result.time = std::chrono::duration<double>(Clock::now() - begin).count();
    return result;
}
