// SolveGraphTv (DistributedGraphTv.h): graph_tv's iteration, checks and
// stop rules (tv/GraphTv.cpp), each pass on the part, each decision on the
// totals every process holds alike. One iteration (one sweep) exchanges the
// ghosts' node values before the sweep, the terms after it (before the
// shared nodes' fold), and the blocks' totals after the fold, passed along
// the processes in block order (with process 0's verdict on the time) and
// broadcast.
#include "DistributedGraphTv.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>

#include "MergedGroups.h"
#include "PartPasses.h"
#include "core/EdgeOperators.h"
#include "core/WorkArray.h"
#include "tv/problem/ScaledFrame.h"
#include "tv/solve/GraphTvFista.h"
#include "tv/solve/GraphTvSetUp.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

double DistributedStepBound(MPI_Comm comm, const GraphPart& part)
{
    const std::int32_t own = part.ownAt;
    std::vector<int> touching(static_cast<std::size_t>(part.nodeCount), 0);
    for (std::int32_t j = 0; j < part.nOwn; ++j)
        for (std::int32_t k = part.colStart[j]; k < part.colStart[j + 1]; ++k)
            if (part.localRow[k] != own + j) {
                ++touching[part.localRow[k]];
                ++touching[own + j];
            }
    // The ghosts' counts to their owners, then the totals back to the ghosts.
    ExchangePlan back;
    back.sendCount = part.halo.recvCount;
    back.sendDispl = part.halo.recvDispl;
    back.recvCount = part.halo.sendCount;
    back.recvDispl = part.halo.sendDispl;
    std::vector<int> received(part.haloSend.size() + 1, 0);
    ExchangeInts(comm, back, touching.data(), received.data());
    for (std::size_t m = 0; m < part.haloSend.size(); ++m)
        touching[own + part.haloSend[m]] += received[m];
    for (std::size_t m = 0; m < part.haloSend.size(); ++m)
        received[m] = touching[own + part.haloSend[m]];
    ExchangeInts(comm, part.halo, received.data(), touching.data());
    std::int64_t largest = 1;
    for (std::int32_t j = 0; j < part.nOwn; ++j)
        for (std::int32_t k = part.colStart[j]; k < part.colStart[j + 1]; ++k)
            if (part.localRow[k] != own + j)
                largest = std::max<std::int64_t>(
                    largest, std::int64_t{touching[part.localRow[k]]} + touching[own + j]);
    std::int64_t all = 1;
    MPI_Allreduce(&largest, &all, 1, MPI_INT64_T, MPI_MAX, comm);
    return static_cast<double>(all);
}

