// The grouped candidate of graph_tv_grid's checks. The groups of nodes a
// dual point p leaves joined: an edge (j, j + o_k) whose dual values lie
// strictly inside their ball (anisotropic), or every edge of a node whose
// values do (isotropic); classes of weight 0 join nothing. A solution is
// constant on every channel over such a group, so x averaged over each
// group (channel by channel, the channels cFirst .. cEnd - 1 alone) is a
// primal point that is often better than x near the end.
//   merged_j = Σ_{i in group} x_i / |group|              (no model)
//   merged_j = clip(Σ mu_i·x_i / Σ mu_i, lo_j, hi_j)      (a model)
// Each sum block by block over GridTeam's blocks of whole lines (fixed by
// the shape alone): a block's terms in node order from +0, the blocks'
// sums added in block order. On a team the members join the edges within
// their own lines and the calling thread those between members; members
// form their blocks' sums, the calling thread adds those of groups that
// reach over several blocks: every value is the same for any team.
// Reads p (stencil.DualCount()) and x (C·N); writes merged (C·N); uses
// root and count (N each), and weight (N, with a model). Checks nothing.
#pragma once

#include <cstdint>

#include "tv/GraphTvModel.h"
#include "tv/grid/GridStencil.h"
#include "tv/grid/GridTeam.h"

void GridMergedPoint(GridTeam& team, const GridStencil& g, const double* p, const double* x,
                     double* merged, std::int32_t* root, std::int32_t* count, std::int64_t cFirst,
                     std::int64_t cEnd, const GraphTvModel* model, double* weight);
