// graph_tv's iteration (tv/graph/GraphTvTeam.h) on one process's part
// (GraphPart.h), on a team of threads over the part's blocks, with
// graph_tv's doubles. The iteration is graph_tv's own sweep, a GraphTvTeam
// over the part (GraphTvPart): the halo's node values come from their
// owners before each step, and the part's nodes that other parts' entries
// touch are left by the sweep to the fold, which runs once those entries'
// dual values have arrived; every own node's divergence (Bᵀp)[j] is so
// folded from +0 over its terms in storage order. Every sum is formed per
// block of kPartBlock columns (nodes) from 0 in order, the blocks' sums of
// all processes then added in block order, process after process
// (Totals), and the totals given to every process: each holds graph_tv's
// totals.
//
// Arrays: node arrays (x, v, u) hold part.nodeCount values laid out as
// GraphPart's, own values at part.ownAt; own arrays (s, xFromDual) hold
// nOwn values; term arrays E hold part.termCount values, own entries' at
// part.termsAt. Workers run nothing but the passes' loops; the exchanges
// and Totals run on the calling thread and are collective.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "GraphPart.h"
#include "core/ThreadTeam.h"
#include "core/WorkArray.h"
#include "tv/graph/GraphTvTeam.h"

class PartPasses {
public:
    // A team of at most threads members (at least 1) over the part, which
    // stays borrowed. Throws std::bad_alloc.
    PartPasses(MPI_Comm comm, const GraphPart& part, int threads);

    int Threads() const { return team_.Size(); }

    // The own values of node array v to the ghosts of the others (and the
    // others' into v's ghosts).
    void ShareNodes(double* v);
    // The own entries' terms whose rows others own to those owners (and the
    // others' into E's ends).
    void SendTerms(double* e);

    // Collective: starts the iteration (GraphTvTeam::Start) from the dual
    // point in term array e (own entries, diagonal ones 0, and the others'
    // terms sent), which the iteration owns from here on: x = s - Bᵀp,
    // s - Bᵀp into xFromDual (own values, when not null), and the totals
    // {Σ (Bᵀp)², D(p), 0}.
    void Start(double* e, double* xFromDual, double totals[3]);
    // Collective: one step (GraphTvTeam::Step) on every process: the
    // ghosts' x shared, the sweep, the terms sent, the shared nodes folded;
    // the totals {descent, D(p), moved} of Step's sums over all
    // processes, and flag process 0's value of its argument.
    void Step(double step, bool fromP, double betaFrom, double betaX, double* xFromDual,
              double totals[3], double& flag);
    // The own entries' current dual point.
    const double* P() const { return sweep_->P(); }
    // Seconds the steps spent in their exchanges.
    double ExchangeSeconds() const { return exchangeSeconds_; }

    // Collective: {Σ e², Σ weight[k]·|u[row] - u[j]|} over all processes,
    // e = s[i] - u[i] (sFirst) or u[i] - s[i]; u a node array, ghosts shared.
    void CheckTotals(const double* u, const double* s, bool sFirst, double totals[2]);
    // Collective: Σ v[i]² of own values.
    double SumOfSquares(const double* v);
    // Collective: graph_tv's power method (PowerEstimate) from its fixed
    // start; v a node array, e a term array (working storage). Before Start.
    double PowerEstimate(int steps, double* v, double* e);

private:
    // sendBuffer_[m] = own[at[m]] for every m.
    void Gather(const double* own, const std::vector<std::int32_t>& at);
    // (Bᵀv)[j] from E in storage order.
    double FoldAt(const double* e, std::int32_t j) const;
    template <class PerBlock>
    void OverBlocks(double* sums, int width, const PerBlock& perBlock);
    // addOwn(running) adds this process's blocks' sums onto the width
    // running totals, in block order.
    template <class AddOwn>
    void Totals(int width, double flag, double* totals, double* flagOut, const AddOwn& addOwn);
    void Totals(const double* sums, int width, double* totals);
    void IterationTotals(double totals[3], double& flag);

    MPI_Comm comm_;
    const GraphPart& part_;
    NeighbourExchange halo_;   // part.halo among the processes it involves
    NeighbourExchange terms_;  // part.terms likewise
    ThreadTeam team_;
    std::vector<std::int32_t> memberAt_;  // members + 1 bounds, in the part's blocks
    // The sweep's view of the part: rows from the first own node, and each
    // own node's terms from other processes (positions from the first own
    // entry).
    WorkArray<std::int32_t> sweepRow_;  // (on huge pages where large, as graph_tv's rows)
    std::vector<std::int32_t> outsideStart_;
    std::vector<std::int32_t> outside_;
    std::unique_ptr<GraphTvTeam> sweep_;
    std::vector<double> checkSums_;       // 2 per block
    std::vector<double> sendBuffer_;
    double exchangeSeconds_ = 0;
    static constexpr int kTotalsTag = 7;
    static constexpr std::size_t kGatherPerMember = 16384;  // values a member gathers at least
};
