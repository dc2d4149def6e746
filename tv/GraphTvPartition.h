// The partition of a returned x into its connected regions of equal value:
// nodes u and v share a component when a path of edges of weight > 0 joins
// them along which x is equal in every column, compared as doubles with ==
// (-0 equals +0, a NaN equals nothing). The edges are W's stored entries
// (row i, column j; a diagonal entry joins nothing) or the grid's edges
// (j, j + o_k) of every class of the stencil (GridStencil.h). Components
// are numbered 0, 1, ... in order of their smallest nodes:
//   component  n values: node i's component
//   value      count×d values, column-major: value[c·count + m] is x at
//              component m's smallest node in column c
// x is read as the solvers return it (GraphTvResult::x: n×d column-major;
// the grid's channel c at c·N), so the partition is that of the returned
// doubles, after any rounding of the solve. It is built by the merged
// candidate's union-find (tv/solve/Partition.h) on a team of threads by
// the rule of the solves (options.threads, workPerThread, smallestTeam,
// beyondCores; nothing else of options is read), and does not depend on it.
//
// x holds n×columns values (the grid's channels·N); nothing given is
// written. columns < 1 or threads < 0 throw std::invalid_argument
// "graph_tv:badOption: ..." (the grid: MakeGridStencil's errors and
// "graph_tv_grid:badOption: ..."); no storage: std::bad_alloc.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SparseWeights.h"
#include "tv/GraphTv.h"
#include "tv/grid/GridStencil.h"

struct GraphTvPartition {
    std::int64_t count = 0;              // components
    std::vector<std::int32_t> component;  // n: each node's component, 0 .. count - 1
    std::vector<double> value;           // count×d, column-major: x at each component's smallest node
};

GraphTvPartition GraphTvPartitionOf(const SparseWeights& W, const double* x, std::int32_t columns,
                                    const GraphTvOptions& options = {});

// The grid of problem (its shape, neighbours, weights and channels; the
// norm and the coupling do not enter): x holds channels·N values.
GraphTvPartition GraphTvGridPartitionOf(const GridProblem& problem, const double* x,
                                        const GraphTvOptions& options = {});
