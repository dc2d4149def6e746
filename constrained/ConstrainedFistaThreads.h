// ConstrainedFista on a team of threads: the same iteration and the same
// doubles (X, alpha, z, rval, niter and the projections' diagnostics) as
// the calling thread alone gives, for any count. The node passes are split
// (the divergence folded node by node, NodeDivergenceAt), and so is the
// edge step (DualStepColumns); the serial chains (the sums the projections
// start from, the norm, the range of x) and both projections run on the
// calling thread, the z projection beside the edge step. The gap test is
// decided on an enclosure of its total (SumEnclosure.h), on the serial sum
// only where that leaves it open. The sink is called on the calling thread.
#pragma once

#include "core/FistaResult.h"
#include "core/ProjKSimplex.h"
#include "core/SparseWeights.h"

FistaResult ConstrainedFistaThreads(const SparseWeights& W, const double* s, double* alpha,
                                    std::int32_t m, std::int32_t MAXITER, double EPS, double L,
                                    const double* b, double* z, double gamma, double delta,
                                    DiagnosticSink sink, double* X, const double* alphaStart,
                                    int threads);
