// GraphTvGrid (GraphTvGrid.h): graph_tv's loop of dual FISTA steps,
// certificate checks and adaptive restarts over the passes of GridTeam; the
// grouped candidate of each check (GridGroups.h) on the same team; the model's form
// with the same loop, its checks through the model's terms; the path.
#include "tv/GraphTvGrid.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/EdgeOperators.h"  // MomentumStep
#include "core/WorkArray.h"
#include "tv/grid/GridGroups.h"
#include "tv/grid/GridTeam.h"
#include "tv/problem/GraphTvChecks.h"
#include "tv/problem/ScaledFrame.h"
#include "tv/solve/GraphTvFista.h"
#include "tv/solve/GraphTvPath.h"
#include "tv/solve/GraphTvSetUp.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Reject(const char* id, const std::string& text)
{
    throw std::invalid_argument(std::string("graph_tv_grid:") + id + ": " + text);
}

void CheckArguments(const GridStencil& g, const double* s, const GraphTvOptions& o)
{
    const std::int64_t values = g.channels * g.nodes;
    for (std::int64_t i = 0; i < values; ++i)
        if (!std::isfinite(s[i]))
            Reject("nonFinite", "every value of S must be finite");
    CheckGraphTvOptions(o, g.DualCount(), "graph_tv_grid");
}

// Iterations between checks when the caller leaves it to the solve:
// graph_tv's 40 + 80·n/nnz with the K·C dual values of a node as its
// entries, at most 200.
GraphTvCount ChosenCheckEvery(const GridStencil& g)
{
    const double perNode = static_cast<double>(g.classes.size()) * static_cast<double>(g.channels);
    return static_cast<GraphTvCount>(std::min(40 + 80 / std::max(perNode, 1.0), 200.0));
}

