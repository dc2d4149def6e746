#include "NodeFold.h"

EntriesByRow ListEntriesByRow(const SparseWeights& W)
{
    const std::int32_t n = W.n;
    const std::int32_t nnz = StoredEntries(W);
    EntriesByRow byRow{std::vector<std::int32_t>(std::size_t(n) + 1, 0),
                       std::vector<std::int32_t>(static_cast<std::size_t>(nnz) + kFoldPrefetch, 0)};
    std::int32_t* const start = byRow.start.data();
    for (std::int32_t k = 0; k < nnz; ++k)
        ++start[W.rowIndex[k] + 1];
    for (std::int32_t i = 0; i < n; ++i)
        start[i + 1] += start[i];
    // Filled in storage order, each row's list comes out ascending; start[i]
    // runs ahead as row i fills and is put back after.
    for (std::int32_t k = 0; k < nnz; ++k)
        byRow.entry[start[W.rowIndex[k]]++] = k;
    for (std::int32_t i = n; i > 0; --i)
        start[i] = start[i - 1];
    start[0] = 0;
    return byRow;
}

GraphParts SplitGraph(const SparseWeights& W, int nodeParts, int edgeParts)
{
    GraphParts parts{ListEntriesByRow(W), {}, SplitColumns(W.colStart, W.n, edgeParts)};
    // A node's fold touches its column's entries and its row entries.
    std::vector<std::int64_t> touches(std::size_t(W.n) + 1);
    for (std::int32_t j = 0; j <= W.n; ++j)
        touches[j] = static_cast<std::int64_t>(W.colStart[j]) + parts.byRow.start[j];
    parts.nodeAt = SplitColumns(touches.data(), W.n, nodeParts);
    return parts;
}

bool NoNegativeWeight(const SparseWeights& W)
{
    const std::int32_t nnz = StoredEntries(W);
    bool negative = false;
    for (std::int32_t k = 0; k < nnz; ++k)
        negative |= W.weight[k] < 0;
    return !negative;
}
