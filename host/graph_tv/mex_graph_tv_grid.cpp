// [x, alpha, info, history[, component, value]] =
//     mex_graph_tv_grid(S, size, w, neighbours, norm, channels, tol, maxIter, maxTime, threads,
//                       checkEvery, alpha, verbose, mu, lower, upper, coupled, scales)
// Host entry of GraphTvGrid, called by graph_tv_grid.m with checked
// arguments (channels last in S): check again (a direct call must not
// crash the host), view, solve, copy out (GatewayReaders.h).
//   size:    the 1 to 3 spatial extents n0, n1, n2 (S holds prod(size)·channels values)
//   norm:    0 anisotropic, 1 isotropic
//   x:       numel(S) values, alpha K·channels·N values (GridStencil.h's layout)
//   info:    [gap; primal; dual; iterations; time; stop; L; threads],
//            stop 0 tol, 1 maxiter, 2 maxtime, 3 interrupted
//   history: 3 values per check (iteration, gap, seconds), check after check
//   mu, lower, upper: 1 or prod(size) values each (GraphTvGrid.h's model)
//   coupled: 1 the channels under one norm, 0 each its own
//   scales:  empty (one solve), or T values: the path (GraphTvGridPath);
//            then x holds T·numel(S) values and alpha T·K·channels·N, scale
//            by scale in the order given, info 8 x (1 + T) (the path's
//            totals, GraphTvPathTotals, time the path's wall seconds, then
//            each scale's), history the totals'
//   component, value (asked for by six outputs): the partition of x into
//            its regions of equal value over the stencil's edges
//            (GraphTvGridPartitionOf, on the solve's threads), one per
//            result (each scale's with scales): component prod(size)
//            values per result, 1 .. count; value count×channels per
//            result, column-major (GatewayReaders.h's CopyOut)
// alpha may be empty (start from zeros). A failed check or an argument
// GraphTvGrid rejects warns once (with its identifier) and assigns no output.
#include <cmath>
#include <cstdint>
#include <vector>

#include "host/MexInterface.h"
#include "host/ResultColumns.h"
#include "host/graph_tv/GatewayReaders.h"
#include "tv/GraphTvGrid.h"
#include "tv/GraphTvPartition.h"
#include "tv/solve/GraphTvPath.h"

namespace {

using namespace graph_gateway;

enum {
    IN_S, IN_SIZE, IN_W, IN_NEIGHBOURS, IN_NORM, IN_CHANNELS, IN_TOL, IN_MAXITER, IN_MAXTIME,
    IN_THREADS, IN_CHECKEVERY, IN_ALPHA, IN_VERBOSE, IN_MU, IN_LOWER, IN_UPPER, IN_COUPLED,
    IN_SCALES, IN_END
};
enum { OUT_END = 4, OUT_PARTITION_END = 6 };

void GraphTvGridEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs != IN_END || (nlhs != OUT_END && nlhs != OUT_PARTITION_END)) {
        Fail("Usage: [x,alpha,info,history[,component,value]] = mex_graph_tv_grid(S,size,w,"
             "neighbours,norm,channels,tol,maxIter,maxTime,threads,checkEvery,alpha,verbose,mu,"
             "lower,upper,coupled,scales)");
        return;
    }
    const mxArray* sIn = prhs[IN_S];
    if (!IsFullRealDouble(sIn)) {
        Fail("S must be a full real double array");
        return;
    }
    GridProblem problem;
    double channels, coupled;
    if (!ReadGridShape(prhs[IN_SIZE], prhs[IN_NEIGHBOURS], prhs[IN_NORM], prhs[IN_W], problem) ||
        !ReadWhole(prhs[IN_CHANNELS], "channels must be a whole number >= 1", 1, 2147483647.0, channels) ||
        !ReadWhole(prhs[IN_COUPLED], "coupled must be 0 or 1", 0, 1, coupled))
        return;
    problem.coupled = coupled == 1;
    problem.channels = static_cast<std::int64_t>(channels);
    const int dims = problem.dims;
    const double values = static_cast<double>(problem.size[0]) *
                          (dims > 1 ? static_cast<double>(problem.size[1]) : 1.0) *
                          (dims > 2 ? static_cast<double>(problem.size[2]) : 1.0) * channels;
    if (static_cast<double>(mxGetNumberOfElements(sIn)) != values) {
        Fail("S must hold prod(size)*channels values");
        return;
    }
    SolveScalars scalars;
    double verbose;
    if (!ReadSolveScalars(prhs, IN_TOL, scalars) || !ReadVerbose(prhs[IN_VERBOSE], verbose))
        return;

    // The stencil first: its checks (and the dual length) come before any work.
    GridStencil stencil;
    if (!RunChecked([&] { stencil = MakeGridStencil(problem); }))
        return;
    const double* alphaStart;
    if (!ReadStart(prhs[IN_ALPHA], static_cast<double>(stencil.DualCount()),
                   "alpha must be empty or a full real double array of K*channels*prod(size) values",
                   alphaStart))
        return;

    // The model's vectors: one value, or one per node.
    GraphTvModel model;
    NodeValues* slots[] = {&model.mu, &model.lower, &model.upper};
    const int modelIn[] = {IN_MU, IN_LOWER, IN_UPPER};
    const char* modelText[] = {
        "graph_tv_grid:badFidelity: mu must be a real double scalar or hold prod(size) values",
        "graph_tv_grid:badBounds: lower must be a real double scalar or hold prod(size) values",
        "graph_tv_grid:badBounds: upper must be a real double scalar or hold prod(size) values"};
    for (int m = 0; m < 3; ++m)
        if (!ReadNodeValues(prhs[modelIn[m]], static_cast<std::size_t>(stencil.nodes), nullptr,
                            modelText[m], *slots[m]))
            return;
    const mxArray* scalesIn = prhs[IN_SCALES];
    if (!IsFullRealDouble(scalesIn)) {
        Fail("graph_tv_grid:badScales: scales must be a real double vector");
        return;
    }
    const std::vector<double> scales(mxGetPr(scalesIn), mxGetPr(scalesIn) + mxGetNumberOfElements(scalesIn));
    const GraphTvOptions options =
        GatewayOptions(scalars, alphaStart, verbose, "graph_tv_grid");

    GraphTvPathRun run;
    std::vector<GraphTvPartition> partitions;
    if (!RunChecked([&] {
            if (scales.empty())
                run.totals = GraphTvGrid(problem, model, mxGetPr(sIn), options);
            else
                run = GraphTvTimedPath(scales, [&] {
                    return GraphTvGridPath(problem, model, mxGetPr(sIn), scales, options);
                });
            if (nlhs == OUT_PARTITION_END) {
                if (scales.empty())
                    partitions.push_back(GraphTvGridPartitionOf(problem, run.totals.x.data(), options));
                for (const GraphTvResult& r : run.scales)
                    partitions.push_back(GraphTvGridPartitionOf(problem, r.x.data(), options));
            }
        }))
        return;
    CopyOut(run.totals, run.scales, InfoForm::kPlain, plhs, partitions);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    RunGuarded([&] { GraphTvGridEntry(nlhs, plhs, nrhs, prhs); });
}
