// The layout both graph teams (GraphTvTeam.h, GraphTvModelTeam.h) take
// from W's shape alone, in integers:
//   GraphTvMemberBlocks(colStart, n, block, members)
//       whole blocks of `block` columns to each member, about the same
//       entries plus nodes each: members + 1 bounds, in blocks
//   GraphTvShapeOf(colStart, rowOf, weight, n, blockAt, block, team)
//       the lag (largest j - i over the entries, column j, row i = rowOf(k)),
//       its mirror (largest i - j) and whether every weight is weight[0] to
//       the bit, member by member over their blocks; rows outside 0 .. n - 1
//       (a part's halo) set neither
//   GraphTvRingMask(open, n, most)
//       the ring a sweep holds its open nodes in: a power of two at least
//       `open` less one, or -1 (a slot for every node) where that would
//       exceed `most` or not be at most half the nodes
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/ThreadTeam.h"

template <class Index>
std::vector<std::int32_t> GraphTvMemberBlocks(const Index* colStart, std::int32_t n,
                                              std::int32_t block, int members)
{
    const std::int32_t blocks = (n + block - 1) / block;
    std::vector<std::int32_t> blockAt(static_cast<std::size_t>(members) + 1, 0);
    const double total = static_cast<double>(colStart[n]) + n;
    std::int32_t b = 0;
    for (int q = 1; q < members; ++q) {
        const double target = total * q / members;
        while (b < blocks) {
            const std::int32_t last = std::min(n, (b + 1) * block);
            if (static_cast<double>(colStart[last]) + last > target)
                break;
            ++b;
        }
        blockAt[static_cast<std::size_t>(q)] = b;
    }
    blockAt[static_cast<std::size_t>(members)] = blocks;
    return blockAt;
}

struct GraphTvShape {
    std::int32_t lag = 0;
    std::int32_t below = 0;
    bool uniform = true;  // equal as doubles and of the same sign of zero: one box for all
};

template <class Index, class RowOf>
GraphTvShape GraphTvShapeOf(const Index* colStart, const RowOf& rowOf, const double* weight,
                            std::int32_t n, const std::vector<std::int32_t>& blockAt,
                            std::int32_t block, ThreadTeam& team)
{
    std::vector<GraphTvShape> shapes(blockAt.size() - 1);
    team.Run([&](int member) {
        const std::int32_t first = std::min(n, blockAt[std::size_t(member)] * block);
        const std::int32_t last = std::min(n, blockAt[std::size_t(member) + 1] * block);
        GraphTvShape shape;
        for (std::int32_t j = first; j < last; ++j)
            for (auto k = static_cast<std::int64_t>(colStart[j]); k < static_cast<std::int64_t>(colStart[j + 1]); ++k) {
                const std::int32_t i = rowOf(k);
                if (i >= 0 && i < n) {
                    shape.lag = std::max(shape.lag, j - i);
                    shape.below = std::max(shape.below, i - j);
                }
                if (std::memcmp(&weight[k], &weight[0], sizeof(double)) != 0)
                    shape.uniform = false;
            }
        shapes[std::size_t(member)] = shape;
    });
    GraphTvShape whole;
    for (const GraphTvShape& shape : shapes) {
        whole.lag = std::max(whole.lag, shape.lag);
        whole.below = std::max(whole.below, shape.below);
        whole.uniform = whole.uniform && shape.uniform;
    }
    return whole;
}

inline std::int32_t GraphTvRingMask(std::int64_t open, std::int32_t n, std::int64_t most)
{
    if (open > most || 2 * open > n)
        return -1;
    std::int32_t ring = 1;
    while (ring < open)
        ring *= 2;
    return ring - 1;
}
