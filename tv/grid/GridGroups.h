// The grouped candidate of graph_tv_grid's checks. The groups of nodes a
// dual point p leaves joined: an edge (j, j + o_k) whose dual values lie
// strictly inside their ball (anisotropic), or every edge of a node whose
// values do (isotropic); classes of weight 0 join nothing. A solution is
// constant on every channel over such a group, so x averaged over each
// group (channel by channel, the channels cFirst .. cEnd - 1 alone) is a
// primal point that is often better than x near the end.
//   merged_j = Σ_{i in group} x_i / |group|              (no model)
//   merged_j = clip(Σ mu_i·x_i / Σ mu_i, lo_j, hi_j)      (a model)
// The sums block by block over GridTeam's blocks of whole lines (fixed by
// the shape alone; tv/solve/MergedGroups.h): every value is the same for
// any team.
// Reads p (stencil.DualCount()) and x (C·N); writes merged (C·N); groups
// holds N nodes and the model (or none). Checks nothing.
#pragma once

#include <cstdint>

#include "tv/grid/GridStencil.h"
#include "tv/grid/GridTeam.h"
#include "tv/solve/MergedGroups.h"

void GridMergedPoint(GridTeam& team, const GridStencil& g, const double* p, const double* x,
                     double* merged, std::int64_t cFirst, std::int64_t cEnd, MergedGroups& groups);
