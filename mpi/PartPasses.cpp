// PartPasses (PartPasses.h): graph_tv's sweep, certificate sums and power
// method on one part, block by block.
#include "PartPasses.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "tv/graph/GraphTvFold.h"
#include "tv/solve/PowerMethod.h"


PartPasses::PartPasses(MPI_Comm comm, const GraphPart& part, int threads)
    : comm_(comm),
      part_(part),
      halo_(comm, part.halo),
      terms_(comm, part.terms),
      team_(std::max(threads, 1)),
      memberAt_(static_cast<std::size_t>(team_.Size()) + 1, 0),
      sweepRow_(static_cast<std::size_t>(part.nnzOwn)),
      checkSums_(static_cast<std::size_t>(part.partBlocks) * 2, 0.0)
{
    // Whole blocks to each member, about the same entries, terms and nodes each.
    const std::int32_t blocks = part.partBlocks;
    // Work stored before block b, so it never decreases with b. The last block may be short: with
    // 2500 own nodes in 3 blocks, workAt(3) reads offset 2500, not 3072.
    const auto workAt = [&](std::int32_t b) {
        const std::int32_t j = std::min(part.nOwn, b * kPartBlock);
        return static_cast<double>(part.colStart[j]) + part.rowStart[j] + j;
    };
    const int members = team_.Size();
    std::int32_t b = 0;
    // b is not reset between members, so the bounds ascend. Four blocks of work 10 over two
    // members give a target of 20 and the bounds 0, 2, 4. One heavy block can leave a member with
    // an empty range, which the loops over blocks accept.
    for (int q = 1; q < members; ++q) {
        const double target = workAt(blocks) * q / members;
        while (b < blocks && workAt(b) < target)
            ++b;
        memberAt_[q] = b;
    }
    memberAt_[members] = blocks;
    // One buffer serves both exchanges, sized for the larger; each Gather overwrites what the
    // previous one left.
    sendBuffer_.assign(std::max(part.haloSend.size(), part.termSend.size()), 0.0);

    // The sweep's view: node 0 the first own node, entry 0 the first own
    // entry; the terms of E outside the own entries are each node's outside
    // terms (rowTerm lists the own entries' too).
    for (std::int32_t k = 0; k < part.nnzOwn; ++k)
        sweepRow_[k] = part.localRow[k] - part.ownAt;
    // Node i's outside terms are outside_ from outsideStart_[i] up to outsideStart_[i + 1].
    // Positions count from the first own entry: with termsAt 4, position 2 of E becomes -2, and
    // terms from later processes start at nnzOwn. sweepRow_ treats ghosts the same way, those
    // below being negative.
    outsideStart_.assign(static_cast<std::size_t>(part.nOwn) + 1, 0);
    const std::int32_t ownEnd = part.termsAt + part.nnzOwn;
    for (std::int32_t i = 0; i < part.nOwn; ++i) {
        for (std::int32_t m = part.rowStart[i]; m < part.rowStart[i + 1]; ++m) {
            const std::int32_t at = part.rowTerm[m];
            if (at < part.termsAt || at >= ownEnd)
                outside_.push_back(at - part.termsAt);
        }
        outsideStart_[i + 1] = static_cast<std::int32_t>(outside_.size());
    }
    GraphTvPart view;
    view.n = part.nOwn;
    view.colStart = part.colStart.data();
    view.row = sweepRow_.data();
    view.weight = part.weight.data();
    view.below = part.ownAt;
    view.above = part.nodeCount - part.ownAt - part.nOwn;
    view.termsBelow = part.termsAt;
    view.termsAbove = part.termCount - ownEnd;
    view.outsideStart = outsideStart_.data();
    view.outside = outside_.data();
    // The view holds raw pointers into part, sweepRow_, outsideStart_ and outside_, so it is built
    // once these are filled. Resizing any of them later could leave its pointers dangling.
    sweep_ = std::make_unique<GraphTvTeam>(view, team_);
}

void PartPasses::Gather(const double* own, const std::vector<std::int32_t>& at)
{
    // On the team where there is much to gather: the values lie anywhere.
    const std::size_t count = at.size();
    // Below kGatherPerMember values the calling thread does the copying alone.
    const int members = count >= kGatherPerMember ? team_.Size() : 1;
    const auto gather = [&](int member) {
        // The ranges meet without gap or overlap, so members write separate elements and need no
        // lock: 10 values over 4 members split at 0, 2, 5, 7 and 10.
        const std::size_t first = count * member / members;
        const std::size_t last = count * (member + 1) / members;
        for (std::size_t m = first; m < last; ++m)
            sendBuffer_[m] = own[at[m]];
    };
    if (members > 1)
        team_.Run([&](int member) {
            if (member < members)
                gather(member);
        });
    else
        gather(0);
}

