// graph_tv's passes (tv/GraphTvTeam.h) on one process's part (GraphPart.h),
// on a team of threads over the part's blocks, with graph_tv's doubles:
// every own node's divergence (Bᵀp)[j] is folded from +0 over its terms in
// storage order (FoldAt: row terms d + p[k] from E, column terms d - p[k],
// a diagonal entry no term), and every sum is formed per block of
// kPartBlock columns (nodes) from 0 in order, the blocks' sums of all
// processes then added in block order, process after process (Totals), and
// the totals given to every process: each holds graph_tv's totals.
//
// Arrays: node arrays (x, v, u) hold part.nodeCount values laid out as
// GraphPart's, own values at part.ownAt; own arrays (s, previous,
// xFromDual) hold nOwn values; E holds part.termCount values, own entries'
// at part.termsAt; y, yFrom hold nnzOwn values. Workers run nothing but the
// passes' loops; the exchanges and Totals run on the calling thread and are
// collective.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <vector>

#include "GraphPart.h"
#include "core/ThreadTeam.h"

// graph_tv's clip of a to [-bound, bound] (ClipToBox, tv/GraphTvTeam.h):
// the same two selects, so the same doubles, NaN kept.
inline double ClipToWeight(double a, double bound)
{
    const double low = -bound;
    const double clippedLow = low > a ? low : a;
    return clippedLow > bound ? bound : clippedLow;
}

class PartPasses {
public:
    // A team of at most threads members (at least 1) over the part, which
    // stays borrowed.
    PartPasses(MPI_Comm comm, const GraphPart& part, int threads);

    int Threads() const { return team_.Size(); }

    // The own values of node array v to the ghosts of the others (and the
    // others' into v's ghosts).
    void ShareNodes(double* v);
    // The own entries' terms whose rows others own to those owners (and the
    // others' into E's ends).
    void SendTerms(double* e);

    // The node pass: with d = Bᵀp folded from E and x the point s - Bᵀy the
    // last step started from: per block Σ (d - (s - x))² and Σ (s - d)²;
    // writes s - d into xFromDual (when not null), then
    // x = s - ((1 + beta)·d - beta·previous) and previous = d (own values).
    void NodePass(const double* e, double* x, double* previous, double beta, double* xFromDual);
    // The edge pass, from the node array x (ghosts shared), on every own
    // entry: g = x[row] - x[j], a = clip(yFrom[k] + g·step, ±weight[k]),
    // p[k] = a, y[k] = a + (a - p[k] before)·beta; per block Σ (a - yFrom[k])².
    void EdgePass(const double* x, const double* yFrom, double* y, double* p, double step,
                  double beta);
    // Collective: the totals over all blocks of the node pass's two sums
    // and the last edge pass's, {descent, squares, moved}; flag is
    // process 0's value of its argument.
    void IterationTotals(double totals[3], double& flag);

    // Collective: {Σ e², Σ weight[k]·|u[row] - u[j]|} over all processes,
    // e = s[i] - u[i] (sFirst) or u[i] - s[i]; u a node array, ghosts shared.
    void CheckTotals(const double* u, const double* s, bool sFirst, double totals[2]);
    // Collective: Σ v[i]² of own values.
    double SumOfSquares(const double* v);
    // Collective: graph_tv's power method (PowerEstimate) from its fixed
    // start; v a node array, e a term array (working storage).
    double PowerEstimate(int steps, double* v, double* e);

private:
    // (Bᵀv)[j] from E in storage order; columnFolded: the column's terms
    // are those the last EdgePass folded into columnFold_.
    double FoldAt(const double* e, std::int32_t j, bool columnFolded) const;
    template <class PerBlock>
    void OverBlocks(double* sums, int width, const PerBlock& perBlock);
    void Totals(const double* sums, int width, double flag, double* totals, double* flagOut);

    MPI_Comm comm_;
    const GraphPart& part_;
    NeighbourExchange halo_;   // part.halo among the processes it involves
    NeighbourExchange terms_;  // part.terms likewise
    ThreadTeam team_;
    std::vector<std::int32_t> memberAt_;  // members + 1 bounds, in the part's blocks
    std::vector<std::int32_t> diagonalAt_;     // per own node: its diagonal entry in E, or -1
    std::vector<unsigned char> columnFirst_;   // per own node: no row term before its column's
    std::vector<double> columnFold_;           // per own node: column terms folded from +0
    const double* columnsFor_ = nullptr;       // the p whose column terms columnFold_ holds
    bool oneWeight_ = false;                   // every own entry has weight[0]
    std::vector<double> iterationSums_;   // 3 per block: descent, squares, moved
    std::vector<double> checkSums_;       // 2 per block
    std::vector<double> sendBuffer_;
    static constexpr int kTotalsTag = 7;
};
