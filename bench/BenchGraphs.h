// Problem instances for the benchmarks: weight matrices in the host's
// compressed-column layout, at the host's index width, with the node data the
// solvers take. Everything is drawn from a fixed seed, so runs are repeatable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SparseWeights.h"

struct BenchGraph {
    std::string kind;  // "grid", "grid-once" or "random"
    std::int32_t n = 0;
    std::vector<HostIndex> colStart;
    std::vector<HostIndex> rowIndex;
    std::vector<double> weight;
    std::vector<double> s;  // node data, every value nonzero
    std::vector<double> b;  // second node vector of the constrained problem
    std::int32_t maxIncidence = 0;  // stored entries touching one node, at most

    std::int32_t Entries() const { return static_cast<std::int32_t>(rowIndex.size()); }
    SparseWeights View() const { return {n, colStart.data(), rowIndex.data(), weight.data()}; }
};

// rows × cols 4-neighbour grid, every undirected edge stored in both
// orientations (a symmetric W), weights in [0.5, 1.5).
BenchGraph MakeGridGraph(std::int32_t rows, std::int32_t cols, std::uint64_t seed);

// The same grid with every undirected edge stored once, in the upper
// triangle (row < column), as W = sparse(I, J, w, n, n) with I < J stores it.
BenchGraph MakeGridOnceGraph(std::int32_t rows, std::int32_t cols, std::uint64_t seed);

// n nodes, perColumn distinct uniformly random rows in every column, sorted.
BenchGraph MakeRandomGraph(std::int32_t n, std::int32_t perColumn, std::uint64_t seed);

// A graph of kind "grid", "grid-once" or "random" of about `entries` stored
// entries.
BenchGraph MakeGraphOfSize(const std::string& kind, double entries);

// Small irregular graph for the bit-identity checks: empty columns, diagonal
// entries, repeated rows, columns of very different lengths.
BenchGraph MakeIrregularGraph(std::int32_t n, std::uint64_t seed);
