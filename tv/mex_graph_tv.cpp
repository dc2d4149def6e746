// [x, alpha, info, history] = mex_graph_tv(W, s, tol, maxIter, maxTime, threads, checkEvery, alpha, verbose)
// Host entry of GraphTv, called by graph_tv.m with checked arguments: check
// again (a direct call must not crash the host), view, solve, copy out.
//   info:    [gap; primal; dual; iterations; time; stop; L; threads],
//            stop 0 tol, 1 maxiter, 2 maxtime, 3 interrupted
//   history: 3 values per check (iteration, gap, seconds), check after check
// alpha may be empty (start from zeros). A failed check or an argument
// GraphTv rejects warns once and assigns no output.
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "host/MexInterface.h"
#include "host/ResultColumns.h"
#include "tv/GraphTv.h"

static_assert(std::is_same<mwIndex, HostIndex>::value,
              "the solver must view the host's sparse indices at their own width");

namespace {

enum { IN_W, IN_S, IN_TOL, IN_MAXITER, IN_MAXTIME, IN_THREADS, IN_CHECKEVERY, IN_ALPHA, IN_VERBOSE, IN_END };
enum { OUT_X, OUT_ALPHA, OUT_INFO, OUT_HISTORY, OUT_END };
enum { INFO_GAP, INFO_PRIMAL, INFO_DUAL, INFO_ITERATIONS, INFO_TIME, INFO_STOP, INFO_L, INFO_THREADS, INFO_END };

constexpr std::size_t kSizeLimit = std::size_t{1} << 31;

bool Fail(const char* text)
{
    mexWarnMsgTxt(text);
    return false;
}

bool IsRealDouble(const mxArray* a)
{
    return mxIsDouble(a) && !mxIsComplex(a);
}

bool ReadNumber(const mxArray* a, const char* text, double& value)
{
    if (mxGetNumberOfElements(a) != 1 || mxIsComplex(a) || !(mxIsNumeric(a) || mxIsLogical(a)) ||
        mxIsSparse(a))
        return Fail(text);
    value = mxGetScalar(a);
    return true;
}

// A count as GraphTv takes it: +Inf and values beyond the range as the
// largest count; NaN and negative values as -1, which GraphTv rejects.
GraphTvCount Count(double value)
{
    if (!(value >= 0))
        return -1;
    if (!(value < 9.2e18))
        return std::numeric_limits<GraphTvCount>::max();
    return static_cast<GraphTvCount>(value);
}

void GraphTvEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs != IN_END || nlhs != OUT_END) {
        Fail("Usage: [x,alpha,info,history] = mex_graph_tv(W,s,tol,maxIter,maxTime,threads,"
             "checkEvery,alpha,verbose)");
        return;
    }
    const mxArray* Win = prhs[IN_W];
    if (!mxIsSparse(Win) || !IsRealDouble(Win)) {
        Fail("W must be a sparse real double matrix");
        return;
    }
    const std::size_t rows = mxGetM(Win);
    if (mxGetN(Win) != rows) {
        Fail("W must be square");
        return;
    }
    if (rows >= kSizeLimit || static_cast<std::size_t>(mxGetJc(Win)[rows]) >= kSizeLimit) {
        Fail("W is too large: n and nnz must stay below 2^31");
        return;
    }
    const auto n = static_cast<std::int32_t>(rows);
    const SparseWeights W{n, mxGetJc(Win), mxGetIr(Win), mxGetPr(Win)};
    const std::size_t nnz = static_cast<std::size_t>(StoredEntries(W));
    const mxArray* sIn = prhs[IN_S];
    if (mxIsSparse(sIn) || !IsRealDouble(sIn) || mxGetNumberOfElements(sIn) != rows) {
        Fail("s must be a full real double vector with one value per row of W");
        return;
    }
    double tol, maxIter, maxTime, threads, checkEvery, verbose;
    if (!ReadNumber(prhs[IN_TOL], "tol must be a real scalar", tol) ||
        !ReadNumber(prhs[IN_MAXITER], "maxIter must be a real scalar", maxIter) ||
        !ReadNumber(prhs[IN_MAXTIME], "maxTime must be a real scalar", maxTime) ||
        !ReadNumber(prhs[IN_THREADS], "threads must be a real scalar", threads) ||
        !ReadNumber(prhs[IN_CHECKEVERY], "checkEvery must be a real scalar", checkEvery))
        return;
    const mxArray* alphaIn = prhs[IN_ALPHA];
    const bool haveAlpha = mxGetNumberOfElements(alphaIn) > 0;
    if (haveAlpha && (mxIsSparse(alphaIn) || !IsRealDouble(alphaIn) ||
                      mxGetNumberOfElements(alphaIn) != nnz)) {
        Fail("alpha must be empty or a full real double vector with one value per stored entry of W");
        return;
    }
    if (!ReadNumber(prhs[IN_VERBOSE], "verbose must be a real scalar", verbose))
        return;

    GraphTvOptions options;
    options.tol = tol;
    options.maxIter = Count(maxIter);
    options.maxTime = maxTime;
    options.threads = threads >= 0 && threads < 1e6 ? static_cast<int>(threads) : -1;
    options.checkEvery = Count(checkEvery);
    options.alphaStart = haveAlpha ? mxGetPr(alphaIn) : nullptr;
    if (verbose != 0)
        options.progress = [](const GraphTvProgress& p) {
            mexPrintf("graph_tv: iteration %lld, gap %.3e, %.2f s\n",
                      static_cast<long long>(p.iteration), p.gap, p.seconds);
            return true;
        };

    GraphTvResult r;
    try {
        r = GraphTv(W, mxGetPr(sIn), options);
    } catch (const std::invalid_argument& e) {
        mexWarnMsgTxt(e.what());
        return;
    }
    ResultColumns out({rows, nnz, INFO_END, 3 * r.history.size()});
    std::copy(r.x.begin(), r.x.end(), out[OUT_X]);
    std::copy(r.alpha.begin(), r.alpha.end(), out[OUT_ALPHA]);
    double* info = out[OUT_INFO];
    info[INFO_GAP] = r.gap;
    info[INFO_PRIMAL] = r.primal;
    info[INFO_DUAL] = r.dual;
    info[INFO_ITERATIONS] = static_cast<double>(r.iterations);
    info[INFO_TIME] = r.time;
    info[INFO_STOP] = static_cast<double>(r.stop);
    info[INFO_L] = r.L;
    info[INFO_THREADS] = r.threads;
    double* history = out[OUT_HISTORY];
    for (const GraphTvCheck& c : r.history) {
        *history++ = static_cast<double>(c.iteration);
        *history++ = c.gap;
        *history++ = c.seconds;
    }
    out.HandTo(plhs);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    RunGuarded([&] { GraphTvEntry(nlhs, plhs, nrhs, prhs); });
}
