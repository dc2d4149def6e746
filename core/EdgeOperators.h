// The operators both iterations apply once per iteration. B is the
// edge-node difference operator of W: (Bx)[k] = x[i] - x[j] for stored entry
// k of column j with row i. Edges are visited column by column in storage
// order. Edge vectors must hold at least nnz values; nothing is checked and
// nothing is allocated.
#pragma once

#include <cstdint>
#include <vector>

#include "SparseWeights.h"

// d = Bᵀalpha: each edge adds alpha[k] to its row node and subtracts it from
// its column node. Writes d[0..n-1]; reads alpha[0..nnz-1].
void Divergence(const SparseWeights& W, const double* alpha, double* d);

// One clipped, extrapolated dual step per edge:
//   a = (stepFactor*(Bx)[k])/L + alpha[k], clipped to ±(weight[k]*boundMul)/boundDiv,
//   aNew[k] = a,  alpha[k] = a + (a - aPrev[k])*beta.
// Returns the weighted variation Σ weight[k]*|(Bx)[k]|, taken before clipping.
double DualStep(const SparseWeights& W, const double* x, double* alpha,
                double* aNew, const double* aPrev, double stepFactor,
                double boundMul, double boundDiv, double L, double beta);

// The node values one edge touches together, side by side so that one
// cache line serves both: the primal value x and the divergence d.
struct NodePair {
    double x;
    double d;
};

// How the edge passes of one solve run, chosen once per solve by
// ChooseEdgePass. Every choice gives the same doubles.
struct EdgePass {
    bool prefetch = false;  // ask ahead for the node values of the rows to come
    bool wide = false;      // four entries per step (AVX2), where the processor has it
    bool variation = true;  // form the weighted variation (else the pass returns 0)
    // Form the divergence of the alpha the pass leaves (the last step of a
    // solve needs none; diagonalAt is then not needed either).
    bool divergence = true;
    // DiagonalEntries(W), as NodeDivergence returns it: only the columns
    // holding one look for an entry on the diagonal. Left empty, each pass
    // finds them itself.
    std::vector<std::int32_t> diagonalAt;
};

// The stored positions of W's entries (j, j), ascending, then nnz as an end mark.
// Throws std::bad_alloc if the list cannot be held.
std::vector<std::int32_t> DiagonalEntries(const SparseWeights& W);

// Prefetching only when the nodes do not fit in the cache and the rows of
// the entries lie far from their columns (judged from sampled entries); wide
// where the processor allows it. The diagonal entries are left to list.
EdgePass ChooseEdgePass(const SparseWeights& W);

// Whether this processor runs the wide pass (DualStepDivergence falls back
// to two entries per step where it does not).
bool EdgePassCanWiden();

// The start of a solve, before its first step: Divergence(W, alpha, d) into
// the d of nodes, the same doubles (d is +0 throughout, found without an
// edge pass, when every alpha is ±0), and DiagonalEntries(W), listed on the
// way. With prefetch it asks ahead for node values as the edge passes do.
// Leaves the x of nodes alone. Without listDiagonal the list may come back
// empty (for a solve whose edge passes form no divergence).
std::vector<std::int32_t> NodeDivergence(const SparseWeights& W, const double* alpha,
                                         NodePair* nodes, bool prefetch, bool listDiagonal = true);

// DualStep on the x of nodes, followed by Divergence of the alpha it leaves
// into the d of nodes, in one pass over the edges: the same doubles as
// DualStep(W, x, alpha, aNew, aPrev, ...) and then Divergence(W, alpha, d),
// with alpha's values before the step read from alphaIn (alpha itself, or
// the start of a solve held elsewhere; alpha is then only written). A null
// aPrev stands for a vector of zeros (the first step of a solve); aNew may be
// aPrev itself, each entry's previous value being read before its new one is
// written, so that one buffer carries the clipped values from step to step.
// The d of nodes must be +0 on entry: the pass adds into it, so that the
// node pass before it can clear d where it reads x's lines anyway.
double DualStepDivergence(const SparseWeights& W, NodePair* nodes, const double* alphaIn,
                          double* alpha, double* aNew, const double* aPrev, double stepFactor,
                          double boundMul, double boundDiv, double L, double beta,
                          const EdgePass& pass);

// Σ weight[k]·|x[i] - x[j]| over the stored entries in storage order, from
// the x of nodes: the variation DualStep returns, on its own.
double WeightedVariation(const SparseWeights& W, const NodePair* nodes);

// The step of DualStepDivergence on the entries of columns jBegin .. jEnd - 1
// alone: the same doubles in alpha and aNew for those entries, and the
// weighted variation of those entries summed in their order from 0 (0 when
// pass.variation is off). Without shared it forms no divergence and only
// reads the nodes, so that passes over disjoint columns may run at the same
// time. With shared (n values) it also adds the divergence terms of the
// alpha it leaves into the d of the nodes marked 0, as DualStepDivergence
// adds them, and leaves the others alone: a node not shared must have every
// entry that touches it in these columns; its d then comes out as
// Divergence forms it (from +0 on entry), and no other pass writes it.
double DualStepColumns(const SparseWeights& W, NodePair* nodes, const double* alphaIn,
                       double* alpha, double* aNew, const double* aPrev, double stepFactor,
                       double boundMul, double boundDiv, double L, double beta,
                       const EdgePass& pass, std::int32_t jBegin, std::int32_t jEnd,
                       const unsigned char* shared = nullptr);

// r with y / x == y * r for every double y, or 0 if there is none: x is a
// power of two whose reciprocal is a power of two as well, so both sides
// round the same real number. Lets a quotient by a caller's constant be
// taken as a product without changing a bit.
double ExactReciprocal(double x);

// FISTA momentum: tNext = (√(4t² + 1) + 1)/2, beta = (t - 1)/tNext.
struct Momentum {
    double tNext;
    double beta;
};
Momentum MomentumStep(double t);
