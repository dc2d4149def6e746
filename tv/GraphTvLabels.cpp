// GraphTvLabels and GraphTvGridLabels (GraphTvLabels.h): the smoothed
// dual's FISTA on LabelPasses, run at falling ε until the certificate closes.
#include "tv/GraphTvLabels.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/WorkArray.h"
#include "tv/graph/LabelPasses.h"
#include "tv/problem/GraphTvChecks.h"
#include "tv/solve/GraphTvFista.h"
#include "tv/solve/GraphTvSetUp.h"

namespace {

using Clock = std::chrono::steady_clock;

// ε falls by this factor each time the smoothing holds most of the gap,
// down to the first ε times kLeastSmoothing (1/ε stays finite, and a step
// of ε/‖B‖² still moves the dual).
constexpr double kSmoothingFall = 4;
constexpr double kLeastSmoothing = 0x1p-80;
// Iterations between checks, unless the caller sets them: ε can fall only
// at a check, and a check costs about two iterations.
constexpr GraphTvCount kLabelsCheckEvery = 10;
// Sweeps of best response the labels take at the end, at most.
constexpr int kPolishSweeps = 10;

[[noreturn]] void Reject(const char* function, const char* id, const std::string& text)
{
    throw std::invalid_argument(std::string(function) + ":" + id + ": " + text);
}

void CheckLabelsArguments(const SparseWeights& W, const double* C, std::int32_t L,
                          const GraphTvLabelsOptions& options, const char* function)
{
    if (L < 1)
        Reject(function, "badLabels", "there must be at least one label");
    if (std::int64_t{W.n} * L > std::numeric_limits<std::int32_t>::max())
        Reject(function, "tooLarge", "nodes times labels must be below 2^31");
    const std::int32_t nnz = StoredEntries(W);
    for (std::int32_t k = 0; k < nnz; ++k) {
        if (!std::isfinite(W.weight[k]))
            Reject(function, "nonFinite", "every weight must be finite");
        if (W.weight[k] < 0)
            Reject(function, "negativeWeight", "every weight must be >= 0");
    }
    for (std::int64_t e = 0; e < std::int64_t{W.n} * L; ++e)
        if (!std::isfinite(C[e]))
            Reject(function, "nonFinite", "every cost must be finite");
    CheckGraphTvOptions(options.solve, std::int64_t{nnz} * L, function);
}

// The first ε: the mean spread of a node's costs plus the mean weight a
// node carries, the scale on which C + Bᵀp moves the node point (1 where
// both are 0: then nothing is uncertain and any ε serves).
double StartingSmoothing(const SparseWeights& W, const double* C, std::int32_t L)
{
    const std::int32_t n = W.n;
    double spread = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        double least = C[i];
        double most = C[i];
        for (std::int32_t l = 1; l < L; ++l) {
            least = std::min(least, C[std::size_t(l) * n + i]);
            most = std::max(most, C[std::size_t(l) * n + i]);
        }
        spread = spread + (most - least);
    }
    double weights = 0;
    for (std::int32_t k = 0; k < StoredEntries(W); ++k)
        weights = weights + W.weight[k];
    const double eps = (spread + weights) / std::max(n, 1);
    return eps > 0 && std::isfinite(eps) ? eps : 1;
}

