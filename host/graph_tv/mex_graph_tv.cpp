// [x, alpha, info, history] = mex_graph_tv(W, s, tol, maxIter, maxTime, threads, checkEvery, alpha, verbose
//                                          [, mu, lower, upper, coupled, scales])
// Host entry of GraphTvSolve (GraphTvSolve.h), called by graph_tv.m with
// checked arguments: check again (a direct call must not crash the host),
// view, solve, copy out. s is n×d (d signals; a vector of n values is one);
// mu, lower and upper are empty (1, -Inf, Inf), one value or n values;
// coupled 0 or 1; scales empty (one solve at scale 1) or K values.
//   x:       n·d·K values, alpha: nnz·d·K values (column-major, scale last)
//   info:    [gap; primal; dual; iterations; time; stop; L; threads; checks] per scale,
//            stop 0 tol, 1 maxiter, 2 maxtime, 3 interrupted
//   history: 3 values per check (iteration, gap, seconds), check after check,
//            scale after scale (checks of them each)
// alpha may be empty (start from zeros). A failed check or an argument
// GraphTvSolve rejects warns once and assigns no output.
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "host/MexInterface.h"
#include "host/ResultColumns.h"
#include "tv/GraphTvSolve.h"

static_assert(std::is_same<mwIndex, HostIndex>::value,
              "the solver must view the host's sparse indices at their own width");

namespace {

enum { IN_W, IN_S, IN_TOL, IN_MAXITER, IN_MAXTIME, IN_THREADS, IN_CHECKEVERY, IN_ALPHA, IN_VERBOSE,
       IN_PLAIN_END, IN_MU = IN_PLAIN_END, IN_LOWER, IN_UPPER, IN_COUPLED, IN_SCALES, IN_END };
enum { OUT_X, OUT_ALPHA, OUT_INFO, OUT_HISTORY, OUT_END };
enum { INFO_GAP, INFO_PRIMAL, INFO_DUAL, INFO_ITERATIONS, INFO_TIME, INFO_STOP, INFO_L, INFO_THREADS,
       INFO_CHECKS, INFO_END };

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

// An empty array (the default), one value or n values of a full real
// double array, read into values.
bool ReadNodeValues(const mxArray* a, std::size_t n, double fallback, const char* text,
                    NodeValues& values)
{
    const std::size_t count = mxGetNumberOfElements(a);
    if (count > 0 && (mxIsSparse(a) || !IsRealDouble(a) || (count != 1 && count != n)))
        return Fail(text);
    values.values = count > 1 ? mxGetPr(a) : nullptr;
    values.scalar = count == 1 ? mxGetPr(a)[0] : fallback;
    return true;
}

void GraphTvEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if ((nrhs != IN_END && nrhs != IN_PLAIN_END) || nlhs != OUT_END) {
        Fail("Usage: [x,alpha,info,history] = mex_graph_tv(W,s,tol,maxIter,maxTime,threads,"
             "checkEvery,alpha,verbose[,mu,lower,upper,coupled,scales])");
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
    const std::size_t sCount = mxGetNumberOfElements(sIn);
    // d signals: s n×d, or a vector of n values.
    const std::size_t columns =
        sCount == rows ? 1 : mxGetM(sIn) == rows && rows > 0 ? sCount / rows : 0;
    if (mxIsSparse(sIn) || !IsRealDouble(sIn) || columns == 0 ||
        columns * (nnz + rows) >= kSizeLimit) {
        Fail("s must be a full real double vector with one value per row of W, or n-by-d");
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
                      mxGetNumberOfElements(alphaIn) != nnz * columns)) {
        Fail("alpha must be empty or a full real double array with nnz(W) values per column of s");
        return;
    }
    if (!ReadNumber(prhs[IN_VERBOSE], "verbose must be a real scalar", verbose))
        return;
    GraphTvModel model;
    model.columns = static_cast<std::int32_t>(columns);
    std::vector<double> scales{1.0};
    bool path = false;
    if (nrhs == IN_END) {
        double coupled;
        if (!ReadNodeValues(prhs[IN_MU], rows, 1.0, "mu must be empty, a scalar or n values",
                            model.mu) ||
            !ReadNodeValues(prhs[IN_LOWER], rows, -std::numeric_limits<double>::infinity(),
                            "lower must be empty, a scalar or n values", model.lower) ||
            !ReadNodeValues(prhs[IN_UPPER], rows, std::numeric_limits<double>::infinity(),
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
            path = true;
        }
    }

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

    std::vector<GraphTvResult> results;
    try {
        if (path)
            results = GraphTvSolvePath(W, mxGetPr(sIn), model, options, scales);
        else
            results.push_back(GraphTvSolve(W, mxGetPr(sIn), model, options));
    } catch (const std::invalid_argument& e) {
        mexWarnMsgTxt(e.what());
        return;
    }
    std::size_t checks = 0;
    for (const GraphTvResult& r : results)
        checks += r.history.size();
    const std::size_t K = results.size();
    ResultColumns out({rows * columns * K, nnz * columns * K, INFO_END * K, 3 * checks});
    double* x = out[OUT_X];
    double* alpha = out[OUT_ALPHA];
    double* info = out[OUT_INFO];
    double* history = out[OUT_HISTORY];
    for (const GraphTvResult& r : results) {
        x = std::copy(r.x.begin(), r.x.end(), x);
        alpha = std::copy(r.alpha.begin(), r.alpha.end(), alpha);
        info[INFO_GAP] = r.gap;
        info[INFO_PRIMAL] = r.primal;
        info[INFO_DUAL] = r.dual;
        info[INFO_ITERATIONS] = static_cast<double>(r.iterations);
        info[INFO_TIME] = r.time;
        info[INFO_STOP] = static_cast<double>(r.stop);
        info[INFO_L] = r.L;
        info[INFO_THREADS] = r.threads;
        info[INFO_CHECKS] = static_cast<double>(r.history.size());
        info += INFO_END;
        for (const GraphTvCheck& c : r.history) {
            *history++ = static_cast<double>(c.iteration);
            *history++ = c.gap;
            *history++ = c.seconds;
        }
    }
    out.HandTo(plhs);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    RunGuarded([&] { GraphTvEntry(nlhs, plhs, nrhs, prhs); });
}
