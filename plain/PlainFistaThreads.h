// PlainFista on a team of threads: the same iteration and the same doubles
// (X, alpha, rval, niter) as the calling thread alone gives, for any count.
// Each iteration is two split passes: the nodes, each forming its
// divergence from its entries in storage order (NodeDivergenceAt) and then
// x; and the entries, each taking its dual step from x (DualStepColumns).
// The sums that only feed the stop tests are formed per part and the tests
// decided on their enclosures (SumEnclosure.h); only a test the enclosure
// leaves open, and rval once the loop ends, take the serial sums.
#pragma once

#include "core/FistaResult.h"
#include "core/SparseWeights.h"

FistaResult PlainFistaThreads(const SparseWeights& W, const double* s, double* alpha,
                              std::int32_t m, std::int32_t MAXITER, double EPS, double L,
                              double lambda, double* X, const double* alphaStart, int threads);
