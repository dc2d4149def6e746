// The passes of graph_tv's iteration and certificate (GraphTv.cpp) on a
// team of threads, with doubles that do not depend on the team's size:
// every node's divergence (Bᵀp)[j] is folded from the entries touching j in
// storage order (FoldAt), and every sum is formed block by block over
// blocks fixed by W alone (kBlock columns, or kBlock nodes, each), each
// block summed in its own order from 0 and the blocks' sums added in block
// order on the calling thread. Members take whole blocks; a team of one
// runs the passes on the calling thread, its edge pass adding Bᵀp on the
// way for the next node pass (the fold's doubles, see EdgeStepPass).
//
// Conventions, for stored entry k of column j with row i: (Bx)[k] =
// x[i] - x[j]; Bᵀ folds row terms as d + p[k] and column terms as d - p[k];
// a diagonal entry adds no term (its dual value is held at 0 by the
// caller). Arrays: s, nodes, previous, xFromDual, v, u, d hold n values;
// yFrom, y, p, g hold nnz values. Workers call nothing but the passes'
// loops.
#pragma once

#include <cstdint>
#include <vector>

#include "core/EdgeOperators.h"
#include "core/NodeFold.h"
#include "core/SparseWeights.h"
#include "core/ThreadTeam.h"

// a clipped to [-bound, bound] for bound >= 0, as two selects in a chain
// (no branch to mispredict); NaN stays NaN.
inline double ClipToBox(double a, double bound)
{
    const double low = -bound;
    const double clippedLow = low > a ? low : a;
    return clippedLow > bound ? bound : clippedLow;
}

class GraphTvTeam {
public:
    static constexpr std::int32_t kBlock = 1024;

    struct NodeSums {
        double descent;  // Σ (d - (s - x))²: ‖Bᵀ(p - y)‖² of the last step
        double squares;  // Σ (s - d)²: ‖s - Bᵀp‖², for D(p)
    };

    // A team of at most threads members (at least 1) over W, which stays
    // borrowed. Throws std::bad_alloc; a thread that cannot be started
    // makes the team smaller.
    GraphTvTeam(const SparseWeights& W, int threads);

    int Size() const { return team_.Size(); }

    // The node pass of one iteration: with d = Bᵀp at each node (folded, or
    // on a team of one the d of nodes when the last call was EdgeStepPass
    // on this p: the same doubles, see EdgeStepPass) and the x of nodes the
    // point s - Bᵀy the last step started from, forms the sums above,
    // writes s - d into xFromDual (when not null), then x = s - Bᵀy' for
    // Bᵀy' = (1 + beta)·d - beta·previous, previous = d, and the d of nodes
    // 0 again.
    NodeSums NodePass(const double* s, const double* p, NodePair* nodes, double* previous,
                      double beta, double* xFromDual);

    // The edge pass of one iteration, from the x of nodes, on every stored
    // entry:
    //   g = (Bx)[k],  a = clip(yFrom[k] + g·step, ±weight[k]),
    //   p[k] = a,  y[k] = a + (a - p[k] before)·beta.
    // yFrom is y, or p itself for a step without extrapolation. Returns
    // Σ (a - yFrom[k])². On a team of one the pass also adds Bᵀp into the d
    // of nodes (0 on entry, as NodePass leaves them) in storage order, as
    // d[i] + a and d[j] - a for a row and a column term; a
    // diagonal entry's a is 0 there and d never -0 (it starts at +0 and no
    // sum of nonzero terms gives -0), so adding or leaving it out changes
    // nothing and the doubles are the fold's.
    double EdgeStepPass(NodePair* nodes, const double* yFrom, double* y, double* p, double step,
                        double beta);

    // d = Bᵀp.
    void Divergence(const double* p, double* d);

    // Σ weight[k]·|(Bx)[k]|.
    double Variation(const double* x);

    // Σ v[i]·v[i]; Σ (u[i] - v[i])².
    double SumOfSquares(const double* v);
    double DistanceSquared(const double* u, const double* v);

    // The Rayleigh quotient vᵀBᵀBv after `steps` steps of the power method
    // from a fixed start (a lower bound of ‖B‖²); 0 when n = 0 or v
    // vanishes. Uses v (n values) and g (nnz values) as working storage.
    double PowerEstimate(int steps, double* v, double* g);

private:
    struct BlockSums {
        double first;
        double second;
    };

    // EdgeStepPass on the calling thread, adding Bᵀp into the d of nodes.
    double EdgeStepDivergencePass(NodePair* nodes, const double* yFrom, double* y, double* p,
                                  double step, double beta);
    // (Bᵀv)[j] folded from the entries touching j in storage order.
    double FoldAt(const double* v, std::int32_t j) const;
    // Runs perBlock(first, last) over every block of nodes (columns) on the
    // team and returns the sums of its results in block order.
    template <class PerBlock>
    BlockSums OverBlocks(const PerBlock& perBlock);

    SparseWeights W_;
    ThreadTeam team_;
    EntriesByRow byRow_;
    std::int32_t blocks_;
    std::vector<std::int32_t> blockAt_;  // members + 1 bounds, in blocks
    std::vector<BlockSums> blockSums_;   // one per block
    // On a team of one: the p whose Bᵀp the last EdgeStepPass left in the
    // d of nodes, or null.
    const double* dOf_ = nullptr;
};
