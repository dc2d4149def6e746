// The passes of graph_tv's iteration and certificate on a team of threads,
// with results that do not depend on the team's size: every node's
// divergence is folded from its entries in storage order, every sum is
// formed block by block over blocks fixed by W alone (kBlockColumns columns
// or nodes each), each block in its own order, and the blocks' sums in
// block order. A team of one runs the same passes on the calling thread.
//
// Conventions of the passes, for stored entry k of column j with row i:
// (Bx)[k] = x[i] - x[j]; a diagonal entry has no term in Bᵀ (its dual
// value is held at 0 by the caller). Arrays: x, s, d hold n values; y, p
// hold nnz values.
#pragma once

#include <cstdint>
#include <vector>

#include "core/NodeFold.h"
#include "core/SparseWeights.h"
#include "core/ThreadTeam.h"

class GraphTvTeam {
public:
    static constexpr std::int32_t kBlockColumns = 1024;

    // Throws std::bad_alloc; a thread that cannot be started makes the team smaller.
    GraphTvTeam(const SparseWeights& W, int threads);

    int Size() const { return team_.Size(); }

    // x = s - Bᵀy; returns Σ (Bᵀy)[i]² = ‖x - s‖².
    double NodePass(const double* s, const double* y, double* x);

    // For every entry: g = (Bx)[k], a = clip(y[k] + g·step, ±weight[k]),
    // then p[k] = a and y[k] = a + (a - p[k] before)·beta. Returns
    // Σ weight[k]·|g| when variation is asked for, else 0.
    double EdgeStepPass(const double* x, double* y, double* p, double step, double beta,
                        bool variation);

    // d = Bᵀp.
    void Divergence(const double* p, double* d);

    // Σ weight[k]·|(Bx)[k]|.
    double Variation(const double* x);

    // Σ v[i]·v[i], Σ (u[i] - v[i])² over the nodes.
    double SumOfSquares(const double* v);
    double DistanceSquared(const double* u, const double* v);

private:
    // (Bᵀv)[j] folded from the entries touching j in storage order.
    double FoldAt(const double* v, std::int32_t j) const;
    // Runs perBlock(block, first, last) over every block of nodes (columns)
    // on the team and returns the sum of its results in block order.
    template <class PerBlock>
    double OverBlocks(const PerBlock& perBlock);

    SparseWeights W_;
    ThreadTeam team_;
    GraphParts parts_;
    std::int32_t blocks_;
    std::vector<std::int32_t> blockAt_;  // members + 1 bounds, in blocks
    std::vector<double> blockSums_;      // one per block
};
