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

#include "core/SparseWeights.h"
#include "tv/graph/GraphTvTeam.h"
#include "tv/solve/MergedGroups.h"

void GraphTvMergedPoint(GraphTvTeam& team, const SparseWeights& W, const double* p, const double* x,
                        double* merged, MergedGroups& groups);
