// GraphTvGrid (GraphTvGrid.h): graph_tv's loop of dual FISTA steps,
// certificate checks and adaptive restarts over the passes of GridTeam; the
// grouped candidate of each check on the calling thread.
#include "GraphTvGrid.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "GridTeam.h"
#include "core/EdgeOperators.h"  // MomentumStep
#include "core/FistaOptions.h"
#include "core/WorkArray.h"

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
    if (!(o.tol >= 0))
        Reject("badOption", "Tol must be >= 0");
    if (o.maxIter < 0)
        Reject("badOption", "MaxIter must be >= 0");
    if (!(o.maxTime > 0))
        Reject("badOption", "MaxTime must be > 0");
    if (o.threads < 0)
        Reject("badOption", "Threads must be >= 0");
    if (o.checkEvery < 0)
        Reject("badOption", "CheckEvery must be >= 0");
    if (o.alphaStart) {
        const std::int64_t count = g.DualCount();
        for (std::int64_t k = 0; k < count; ++k)
            if (!std::isfinite(o.alphaStart[k]))
                Reject("badAlpha", "every value of Alpha must be finite");
    }
}

// Iterations between checks when the caller leaves it to the solve:
// graph_tv's 40 + 80·n/nnz with the K·C dual values of a node as its
// entries, at most 200.
GraphTvCount ChosenCheckEvery(const GridStencil& g)
{
    const double perNode = static_cast<double>(g.classes.size()) * static_cast<double>(g.channels);
    return static_cast<GraphTvCount>(std::min(40 + 80 / std::max(perNode, 1.0), 200.0));
}

double RelativeGap(double primal, double dual)
{
    const double diff = primal - dual;
    return diff == 0 ? 0.0 : diff / std::fabs(primal);
}

// The groups of nodes p leaves joined: an edge (j, j + o_k) whose dual
// values lie strictly inside their ball (anisotropic), or every edge of a
// node whose values do (isotropic; classes of weight 0 join nothing). A
// solution is constant on every channel over such a group; merged is x
// averaged over each group, channel by channel. Joins run line by line,
// class by class, node by node; sums in node order. Reads x (C·N), p;
// writes merged (C·N); uses root, count (N) and inside (n0).
void MergedPoint(const GridStencil& g, const double* p, const double* x, double* merged,
                 std::int32_t* root, std::int32_t* count, double* inside)
{
    const std::int64_t N = g.nodes;
    const std::int64_t n0 = g.n[0];
    const std::int64_t C = g.channels;
    const std::int64_t K = static_cast<std::int64_t>(g.classes.size());
    const bool isotropic = g.norm == GridNorm::Isotropic;
    for (std::int64_t j = 0; j < N; ++j)
        root[j] = static_cast<std::int32_t>(j);
    const auto find = [root](std::int32_t i) {
        while (root[i] != i) {
            root[i] = root[root[i]];
            i = root[i];
        }
        return i;
    };
    const auto join = [&](std::int64_t u, std::int64_t v) {
        const std::int32_t a = find(static_cast<std::int32_t>(u));
        const std::int32_t b = find(static_cast<std::int32_t>(v));
        if (a != b)
            root[std::max(a, b)] = std::min(a, b);
    };
    for (std::int64_t line = 0; line < g.lines; ++line) {
        const std::int64_t base = line * n0;
        if (isotropic) {
            for (std::int64_t i = 0; i < n0; ++i)
                inside[i] = 0;
            for (std::int64_t k = 0; k < K; ++k)
                for (std::int64_t c = 0; c < C; ++c) {
                    const double* pk = p + (k * C + c) * N + base;
                    for (std::int64_t i = 0; i < n0; ++i)
                        inside[i] = inside[i] + pk[i] * pk[i];
                }
        }
        for (std::int64_t k = 0; k < K; ++k) {
            const GridClass& e = g.classes[k];
            if (!g.LineHasOut(e, line) || e.weight == 0)
                continue;
            const double w2 = e.weight * e.weight;
            for (std::int64_t i = e.outFirst; i < e.outEnd; ++i) {
                bool in;
                if (isotropic) {
                    in = inside[i] < 1;
                } else if (C == 1) {
                    in = std::fabs(p[k * N + base + i]) < e.weight;
                } else {
                    double n2 = 0;
                    for (std::int64_t c = 0; c < C; ++c) {
                        const double v = p[(k * C + c) * N + base + i];
                        n2 = n2 + v * v;
                    }
                    in = n2 < w2;
                }
                if (in)
                    join(base + i, base + i + e.stride);
            }
        }
    }
    // Every root is its group's smallest node: one pass in node order sees
    // each root before its other members.
    for (std::int64_t j = 0; j < N; ++j) {
        const std::int32_t r = find(static_cast<std::int32_t>(j));
        root[j] = r;
        if (r == j) {
            count[r] = 0;
            for (std::int64_t c = 0; c < C; ++c)
                merged[c * N + r] = 0;
        }
        count[r] = count[r] + 1;
        for (std::int64_t c = 0; c < C; ++c)
            merged[c * N + r] = merged[c * N + r] + x[c * N + j];
    }
    for (std::int64_t j = 0; j < N; ++j)
        if (root[j] == j)
            for (std::int64_t c = 0; c < C; ++c)
                merged[c * N + j] = merged[c * N + j] / count[j];
    for (std::int64_t j = 0; j < N; ++j)
        for (std::int64_t c = 0; c < C; ++c)
            merged[c * N + j] = merged[c * N + root[j]];
}

}  // namespace