// v is the whole node array, with its own values already set; the ghosts on both sides are filled
// in from their owners. haloSend counts from the first own node, hence the offset.
void PartPasses::ShareNodes(double* v)
{
    Gather(v + part_.ownAt, part_.haloSend);
    halo_.Doubles(sendBuffer_.data(), v);
}

// e is the start of E, not of the own entries. The own entries must be final, since other
// processes fold the values sent here.
void PartPasses::SendTerms(double* e)
{
    Gather(e + part_.termsAt, part_.termSend);
    terms_.Doubles(sendBuffer_.data(), e);
}

// Reads the outside terms of E as well, so SendTerms must have run since the own entries last
// changed.
double PartPasses::FoldAt(const double* e, std::int32_t j) const
{
    // Terms of entries stored before column j's (processes below, or
    // earlier own columns), column j's own, then those stored after; the
    // lists leave diagonal entries out, whose held zeros change no sum.
    double d;
    GraphTvFoldAt(part_.rowTerm.data() + part_.rowStart[j], part_.rowTerm.data() + part_.rowStart[j + 1],
                  part_.termsAt + part_.colStart[j], part_.termsAt + part_.colStart[j + 1], e, 1, 1, &d);
    return d;
}

// Each block writes its own width values at b * width, whichever member runs it. The sums
// therefore do not depend on the number of threads, and no two members write the same element.
template <class PerBlock>
void PartPasses::OverBlocks(double* sums, int width, const PerBlock& perBlock)
{
    const std::int32_t n = part_.nOwn;
    team_.Run([&](int member) {
        for (std::int32_t b = memberAt_[member]; b < memberAt_[member + 1]; ++b)
            perBlock(b * kPartBlock, std::min(n, (b + 1) * kPartBlock), sums + b * width);
    });
}

template <class AddOwn>
void PartPasses::Totals(int width, double flag, double* totals, double* flagOut,
                        const AddOwn& addOwn)
{
    // Block order across processes is a chain: the running totals (and
    // process 0's flag) come from the process before, this process's blocks
    // are added in order, and the totals go on to the next; the last one
    // gives them to all. Bytes per process stay a few doubles whatever the
    // number of blocks.
    const int rank = part_.rank;
    const int size = part_.size;
    // Holds up to three totals with the flag right after them, so width must not exceed 3.
    double running[4] = {0, 0, 0, flag};
    if (rank > 0)
        MPI_Recv(running, width + 1, MPI_DOUBLE, rank - 1, kTotalsTag, comm_, MPI_STATUS_IGNORE);
    else
        running[width] = flag;
    // Continues from the received totals instead of adding a subtotal of this process, because
    // floating-point addition depends on grouping. A reduction over processes could give different
    // last digits for a different number of processes.
    addOwn(running);
    if (rank + 1 < size)
        MPI_Send(running, width + 1, MPI_DOUBLE, rank + 1, kTotalsTag, comm_);
    // All processes leave with the same bits, so decisions taken from the totals agree everywhere.
    MPI_Bcast(running, width + 1, MPI_DOUBLE, size - 1, comm_);
    for (int w = 0; w < width; ++w)
        totals[w] = running[w];
    if (flagOut)
        *flagOut = running[width];
}

void PartPasses::Totals(const double* sums, int width, double* totals)
{
    Totals(width, 0, totals, nullptr, [&](double* running) {
        for (std::int32_t b = 0; b < part_.partBlocks; ++b)
            for (int w = 0; w < width; ++w)
                running[w] = running[w] + sums[b * width + w];
    });
}

// flag goes in and out: whatever a process passes, it returns with process 0's value. The running
// totals are handed to AddBlockSums as its starting sums, so the chain continues through this
// part's blocks.
void PartPasses::IterationTotals(double totals[3], double& flag)
{
    Totals(3, flag, totals, &flag, [&](double* running) {
        const GraphTvTeam::StepSums sums =
            sweep_->AddBlockSums({running[2], {running[0], running[1]}});
        running[0] = sums.nodes.descent;
        running[1] = sums.nodes.dual;
        running[2] = sums.moved;
    });
}

void PartPasses::Start(double* e, double* xFromDual, double totals[3])
{
    sweep_->Start(part_.s.data(), e + part_.termsAt, xFromDual);
    double flag = 0;
    IterationTotals(totals, flag);
    // The third total is reported as zero here, whatever the chain produced.
    totals[2] = 0;
}

