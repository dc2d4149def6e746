// Reference transcriptions of the two iterations, written the plain way the
// algorithm reads: per iteration one divergence pass over the edges, one
// node pass, one dual-step pass, each reading the host's index arrays
// directly. They give the same doubles as PlainFista and ConstrainedFista,
// bit for bit (same operations in the same order), and share no code with
// the solver core, so a faster core can be measured and checked against them.
// Same contracts as plain/PlainFista.h and constrained/ConstrainedFista.h.
#pragma once

#include "core/FistaResult.h"
#include "core/ProjKSimplex.h"
#include "core/SparseWeights.h"

FistaResult StraightPlainFista(const SparseWeights& W, const double* s, double* alpha,
                               std::int32_t m, std::int32_t MAXITER, double EPS, double L,
                               double lambda, double* X);

FistaResult StraightConstrainedFista(const SparseWeights& W, const double* s, double* alpha,
                                     std::int32_t m, std::int32_t MAXITER, double EPS, double L,
                                     const double* b, double* z, double gamma, double delta,
                                     DiagnosticSink sink, double* X);
