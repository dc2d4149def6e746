// Small weight matrices for the solver tests, written as edge lists in
// storage order (sorted by column) and held as compressed columns.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/SparseWeights.h"

struct Edge {
    std::int32_t i;  // row node
    std::int32_t j;  // column node
    double w;
};

struct Graph {
    std::int32_t n;
    std::vector<Edge> edges;
    std::vector<HostIndex> colStart;
    std::vector<HostIndex> rowIndex;
    std::vector<double> weight;

    Graph(std::int32_t nodes, std::vector<Edge> list) : n(nodes), edges(std::move(list))
    {
        colStart.assign(n + 1, 0);
        for (const Edge& e : edges) {
            ++colStart[e.j + 1];
            rowIndex.push_back(static_cast<HostIndex>(e.i));
            weight.push_back(e.w);
        }
        for (std::int32_t j = 0; j < n; ++j)
            colStart[j + 1] += colStart[j];
    }
    SparseWeights View() const { return {n, colStart.data(), rowIndex.data(), weight.data()}; }
};

// W = [0 1; 1 0].
inline Graph TwoNodes()
{
    return Graph(2, {{1, 0, 1}, {0, 1, 1}});
}

// Storage order: column 0 (rows 1, 3), column 1 (rows 0, 1, 4; 1 is the
// diagonal), column 2 empty, column 3 (rows 2, 4), column 4 (rows 0, 2).
inline Graph FiveNodes()
{
    return Graph(5, {{1, 0, 0.75},
                     {3, 0, 1.5},
                     {0, 1, 0.5},
                     {1, 1, 2},
                     {4, 1, 1.25},
                     {2, 3, 1},
                     {4, 3, 0.25},
                     {0, 4, 0.625},
                     {2, 4, 1.75}});
}
