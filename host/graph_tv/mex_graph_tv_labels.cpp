// [labels, X, alpha, info, history] = mex_graph_tv_labels(W, C, coupling, tol, maxIter, maxTime,
//                                                         threads, checkEvery, alpha, verbose)
// Host entry of GraphTvLabels (GraphTvLabels.h), called by
// graph_tv_labels.m with checked arguments: check again (a direct call
// must not crash the host), view, solve, copy out (GatewayReaders.h'
// CopyOutLabels). C is n×L (L labels, at least one column); coupling 0
// none, 1 l2; alpha empty (start from zeros) or nnz·L values.
//   labels: n values in 1..L; X: n·L; alpha: nnz·L (column-major)
//   info:   [gap; primal; bound; energy; labelGap; iterations; time; stop;
//           threads], stop 0 tol, 1 maxiter, 2 maxtime, 3 interrupted
//   history: 5 values per check (iteration, gap, seconds, bound, energy)
// A failed check or an argument GraphTvLabels rejects warns once and
// assigns no output.
#include <cstdint>
#include <type_traits>

#include "host/MexInterface.h"
#include "host/ResultColumns.h"
#include "host/graph_tv/GatewayReaders.h"
#include "tv/GraphTvLabels.h"

static_assert(std::is_same<mwIndex, HostIndex>::value,
              "the solver must view the host's sparse indices at their own width");

namespace {

using namespace graph_gateway;

enum { IN_W, IN_C, IN_COUPLING, IN_TOL, IN_MAXITER, IN_MAXTIME, IN_THREADS, IN_CHECKEVERY,
       IN_ALPHA, IN_VERBOSE, IN_END };
enum { OUT_END = 5 };

void GraphTvLabelsEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs != IN_END || nlhs != OUT_END) {
        Fail("Usage: [labels,X,alpha,info,history] = mex_graph_tv_labels(W,C,coupling,tol,"
             "maxIter,maxTime,threads,checkEvery,alpha,verbose)");
        return;
    }
    SparseWeights W;
    if (!ReadWeightMatrix(prhs[IN_W], W))
        return;
    const auto n = static_cast<std::size_t>(W.n);
    const std::size_t nnz = static_cast<std::size_t>(StoredEntries(W));
    const mxArray* cIn = prhs[IN_C];
    const std::size_t L = mxGetN(cIn);
    if (!IsFullRealDouble(cIn) || mxGetM(cIn) != n || mxGetNumberOfElements(cIn) != n * L ||
        L == 0 || L * (nnz + n) >= (std::size_t{1} << 31)) {
        Fail("C must be a full real double n-by-L matrix, L >= 1");
        return;
    }
    double coupling, verbose;
    SolveScalars scalars;
    if (!ReadWhole(prhs[IN_COUPLING], "coupling must be 0 or 1", 0, 1, coupling) ||
        !ReadSolveScalars(prhs, IN_TOL, scalars) || !ReadVerbose(prhs[IN_VERBOSE], verbose))
        return;
    const double* alphaStart;
    if (!ReadStart(prhs[IN_ALPHA], static_cast<double>(nnz * L),
                   "alpha must be empty or a full real double array of nnz(W)*L values",
                   alphaStart))
        return;
    GraphTvLabelsOptions options;
    options.solve = GatewayOptions(scalars, alphaStart, verbose,
                                   "graph_tv_labels");
    options.coupling = coupling == 1 ? LabelCoupling::L2 : LabelCoupling::None;
    GraphTvLabelsResult result;
    if (!RunChecked([&] {
            result = GraphTvLabels(W, mxGetPr(cIn), static_cast<std::int32_t>(L), options);
        }))
        return;
    CopyOutLabels(result, plhs);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    RunGuarded([&] { GraphTvLabelsEntry(nlhs, plhs, nrhs, prhs); });
}