// The solve of a checked stencil from `begin`: the plain passes and
// certificate when model is null and the channels are coupled; else the
// model's (a unit model for separate channels with none given).
GraphTvResult SolveGridInFrame(const GridStencil& g, const GraphTvModel* model, const double* s,
                               const GraphTvOptions& options, GridPasses passes,
                               const ScaledFrame& frame, const GraphTvModel* callerModel,
                               Clock::time_point begin)
{
    const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - begin).count(); };
    const std::int64_t values = g.channels * g.nodes;
    const std::int64_t duals = g.DualCount();
    const std::int64_t C = g.channels;
    const bool separate = g.Separate();
    const GraphTvModel unit;
    // The terms of the certificate: the model's, or the plain ones.
    const GraphTvModel* terms = model ? model : separate ? &unit : nullptr;

    GraphTvResult result;
    result.x.resize(static_cast<std::size_t>(values));
    GridTeam team(g, GraphTvThreadsFor(options, duals + values),
                  passes != GridPasses::TwoPass, passes == GridPasses::Fastest, model);
    result.threads = team.Size();
    const GraphTvCount checkEvery =
        options.checkEvery > 0 ? options.checkEvery : ChosenCheckEvery(g);
    // L bounds ‖K‖²/min mu: each node's term has curvature 1/mu at most.
    const double L = model ? g.L / GraphTvLeastMu(model, g.nodes) : g.L;
    const double step = 1 / L;

    // a: the last dual point (feasible), b: the one before; a step writes
    // its new point over b and the two trade places. Both start at the
    // projected start.
    // Both on huge pages (WorkArray): the sweep streams through them.
    auto first = std::make_unique<WorkArray<double>>(static_cast<std::size_t>(duals));
    auto second = std::make_unique<WorkArray<double>>(static_cast<std::size_t>(duals));
    double* a = first->data();
    double* b = second->data();
    if (options.alphaStart) {
        team.Project(options.alphaStart, a, s);
    } else {
        std::fill(a, a + duals, 0.0);
    }
    std::copy(a, a + duals, b);
    double* x = result.x.data();  // the node point at a check; the two-pass step's storage between

    WorkArray<double> merged(static_cast<std::size_t>(values));
    MergedGroups groups(g.nodes, terms);
    // The model's sums, channel by channel: D_c and the fidelity of x
    // (ModelFromDual), R_c and the merged point's fidelity and R_c.
    std::vector<double> sums(static_cast<std::size_t>(2 * C));
    std::vector<double> variation(static_cast<std::size_t>(C));
    std::vector<double> mergedFidelity(static_cast<std::size_t>(C));
    std::vector<double> mergedVariation(static_cast<std::size_t>(C));
    std::vector<char> mergedWins(static_cast<std::size_t>(C), 0);  // per channel (all alike if coupled)
    const auto finish = [&](GraphTvCount iteration, double dual, bool reached) -> bool {
        return GraphTvCloseCheck(options.progress, iteration, dual, elapsed(), reached, result);
    };
    // The plain check: x = s - Kᵀa formed, distance = ‖x - s‖².
    const auto certify = [&](GraphTvCount iteration, double dual, double distance) -> bool {
        const double primal = 0.5 * distance + team.Variation(x);
        GridMergedPoint(team, g, a, x, merged.data(), 0, C, groups);
        const double mergedPrimal =
            0.5 * team.DistanceSquared(merged.data(), s) + team.Variation(merged.data());
        mergedWins.assign(mergedWins.size(), mergedPrimal < primal);
        result.primal = mergedWins[0] ? mergedPrimal : primal;
        return finish(iteration, dual, GraphTvRelativeGap(result.primal, dual) <= options.tol);
    };
    // The model's check: x = ModelPoint(s, Kᵀa, ...) formed, sums filled.
    // Returns the dual value through `dual`.
    const auto certifyModel = [&](GraphTvCount iteration, double& dual) -> bool {
        dual = 0;
        for (std::int64_t c = 0; c < C; ++c)
            dual = dual + sums[c];
        if (separate) {
            team.ChannelVariation(x, variation.data());
            for (std::int64_t c = 0; c < C; ++c)
                GridMergedPoint(team, g, a, x, merged.data(), c, c + 1, groups);
            team.ModelFidelity(*terms, s, merged.data(), mergedFidelity.data());
            team.ChannelVariation(merged.data(), mergedVariation.data());
            double primal = 0;
            bool reached = true;
            for (std::int64_t c = 0; c < C; ++c) {
                const double own = sums[C + c] + variation[c];
                const double grouped = mergedFidelity[c] + mergedVariation[c];
                mergedWins[c] = grouped < own;
                const double best = mergedWins[c] ? grouped : own;
                primal = primal + best;
                reached = reached && GraphTvRelativeGap(best, sums[c]) <= options.tol;
            }
            result.primal = primal;
            return finish(iteration, dual, reached);
        }
        double fidelity = 0;
        for (std::int64_t c = 0; c < C; ++c)
            fidelity = fidelity + sums[C + c];
        const double primal = fidelity + team.Variation(x);
        GridMergedPoint(team, g, a, x, merged.data(), 0, C, groups);
        team.ModelFidelity(*terms, s, merged.data(), mergedFidelity.data());
        double grouped = 0;
        for (std::int64_t c = 0; c < C; ++c)
            grouped = grouped + mergedFidelity[c];
        grouped = grouped + team.Variation(merged.data());
        mergedWins.assign(mergedWins.size(), grouped < primal);
        result.primal = mergedWins[0] ? grouped : primal;
        return finish(iteration, dual, GraphTvRelativeGap(result.primal, dual) <= options.tol);
    };

    // The check of a: x formed with the sums, D through `dual`.
    const auto check = [&](GraphTvCount iteration, double& dual) -> bool {
        if (terms) {
            team.ModelFromDual(*terms, s, a, x, sums.data());
            return certifyModel(iteration, dual);
        }
        const GridTeam::Sums formed = team.FromDual(s, a, x);
        dual = formed.second;
        return certify(iteration, dual, formed.first);
    };
    // A step writes the new point over b, y = a + betaFrom·(a - b); the two
    // trade places. Its constant is the bound: no descent test.
    double stepL = L;
    RunGraphTvFista<GraphTvGridLoop>(
        {options.maxIter, options.maxTime, false}, checkEvery, L, 0, {0, 0, 0},
        [&](double, bool, double betaFrom, double, bool) {
            team.Step(s, a, b, betaFrom, step, x);
            std::swap(a, b);
            return GraphTvSums{0, 0, 0};
        },
        check, elapsed, stepL, result.stop);
    for (std::int64_t c = 0; c < C; ++c)
        if (mergedWins[c])
            std::copy(merged.data() + c * g.nodes, merged.data() + (c + 1) * g.nodes,
                      result.x.data() + c * g.nodes);
    // A centred frame's x as the caller gets it, and its P.
    if (frame.centre != 0) {
        double* const rounded = result.x.data();
        RoundThroughCaller(frame, callerModel, g.nodes, rounded, values);
        if (!terms) {
            result.primal = 0.5 * team.DistanceSquared(rounded, s) + team.Variation(rounded);
        } else {
            team.ModelFidelity(*terms, s, rounded, mergedFidelity.data());
            double primal = 0;
            if (separate)
                team.ChannelVariation(rounded, variation.data());
            for (std::int64_t c = 0; c < C; ++c)
                primal = primal + (separate ? mergedFidelity[c] + variation[c] : mergedFidelity[c]);
            result.primal = separate ? primal : primal + team.Variation(rounded);
        }
        result.gap = GraphTvRelativeGap(result.primal, result.dual);
    }
    // The other point goes before alpha is formed: two dual arrays at most.
    if (a == first->data())
        second.reset();
    else
        first.reset();
    result.alpha.assign(a, a + duals);
    result.L = L;
    result.passes = team.Schedule();
    result.time = elapsed();
    return result;
}

