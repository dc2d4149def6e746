// Total-variation denoising on a grid (an image, a volume, a signal, with
// channels), solved to a certified relative duality gap in one call, with
// no graph stored: the stencil follows from the shape (GridStencil.h).
//   minimise over x:  P(x) = ½‖x - s‖² + R(x),
//   anisotropic, C = 1:  R(x) = Σ_k Σ_edges w_k·|x_{j+o_k} - x_j|
//                        (graph_tv's problem on the grid's graph);
//   anisotropic, C > 1:  R(x) = Σ_k Σ_edges w_k·‖(x_{c,j+o_k} - x_{c,j})_c‖;
//   isotropic:           R(x) = Σ_j ‖(w_k·(x_{c,j+o_k} - x_{c,j}))_{k,c}‖
//                        over the axis classes, a difference leaving the
//                        grid left out (Neumann boundary).
// With K the operator (Kx)_{k,c,j} = σ_k·(x_{c,j+o_k} - x_{c,j}) on the
// grid's edges (σ_k = 1 anisotropic, w_k isotropic), the dual is
//   maximise D(p) = ½‖s‖² - ½‖s - Kᵀp‖²  over p in the balls:
//   |p_{k,j}| <= w_k (anisotropic, C = 1), ‖p_{k,·,j}‖ <= w_k (over the
//   channels), ‖p_{·,·,j}‖ <= 1 (isotropic, over classes and channels),
// and D(p) <= P(x) for every such p and every x. The solve runs graph_tv's
// dual FISTA with adaptive restart (GraphTv.h), with the step 1/L of
// GridStepBound, and stops when, at a check, (P - D)/|P| <= tol for the
// returned x and the returned (feasible) p. Each check values two
// candidates for x and keeps the one of smaller P: s - Kᵀp, and s - Kᵀp
// averaged over the groups of nodes joined where p lies strictly inside
// its ball (an edge's, or every edge of a node's in the isotropic case).
// D is summed as Σ (s - ½d)·d over d = Kᵀp, and the solve runs in the frame
// of tv/problem/ScaledFrame.h (on the isotropic norm the weights' own power
// of two is carried by the balls' radius), so that at a stop on tol
// P(x) - P* <= tol·|P(x)| and ‖x - x*‖² <= 2·tol·|P(x)|/min mu hold in the
// caller's units at any scale; isotropic duals, in unit balls, have no
// units and come back as they are.
//
// s holds C·N values (channel c at c·N, nodes column-major); the result's
// x too, its alpha stencil.DualCount() values in the layout of
// GridStencil.h; options.alphaStart, when given, holds that many values
// (projected into the balls; those of edges leaving the grid are ignored).
// Nothing given is written. Bad arguments throw std::invalid_argument whose
// what() is "graph_tv_grid:<id>: <text>" before any work (the ids of
// MakeGridStencil, and nonFinite, badOption, badAlpha as in graph_tv);
// working storage that cannot be obtained throws std::bad_alloc. Results do
// not depend on the thread count (GridTeam.h).
//
// The model's form (GraphTvModel.h: mu, bounds per node; the coupling is
// GridProblem::coupled) minimises
//   P(x) = Σ_{j,c} ½·mu_j·(x_{c,j} - s_{c,j})² + R(x)  over lo_j <= x_{c,j} <= hi_j,
// R as above, or with separate channels (coupled false, C > 1)
//   anisotropic:  R(x) = Σ_c Σ_k Σ_edges w_k·|x_{c,j+o_k} - x_{c,j}|,
//   isotropic:    R(x) = Σ_c Σ_j ‖(w_k·(x_{c,j+o_k} - x_{c,j}))_k‖,
// whose dual is D(p) = Σ_{j,c} ModelDualTerm(s, g, mu_j, z), g = (Kᵀp)_{c,j},
// z = ModelPoint(s, g, mu_j, lo_j, hi_j), over p in the balls (separate:
// |p_{k,c,j}| <= w_k, or ‖p_{·,c,j}‖ <= 1 per node and channel). The step
// constant is GridStepBound/min mu; each check's node point is
// ModelPoint(s, Kᵀp, ...), its grouped candidate averaged weighted by mu
// over each group, then clipped to each node's bounds. With separate
// channels the groups are each channel's own, each channel keeps the
// better of its two candidates, and the solve stops when every channel's
// (P_c - D_c)/|P_c| <= tol (so the whole gap is too); result.gap is the
// whole problem's. The plain model (mu = 1, no bounds) with coupled
// channels takes the plain passes: the same doubles as the form above.
// CheckModel's errors (badFidelity, badBounds) come before any work; the
// model's vectors hold N values (one per node, for every channel).
#pragma once

#include <vector>

#include "tv/GraphTv.h"
#include "tv/GraphTvModel.h"
#include "tv/grid/GridStencil.h"
#include "tv/solve/GraphTvPath.h"

// Which passes the solve runs: the fastest the stencil has; that without
// the AVX2 lanes; or the two passes of every stencil (the fused sweep's
// oracle in tests). All give the same doubles.
enum class GridPasses { Fastest, Narrow, TwoPass };

GraphTvResult GraphTvGrid(const GridProblem& problem, const double* s,
                          const GraphTvOptions& options = {},
                          GridPasses passes = GridPasses::Fastest);

// The model's form; model.columns and model.coupled are not read (the
// problem's channels and coupling are).
GraphTvResult GraphTvGrid(const GridProblem& problem, const GraphTvModel& model, const double* s,
                          const GraphTvOptions& options, GridPasses passes = GridPasses::Fastest);

// The path over scales t_k (GraphTvPath.h): for each, the solution of the
// model's form with R scaled by t_k: every ball's radius times t_k
// (ScaledStencil), K and L as without scales, so alpha of scale t lies in
// the balls of radius t·w_k (anisotropic) or t (isotropic) and
// D and P are those above with R times t. Results in the order of scales;
// options.maxTime is the whole path's, options.alphaStart starts the
// largest scale. scales empty, or a value not finite or not > 0, throws
// "graph_tv_grid:badScales: ..." before any work.
std::vector<GraphTvResult> GraphTvGridPath(const GridProblem& problem, const GraphTvModel& model,
                                           const double* s, const std::vector<double>& scales,
                                           const GraphTvOptions& options,
                                           GridPasses passes = GridPasses::Fastest);

// The path's totals: GraphTvPathTotals (tv/solve/GraphTvPath.h).
