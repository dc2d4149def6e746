// The grouped candidate of graph_tv's checks. The entries whose dual value
// lies strictly inside its box (|p_k| < w_k) join their two nodes; merged
// is x averaged over each group so joined, the sum and count of each group
// in node order from its smallest node. A solution is constant on such
// groups, and where p's boundary entries sit where the solution's do, the
// average is the solution's value (the inner entries' terms cancel in the
// sum of s - Bᵀp over a group).
// On a team the members join their columns' entries at once, in a
// union-find whose links only ever go from a root to a smaller root (by
// compare-and-swap), so that each group's root is its smallest node
// whatever the order; a member sums the groups that lie within its nodes,
// the calling thread those over several members' nodes, in node order:
// every value is the one-thread pass's, for any team.
// Reads x (n), p (nnz, in W's storage order); writes merged (n); uses root
// and count (n each). Checks nothing.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/SparseWeights.h"
#include "tv/graph/GraphTvTeam.h"

void GraphTvMergedPoint(GraphTvTeam& team, const SparseWeights& W, const double* p, const double* x,
                        double* merged, std::atomic<std::int32_t>* root, std::int32_t* count);
