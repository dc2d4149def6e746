// GraphTvMergedPoint (GraphTvGroups.h), in runs of the team (every member
// its own columns, which are its nodes) and steps on the calling thread:
//   1. members: root_i = i;
//   2. members: the joins of their columns' entries;
//   3. members: root_i = the root of i, count_i = 0;
//   4. members: a root that another member's node has is marked (-1 - r);
//   5. members: the groups within the member summed in node order; a node
//      of a group over several members left marked (root_i = -1 - r);
//      caller: those nodes summed in node order;
//   6. members: the averages at the roots, then every other node's value.
// The joins on atomics (tv/solve/SmallestRoots.h).
#include "tv/graph/GraphTvGroups.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tv/solve/SmallestRoots.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

}  // namespace

void GraphTvMergedPoint(GraphTvTeam& team, const SparseWeights& W, const double* p, const double* x,
                        double* merged, std::atomic<std::int32_t>* root, std::int32_t* count)
{
    const int members = team.Size();
    std::vector<std::int32_t> firstNode(static_cast<std::size_t>(members) + 1, 0);
    std::vector<char> spanned(static_cast<std::size_t>(members), 0);

    // 1, 2. The groups.
    team.OverColumns([&](int q, std::int32_t first, std::int32_t last) {
        firstNode[q] = first;
        if (q + 1 == members)
            firstNode[members] = last;
        for (std::int32_t i = first; i < last; ++i)
            root[i].store(i, kRelaxed);
    });
    team.OverColumns([&](int, std::int32_t first, std::int32_t last) {
        for (std::int32_t j = first; j < last; ++j)
            for (HostIndex k = W.colStart[j]; k < W.colStart[j + 1]; ++k)
                if (std::fabs(p[k]) < W.weight[k])
                    JoinSmallest(root, static_cast<std::int32_t>(W.rowIndex[k]), j);
    });

    // 3. Every node's root, kept in count until no member stores into root.
    team.OverColumns([&](int, std::int32_t first, std::int32_t last) {
        for (std::int32_t i = first; i < last; ++i)
            count[i] = SmallestRoot(root, i);
    });
    team.OverColumns([&](int, std::int32_t first, std::int32_t last) {
        for (std::int32_t i = first; i < last; ++i) {
            root[i].store(count[i], kRelaxed);
            count[i] = 0;
        }
    });

    // 4. The roots of groups over several members, marked.
    team.OverColumns([&](int, std::int32_t first, std::int32_t last) {
        for (std::int32_t i = first; i < last; ++i) {
            const std::int32_t r = root[i].load(kRelaxed);
            if (r >= 0 && r < first)
                root[r].store(-1 - r, kRelaxed);
        }
    });

    // 5. The sums in node order: a member's groups by it, the others'
    // (their nodes marked) on the calling thread.
    const auto add = [&](std::int32_t i, std::int32_t r) {
        if (r == i)
            merged[i] = 0;
        merged[r] = merged[r] + x[i];
        count[r] = count[r] + 1;
    };
    team.OverColumns([&](int q, std::int32_t first, std::int32_t last) {
        bool any = false;
        for (std::int32_t i = first; i < last; ++i) {
            const std::int32_t r = root[i].load(kRelaxed);
            if (r < 0 || r < first || root[r].load(kRelaxed) < 0) {
                if (r >= 0)
                    root[i].store(-1 - r, kRelaxed);
                any = true;
            } else {
                add(i, r);
            }
        }
        spanned[q] = any;
    });
    for (int q = 0; q < members; ++q)
        if (spanned[q])
            for (std::int32_t i = firstNode[q]; i < firstNode[q + 1]; ++i) {
                const std::int32_t v = root[i].load(kRelaxed);
                if (v < 0) {
                    root[i].store(-1 - v, kRelaxed);
                    add(i, -1 - v);
                }
            }

    // 6. The averages, then every node's value.
    team.OverColumns([&](int, std::int32_t first, std::int32_t last) {
        for (std::int32_t i = first; i < last; ++i)
            if (root[i].load(kRelaxed) == i)
                merged[i] = merged[i] / count[i];
    });
    team.OverColumns([&](int, std::int32_t first, std::int32_t last) {
        for (std::int32_t i = first; i < last; ++i) {
            const std::int32_t r = root[i].load(kRelaxed);
            if (r != i)  // a root's value is read by the others meanwhile
                merged[i] = merged[r];
        }
    });
}