// The solve on W; normBound bounds ‖B‖² of its operator (with column
// scales σ_k, the isotropic form of LabelPasses.h).
GraphTvLabelsResult SolveLabels(const SparseWeights& W, const double* C, std::int32_t L,
                                const GraphTvLabelsOptions& options, Clock::time_point begin,
                                double normBound, const double* columnScale = nullptr)
{
    const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - begin).count(); };
    const GraphTvOptions& o = options.solve;
    const std::int32_t n = W.n;
    const std::int32_t nnz = StoredEntries(W);
    const std::size_t nodeValues = std::size_t(n) * L;
    const std::size_t dualValues = std::size_t(nnz) * L;

    LabelPasses passes(W, C, L, options.coupling,
                       GraphTvThreadsFor(o, (std::int64_t{nnz} + n) * L), columnScale);
    GraphTvLabelsResult result;
    result.threads = passes.Size();
    const GraphTvCount checkEvery = o.checkEvery > 0 ? o.checkEvery : kLabelsCheckEvery;
    double eps = StartingSmoothing(W, C, L);
    const double leastEps = eps * kLeastSmoothing;

    // The best of every check: the bound and its p, the relaxed point of
    // least P, the labelling of least energy.
    double bestBound = -std::numeric_limits<double>::infinity();
    WorkArray<double> bestAlpha(dualValues);
    double bestRelaxed = std::numeric_limits<double>::infinity();
    WorkArray<double> bestX(nodeValues);
    std::vector<std::int32_t> labels(std::size_t(n), 0);
    std::vector<std::int32_t> bestLabels(std::size_t(n), 0);
    double bestEnergy = std::numeric_limits<double>::infinity();

    GraphTvCount offset = 0;       // iterations of the runs at larger ε
    GraphTvCount lastCheck = 0;    // of this run
    bool lower = false;            // this run ends to lower ε
    const auto certify = [&](GraphTvCount iteration, double smoothedDual) -> bool {
        lastCheck = iteration;
        // A run at a smaller ε starts where the last one's check was made.
        if (iteration == 0 && offset > 0)
            return false;
        const LabelPasses::Duals duals = passes.CheckDuals();
        const double* const z = passes.PointOfDual();
        const LabelPasses::Primal relaxed = passes.PrimalOf(z);
        if (duals.bound > bestBound) {
            bestBound = duals.bound;
            std::memcpy(bestAlpha.data(), passes.Dual(), sizeof(double) * dualValues);
        }
        if (relaxed.value < bestRelaxed) {
            bestRelaxed = relaxed.value;
            std::memcpy(bestX.data(), z, sizeof(double) * nodeValues);
        }
        passes.Argmax(z, labels.data());
        const double energy = passes.Energy(labels.data());
        if (energy < bestEnergy) {
            bestEnergy = energy;
            bestLabels = labels;
        }
        const double primal = std::min(bestRelaxed, bestEnergy);
        const double gap = LabelsRelativeGap(primal, bestBound);
        const GraphTvCount at = offset + iteration;
        const double seconds = elapsed();
        result.history.push_back({at, gap, seconds, bestBound, bestEnergy});
        if (o.progress && !o.progress({at, gap, seconds, primal, bestBound})) {
            result.stop = GraphTvStop::Interrupted;
            return true;
        }
        if (gap <= o.tol) {
            result.stop = GraphTvStop::Tol;
            return true;
        }
        // The smoothed problem's own gap against the whole gap of this
        // point: once the smoothing holds at least half of it, ε falls.
        const double smoothedGap = (relaxed.value + 0.5 * eps * relaxed.squares) - smoothedDual;
        const double wholeGap = relaxed.value - duals.bound;
        lower = eps > leastEps && smoothedGap <= 0.5 * wholeGap;
        return lower;
    };

    passes.SetSmoothing(eps);
    GraphTvSums first = passes.Start(o.alphaStart, false);
    for (;;) {
        lower = false;
        GraphTvStop stop = GraphTvStop::MaxIter;
        double stepConstant = normBound / eps;
        RunGraphTvFista<GraphTvFusedLoop>({o.maxIter - offset, o.maxTime, false}, checkEvery,
                                          stepConstant, 0, first,
                                          [&](double step, bool fromP, double betaFrom,
                                              double betaX, bool checking) {
                                              return passes.Step(step, fromP, betaFrom, betaX,
                                                                 checking);
                                          },
                                          certify, elapsed, stepConstant, stop);
        offset += lastCheck;
        if (!lower) {
            if (result.stop != GraphTvStop::Tol && result.stop != GraphTvStop::Interrupted)
                result.stop = stop;
            break;
        }
        eps = std::max(eps / kSmoothingFall, leastEps);
        passes.SetSmoothing(eps);
        first = passes.Start(nullptr, true);
    }
    result.iterations = offset;

    // The labels after best response, kept when they lower the energy.
    std::vector<std::int32_t> polished = bestLabels;
    passes.Polish(polished.data(), kPolishSweeps);
    const double polishedEnergy = passes.Energy(polished.data());
    if (polishedEnergy < bestEnergy) {
        bestEnergy = polishedEnergy;
        bestLabels = polished;
    }

    // X: the better of the best relaxed point and the labels' one-hot one.
    WorkArray<double> oneHot(nodeValues);
    std::fill(oneHot.data(), oneHot.data() + nodeValues, 0.0);
    for (std::int32_t i = 0; i < n; ++i)
        oneHot[std::size_t(i) * L + bestLabels[i]] = 1;
    const double oneHotPrimal = passes.PrimalOf(oneHot.data()).value;
    const bool fromLabels = oneHotPrimal <= bestRelaxed;
    result.X.resize(nodeValues);
    passes.PointToCaller(fromLabels ? oneHot.data() : bestX.data(), result.X.data());
    result.primal = fromLabels ? oneHotPrimal : bestRelaxed;
    result.alpha.resize(dualValues);
    if (bestBound == -std::numeric_limits<double>::infinity())
        std::memcpy(bestAlpha.data(), passes.Dual(), sizeof(double) * dualValues);
    passes.DualToCaller(bestAlpha.data(), result.alpha.data());
    result.labels = bestLabels;
    result.bound = bestBound;
    result.energy = bestEnergy;
    result.gap = LabelsRelativeGap(result.primal, result.bound);
    result.labelGap = LabelsRelativeGap(result.energy, result.bound);
    result.time = elapsed();
    return result;
}

}  // namespace