namespace {

// The solve in the frame of its values (tv/problem/ScaledFrame.h).
DistributedResult SolveInFrame(MPI_Comm comm, const GraphPart& part,
                               const DistributedOptions& options, const ScaledFrame& frame)
{
    const Clock::time_point begin = Clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - begin).count(); };
    const bool first = part.rank == 0;
    const std::int32_t nOwn = part.nOwn;
    const std::int32_t nnzOwn = part.nnzOwn;
    const std::int32_t own = part.ownAt;
    DistributedResult result;

    try {
        PartPasses passes(comm, part, options.threads);
        result.threads = passes.Threads();
        const std::int64_t checkEvery =
            options.checkEvery > 0 ? options.checkEvery : GraphTvCheckEvery(part.n, part.nnz);

        // Node arrays: s - Bᵀp at a check, the merged candidate (both the
        // power method's working storage first); E: the start's p and the
        // terms, then one of the sweep's two term arrays. (WorkArray: on
        // huge pages where large, for the passes' scattered reads.)
        const auto zeros = [](std::size_t count) {
            WorkArray<double> a(count);
            std::fill(a.data(), a.data() + count, 0.0);
            return a;
        };
        const auto nodes = static_cast<std::size_t>(part.nodeCount);
        WorkArray<double> fromDual = zeros(nodes), merged = zeros(nodes);
        WorkArray<double> e = zeros(static_cast<std::size_t>(part.termCount));

        const GraphTvStep constant = GraphTvStepConstant(
            passes.PowerEstimate(kGraphTvPowerSteps, fromDual.data(), e.data()),
            DistributedStepBound(comm, part), 1);
        const double bound = constant.bound;
        double L = constant.L;

        // p from the clipped start, diagonal entries at 0.
        std::fill(e.data(), e.data() + part.termCount, 0.0);
        std::fill(fromDual.data(), fromDual.data() + nodes, 0.0);
        double* const start = e.data() + part.termsAt;
        for (std::int32_t j = 0; j < nOwn; ++j)
            for (std::int32_t k = part.colStart[j]; k < part.colStart[j + 1]; ++k) {
                const bool diagonal = part.localRow[k] == own + j;
                start[k] = !part.alphaStart.empty() && !diagonal
                               ? ClipToBox(part.alphaStart[k], part.weight[k])
                               : 0.0;
            }
        passes.SendTerms(e.data());
        const double descentSlack = GraphTvDescentSlack(passes.SumOfSquares(part.s.data()), 1);

        bool mergedWins = false;
        MergedWork mergedWork;
        // A line per check from process 0.
        GraphTvCallback progress;
        if (first && options.progress)
            progress = [](const GraphTvProgress& p) {
                std::printf("graph_tv_mpi: iteration %lld, gap %.3e, %.2f s\n",
                            static_cast<long long>(p.iteration), p.gap, p.seconds);
                std::fflush(stdout);
                return true;
            };
        const auto certify = [&](std::int64_t iteration, double dual) -> bool {
            double totals[2];
            passes.ShareNodes(fromDual.data());
            passes.CheckTotals(fromDual.data(), part.s.data(), true, totals);
            const double primal = 0.5 * totals[0] + totals[1];
            MergedPoint(comm, part, passes.P(), fromDual.data() + own, merged.data() + own,
                        mergedWork);
            passes.ShareNodes(merged.data());
            passes.CheckTotals(merged.data(), part.s.data(), false, totals);
            const double mergedPrimal = 0.5 * totals[0] + totals[1];
            mergedWins = mergedPrimal < primal;
            result.primal = mergedWins ? mergedPrimal : primal;
            return GraphTvCloseCheck(progress, iteration, dual, elapsed(),
                                     GraphTvRelativeGap(result.primal, dual) <= options.tol, result);
        };

        // graph_tv's loop on the parts' sweeps. Process 0's verdict on the
        // time comes with a step's totals (its clock read before the step).
        double late = 0;
        double totals[3];
        passes.Start(e.data(), fromDual.data() + own, totals);
        RunGraphTvFista<GraphTvPartsLoop>(
            {options.maxIter, options.maxTime, false}, checkEvery, bound, descentSlack,
            {0, totals[0], totals[1]},
            [&](double step, bool fromP, double betaFrom, double betaX, bool mayCheck) {
                late = first && elapsed() >= options.maxTime ? 1 : 0;
                passes.Step(step, fromP, betaFrom, betaX,
                            mayCheck ? fromDual.data() + own : nullptr, totals, late);
                return GraphTvSums{totals[2], totals[0], totals[1], late != 0};
            },
            certify, elapsed, L, result.stop);
        result.x.assign(fromDual.data() + own, fromDual.data() + own + nOwn);
        if (mergedWins)
            std::copy(merged.data() + own, merged.data() + own + nOwn, result.x.begin());
        // A centred frame's x as the caller gets it, and its P (graph_tv's).
        if (frame.centre != 0) {
            RoundThroughCaller(frame, nullptr, nOwn, result.x.data(), nOwn);
            std::copy(result.x.begin(), result.x.end(), fromDual.data() + own);
            double totals[2];
            passes.ShareNodes(fromDual.data());
            passes.CheckTotals(fromDual.data(), part.s.data(), true, totals);
            result.primal = 0.5 * totals[0] + totals[1];
            result.gap = GraphTvRelativeGap(result.primal, result.dual);
        }
        result.alpha.assign(passes.P(), passes.P() + nnzOwn);
        result.exchangeSeconds = passes.ExchangeSeconds();
        result.L = L;
    } catch (const std::bad_alloc&) {
        AbortRun(comm, "process " + std::to_string(part.rank) + ": out of memory in the solve");
    }
    result.time = elapsed();
    return result;
}

}  // namespace

// graph_tv's frame from the values of every part, so that every process,
// and graph_tv on the whole graph, solve the same framed problem.
DistributedResult SolveGraphTv(MPI_Comm comm, const GraphPart& part,
                               const DistributedOptions& options)
{
    const Clock::time_point begin = Clock::now();
    const auto count = static_cast<std::int64_t>(part.s.size());
    const ValueHull own = HullOf(part.s.data(), count, count, nullptr);  // low > high for none
    double hull[2] = {-own.low, own.high};
    double all[2];
    MPI_Allreduce(hull, all, 2, MPI_DOUBLE, MPI_MAX, comm);
    const ScaledFrame frame = all[1] >= -all[0] ? FrameOfHull(-all[0], all[1]) : ScaledFrame{};
    if (frame.Identity())
        return SolveInFrame(comm, part, options, frame);
    GraphPart framed = part;
    FrameValues(frame, part.s.data(), static_cast<std::int64_t>(part.s.size()), framed.s.data());
    FrameWeights(frame, part.weight.data(), static_cast<std::int64_t>(part.weight.size()),
                 framed.weight.data());
    FrameWeights(frame, part.alphaStart.data(), static_cast<std::int64_t>(part.alphaStart.size()),
                 framed.alphaStart.data());
    DistributedResult result = SolveInFrame(comm, framed, options, frame);
    RestoreResult(frame, nullptr, part.nOwn, result);
    result.time = std::chrono::duration<double>(Clock::now() - begin).count();
    return result;
}
