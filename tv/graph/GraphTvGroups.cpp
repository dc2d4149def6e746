// GraphTvMergedPoint (GraphTvGroups.h): the boxes' joins (EntryJoins) on
// the team's columns.
#include "tv/graph/GraphTvGroups.h"

void GraphTvMergedPoint(GraphTvTeam& team, const SparseWeights& W, const double* p, const double* x,
                        double* merged, MergedGroups& groups)
{
    const auto over = [&team](const auto& task) {
        team.OverColumns([&task](int q, std::int32_t first, std::int32_t last) { task(q, first, last); });
    };
    groups.Point(team.Size(), over, EntryJoins<HostIndex>{W.colStart, W.rowIndex, p, W.weight, 1.0, 1, 0},
                 MergedGroups::kNodeOrder, GroupedValues{x, merged, 1, 0, 0, 1});
}
