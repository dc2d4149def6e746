// Accelerated dual iteration of the constrained problem. Each iteration forms
//   y = (b + s)/gamma + z - Bᵀalpha/delta,   x = y - P(y),
// P the projection onto the unit simplex, then takes a clipped dual step on
// alpha (box |alpha[k]| <= weight[k]*delta/gamma, step 2/(delta*L)) and a
// projected step z <- P(z - 2x/L), both extrapolated with FISTA momentum.
// Stops after MAXITER + 1 iterations, when rval = gamma*‖x‖ <= EPS, when
// L >= 1/EPS (after one iteration) or when the relative gap
//   |Φ(x)/‖x‖ + rval|/rval,  Φ(u) = Σ w|Bu| - <u,s> - <u,b> + gamma*(max u - min u),
// falls below EPS. alpha (m >= nnz values; those beyond nnz untouched) and z
// (n values) are updated in place (alpha, given alphaStart, starts from its
// m values and is only written); X (n values) receives the last x (zeros
// when no iteration runs). options may spread the solve over threads; the
// doubles stay the same. Working storage failure throws std::bad_alloc.
#pragma once

#include "core/FistaOptions.h"
#include "core/FistaResult.h"
#include "core/ProjKSimplex.h"
#include "core/SparseWeights.h"

FistaResult ConstrainedFista(const SparseWeights& W, const double* s, double* alpha,
                             std::int32_t m, std::int32_t MAXITER, double EPS, double L,
                             const double* b, double* z, double gamma, double delta,
                             DiagnosticSink sink, double* X, const double* alphaStart = nullptr,
                             const FistaOptions& options = {});
