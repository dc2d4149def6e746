// GraphTvSolve and GraphTvSolvePath (GraphTvSolve.h): GraphTv's dual FISTA
// with adaptive restart on the model's passes.
#include "tv/GraphTvSolve.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/EdgeOperators.h"
#include "core/WorkArray.h"
#include "tv/graph/GraphTvModelTeam.h"
#include "tv/problem/ScaledFrame.h"
#include "tv/solve/GraphTvFista.h"
#include "tv/solve/GraphTvPath.h"
#include "tv/solve/GraphTvSetUp.h"

namespace {

using Clock = std::chrono::steady_clock;

void CheckScale(double scale)
{
    // Negating the whole condition rejects a NaN along with infinities, zero and negative scales.
    if (!(std::isfinite(scale) && scale > 0))
        throw std::invalid_argument("graph_tv:badScales: every scale must be finite and > 0");
}

// GraphTv on W with every weight times scale.
GraphTvResult PlainAtScale(const SparseWeights& W, const double* s, const GraphTvOptions& options,
                           double scale)
{
    // At scale 1 the caller's weights are used as they are, with no copy.
    if (scale == 1)
        return GraphTv(W, s, options);
    const std::int32_t nnz = StoredEntries(W);
    std::vector<double> weight(static_cast<std::size_t>(nnz));
    for (std::int32_t k = 0; k < nnz; ++k)
        weight[k] = scale * W.weight[k];
    // The copy differs from W only in its weight pointer. That points into the local vector, which
    // lives until GraphTv has returned.
    SparseWeights scaled = W;
    scaled.weight = weight.data();
    return GraphTv(scaled, s, options);
}

// The model's solve in `frame` (ScaledFrame.h), of the caller's model
// callerModel (its bounds in the caller's units).
GraphTvResult ModelSolveInFrame(const SparseWeights& W, const double* s, const GraphTvModel& model,
                                const GraphTvOptions& options, double scale,
                                const ScaledFrame& frame, const GraphTvModel& callerModel,
                                Clock::time_point begin)
{
    // Counted from the caller's begin, so time spent choosing and building the frame counts
    // against maxTime too.
    const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - begin).count(); };
    const std::int32_t n = W.n;
    const std::int32_t nnz = StoredEntries(W);
    const std::int32_t d = model.columns;
    const std::size_t nodeValues = std::size_t(n) * d;

    // The work of one iteration, entries plus nodes times columns, sets the team's size: 4000
    // entries and 1000 nodes in 3 columns count as 15000.
    GraphTvModelTeam team(W, model, s, GraphTvThreadsFor(options, (std::int64_t{nnz} + n) * d));
    GraphTvResult result;
    result.threads = team.Size();
    result.x.resize(nodeValues);
    result.alpha.resize(std::size_t(nnz) * d);
    const GraphTvCount checkEvery =
        options.checkEvery > 0 ? options.checkEvery : GraphTvCheckEvery(n, nnz);

    // The step constant: ‖B‖² (the estimate with its margin where it is
    // below the bound, as GraphTv takes it) over the smallest mu.
    const double muMin = GraphTvLeastMu(&model, n);
    // The estimate uses the team's p and x as scratch, so it is taken here, ahead of team.Start.
    const GraphTvStep constant =
        GraphTvStepConstant(team.PowerEstimate(kGraphTvPowerSteps), GraphTvStepBound(W), muMin);
    const double bound = constant.bound;
    double L = constant.L;

    double sSquares = 0;
    for (std::size_t e = 0; e < nodeValues; ++e)
        sSquares = sSquares + s[e] * s[e];
    const double descentSlack = GraphTvDescentSlack(sSquares, muMin);

    // The candidates for x at a check, in the team's layout (a node's
    // columns side by side): the point of p, and its merged form; each
    // column (or, coupled, the whole) keeps the one of smaller P.
    WorkArray<double> fromDual(nodeValues);
    WorkArray<double> merged(nodeValues);
    std::vector<unsigned char> mergedWins(std::size_t(d), 0);
    bool stepped = false;  // the step before the check formed fromDual
    // Measures P at both candidates and compares it with the dual. Whichever is smaller is a valid
    // upper bound, so taking the better one can only close the gap sooner.
    const auto certify = [&](GraphTvCount iteration, double dual) -> bool {
        if (!stepped)
            team.PointFromDual(fromDual.data());
        const GraphTvModelTeam::Objective plain = team.Primal(fromDual.data());
        team.MergedPoint(fromDual.data(), merged.data());
        const GraphTvModelTeam::Objective joined = team.Primal(merged.data());
        bool columnsDone = true;
        if (model.coupled) {
            // Coupled columns share one objective and must all come from the same candidate. On a
            // tie the plain point stays.
            std::fill(mergedWins.begin(), mergedWins.end(), joined.whole < plain.whole);
            result.primal = mergedWins[0] ? joined.whole : plain.whole;
        } else {
            result.primal = 0;
            for (std::int32_t c = 0; c < d; ++c) {
                // Independent columns are separate problems, so one may take the merged point
                // while another keeps the plain one.
                mergedWins[c] = joined.column[c] < plain.column[c];
                const double primal = mergedWins[c] ? joined.column[c] : plain.column[c];
                result.primal = result.primal + primal;
                // Every column has to meet tol by itself. With tol = 1e-3, gaps of 1e-5 and 1e-2
                // do not stop the solve, even if the gap of the summed objectives would.
                columnsDone = columnsDone &&
                              GraphTvRelativeGap(primal, team.ColumnDual()[c]) <= options.tol;
            }
        }
        const bool reached = model.coupled
                                 ? GraphTvRelativeGap(result.primal, dual) <= options.tol
                                 : columnsDone;
        return GraphTvCloseCheck(options.progress, iteration, dual, elapsed(), reached, result);
    };

    // Fills the team's state from the warm start, or from zero. Its dual value is the loop's first
    // one, as no step has been made yet.
    const GraphTvModelTeam::StepSums first = team.Start(options.alphaStart, scale);
    RunGraphTvFista<GraphTvFusedLoop>(
        {options.maxIter, options.maxTime, options.earlyChecks}, checkEvery, bound, descentSlack,
        {0, 0, first.dual},
        [&](double step, bool fromP, double betaFrom, double betaX, bool checking) {
            const GraphTvModelTeam::StepSums sums =
                team.Step(step, fromP, betaFrom, betaX, checking ? fromDual.data() : nullptr);
            stepped = checking;
            return GraphTvSums{sums.moved, sums.descent, sums.dual};
        },
        certify, elapsed, L, result.stop);
    team.DualPoint(result.alpha.data());
    // mergedWins and the two candidates are those of the last check, so x is the point whose
    // primal value was recorded there. The copy turns node order into the column-major order of
    // the result.
    for (std::int32_t c = 0; c < d; ++c) {
        const double* from = mergedWins[c] ? merged.data() : fromDual.data();
        for (std::int32_t i = 0; i < n; ++i)
            result.x[std::size_t(c) * n + i] = from[std::size_t(i) * d + c];
    }
    // With a centre, x is rounded as it will be in the caller's units, which can shift it
    // slightly. P is therefore taken again at the rounded point, and the gap formed anew against
    // the unchanged dual. fromDual serves as scratch in node order, as its candidate has already
    // been copied out.
    if (frame.centre != 0) {
        RoundThroughCaller(frame, &callerModel, n, result.x.data(), std::int64_t(nodeValues));
        for (std::int32_t c = 0; c < d; ++c)
            for (std::int32_t i = 0; i < n; ++i)
                fromDual[std::size_t(i) * d + c] = result.x[std::size_t(c) * n + i];
        const GraphTvModelTeam::Objective rounded = team.Primal(fromDual.data());
        result.primal = 0;
        for (std::int32_t c = 0; c < d && !model.coupled; ++c)
            result.primal = result.primal + rounded.column[c];
        if (model.coupled)
            result.primal = rounded.whole;
        result.gap = GraphTvRelativeGap(result.primal, result.dual);
    }
    result.L = L;
    result.time = elapsed();
    return result;
}

