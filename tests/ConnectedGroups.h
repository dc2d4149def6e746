// The connected groups of an undirected graph given by its neighbour lists
// (each edge in both nodes' lists), found by a breadth-first search: each
// group sorted in node order, the groups in order of their smallest node.
// The tests' references for the solvers' grouped candidates.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

inline std::vector<std::vector<std::int64_t>> ConnectedGroups(
    const std::vector<std::vector<std::int64_t>>& next)
{
    std::vector<std::vector<std::int64_t>> groups;
    std::vector<char> seen(next.size(), 0);
    for (std::size_t start = 0; start < next.size(); ++start) {
        if (seen[start])
            continue;
        std::vector<std::int64_t> group = {static_cast<std::int64_t>(start)};
        seen[start] = 1;
        for (std::size_t at = 0; at < group.size(); ++at)
            for (const std::int64_t v : next[group[at]])
                if (!seen[v]) {
                    seen[v] = 1;
                    group.push_back(v);
                }
        std::sort(group.begin(), group.end());
        groups.push_back(std::move(group));
    }
    return groups;
}
