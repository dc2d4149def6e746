// Accelerated dual projected-gradient iteration (FISTA) for
//   min_x ½‖x - s‖² + Σ_k weight[k]·|x[i] - x[j]|,
// with x = s - Bᵀalpha/lambda and alpha clipped to |alpha[k]| <= lambda·weight[k].
// Stops after MAXITER + 1 iterations, when rval = ‖x‖ <= EPS, when
// L >= 1/EPS (after one iteration) or when the relative duality gap
// |total/‖x‖ + ‖x‖|/‖x‖, total = Σ w|Bx| - <x,s>, falls below EPS.
// alpha (m >= nnz values; those beyond nnz untouched) is updated in place,
// or, given alphaStart, starts from alphaStart's m values and is only
// written. X (n values) receives the last x (zeros when no iteration runs).
// options may spread the solve over threads; the doubles stay the same.
// Working storage failure throws std::bad_alloc.
#pragma once

#include "core/FistaOptions.h"
#include "core/FistaResult.h"
#include "core/SparseWeights.h"

FistaResult PlainFista(const SparseWeights& W, const double* s, double* alpha, std::int32_t m,
                       std::int32_t MAXITER, double EPS, double L, double lambda, double* X,
                       const double* alphaStart = nullptr,
                       const FistaOptions& options = {});