void PartPasses::Step(double step, bool fromP, double betaFrom, double betaX, double* xFromDual,
                      double totals[3], double& flag)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point shared = Clock::now();
    // The order is fixed: the sweep reads the ghosts, so they are shared before BeginStep; the
    // stepped entries are sent only after it, and FinishStep comes once the terms from other
    // processes have arrived.
    ShareNodes(sweep_->NodePoint());
    const Clock::time_point stepped = Clock::now();
    sweep_->BeginStep(part_.s.data(), step, fromP, betaFrom, betaX, xFromDual);
    const Clock::time_point swept = Clock::now();
    // Stepped points at the first own entry, while SendTerms expects the start of E, which lies
    // termsAt earlier.
    SendTerms(sweep_->Stepped() - part_.termsAt);
    const Clock::time_point sent = Clock::now();
    sweep_->FinishStep();
    // Counts the two exchanges with their packing, but not the sweep or the wait in the chain of
    // totals.
    exchangeSeconds_ += std::chrono::duration<double>(stepped - shared).count() +
                        std::chrono::duration<double>(sent - swept).count();
    IterationTotals(totals, flag);
}

// Gives the sum of squared differences between u and s, and the weighted variation of u. u is a
// whole node array whose ghosts must be current, as nothing is shared here; s holds own nodes
// only. An entry of weight 2 between values 5 and 3.5 adds 3 to the variation.
void PartPasses::CheckTotals(const double* u, const double* s, bool sFirst, double totals[2])
{
    const std::int32_t* colStart = part_.colStart.data();
    const std::int32_t* row = part_.localRow.data();
    const double* weight = part_.weight.data();
    const double* uOwn = u + part_.ownAt;
    OverBlocks(checkSums_.data(), 2, [&](std::int32_t first, std::int32_t last, double* sums) {
        double distance = 0;
        double variation = 0;
        for (std::int32_t i = first; i < last; ++i) {
            const double e = sFirst ? s[i] - uOwn[i] : uOwn[i] - s[i];
            distance = distance + e * e;
        }
        for (std::int32_t j = first; j < last; ++j) {
            const double uj = uOwn[j];
            for (std::int32_t k = colStart[j]; k < colStart[j + 1]; ++k)
                variation = variation + weight[k] * std::fabs(u[row[k]] - uj);
        }
        sums[0] = distance;
        sums[1] = variation;
    });
    Totals(checkSums_.data(), 2, totals);
}

// v points at own values only. The unused second sum is set to zero because checkSums_ keeps two
// per block and both go through the chain.
double PartPasses::SumOfSquares(const double* v)
{
    OverBlocks(checkSums_.data(), 2, [&](std::int32_t first, std::int32_t last, double* sums) {
        double sum = 0;
        for (std::int32_t i = first; i < last; ++i)
            sum = sum + v[i] * v[i];
        sums[0] = sum;
        sums[1] = 0;
    });
    double totals[2];
    Totals(checkSums_.data(), 2, totals);
    return totals[0];
}

// v and e are full-length work arrays, node array and E, and both are overwritten.
double PartPasses::PowerEstimate(int steps, double* v, double* e)
{
    const std::int32_t* colStart = part_.colStart.data();
    const std::int32_t* row = part_.localRow.data();
    double* vOwn = v + part_.ownAt;
    double* g = e + part_.termsAt;
    const std::int64_t c0 = part_.c0;
    // graph_tv's fixed start, from the global node number.
    const auto start = [&] {
        // Numbering from c0 gives a node the same start value however the graph is divided among
        // processes.
        for (std::int32_t i = 0; i < part_.nOwn; ++i)
            vOwn[i] = GraphTvPowerStart(c0 + i);
        return SumOfSquares(vOwn);
    };
    // One round: scale v by norm, take the difference across each entry, fold the differences back
    // to the nodes and leave the result in v, unscaled, for the next round.
    const auto apply = [&](double norm) {
        for (std::int32_t i = 0; i < part_.nOwn; ++i)
            vOwn[i] = vOwn[i] / norm;
        ShareNodes(v);
        OverBlocks(checkSums_.data(), 2, [&](std::int32_t first, std::int32_t last, double*) {
            for (std::int32_t j = first; j < last; ++j) {
                const double vj = vOwn[j];
                for (std::int32_t k = colStart[j]; k < colStart[j + 1]; ++k)
                    g[k] = v[row[k]] - vj;
            }
        });
        // Must wait until every block has written its differences, and must finish before the
        // fold, which reads terms from other processes.
        SendTerms(e);
        OverBlocks(checkSums_.data(), 2, [&](std::int32_t first, std::int32_t last, double* sums) {
            double product = 0;
            double sum = 0;
            for (std::int32_t i = first; i < last; ++i) {
                const double u = FoldAt(e, i);
                // The product needs the old vOwn[i], so it comes before the overwrite. Writing in
                // place disturbs no other node, since FoldAt reads only e. Old values 0.6 and 0.8
                // with new values 1 and 2 give a product of 2.2 and a sum of 5.
                product = product + u * vOwn[i];
                vOwn[i] = u;
                sum = sum + u * u;
            }
            sums[0] = product;
            sums[1] = sum;
        });
        double totals[2];
        Totals(checkSums_.data(), 2, totals);
        return GraphTvPowerSums{totals[0], totals[1]};
    };
    return GraphTvPowerMethod(steps, start, apply);
}
