// graph_tv on every problem of GraphTvModel.h (d signals, fidelity per
// node, bounds, columns independent or coupled), with weights scale·W, and
// on a path of scales, solved to a certified relative gap:
//   minimise over lo <= x <= hi:  P(x) = Σ_i ½·mu_i·‖x_i,: - s_i,:‖²
//                                       + Σ_k scale·w_k·φ(x_i,: - x_j,:),
// φ = Σ_c |·| (independent) or ‖·‖₂ (coupled), with the dual of
// GraphTvModel.h over |p_k,c| <= scale·w_k, or ‖p_k,:‖ <= scale·w_k.
// The plain problem (one column, mu = 1, no bounds) is GraphTv's, solved by
// GraphTv itself (the same doubles); every other one by GraphTv's method
// on the model's passes (GraphTvModelTeam.h), with the step constant
// ‖B‖²/min mu (the estimate or GraphTvStepBound, as GraphTv takes it) and
// the descent test Σ (Bᵀ(p - y))²/mu <= L‖p - y‖². Independent columns stop
// when each column's own gap is <= tol (so is the whole one then); coupled
// ones on the whole gap. At a stop on tol, P(x) - P* <= tol·|P(x)| and
// ‖x - x*‖² <= 2·tol·|P(x)|/min mu in the caller's units, at any scale: the
// model's solve runs in the frame of tv/problem/ScaledFrame.h too (the
// bounds moved with s), x clipped to the caller's bounds. The result's gap, primal and dual are the whole
// problem's; x holds n×d values, alpha nnz×d, column-major.
//
// s holds n×d values; model's vectors n values each; options.alphaStart,
// when given, nnz×d values (projected into the boxes or balls). Nothing
// given is written. Bad arguments throw std::invalid_argument
// "graph_tv:<id>: <text>" before any work (GraphTv's ids, badFidelity,
// badBounds, badScales); no storage: std::bad_alloc. Results do not depend
// on the thread count.
#pragma once

#include <vector>

#include "tv/GraphTv.h"
#include "tv/GraphTvModel.h"

GraphTvResult GraphTvSolve(const SparseWeights& W, const double* s, const GraphTvModel& model,
                           const GraphTvOptions& options = {}, double scale = 1);

// GraphTvSolve at every scale of scales (finite, > 0, at least one), by
// GraphTvPath (the largest first, each from the last one's dual point
// rescaled; options.alphaStart, when given, starts the largest). The
// results in the order of scales; options.maxTime bounds the whole path.
std::vector<GraphTvResult> GraphTvSolvePath(const SparseWeights& W, const double* s,
                                            const GraphTvModel& model,
                                            const GraphTvOptions& options,
                                            const std::vector<double>& scales);
