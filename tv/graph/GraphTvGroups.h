// The grouped candidate of graph_tv's checks (tv/solve/MergedGroups.h): the
// entries whose dual value lies strictly inside its box (|p_k| < w_k) join
// their two nodes, and merged is x averaged over each group so joined, each
// group's sum in node order from its smallest node. Where p's boundary
// entries sit where the solution's do, the average is the solution's value
// (the inner entries' terms cancel in the sum of s - Bᵀp over a group).
// The members join their columns' entries at once; every value is the
// one-thread pass's, for any team.
// Reads x (n), p (nnz, in W's storage order); writes merged (n); groups
// holds n nodes. Checks nothing.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/SparseWeights.h"
#include "tv/graph/GraphTvTeam.h"
#include "tv/solve/MergedGroups.h"
#include "tv/solve/Partition.h"

void GraphTvMergedPoint(GraphTvTeam& team, const SparseWeights& W, const double* p, const double* x,
                        double* merged, MergedGroups& groups);

// The joins of the graph's and the model's candidates (MergedGroups'
// policy): an entry whose dual values lie strictly inside its box,
// |p_k,column| < scale·w_k, or (column < 0) its ball, ‖p_k,:‖ < scale·w_k,
// joins its two nodes; p holds an entry's d values side by side. Every
// member joins its columns' entries, all of them across (a row may be any
// member's node).
template <class Row>
struct EntryJoins {
    const HostIndex* colStart;
    const Row* row;
    const double* p;
    const double* weight;
    double scale;
    std::int32_t d;
    std::int32_t column;

    template <class Join>
    void Own(int, std::int64_t, std::int64_t, const Join&) const
    {
    }
    template <class Join>
    void Across(int, std::int64_t first, std::int64_t last, const Join& join) const
    {
        for (std::int64_t j = first; j < last; ++j)
            for (HostIndex k = colStart[j]; k < colStart[j + 1]; ++k) {
                const double* pk = p + std::size_t(k) * d;
                const double r = scale * weight[k];
                bool inside;
                if (column < 0) {
                    double n2 = 0;
                    for (std::int32_t c = 0; c < d; ++c)
                        n2 = n2 + pk[c] * pk[c];
                    inside = n2 < r * r;
                } else {
                    inside = std::fabs(pk[column]) < r;
                }
                if (inside)
                    join(static_cast<std::int64_t>(row[k]), j);
            }
    }
};

// The joins of a partition (tv/solve/Partition.h): an entry of weight > 0
// whose two nodes hold equal values in every column of x (n×d,
// column-major) joins them. Member q joins its columns' entries, those
// whose row is one of its nodes too (Own), then the others (Across).
struct EqualEntryJoins {
    const HostIndex* colStart;
    const HostIndex* row;
    const double* weight;
    const double* x;
    std::int64_t n, d;

    template <class Join>
    void Own(int, std::int64_t first, std::int64_t last, const Join& join) const
    {
        Each(first, last, true, join);
    }
    template <class Join>
    void Across(int, std::int64_t first, std::int64_t last, const Join& join) const
    {
        Each(first, last, false, join);
    }
    template <class Join>
    void Each(std::int64_t first, std::int64_t last, bool own, const Join& join) const
    {
        for (std::int64_t j = first; j < last; ++j)
            for (HostIndex k = colStart[j]; k < colStart[j + 1]; ++k) {
                const auto i = static_cast<std::int64_t>(row[k]);
                if ((i >= first && i < last) == own && weight[k] > 0 && EqualNodes(x, n, d, i, j))
                    join(i, j);
            }
    }
};