double LabelsRelativeGap(double upper, double lower)
{
    const double diff = upper - lower;
    return diff == 0 ? 0.0 : diff / std::fabs(upper);
}

double PottsEnergy(const SparseWeights& W, const double* C, const std::int32_t* labels)
{
    const std::int32_t n = W.n;
    PottsTerms whole{0, 0};
    for (std::int32_t first = 0; first < n; first += LabelPasses::kBlock) {
        const PottsTerms block = PottsTermsOf(
            W, first, std::min(n, first + LabelPasses::kBlock), labels,
            [&](std::int32_t i, std::int32_t l) { return C[std::size_t(l) * n + i]; },
            [&](std::int32_t k) { return static_cast<std::int32_t>(W.rowIndex[k]); });
        whole.data = whole.data + block.data;
        whole.cut = whole.cut + block.cut;
    }
    return whole.data + whole.cut;
}

GraphTvLabelsResult GraphTvLabels(const SparseWeights& W, const double* C, std::int32_t L,
                                  const GraphTvLabelsOptions& options)
{
    const Clock::time_point begin = Clock::now();
    CheckLabelsArguments(W, C, L, options, "graph_tv_labels");
    return SolveLabels(W, C, L, options, begin, GraphTvStepBound(W));
}

GridStencil GridLabelsStencil(const GridProblem& problem)
{
    const char* const function = "graph_tv_grid_labels";
    GridStencil stencil;
    try {
        stencil = MakeGridStencil(problem);
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        throw std::invalid_argument(function + what.substr(what.find(':')));
    }
    const auto K = static_cast<std::int64_t>(stencil.classes.size());
    if (stencil.nodes * K >= std::numeric_limits<std::int32_t>::max() ||
        stencil.nodes * stencil.channels > std::numeric_limits<std::int32_t>::max())
        Reject(function, "tooLarge", "the grid's edges (and nodes times labels) must be below 2^31");
    return stencil;
}

