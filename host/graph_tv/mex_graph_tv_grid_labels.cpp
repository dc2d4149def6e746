// [labels, X, alpha, info, history] = mex_graph_tv_grid_labels(C, size, w, neighbours, norm,
//                                         labels, coupling, tol, maxIter, maxTime, threads,
//                                         checkEvery, alpha, verbose)
// Host entry of GraphTvGridLabels (GraphTvLabels.h), called by
// graph_tv_grid_labels.m with checked arguments: check again, view, solve,
// copy out (GatewayReaders.h' CopyOutLabels). C holds prod(size)·labels
// costs (the label axis last); size, w, neighbours and norm as
// mex_graph_tv_grid's; coupling 0 none, 1 l2; alpha empty or K·labels·N
// values (GraphTvGridLabels' layout). Outputs as mex_graph_tv_labels'.
#include <cstdint>

#include "host/MexInterface.h"
#include "host/ResultColumns.h"
#include "host/graph_tv/GatewayReaders.h"
#include "tv/GraphTvLabels.h"

namespace {

using namespace graph_gateway;

enum { IN_C, IN_SIZE, IN_W, IN_NEIGHBOURS, IN_NORM, IN_LABELS, IN_COUPLING, IN_TOL, IN_MAXITER,
       IN_MAXTIME, IN_THREADS, IN_CHECKEVERY, IN_ALPHA, IN_VERBOSE, IN_END };
enum { OUT_END = 5 };

void GraphTvGridLabelsEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs != IN_END || nlhs != OUT_END) {
        Fail("Usage: [labels,X,alpha,info,history] = mex_graph_tv_grid_labels(C,size,w,"
             "neighbours,norm,labels,coupling,tol,maxIter,maxTime,threads,checkEvery,alpha,"
             "verbose)");
        return;
    }
    const mxArray* cIn = prhs[IN_C];
    if (!IsFullRealDouble(cIn)) {
        Fail("C must be a full real double array");
        return;
    }
    GridProblem problem;
    double labels, coupling, verbose;
    SolveScalars scalars;
    if (!ReadGridShape(prhs[IN_SIZE], prhs[IN_NEIGHBOURS], prhs[IN_NORM], prhs[IN_W], problem) ||
        !ReadWhole(prhs[IN_LABELS], "labels must be a whole number >= 1", 1, 2147483647.0, labels) ||
        !ReadWhole(prhs[IN_COUPLING], "coupling must be 0 or 1", 0, 1, coupling) ||
        !ReadSolveScalars(prhs, IN_TOL, scalars) || !ReadVerbose(prhs[IN_VERBOSE], verbose))
        return;
    problem.channels = static_cast<std::int64_t>(labels);
    double values = labels;
    for (int a = 0; a < problem.dims; ++a)
        values *= static_cast<double>(problem.size[a]);
    if (static_cast<double>(mxGetNumberOfElements(cIn)) != values) {
        Fail("C must hold prod(size)*labels values");
        return;
    }
    GridStencil stencil;
    if (!RunChecked([&] { stencil = GridLabelsStencil(problem); }))
        return;
    const double* alphaStart;
    if (!ReadStart(prhs[IN_ALPHA], static_cast<double>(stencil.DualCount()),
                   "alpha must be empty or a full real double array of K*labels*prod(size) values",
                   alphaStart))
        return;
    GraphTvLabelsOptions options;
    options.solve = GatewayOptions(scalars, alphaStart, verbose,
                                   "graph_tv_grid_labels");
    options.coupling = coupling == 1 ? LabelCoupling::L2 : LabelCoupling::None;
    GraphTvLabelsResult result;
    if (!RunChecked([&] { result = GraphTvGridLabels(problem, mxGetPr(cIn), options); }))
        return;
    CopyOutLabels(result, plhs);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    RunGuarded([&] { GraphTvGridLabelsEntry(nlhs, plhs, nrhs, prhs); });
}
