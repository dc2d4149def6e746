// The operators both iterations apply once per iteration. B is the
// edge-node difference operator of W: (Bx)[k] = x[i] - x[j] for stored entry
// k of column j with row i. Edges are visited column by column in storage
// order. Edge vectors must hold at least nnz values; nothing is checked and
// nothing is allocated.
#pragma once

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

// DualStep followed by Divergence of the alpha it leaves, in one pass over
// the edges: the same doubles as DualStep(...) and then Divergence(W, alpha, d).
// d (n values) must not overlap x.
double DualStepDivergence(const SparseWeights& W, const double* x, double* alpha,
                          double* aNew, const double* aPrev, double stepFactor,
                          double boundMul, double boundDiv, double L, double beta,
                          double* d);

// FISTA momentum: tNext = (√(4t² + 1) + 1)/2, beta = (t - 1)/tNext.
struct Momentum {
    double tNext;
    double beta;
};
Momentum MomentumStep(double t);