// The model's solve in the frame of its values (ScaledFrame.h).
GraphTvResult ModelSolve(const SparseWeights& W, const double* s, const GraphTvModel& model,
                         const GraphTvOptions& options, double scale)
{
    const Clock::time_point begin = Clock::now();
    const std::int64_t count = std::int64_t{W.n} * model.columns;
    const ScaledFrame frame = ChooseFrame(s, count, W.n, &model);
    // With nothing to shift or scale the caller's data is solved directly, and the model stands
    // for both the framed and the caller's one.
    if (frame.Identity())
        return ModelSolveInFrame(W, s, model, options, scale, frame, model, begin);
    // Owns the framed values that the solve below reads, so it must stay alive until the solve
    // returns.
    const FramedGraphProblem framed(frame, W, s, count, &model, options,
                                    std::int64_t{StoredEntries(W)} * model.columns);
    GraphTvResult result =
        ModelSolveInFrame(framed.W, framed.s.data(), framed.model, framed.options, scale, frame,
                          model, begin);
    // Brings the result back from the frame to the caller's units.
    RestoreResult(frame, &model, W.n, result);
    // Taken again because the time set inside the solve does not include the restoring.
    result.time = std::chrono::duration<double>(Clock::now() - begin).count();
    return result;
}

void CheckAll(const SparseWeights& W, const double* s, const GraphTvModel& model,
              const GraphTvOptions& options)
{
    // A column count below 1 is raised to 1 just for the sizes, so that they stay meaningful until
    // CheckModel looks at the model itself. The 64-bit type keeps the products from overflowing 32
    // bits.
    const std::int64_t d = std::max<std::int32_t>(model.columns, 1);
    CheckGraphTvArguments(W, s, W.n * d, options, std::int64_t{StoredEntries(W)} * d);
    CheckModel(model, W.n, "graph_tv");
}

}  // namespace