// The grid's frame (ScaledFrame.h): ChooseFrame's, and on the isotropic
// norm, whose operator carries the weights (σ_k = w_k) and whose balls have
// no units, the weights brought near 1 apart: σ·2^-(e + f) and radius·2^f,
// the duals times 2^f (dualExponent = -f). |f| <= 1000 keeps the radius a
// normal number; weights too far from the values for both (the step
// constant's σ² and the radius) leave σ the rest.
ScaledFrame GridFrame(const GridStencil& g, const GraphTvModel* model, const double* s)
{
    ScaledFrame frame = ChooseFrame(s, g.channels * g.nodes, g.nodes, model);
    if (g.norm != GridNorm::Isotropic)
        return frame;
    double largest = 0;
    for (const GridClass& c : g.classes)
        largest = std::max(largest, c.scale * c.radius);
    frame.dualExponent = 0;
    if (largest > 0) {
        // The framed weight's exponent, without forming it (it may overflow).
        const int framed = std::ilogb(largest) - frame.exponent;
        if (framed < -ScaledFrame::kOrdinary || framed > ScaledFrame::kOrdinary)
            frame.dualExponent = -std::min(std::max(framed, -1000), 1000);
    }
    return frame;
}

// The stencil of the frame's problem: anisotropic radii (the weights)
// times 2^-e; isotropic scales times 2^-(e + f), radii times 2^f; L anew.
GridStencil FramedStencil(const GridStencil& g, const ScaledFrame& frame)
{
    GridStencil framed = g;
    for (GridClass& c : framed.classes) {
        if (g.norm == GridNorm::Isotropic) {
            c.scale = std::ldexp(c.scale, frame.dualExponent - frame.exponent);
            c.weight = c.scale;
        } else {
            c.weight = frame.Weight(c.weight);
        }
        c.radius = frame.Weight(c.radius);
    }
    framed.L = GridStepBound(framed);
    return framed;
}

// Isotropic duals whose frame held the balls' radius below 2^-500 (weights
// some 2^1000 below the values and more): the frame's projections rounded
// in subnormal numbers there, so each ball's values, back in the caller's
// units, are brought into the caller's ball once more (a factor below 1,
// lowered until the squares' sum is within the radius' square).
void IntoCallersBalls(const GridStencil& g, std::vector<double>& alpha)
{
    const std::int64_t N = g.nodes, C = g.channels;
    const auto K = static_cast<std::int64_t>(g.classes.size());
    const double r = K > 0 ? g.classes[0].radius : 1.0;
    const bool separate = g.Separate();
    for (std::int64_t ball = 0; ball < (separate ? C : 1); ++ball)
        for (std::int64_t j = 0; j < N; ++j) {
            const std::int64_t cFirst = separate ? ball : 0, cEnd = separate ? ball + 1 : C;
            const auto squares = [&](double factor) {
                double n2 = 0;
                for (std::int64_t k = 0; k < K; ++k)
                    for (std::int64_t c = cFirst; c < cEnd; ++c) {
                        const double a = factor * alpha[std::size_t((k * C + c) * N + j)];
                        n2 = n2 + a * a;
                    }
                return n2;
            };
            const double n2 = squares(1);
            if (!(n2 > r * r))
                continue;
            double factor = r / std::sqrt(n2);
            while (factor > 0 && squares(factor) > r * r)
                factor = std::nextafter(factor, 0.0);
            for (std::int64_t k = 0; k < K; ++k)
                for (std::int64_t c = cFirst; c < cEnd; ++c)
                    alpha[std::size_t((k * C + c) * N + j)] *= factor;
        }
}

