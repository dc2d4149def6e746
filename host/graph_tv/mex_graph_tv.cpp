// [x, alpha, info, history[, component, value]] =
//     mex_graph_tv(W, s, tol, maxIter, maxTime, threads, checkEvery, alpha, verbose
//                  [, mu, lower, upper, coupled, scales])
// Host entry of GraphTvSolve (GraphTvSolve.h), called by graph_tv.m with
// checked arguments: check again (a direct call must not crash the host),
// view, solve, copy out (GatewayReaders.h). s is n×d (d signals; a vector
// of n values is one); mu, lower and upper are empty (1, -Inf, Inf), one
// value or n values; coupled 0 or 1; scales empty (one solve at scale 1)
// or K values (the path, GraphTvSolvePath).
//   x:       n·d values, alpha: nnz·d values (column-major); with scales
//            K times as many, scale by scale in the order given
//   info:    [gap; primal; dual; iterations; time; stop; L; threads; checks],
//            stop 0 tol, 1 maxiter, 2 maxtime, 3 interrupted; with scales
//            9 x (1 + K): the path's totals (GraphTvPathTotals, time the
//            path's wall seconds), then each scale's
//   history: 3 values per check (iteration, gap, seconds), check after
//            check; with scales the totals' checks (in the order solved,
//            counted from the path's start), then each scale's own, scale
//            after scale in the order given (info's last row counts them)
//   component, value (asked for by six outputs): the partition of x into
//            its regions of equal value (GraphTvPartitionOf, on the solve's
//            threads), one per result (each scale's with scales):
//            component n values per result, 1 .. count; value count×d per
//            result, column-major (GatewayReaders.h's CopyOut)
// alpha may be empty (start from zeros). A failed check or an argument
// GraphTvSolve rejects warns once and assigns no output.
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "host/MexInterface.h"
#include "host/ResultColumns.h"
#include "host/graph_tv/GatewayReaders.h"
#include "tv/GraphTvPartition.h"
#include "tv/GraphTvSolve.h"
#include "tv/solve/GraphTvPath.h"

static_assert(std::is_same<mwIndex, HostIndex>::value,
              "the solver must view the host's sparse indices at their own width");

namespace {

using namespace graph_gateway;

enum { IN_W, IN_S, IN_TOL, IN_MAXITER, IN_MAXTIME, IN_THREADS, IN_CHECKEVERY, IN_ALPHA, IN_VERBOSE,
       IN_PLAIN_END, IN_MU = IN_PLAIN_END, IN_LOWER, IN_UPPER, IN_COUPLED, IN_SCALES, IN_END };
enum { OUT_END = 4, OUT_PARTITION_END = 6 };

constexpr std::size_t kSizeLimit = std::size_t{1} << 31;

void GraphTvEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if ((nrhs != IN_END && nrhs != IN_PLAIN_END) || (nlhs != OUT_END && nlhs != OUT_PARTITION_END)) {
        Fail("Usage: [x,alpha,info,history[,component,value]] = mex_graph_tv(W,s,tol,maxIter,"
             "maxTime,threads,checkEvery,alpha,verbose[,mu,lower,upper,coupled,scales])");
        return;
    }
    SparseWeights W;
    if (!ReadWeightMatrix(prhs[IN_W], W))
        return;
    const auto rows = static_cast<std::size_t>(W.n);
    const std::size_t nnz = static_cast<std::size_t>(StoredEntries(W));
    const mxArray* sIn = prhs[IN_S];
    const std::size_t sCount = mxGetNumberOfElements(sIn);
    // d signals: s n×d, or a vector of n values.
    const std::size_t columns =
        sCount == rows ? 1 : mxGetM(sIn) == rows && rows > 0 ? sCount / rows : 0;
    if (mxIsSparse(sIn) || !IsRealDouble(sIn) || columns == 0 ||
        columns * (nnz + rows) >= kSizeLimit) {
        Fail("s must be a full real double vector with one value per row of W, or n-by-d");
        return;
    }
    SolveScalars scalars;
    if (!ReadSolveScalars(prhs, IN_TOL, scalars))
        return;
    const double* alphaStart;
    if (!ReadStart(prhs[IN_ALPHA], static_cast<double>(nnz * columns),
                   "alpha must be empty or a full real double array with nnz(W) values per column of s",
                   alphaStart))
        return;
    double verbose;
    if (!ReadVerbose(prhs[IN_VERBOSE], verbose))
        return;
    GraphTvModel model;
    model.columns = static_cast<std::int32_t>(columns);
    std::vector<double> scales;
    if (nrhs == IN_END) {
        const double one = 1.0, below = -std::numeric_limits<double>::infinity(),
                     above = std::numeric_limits<double>::infinity();
        double coupled;
        if (!ReadNodeValues(prhs[IN_MU], rows, &one, "mu must be empty, a scalar or n values",
                            model.mu) ||
            !ReadNodeValues(prhs[IN_LOWER], rows, &below,
                            "lower must be empty, a scalar or n values", model.lower) ||
            !ReadNodeValues(prhs[IN_UPPER], rows, &above,
                            "upper must be empty, a scalar or n values", model.upper) ||
            !ReadNumber(prhs[IN_COUPLED], "coupled must be a real scalar", coupled))
            return;
        model.coupled = coupled != 0;
        const mxArray* scalesIn = prhs[IN_SCALES];
        const std::size_t K = mxGetNumberOfElements(scalesIn);
        if (K > 0) {
            if (mxIsSparse(scalesIn) || !IsRealDouble(scalesIn) ||
                K * columns * (nnz + rows) >= kSizeLimit * std::size_t{8}) {
                Fail("scales must be empty or a full real double vector");
                return;
            }
            scales.assign(mxGetPr(scalesIn), mxGetPr(scalesIn) + K);
        }
    }
    const GraphTvOptions options =
        GatewayOptions(scalars, alphaStart, verbose, "graph_tv");

    GraphTvPathRun run;
    std::vector<GraphTvPartition> partitions;
    if (!RunChecked([&] {
            if (scales.empty())
                run.totals = GraphTvSolve(W, mxGetPr(sIn), model, options);
            else
                run = GraphTvTimedPath(scales, [&] {
                    return GraphTvSolvePath(W, mxGetPr(sIn), model, options, scales);
                });
            if (nlhs == OUT_PARTITION_END) {
                if (scales.empty())
                    partitions.push_back(GraphTvPartitionOf(W, run.totals.x.data(), model.columns, options));
                for (const GraphTvResult& r : run.scales)
                    partitions.push_back(GraphTvPartitionOf(W, r.x.data(), model.columns, options));
            }
        }))
        return;
    CopyOut(run.totals, run.scales, InfoForm::kWithChecks, plhs, partitions);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    RunGuarded([&] { GraphTvEntry(nlhs, plhs, nrhs, prhs); });
}
