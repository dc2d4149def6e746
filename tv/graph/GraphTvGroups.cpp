// GraphTvMergedPoint (GraphTvGroups.h): the boxes' joins (EntryJoins) on
// the team's columns; GraphTvPartitionOf (tv/GraphTvPartition.h): the
// joins of equal nodes (EqualEntryJoins) on a team of its own.
#include "tv/graph/GraphTvGroups.h"

#include <stdexcept>
#include <vector>

#include "core/ThreadTeam.h"
#include "tv/GraphTvPartition.h"
#include "tv/solve/Partition.h"

void GraphTvMergedPoint(GraphTvTeam& team, const SparseWeights& W, const double* p, const double* x,
                        double* merged, MergedGroups& groups)
{
    const auto over = [&team](const auto& task) {
        team.OverColumns([&task](int q, std::int32_t first, std::int32_t last) { task(q, first, last); });
    };
    // With d = 1, column 0 and scale 1 the join test is |p[k]| < weight[k]. It is strict, so an
    // entry at its bound or of weight 0 joins nothing.
    groups.Point(team.Size(), over, EntryJoins<HostIndex>{W.colStart, W.rowIndex, p, W.weight, 1.0, 1, 0},
                 MergedGroups::kNodeOrder, GroupedValues{x, merged, 1, 0, 0, 1});
}

GraphTvPartition GraphTvPartitionOf(const SparseWeights& W, const double* x, std::int32_t columns,
                                    const GraphTvOptions& options)
{
    if (columns < 1)
        throw std::invalid_argument("graph_tv:badOption: the partition needs x of one column or more");
    if (options.threads < 0)
        throw std::invalid_argument("graph_tv:badOption: Threads must be >= 0");
    const std::int64_t n = W.n;
    const std::int64_t work = StoredEntries(W) + n;
    ThreadTeam team(PartitionThreads(options, work * columns));
    // A thread that cannot be started leaves the team smaller than asked, so the bounds are cut
    // for the size it really has.
    const int members = team.Size();
    // Whole columns to each member, about equal shares of entries plus nodes.
    std::vector<std::int64_t> bounds(static_cast<std::size_t>(members) + 1, n);
    bounds[0] = 0;
    // j carries over from one member to the next, so the bounds ascend and a range may be empty.
    // With colStart 0, 2, 4, 6, 6 and two members, work is 10 and the target 5: j stops at 2,
    // where 4 + 2 = 6, giving bounds 0, 2, 4.
    for (std::int64_t q = 1, j = 0; q < members; ++q) {
        while (j < n && static_cast<std::int64_t>(W.colStart[j]) + j < work * q / members)
            ++j;
        bounds[q] = j;
    }
    const NodeRanges over{team, bounds};
    MergedGroups groups(n, nullptr);
    // The groups must be joined before NumberPartition reads them.
    groups.Groups(members, over, EqualEntryJoins{W.colStart, W.rowIndex, W.weight, x, n, columns});
    GraphTvPartition out;
    NumberPartition(members, over, groups, x, n, columns, out);
    return out;
}
