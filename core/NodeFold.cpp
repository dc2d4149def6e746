/*
 * Prepares the graph for passes split over threads. SplitGraph first has the stored entries listed
 * by row, then cuts the columns into edge ranges and the nodes into ranges of similar load, and
 * last marks the nodes that entries of a foreign edge range touch. The steps run in that order
 * because the node ranges need the row list and the marks need the edge ranges. Team members write
 * disjoint slots, except for the marks, which are atomic.
 */
#include "NodeFold.h"

#include <algorithm>

namespace {

struct RowEntry {
    std::int32_t row, k;
};

}  // namespace

// A stable counting sort in two levels, so the result does not depend on the team's size.
EntriesByRow ListEntriesByRow(const SparseWeights& W, ThreadTeam& team)
{
    const std::int32_t n = W.n;
    const std::int32_t nnz = StoredEntries(W);
    EntriesByRow byRow{std::vector<std::int32_t>(std::size_t(n) + 1, 0),
                       WorkArray<std::int32_t>(static_cast<std::size_t>(nnz) + kFoldPrefetch)};
    // Reading up to kFoldPrefetch places past the last entry yields a defined index, 0.
    std::fill(byRow.entry.data() + nnz, byRow.entry.data() + nnz + kFoldPrefetch, 0);
    if (nnz == 0)
        return byRow;
    // Member p takes the entries of range p, block b the rows of range b;
    // each member sorts its entries into blocks, then each block its own
    // entries into rows, in storage order both times, so that every row's
    // list comes out ascending.
    const int T = team.Size();
    const auto entryAt = [&](int p) { return static_cast<std::int32_t>(std::int64_t{nnz} * p / T); };
    const auto blockOf = [&](HostIndex row) { return static_cast<int>(std::int64_t(row) * T / n); };
    // The first row that blockOf puts in block b, hence the rounding up: n = 10 and T = 4 give
    // blocks starting at rows 0, 3, 5 and 8.
    const auto rowAt = [&](int b) {
        return static_cast<std::int32_t>((std::int64_t{n} * b + T - 1) / T);
    };
    std::vector<std::int32_t> place(std::size_t(T) * T, 0);  // [member][block]
    team.Run([&](int p) {
        std::int32_t* const count = place.data() + std::size_t(p) * T;
        for (std::int32_t k = entryAt(p); k < entryAt(p + 1); ++k)
            ++count[blockOf(W.rowIndex[k])];
    });
    std::vector<std::int32_t> blockStart(T + 1);
    std::int32_t position = 0;
    // Turns counts into write positions, block by block and by member within a block: a lower
    // member holds earlier entries, so storage order survives and no two members write the same
    // slot.
    for (int b = 0; b < T; ++b) {
        blockStart[b] = position;
        for (int p = 0; p < T; ++p) {
            const std::int32_t count = place[std::size_t(p) * T + b];
            place[std::size_t(p) * T + b] = position;
            position += count;
        }
    }
    blockStart[T] = nnz;
    WorkArray<RowEntry> byBlock(static_cast<std::size_t>(nnz));
    team.Run([&](int p) {
        std::int32_t* const next = place.data() + std::size_t(p) * T;
        for (std::int32_t k = entryAt(p); k < entryAt(p + 1); ++k) {
            const HostIndex row = W.rowIndex[k];
            byBlock[next[blockOf(row)]++] = {static_cast<std::int32_t>(row), k};
        }
    });
    std::int32_t* const start = byRow.start.data();
    team.Run([&](int b) {
        const std::int32_t first = rowAt(b), last = rowAt(b + 1);
        for (std::int32_t q = blockStart[b]; q < blockStart[b + 1]; ++q)
            ++start[byBlock[q].row];
        std::int32_t begin = blockStart[b];
        // Counts 2, 0, 3 in a block starting at 5 become starts 5, 7, 7; filling moves them to 7,
        // 7, 10, and the shift below restores 5, 7, 7.
        for (std::int32_t i = first; i < last; ++i) {
            const std::int32_t count = start[i];
            start[i] = begin;
            begin += count;
        }
        // start[i] runs ahead as row i fills, ending where row i + 1 begins.
        for (std::int32_t q = blockStart[b]; q < blockStart[b + 1]; ++q)
            byRow.entry[start[byBlock[q].row]++] = byBlock[q].k;
        // Runs downwards so that each value is read before it is overwritten.
        for (std::int32_t i = last - 1; i > first; --i)
            start[i] = start[i - 1];
        // With more members than rows some blocks are empty, and start[first] then belongs to
        // another block.
        if (first < last)
            start[first] = blockStart[b];
    });
    start[n] = nnz;
    return byRow;
}

namespace {

// Marks shared (GraphParts) for the column ranges at; returns their count.
std::int32_t MarkSharedNodes(const SparseWeights& W, const std::vector<std::int32_t>& at,
                             ThreadTeam& team, unsigned char* shared)
{
    const std::int32_t n = W.n;
    const int parts = static_cast<int>(at.size()) - 1;
    std::vector<std::int32_t> owner(static_cast<std::size_t>(n));
    for (int p = 0; p < parts; ++p)
        std::fill(owner.begin() + at[p], owner.begin() + at[p + 1], p);
    std::fill(shared, shared + n, 0);
    // Marks from several ranges may meet at one node: relaxed atomic stores.
    const int members = team.Size();
    team.Run([&](int member) {
        for (int p = member; p < parts; p += members)
            for (auto k = static_cast<std::int32_t>(W.colStart[at[p]]);
                 k < static_cast<std::int32_t>(W.colStart[at[p + 1]]); ++k) {
                const auto i = static_cast<std::int32_t>(W.rowIndex[k]);
                // Node i's own column lies in range owner[i], so an entry from another range makes
                // it shared. This holds even if that column is empty, which can only mark too many
                // nodes.
                if (owner[i] != p)
                    __atomic_store_n(shared + i, static_cast<unsigned char>(1), __ATOMIC_RELAXED);
            }
    });
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < n; ++i)
        count += shared[i];
    return count;
}

}  // namespace

GraphParts SplitGraph(const SparseWeights& W, ThreadTeam& team, int nodeParts, int edgeParts)
{
    GraphParts parts{ListEntriesByRow(W, team), {}, SplitColumns(W.colStart, W.n, edgeParts),
                     WorkArray<unsigned char>(static_cast<std::size_t>(W.n)), false};
    // A node's fold touches its column's entries and its row entries.
    std::vector<std::int64_t> touches(std::size_t(W.n) + 1);
    // The running total never falls, so it can be split like colStart: a node with 3 column
    // entries and 2 row entries weighs 5.
    for (std::int32_t j = 0; j <= W.n; ++j)
        touches[j] = static_cast<std::int64_t>(W.colStart[j]) + parts.byRow.start[j];
    parts.nodeAt = SplitColumns(touches.data(), W.n, nodeParts);
    // The call also fills parts.shared. The quarter rounds down: with n = 10, two shared nodes
    // keep edgesFold on and three turn it off.
    parts.edgesFold = MarkSharedNodes(W, parts.edgeAt, team, parts.shared.data()) <= W.n / 4;
    return parts;
}

// True for no entries at all; -0.0 and NaN do not compare below 0 and so do not count as negative.
bool NoNegativeWeight(const SparseWeights& W)
{
    const std::int32_t nnz = StoredEntries(W);
    bool negative = false;
    for (std::int32_t k = 0; k < nnz; ++k)
        negative |= W.weight[k] < 0;
    return !negative;
}

