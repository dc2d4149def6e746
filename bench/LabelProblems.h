// Segmentation problems for the labels benchmark (bench/LabelsBench.cpp):
// a weight matrix W in the host's compressed-column layout, each undirected
// edge stored once, and costs C of n×L values (label ℓ of node i at
// ℓ·n + i), with the labels they were drawn from. Everything comes from a
// fixed seed through std::mt19937_64's bits, its normal values by our own
// Box–Muller (no std:: distribution, whose draws differ between library
// builds).
//
// MakeImageLabels: a side × side colour image (pixels column-major, node
// j = i0 + side·i1) cut into regions around 8·L random sites (each pixel
// the nearest site's region, site s of label s mod L), each label a colour
// μ_ℓ of [0.2, 0.8]³ (corners of the cube, the first four pairwise 0.6·√2
// apart), plus Gaussian noise of deviation `noise` in every channel;
// C_iℓ = ½‖colour_i - μ_ℓ‖²/noise². W is the 4-neighbour grid, every edge
// of weight `weight`, as GraphTvGridLabels stores it: column j holds j + 1
// (when i0 + 1 < side), then j + side (when i1 + 1 < side), the edges of
// graph_tv_grid's classes (1, 0) and (0, 1).
//
// MakePlantedLabels: n nodes in L groups of n/L consecutive nodes; 10·n
// pairs drawn, each from a random group, its second node in the same group
// with probability 0.9 and anywhere otherwise; each distinct pair one entry
// of weight 1, in the upper triangle (row < column). In every group `seeds`
// distinct nodes are seeded: a seed's cost is 0 for its group's label and
// `large` for every other, with large twice the largest weighted degree (no
// seed ever pays to leave its label); every other cost is 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SparseWeights.h"

struct LabelProblem {
    std::string name;
    std::int32_t n = 0;
    std::int32_t L = 0;
    std::vector<HostIndex> colStart, rowIndex;
    std::vector<double> weight;
    std::vector<double> C;             // n×L
    std::vector<std::int32_t> truth;   // the label each node was drawn from
    std::int32_t side = 0;             // images: side × side pixels; 0 otherwise
    double gridWeight = 0;             // images: the weight of every edge
    double large = 0;                  // planted: a seed's cost of another label

    std::int32_t Entries() const { return static_cast<std::int32_t>(rowIndex.size()); }
    SparseWeights View() const { return {n, colStart.data(), rowIndex.data(), weight.data()}; }
};

LabelProblem MakeImageLabels(std::int32_t side, std::int32_t L, double noise, double weight,
                             std::uint64_t seed);

LabelProblem MakePlantedLabels(std::int32_t n, std::int32_t L, std::int32_t seeds,
                               std::uint64_t seed);

// The fraction of nodes whose label is the one they were drawn from.
double TruthAgreement(const LabelProblem& p, const std::int32_t* labels);
