// A path over the regularisation scale: for every scale t_k of `scales`,
// the solution of the problem with its weights (or ball radii) times t_k,
// each solved to the caller's certificate by `solve`, warm-started from the
// scale solved before it. The scales are solved from the largest down: the
// dual point of scale t, times t'/t, is feasible at the next scale t' < t
// and starts it close to its optimum (the groups a larger scale fuses stay
// fused below it, at radii shrunk in proportion). Equal scales are solved
// once. The results come back in the order of `scales`.
//
// solve(t, alphaStart, maxTime) solves at scale t from alphaStart (null: from
// zeros, or the caller's own start), within maxTime seconds; its result's
// alpha holds dualCount values. maxTime is shared by the whole path: each
// scale gets what the ones before it left (a scale reached after the time
// ran out gets a moment, and stops at its first check; so do the scales
// after one whose solve was interrupted, reported as interrupted). Nothing is checked
// here: scales must be finite and > 0, alphaStart (or null) dualCount values.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "tv/GraphTv.h"

using GraphTvScaleSolve =
    std::function<GraphTvResult(double scale, const double* alphaStart, double maxTime)>;

std::vector<GraphTvResult> GraphTvPath(const std::vector<double>& scales, std::size_t dualCount,
                                       const double* alphaStart, double maxTime,
                                       const GraphTvScaleSolve& solve);

// The whole path's figures as one result (x and alpha left empty), the one
// summary every front end reports: gap the largest, primal and dual those
// of the largest gap's scale (the first, in the order of scales, of equal
// gaps), iterations the sum over the path (an equal scale's copy counted
// again), time `seconds`, stop Tol when every scale's is, else the first
// (in the order of scales) that is not; L and threads of the first scale;
// history every check of the scales solved, in the order solved (from the
// largest scale down, an equal scale once), iterations and seconds counted
// from the path's start (each scale's own count plus the iterations and
// seconds of the scales solved before it). `path` holds the results of
// `scales` in their order, as GraphTvPath returns them.
GraphTvResult GraphTvPathTotals(const std::vector<double>& scales,
                                const std::vector<GraphTvResult>& path, double seconds);

// A path run and summed up: `run` returns the results of `scales` (as
// GraphTvPath does); its wall seconds become the totals' time.
struct GraphTvPathRun {
    std::vector<GraphTvResult> scales;  // in the order of the scales given
    GraphTvResult totals;               // GraphTvPathTotals of them
};

GraphTvPathRun GraphTvTimedPath(const std::vector<double>& scales,
                                const std::function<std::vector<GraphTvResult>()>& run);
