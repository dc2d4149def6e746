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
#pragma once

#include "GraphTv.h"
#include "GridStencil.h"

// Which passes the solve runs: the fastest the stencil has; that without
// the AVX2 lanes; or the two passes of every stencil (the fused sweep's
// oracle in tests). All give the same doubles.
enum class GridPasses { Fastest, Narrow, TwoPass };

GraphTvResult GraphTvGrid(const GridProblem& problem, const double* s,
                          const GraphTvOptions& options = {},
                          GridPasses passes = GridPasses::Fastest);