// Checks everything before any work, then picks the solver. A plain model goes to GraphTv on
// scaled weights, while any other passes the scale on to the team and needs no copy of the weights
// for it.
GraphTvResult GraphTvSolve(const SparseWeights& W, const double* s, const GraphTvModel& model,
                           const GraphTvOptions& options, double scale)
{
    CheckAll(W, s, model, options);
    CheckScale(scale);
    if (model.Plain())
        return PlainAtScale(W, s, options, scale);
    return ModelSolve(W, s, model, options, scale);
}

std::vector<GraphTvResult> GraphTvSolvePath(const SparseWeights& W, const double* s,
                                            const GraphTvModel& model,
                                            const GraphTvOptions& options,
                                            const std::vector<double>& scales)
{
    CheckAll(W, s, model, options);
    if (scales.empty())
        throw std::invalid_argument("graph_tv:badScales: Scales must hold at least one value");
    // All scales are checked before the first solve, so a bad last one throws at once and not
    // after the others have been computed.
    for (const double scale : scales)
        CheckScale(scale);
    // The length of one dual, a value per stored entry and column, which is what each solve
    // returns in alpha and the next may start from.
    const std::size_t dualCount = std::size_t(StoredEntries(W)) * model.columns;
    return GraphTvPath(scales, dualCount, options.alphaStart, options.maxTime,
                       [&](double scale, const double* alphaStart, double maxTime) {
                           // Each scale works on its own copy of the options, as its start, its
                           // time limit and its early checks differ from the caller's.
                           GraphTvOptions each = options;
                           // Every scale after the first starts warm: it
                           // may be done within a few iterations.
                           each.earlyChecks = alphaStart != options.alphaStart;
                           each.alphaStart = alphaStart;
                           each.maxTime = maxTime;
                           return model.Plain() ? PlainAtScale(W, s, each, scale)
                                                : ModelSolve(W, s, model, each, scale);
                       });
}