// The solve in the frame of its values; x, alpha, P and D come back in the
// caller's units.
GraphTvResult SolveGrid(const GridStencil& g, const GraphTvModel* model, const double* s,
                        const GraphTvOptions& options, GridPasses passes, Clock::time_point begin)
{
    const ScaledFrame frame = GridFrame(g, model, s);
    if (frame.Identity())
        return SolveGridInFrame(g, model, s, options, passes, frame, model, begin);
    const GridStencil framedG = FramedStencil(g, frame);
    const FramedValues framed(frame, s, g.channels * g.nodes, g.nodes, model, options,
                              g.DualCount());
    GraphTvResult result = SolveGridInFrame(framedG, model ? &framed.model : nullptr,
                                            framed.s.data(), framed.options, passes, frame, model,
                                            begin);
    RestoreResult(frame, model, g.nodes, result);
    if (g.norm == GridNorm::Isotropic && frame.dualExponent > 500)
        IntoCallersBalls(g, result.alpha);
    result.time = std::chrono::duration<double>(Clock::now() - begin).count();
    return result;
}

// The model to solve with: null for the plain one (mu = 1, no bounds).
const GraphTvModel* ModelToSolve(const GraphTvModel& model)
{
    return model.mu.IsScalar(1.0) && !model.Bounded() ? nullptr : &model;
}

// The stencil to solve: a grid of no node has the empty answer whatever
// its other extents and channels, which the passes would step through line
// by line and block by block (a 0 x 2^20 x 2^20 grid did not return in
// minutes): each of them is taken as 1 (MakeGridStencil checks the
// problem as given first).
GridStencil StencilToSolve(const GridProblem& problem)
{
    GridStencil g = MakeGridStencil(problem);
    if (g.nodes > 0)
        return g;
    GridProblem none = problem;
    for (std::int64_t& n : none.size)
        n = std::min<std::int64_t>(n, 1);
    none.channels = 1;
    return MakeGridStencil(none);
}

void CheckScales(const std::vector<double>& scales)
{
    if (scales.empty())
        Reject("badScales", "Scales must hold at least one value");
    for (const double t : scales)
        if (!(std::isfinite(t) && t > 0))
            Reject("badScales", "every value of Scales must be finite and > 0");
}

}  // namespace

GraphTvResult GraphTvGrid(const GridProblem& problem, const double* s, const GraphTvOptions& options,
                          GridPasses passes)
{
    const Clock::time_point begin = Clock::now();
    const GridStencil g = StencilToSolve(problem);
    CheckArguments(g, s, options);
    return SolveGrid(g, nullptr, s, options, passes, begin);
}

GraphTvResult GraphTvGrid(const GridProblem& problem, const GraphTvModel& model, const double* s,
                          const GraphTvOptions& options, GridPasses passes)
{
    const Clock::time_point begin = Clock::now();
    const GridStencil g = StencilToSolve(problem);
    CheckArguments(g, s, options);
    CheckModel(model, g.nodes, "graph_tv_grid");
    return SolveGrid(g, ModelToSolve(model), s, options, passes, begin);
}

std::vector<GraphTvResult> GraphTvGridPath(const GridProblem& problem, const GraphTvModel& model,
                                           const double* s, const std::vector<double>& scales,
                                           const GraphTvOptions& options, GridPasses passes)
{
    const GridStencil g = StencilToSolve(problem);
    CheckArguments(g, s, options);
    CheckModel(model, g.nodes, "graph_tv_grid");
    CheckScales(scales);
    const GraphTvModel* solved = ModelToSolve(model);
    return GraphTvPath(scales, static_cast<std::size_t>(g.DualCount()), options.alphaStart,
                       options.maxTime, [&](double t, const double* alphaStart, double maxTime) {
                           GraphTvOptions at = options;
                           at.alphaStart = alphaStart;
                           at.maxTime = maxTime;
                           return SolveGrid(ScaledStencil(g, t), solved, s, at, passes,
                                            Clock::now());
                       });
}
