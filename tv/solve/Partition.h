// The partition of tv/GraphTvPartition.h from the merged candidate's
// builder (tv/solve/MergedGroups.h): its union-find with smallest-node
// roots, joined by the caller's policy of equal nodes, then the components
// numbered on the team:
//   EqualNodes(x, n, d, u, v)  x(u, c) == x(v, c) for every column c of
//                              x (n×d, column-major)
//   PartitionThreads(options, work)  the team of the solves' rule for
//                              `work` entries and nodes (any iteration count)
//   NodeRanges                 over(task) for MergedGroups on a ThreadTeam:
//                              member q's nodes bounds[q] .. bounds[q + 1] - 1
//   NumberPartition(members, over, groups, x, n, d, out)
//                              after groups.Groups: out's component (n) and
//                              value (count×d); a member counts the roots of
//                              its nodes, the counts' prefix sums number
//                              them in node order, then every other node
//                              takes its root's number.
// Every number and value is the one-thread pass's, for any team.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "core/FistaOptions.h"
#include "core/ThreadTeam.h"
#include "tv/GraphTv.h"
#include "tv/GraphTvPartition.h"
#include "tv/solve/MergedGroups.h"

inline bool EqualNodes(const double* x, std::int64_t n, std::int64_t d, std::int64_t u,
                       std::int64_t v)
{
    for (std::int64_t c = 0; c < d; ++c)
        if (!(x[c * n + u] == x[c * n + v]))
            return false;
    return true;
}

inline int PartitionThreads(const GraphTvOptions& options, std::int64_t work)
{
    FistaOptions rule;
    rule.threads = options.threads;
    rule.beyondCores = options.beyondCores;
    rule.workPerThread = options.workPerThread;
    rule.smallestTeam = options.smallestTeam;
    return ThreadsFor(rule, work, std::numeric_limits<std::int32_t>::max() - 1);
}

struct NodeRanges {
    ThreadTeam& team;
    const std::vector<std::int64_t>& bounds;  // team.Size() + 1, ascending

    template <class Task>
    void operator()(const Task& task) const
    {
        team.Run([&](int q) { task(q, bounds[q], bounds[q + 1]); });
    }
};

template <class Over>
void NumberPartition(int members, const Over& over, const MergedGroups& groups, const double* x,
                     std::int64_t n, std::int64_t d, GraphTvPartition& out)
{
    std::vector<std::int64_t> firstNumber(static_cast<std::size_t>(members) + 1, 0);
    over([&](int q, std::int64_t first, std::int64_t last) {
        std::int64_t roots = 0;
        for (std::int64_t i = first; i < last; ++i)
            roots += groups.Root(i) == i;
        firstNumber[q + 1] = roots;
    });
    for (int q = 0; q < members; ++q)
        firstNumber[q + 1] += firstNumber[q];
    const std::int64_t count = firstNumber[members];
    out.count = count;
    out.component.assign(static_cast<std::size_t>(n), 0);
    out.value.assign(static_cast<std::size_t>(count * d), 0.0);
    std::int32_t* const component = out.component.data();
    double* const value = out.value.data();
    over([&](int q, std::int64_t first, std::int64_t last) {
        std::int64_t next = firstNumber[q];
        for (std::int64_t i = first; i < last; ++i)
            if (groups.Root(i) == i) {
                component[i] = static_cast<std::int32_t>(next);
                for (std::int64_t c = 0; c < d; ++c)
                    value[c * count + next] = x[c * n + i];
                ++next;
            }
    });
    over([&](int, std::int64_t first, std::int64_t last) {
        for (std::int64_t i = first; i < last; ++i) {
            const std::int32_t r = groups.Root(i);
            if (r != i)
                component[i] = component[r];
        }
    });
}
