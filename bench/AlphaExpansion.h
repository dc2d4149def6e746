// α-expansion for the Potts model on a sparse W (the reference of the labels
// benchmark, bench/LabelsBench.cpp): the expansion moves of Boykov, Veksler
// and Zabih, each a minimum cut by the Boykov–Kolmogorov max-flow library
// (Debian's libmaxflow-dev). The energy of n labels in 0 .. L - 1 is
//   E(labels) = Σ_i C[labels_i·n + i] + Σ_k w_k·[labels_row(k) ≠ labels_column(k)]
// over the stored entries k of W (a diagonal entry never counts), summed in
// node order, then in entry order.
//
// The move toward α lets every node keep its label or take α; for Potts
// its pairwise terms are submodular, so the best such labelling is a
// minimum cut. AlphaExpansion starts from `start` (or each node's cheapest
// label, ties to the lowest), tries α = 0, 1, ..., L - 1, 0, ... in turn,
// keeps a move when it lowers the energy, and stops after L moves in a row
// that do not: the labelling returned is then a local minimum under every
// expansion move, and E(labels) <= Σ_i C[f_i·n + i] + 2·Σ_k w_k·[f differs on k]
// for every labelling f (so within a factor 2 of the optimum when C >= 0).
//
// Weights must be finite and >= 0, costs finite; otherwise (and for L < 1)
// std::invalid_argument. Nothing given is written.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SparseWeights.h"

struct AlphaExpansionResult {
    std::vector<std::int32_t> labels;  // n labels
    double energy = 0;                 // E(labels)
    std::vector<double> energies;      // E before the first move, then after each move
    std::int64_t moves = 0;            // minimum cuts
    std::int64_t kept = 0;             // moves that lowered the energy
    double seconds = 0;                // the whole call
};

double PottsEnergyOf(const SparseWeights& W, const double* C, const std::int32_t* labels);

// The labelling of least energy among those that give every node its label
// in `labels` or α (ties: the label kept), written to `next`; returns its
// energy, as PottsEnergyOf. labels and next may be the same array.
double ExpansionMove(const SparseWeights& W, const double* C, std::int32_t L, std::int32_t alpha,
                     const std::int32_t* labels, std::int32_t* next);

// start: n labels in 0 .. L - 1, or nullptr for each node's cheapest label.
AlphaExpansionResult AlphaExpansion(const SparseWeights& W, const double* C, std::int32_t L,
                                    const std::int32_t* start = nullptr);
