// GraphTvMergedPoint (GraphTvGroups.h): every member joins its columns'
// entries, all of them across (a row may be any member's node).
#include "tv/graph/GraphTvGroups.h"

#include <cmath>

namespace {

struct BoxJoins {
    const SparseWeights& W;
    const double* p;

    template <class Join>
    void Own(int, std::int64_t, std::int64_t, const Join&) const
    {
    }
    template <class Join>
    void Across(int, std::int64_t first, std::int64_t last, const Join& join) const
    {
        for (std::int64_t j = first; j < last; ++j)
            for (HostIndex k = W.colStart[j]; k < W.colStart[j + 1]; ++k)
                if (std::fabs(p[k]) < W.weight[k])
                    join(static_cast<std::int64_t>(W.rowIndex[k]), j);
    }
};

}  // namespace

void GraphTvMergedPoint(GraphTvTeam& team, const SparseWeights& W, const double* p, const double* x,
                        double* merged, MergedGroups& groups)
{
    const auto over = [&team](const auto& task) {
        team.OverColumns([&task](int q, std::int32_t first, std::int32_t last) { task(q, first, last); });
    };
    groups.Point(team.Size(), over, BoxJoins{W, p}, MergedGroups::kNodeOrder,
                 GroupedValues{x, merged, 1, 0, 0, 1, nullptr});
}
