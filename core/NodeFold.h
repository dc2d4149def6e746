// The divergence node by node, for passes that split the nodes among
// threads: d[j] = (Bᵀalpha)[j] formed from +0 with the terms of the entries
// that touch node j in storage order, as Divergence forms it (row terms
// alpha[k] + d, column terms d - alpha[k], a diagonal entry both), so the
// doubles are the same. EntriesByRow lists each node's row entries once per
// solve. Also: splits of the columns into ranges of even work.
#pragma once

#include <cstdint>
#include <vector>

#include "SparseWeights.h"
#include "ThreadTeam.h"
#include "WorkArray.h"

// How far ahead of the entry list NodeDivergenceAt asks for alpha.
constexpr std::int32_t kFoldPrefetch = 48;

// For node i, entry[start[i]] .. entry[start[i + 1] - 1]: the stored
// positions k with rowIndex[k] == i, ascending. Listed by the team's
// members together. Throws std::bad_alloc.
struct EntriesByRow {
    std::vector<std::int32_t> start;  // n + 1
    WorkArray<std::int32_t> entry;    // nnz, then kFoldPrefetch zeros
};
EntriesByRow ListEntriesByRow(const SparseWeights& W, ThreadTeam& team);

inline void FoldPrefetch(const double* alpha, const std::int32_t* p)
{
#if defined(__GNUC__)
    __builtin_prefetch(alpha + p[kFoldPrefetch]);
#else
    (void)alpha;
    (void)p;
#endif
}

inline double NodeDivergenceAt(const SparseWeights& W, const EntriesByRow& byRow,
                               const double* alpha, std::int32_t j)
{
    const std::int32_t* p = byRow.entry.data() + byRow.start[j];
    const std::int32_t* const last = byRow.entry.data() + byRow.start[j + 1];
    const auto begin = static_cast<std::int32_t>(W.colStart[j]);
    const auto end = static_cast<std::int32_t>(W.colStart[j + 1]);
    double d = 0;
    // The row entries of the nodes to come lie anywhere in alpha: each is
    // asked for ahead (the list ends with kFoldPrefetch spare slots).
    for (; p < last && *p < begin; ++p) {
        FoldPrefetch(alpha, p);
        d = alpha[*p] + d;
    }
    // Row entries within column j are its diagonal entries, met in order.
    for (std::int32_t k = begin; k < end; ++k) {
        d = d - alpha[k];
        if (p < last && *p == k) {
            d = alpha[k] + d;
            ++p;
        }
    }
    for (; p < last; ++p) {
        FoldPrefetch(alpha, p);
        d = alpha[*p] + d;
    }
    return d;
}

// How a team divides one solve's graph: nodeAt bounds the node ranges of
// the node passes (even in the entries each node's fold touches), edgeAt
// the column ranges of the edge passes (even in entries plus columns).
// shared marks 1 the nodes whose divergence a split edge pass cannot form
// on its own: those touched by an entry of a column range other than their
// own (node j's own range holds column j). Where few are (edgesFold: a
// quarter of the nodes at most, as on grids and other local graphs), the
// edge pass forms the others' divergence (DualStepColumns, given shared)
// and only the shared ones are folded; else every node folds its own.
struct GraphParts {
    EntriesByRow byRow;
    std::vector<std::int32_t> nodeAt;  // nodeParts + 1 bounds
    std::vector<std::int32_t> edgeAt;  // edgeParts + 1 bounds
    WorkArray<unsigned char> shared;   // n values
    bool edgesFold;
};
GraphParts SplitGraph(const SparseWeights& W, ThreadTeam& team, int nodeParts, int edgeParts);

// Whether no weight of W is negative (NaN weights are not).
bool NoNegativeWeight(const SparseWeights& W);

// Bounds of parts ranges of columns: part q holds columns at[q] .. at[q + 1] - 1,
// at[0] = 0, at[parts] = n, each with about the same share of
// cost(j) = firstCost[j] + j summed over its columns (firstCost
// non-decreasing, n + 1 values, like colStart).
template <class Offset>
std::vector<std::int32_t> SplitColumns(const Offset* firstCost, std::int32_t n, int parts)
{
    std::vector<std::int32_t> at(parts + 1, n);
    at[0] = 0;
    const double total = static_cast<double>(firstCost[n]) + n;
    std::int32_t j = 0;
    for (int q = 1; q < parts; ++q) {
        const double target = total * q / parts;
        while (j < n && static_cast<double>(firstCost[j]) + j < target)
            ++j;
        at[q] = j;
    }
    return at;
}