GraphTvResult GraphTvGrid(const GridProblem& problem, const double* s, const GraphTvOptions& options,
                          GridPasses passes)
{
    const Clock::time_point begin = Clock::now();
    const GridStencil g = MakeGridStencil(problem);
    CheckArguments(g, s, options);
    const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - begin).count(); };
    const std::int64_t values = g.channels * g.nodes;
    const std::int64_t duals = g.DualCount();

    GraphTvResult result;
    result.x.resize(static_cast<std::size_t>(values));
    FistaOptions rule;
    rule.threads = options.threads;
    rule.beyondCores = options.beyondCores;
    rule.workPerThread = options.workPerThread;
    rule.smallestTeam = options.smallestTeam;
    const auto iterationsAtMost = static_cast<std::int32_t>(
        std::min<GraphTvCount>(options.maxIter, std::numeric_limits<std::int32_t>::max() - 1));
    GridTeam team(g, ThreadsFor(rule, duals + values, iterationsAtMost),
                  passes != GridPasses::TwoPass, passes == GridPasses::Fastest);
    result.threads = team.Size();
    const GraphTvCount checkEvery =
        options.checkEvery > 0 ? options.checkEvery : ChosenCheckEvery(g);
    const double L = g.L;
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
    double* x = result.x.data();  // s - Kᵀp at a check; the two-pass step's storage between
    const double sSquares = team.SumOfSquares(s);

    WorkArray<double> merged(static_cast<std::size_t>(values));
    WorkArray<std::int32_t> root(static_cast<std::size_t>(g.nodes));
    WorkArray<std::int32_t> count(static_cast<std::size_t>(g.nodes));
    std::vector<double> inside(static_cast<std::size_t>(g.n[0]));
    bool mergedWins = false;
    const auto certify = [&](GraphTvCount iteration, double dual, double distance) -> bool {
        const double primal = 0.5 * distance + team.Variation(x);
        MergedPoint(g, a, x, merged.data(), root.data(), count.data(), inside.data());
        const double mergedPrimal =
            0.5 * team.DistanceSquared(merged.data(), s) + team.Variation(merged.data());
        mergedWins = mergedPrimal < primal;
        result.primal = mergedWins ? mergedPrimal : primal;
        result.dual = dual;
        result.gap = RelativeGap(result.primal, dual);
        result.iterations = iteration;
        const double seconds = elapsed();
        result.history.push_back({iteration, result.gap, seconds});
        if (options.progress &&
            !options.progress({iteration, result.gap, seconds, result.primal, dual})) {
            result.stop = GraphTvStop::Interrupted;
            return true;
        }
        if (result.gap <= options.tol) {
            result.stop = GraphTvStop::Tol;
            return true;
        }
        return false;
    };

    GraphTvCount iteration = 0;
    bool restart = false;
    double t = 1;
    double beta = 0;  // the next step's extrapolation
    double checkedDual = -std::numeric_limits<double>::infinity();
    for (;;) {
        const bool outOfTime = iteration > 0 && elapsed() >= options.maxTime;
        const bool last = outOfTime || iteration >= options.maxIter;
        if (last || iteration % checkEvery == 0) {
            const GridTeam::Sums sums = team.FromDual(s, a, x);
            const double dual = 0.5 * sSquares - 0.5 * sums.second;
            if (certify(iteration, dual, sums.first))
                break;
            if (last) {
                result.stop = outOfTime ? GraphTvStop::MaxTime : GraphTvStop::MaxIter;
                break;
            }
            // Adaptive restart (function scheme, at the checks): momentum
            // under which the dual value fell since the last check is dropped.
            if (dual < checkedDual)
                restart = true;
            checkedDual = dual;
        }
        if (restart) {
            t = 1;
            beta = 0;
            restart = false;
        }
        team.Step(s, a, b, beta, step, x);
        std::swap(a, b);
        const Momentum momentum = MomentumStep(t);
        beta = momentum.beta;
        t = momentum.tNext;
        ++iteration;
    }
    if (mergedWins)
        std::copy(merged.data(), merged.data() + values, result.x.data());
    // The other point goes before alpha is formed: two dual arrays at most.
    if (a == first->data())
        second.reset();
    else
        first.reset();
    result.alpha.assign(a, a + duals);
    result.L = L;
    result.time = elapsed();
    return result;
}