GraphTvLabelsResult GraphTvGridLabels(const GridProblem& problem, const double* C,
                                      const GraphTvLabelsOptions& options)
{
    const Clock::time_point begin = Clock::now();
    const char* const function = "graph_tv_grid_labels";
    const GridStencil stencil = GridLabelsStencil(problem);
    const std::int64_t N = stencil.nodes;
    const auto K = static_cast<std::int64_t>(stencil.classes.size());
    const std::int64_t labelCount = stencil.channels;
    const auto L = static_cast<std::int32_t>(labelCount);

    // The grid's graph: column j holds j's edges, row j + o_k, in ascending
    // rows (as a sparse matrix of the same edges stores them). edges(j, f)
    // calls f(k) for each class k, in that order, whose edge from j stays
    // in the grid: the entries of column j, one after the other.
    std::vector<std::int64_t> byStride(static_cast<std::size_t>(K));
    for (std::int64_t k = 0; k < K; ++k)
        byStride[std::size_t(k)] = k;
    std::sort(byStride.begin(), byStride.end(), [&](std::int64_t a, std::int64_t b) {
        return stencil.classes[std::size_t(a)].stride < stencil.classes[std::size_t(b)].stride;
    });
    const auto edges = [&](std::int64_t j, const auto& f) {
        const std::int64_t at[3] = {j % stencil.n[0], (j / stencil.n[0]) % stencil.n[1],
                                    j / (stencil.n[0] * stencil.n[1])};
        for (const std::int64_t k : byStride) {
            const GridClass& c = stencil.classes[std::size_t(k)];
            bool inside = true;
            for (int a = 0; a < 3; ++a)
                inside = inside && at[a] + c.offset[a] >= 0 && at[a] + c.offset[a] < stencil.n[a];
            if (inside)
                f(k);
        }
    };
    std::vector<HostIndex> colStart(std::size_t(N) + 1, 0);
    std::vector<HostIndex> rowIndex;
    std::vector<double> weight;
    rowIndex.reserve(std::size_t(N * K));
    weight.reserve(std::size_t(N * K));
    for (std::int64_t j = 0; j < N; ++j) {
        edges(j, [&](std::int64_t k) {
            rowIndex.push_back(static_cast<HostIndex>(j + stencil.classes[std::size_t(k)].stride));
            weight.push_back(stencil.classes[std::size_t(k)].weight);
        });
        colStart[std::size_t(j) + 1] = static_cast<HostIndex>(rowIndex.size());
    }
    const SparseWeights W{static_cast<std::int32_t>(N), colStart.data(), rowIndex.data(),
                          weight.data()};
    const std::int64_t nnz = static_cast<std::int64_t>(rowIndex.size());
    // Each entry e (class k, node j) and its alpha in the grid's layout.
    const auto overEntries = [&](const auto& f) {
        for (std::int64_t j = 0; j < N; ++j) {
            auto e = static_cast<std::int64_t>(colStart[std::size_t(j)]);
            edges(j, [&](std::int64_t k) {
                for (std::int32_t l = 0; l < L; ++l)
                    f(std::size_t(l * nnz + e), std::size_t((k * L + l) * N + j));
                ++e;
            });
        }
    };

    // The checks read the caller's values: every alpha of the grid's
    // layout, those of edges leaving the grid included.
    GraphTvLabelsOptions graph = options;
    graph.solve.alphaStart = nullptr;
    CheckLabelsArguments(W, C, L, graph, function);
    std::vector<double> start;
    if (options.solve.alphaStart) {
        for (std::int64_t e = 0; e < K * L * N; ++e)
            if (!std::isfinite(options.solve.alphaStart[e]))
                Reject(function, "badAlpha", "every value of Alpha must be finite");
        start.assign(std::size_t(nnz * L), 0.0);
        overEntries([&](std::size_t own, std::size_t at) { start[own] = options.solve.alphaStart[at]; });
        graph.solve.alphaStart = start.data();
    }
    // Isotropic: each difference scaled by its class's weight (the
    // entries' weights), a node's edges one ball, the stencil's step
    // bound; anisotropic: the graph's, as GraphTvLabels takes it on the
    // same matrix.
    const bool isotropic = stencil.norm == GridNorm::Isotropic;
    GraphTvLabelsResult result =
        SolveLabels(W, C, L, graph, begin, isotropic ? GridStepBound(stencil) : GraphTvStepBound(W),
                    isotropic ? weight.data() : nullptr);

    std::vector<double> alpha(std::size_t(K * L * N), 0.0);
    overEntries([&](std::size_t own, std::size_t at) { alpha[at] = result.alpha[own]; });
    result.alpha = std::move(alpha);
    result.time = std::chrono::duration<double>(Clock::now() - begin).count();
    return result;
}
