// The layout both graph teams (GraphTvTeam.h, GraphTvModelTeam.h) take
// from W's shape alone, in integers:
//   GraphTvMemberBlocks(colStart, n, block, members)
//       whole blocks of `block` columns to each member, about the same
//       entries plus nodes each: members + 1 bounds, in blocks
//   GraphTvRingMask(open, n, most)
//       the ring a sweep holds its open nodes in: a power of two at least
//       `open` less one, or -1 (a slot for every node) where that would
//       exceed `most` or not be at most half the nodes
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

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

inline std::int32_t GraphTvRingMask(std::int64_t open, std::int32_t n, std::int64_t most)
{
    if (open > most || 2 * open > n)
        return -1;
    std::int32_t ring = 1;
    while (ring < open)
        ring *= 2;
    return ring - 1;
}
