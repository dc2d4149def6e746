// Segmentation into L labels on a graph (graph_tv_labels) or a grid
// (graph_tv_grid_labels), with a certified lower bound on the best
// labelling's energy. With X_i in the unit simplex of L labels at every
// node i, the convex relaxation of the Potts model
//   minimise  P(X) = Σ_i ⟨C_i, X_i⟩ + Σ_k w_k·φ(X_i - X_j),
//   φ(v) = ½·Σ_ℓ |v_ℓ| (coupling None) or ‖v‖₂/√2 (coupling L2),
// for every stored entry k (row i, column j) of W: on a one-hot X (a
// labelling) R is the Potts cost, w_k where the labels of i and j differ.
// Its dual, over |p_k,ℓ| <= w_k/2 (None) or ‖p_k,:‖ <= w_k/√2 (L2), is
//   D(p) = Σ_i min_ℓ (C_i + (Bᵀp)_i)_ℓ,
// (Bᵀp)_i,ℓ = Σ_{k: row i} p_k,ℓ - Σ_{k: column i} p_k,ℓ, and every feasible
// p bounds the relaxation's optimum and so the best labelling's energy
// from below: D(p) <= P(X) for every X and D(p) <= E(labels) for every
// labelling.
//
// The solve runs graph_tv's dual FISTA (tv/solve/GraphTvFista.h) on the
// problem smoothed by ε/2·‖X‖² (LabelPasses.h: the node point is then the
// projection of -(C_i + (Bᵀp)_i)/ε onto the simplex), lowering ε each time
// the smoothed problem's own gap is at most half the unsmoothed one (at a
// check: every 10 iterations unless options.solve.checkEvery says), and
// stops at a check where (P(X) - D(p))/|P(X)| <= tol for the returned X
// and p. The returned labels are the argmax of X (ties to the lowest
// label), improved by sweeps of per-node best response, each move lowering
// the energy. X is the better (smaller P) of the last node point and the
// labels' one-hot point, so gap <= labelGap.
//
// C holds n×L costs (label ℓ of node i at ℓ·n + i), finite; weights >= 0
// and finite; options.solve.alphaStart, when given, nnz×L values (projected
// into the boxes or balls). Nothing given is written. Bad arguments throw
// std::invalid_argument "graph_tv_labels:<id>: <text>" before any work;
// storage that cannot be obtained throws std::bad_alloc. Results do not
// depend on the thread count.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SparseWeights.h"
#include "tv/GraphTv.h"
#include "tv/grid/GridStencil.h"

enum class LabelCoupling { None, L2 };

struct GraphTvLabelsOptions {
    GraphTvOptions solve = TolOf(1e-4);  // tol, limits, threads, checks, alphaStart, progress
    LabelCoupling coupling = LabelCoupling::None;

    static GraphTvOptions TolOf(double tol)
    {
        GraphTvOptions o;
        o.tol = tol;
        return o;
    }
};

// One check of a labels solve.
struct GraphTvLabelsCheck {
    GraphTvCount iteration;
    double gap;      // (P(X) - D)/|P(X)| at the check, of the best X and p so far
    double seconds;
    double bound;    // the best D so far
    double energy;   // the best labelling's energy so far
};

struct GraphTvLabelsResult {
    std::vector<std::int32_t> labels;  // n labels, 0 .. L - 1
    std::vector<double> X;             // n×L, column-major: the relaxed point certified
    std::vector<double> alpha;         // nnz×L, column-major: the feasible dual point certified
    double gap = 0;       // (primal - bound)/|primal| (0 when equal; +Inf when primal is 0 alone)
    double primal = 0;    // P(X)
    double bound = 0;     // D(alpha) <= the best labelling's energy
    double energy = 0;    // E(labels), the Potts energy
    double labelGap = 0;  // (energy - bound)/|energy|, as gap
    GraphTvCount iterations = 0;
    double time = 0;
    GraphTvStop stop = GraphTvStop::MaxIter;
    int threads = 1;
    std::vector<GraphTvLabelsCheck> history;
};

// n nodes of W, L >= 1 labels, C of n×L values.
GraphTvLabelsResult GraphTvLabels(const SparseWeights& W, const double* C, std::int32_t L,
                                  const GraphTvLabelsOptions& options = {});

// The same on the grid of problem (its shape, neighbours, weights and
// norm; problem.channels is the number of labels L and problem.coupled is
// not read): anisotropic, the grid's graph, whose class-k edge joins node j
// to j + o_k with weight w_k (GridStencil.h), stored as the sparse matrix
// of those edges with rows j + o_k in column j (rows ascending): the same
// doubles as GraphTvLabels on that matrix. Isotropic (the axis classes):
//   R(X) = Σ_j Σ_ℓ ½·‖(w_k·(X_{j+o_k},ℓ - X_j,ℓ))_k‖        (None)
//   R(X) = Σ_j (1/√2)·‖(w_k·(X_{j+o_k},ℓ - X_j,ℓ))_{k,ℓ}‖  (L2)
// over the edges inside the grid, the dual over ‖(p_{k,ℓ,j})_k‖ <= ½ for
// every node and label (or ‖(p_{k,ℓ,j})_{k,ℓ}‖ <= 1/√2) with
// (Kᵀp)_j,ℓ = Σ_k w_k·(p_{k,ℓ,j-o_k} - p_{k,ℓ,j}), the step bound
// GridStepBound; energy is then R at the labels' one-hot point plus their
// costs (a labelling's isotropic length), and the labels are the argmax
// alone. C holds N×L values (label ℓ at ℓ·N + j), X too, labels N; alpha
// is graph_tv_grid's layout with a label axis in the place of the
// channels, alpha[(k·L + ℓ)·N + j], 0 where the edge leaves the grid.
// Bad arguments throw "graph_tv_grid_labels:<id>: ..." before any work.
GraphTvLabelsResult GraphTvGridLabels(const GridProblem& problem, const double* C,
                                      const GraphTvLabelsOptions& options = {});
// The stencil GraphTvGridLabels solves on, with its checks (those of
// MakeGridStencil, the sizes) as it throws them: for the callers
// that must know the counts of C and alpha before they read them.
GridStencil GridLabelsStencil(const GridProblem& problem);

// E(labels) = Σ_i C[labels_i·n + i] + Σ_k w_k·[labels_row ≠ labels_column],
// summed as the solve sums it (PottsTermsOf in tv/graph/LabelPasses.h): the
// result's energy to the bit. Checks nothing.
double PottsEnergy(const SparseWeights& W, const double* C, const std::int32_t* labels);
// The relative gaps above: (upper - lower)/|upper|, 0 when equal.
double LabelsRelativeGap(double upper, double lower);
