// [x, alpha, info, history] = mex_graph_tv_grid(S, size, w, neighbours, norm, channels, tol,
//                                               maxIter, maxTime, threads, checkEvery, alpha, verbose,
//                                               mu, lower, upper, coupled, scales)
// Host entry of GraphTvGrid, called by graph_tv_grid.m with checked
// arguments (channels last in S): check again (a direct call must not
// crash the host), view, solve, copy out.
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
//            by scale in the order given, info INFO_END x (1 + T) (the
//            path's totals, GridPathTotals, then each scale's), history
//            the totals'
// alpha may be empty (start from zeros). A failed check or an argument
// GraphTvGrid rejects warns once (with its identifier) and assigns no output.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/MexInterface.h"
#include "host/ResultColumns.h"
#include "tv/GraphTvGrid.h"

namespace {

enum {
    IN_S, IN_SIZE, IN_W, IN_NEIGHBOURS, IN_NORM, IN_CHANNELS, IN_TOL, IN_MAXITER, IN_MAXTIME,
    IN_THREADS, IN_CHECKEVERY, IN_ALPHA, IN_VERBOSE, IN_MU, IN_LOWER, IN_UPPER, IN_COUPLED,
    IN_SCALES, IN_END
};
enum { OUT_X, OUT_ALPHA, OUT_INFO, OUT_HISTORY, OUT_END };
enum { INFO_GAP, INFO_PRIMAL, INFO_DUAL, INFO_ITERATIONS, INFO_TIME, INFO_STOP, INFO_L, INFO_THREADS, INFO_END };

bool Fail(const char* text)
{
    mexWarnMsgTxt(text);
    return false;
}

bool IsFullRealDouble(const mxArray* a)
{
    return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a);
}

bool ReadNumber(const mxArray* a, const char* text, double& value)
{
    if (mxGetNumberOfElements(a) != 1 || mxIsComplex(a) || !(mxIsNumeric(a) || mxIsLogical(a)) ||
        mxIsSparse(a))
        return Fail(text);
    value = mxGetScalar(a);
    return true;
}

// A count as GraphTvGrid takes it: +Inf and values beyond the range as the
// largest count; NaN and negative values as -1, which it rejects.
GraphTvCount Count(double value)
{
    if (!(value >= 0))
        return -1;
    if (!(value < 9.2e18))
        return std::numeric_limits<GraphTvCount>::max();
    return static_cast<GraphTvCount>(value);
}

// A whole number in [low, high], or fail.
bool ReadWhole(const mxArray* a, const char* text, double low, double high, double& value)
{
    if (!ReadNumber(a, text, value))
        return false;
    if (!(value >= low && value <= high && value == std::floor(value)))
        return Fail(text);
    return true;
}

void GraphTvGridEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs != IN_END || nlhs != OUT_END) {
        Fail("Usage: [x,alpha,info,history] = mex_graph_tv_grid(S,size,w,neighbours,norm,channels,"
             "tol,maxIter,maxTime,threads,checkEvery,alpha,verbose,mu,lower,upper,coupled,scales)");
        return;
    }
    const mxArray* sIn = prhs[IN_S];
    if (!IsFullRealDouble(sIn)) {
        Fail("S must be a full real double array");
        return;
    }
    const mxArray* sizeIn = prhs[IN_SIZE];
    const std::size_t dims = mxGetNumberOfElements(sizeIn);
    if (!IsFullRealDouble(sizeIn) || dims < 1 || dims > 3) {
        Fail("size must hold 1 to 3 extents");
        return;
    }
    GridProblem problem;
    problem.dims = static_cast<int>(dims);
    for (std::size_t a = 0; a < dims; ++a) {
        const double extent = mxGetPr(sizeIn)[a];
        if (!(extent >= 0 && extent < 2147483648.0 && extent == std::floor(extent))) {
            Fail("size must hold whole extents below 2^31");
            return;
        }
        problem.size[a] = static_cast<std::int64_t>(extent);
    }
    double neighbours, norm, channels, coupled;
    if (!ReadWhole(prhs[IN_NEIGHBOURS], "neighbours must be a whole number", 0, 26, neighbours) ||
        !ReadWhole(prhs[IN_NORM], "norm must be 0 or 1", 0, 1, norm) ||
        !ReadWhole(prhs[IN_CHANNELS], "channels must be a whole number >= 1", 1, 2147483647.0, channels) ||
        !ReadWhole(prhs[IN_COUPLED], "coupled must be 0 or 1", 0, 1, coupled))
        return;
    problem.coupled = coupled == 1;
    problem.neighbours = static_cast<int>(neighbours);
    problem.norm = norm == 1 ? GridNorm::Isotropic : GridNorm::Anisotropic;
    problem.channels = static_cast<std::int64_t>(channels);
    const double values = static_cast<double>(problem.size[0]) *
                          (dims > 1 ? static_cast<double>(problem.size[1]) : 1.0) *
                          (dims > 2 ? static_cast<double>(problem.size[2]) : 1.0) * channels;
    if (static_cast<double>(mxGetNumberOfElements(sIn)) != values) {
        Fail("S must hold prod(size)*channels values");
        return;
    }
    const mxArray* wIn = prhs[IN_W];
    if (!IsFullRealDouble(wIn)) {
        Fail("w must be a full real double vector");
        return;
    }
    const double* w = mxGetPr(wIn);
    problem.weights.assign(w, w + mxGetNumberOfElements(wIn));
    double tol, maxIter, maxTime, threads, checkEvery, verbose;
    if (!ReadNumber(prhs[IN_TOL], "tol must be a real scalar", tol) ||
        !ReadNumber(prhs[IN_MAXITER], "maxIter must be a real scalar", maxIter) ||
        !ReadNumber(prhs[IN_MAXTIME], "maxTime must be a real scalar", maxTime) ||
        !ReadNumber(prhs[IN_THREADS], "threads must be a real scalar", threads) ||
        !ReadNumber(prhs[IN_CHECKEVERY], "checkEvery must be a real scalar", checkEvery) ||
        !ReadNumber(prhs[IN_VERBOSE], "verbose must be a real scalar", verbose))
        return;

    // The stencil first: its checks (and the dual length) come before any work.
    GridStencil stencil;
    try {
        stencil = MakeGridStencil(problem);
    } catch (const std::invalid_argument& e) {
        mexWarnMsgTxt(e.what());
        return;
    }
    const mxArray* alphaIn = prhs[IN_ALPHA];
    const bool haveAlpha = mxGetNumberOfElements(alphaIn) > 0;
    if (haveAlpha && (!IsFullRealDouble(alphaIn) ||
                      static_cast<double>(mxGetNumberOfElements(alphaIn)) !=
                          static_cast<double>(stencil.DualCount()))) {
        Fail("alpha must be empty or a full real double array of K*channels*prod(size) values");
        return;
    }

    // The model's vectors: one value, or one per node.
    GraphTvModel model;
    NodeValues* slots[] = {&model.mu, &model.lower, &model.upper};
    const int modelIn[] = {IN_MU, IN_LOWER, IN_UPPER};
    const char* modelText[] = {
        "graph_tv_grid:badFidelity: mu must be a real double scalar or hold prod(size) values",
        "graph_tv_grid:badBounds: lower must be a real double scalar or hold prod(size) values",
        "graph_tv_grid:badBounds: upper must be a real double scalar or hold prod(size) values"};
    for (int m = 0; m < 3; ++m) {
        const mxArray* in = prhs[modelIn[m]];
        const std::size_t count = mxGetNumberOfElements(in);
        if (!IsFullRealDouble(in) ||
            (count != 1 && static_cast<double>(count) != static_cast<double>(stencil.nodes))) {
            Fail(modelText[m]);
            return;
        }
        *slots[m] = count == 1 && stencil.nodes != 1 ? NodeValues{nullptr, mxGetPr(in)[0]}
                                                     : NodeValues{mxGetPr(in), 0};
    }
    const mxArray* scalesIn = prhs[IN_SCALES];
    if (!IsFullRealDouble(scalesIn)) {
        Fail("graph_tv_grid:badScales: scales must be a real double vector");
        return;
    }
    const bool path = mxGetNumberOfElements(scalesIn) > 0;
    const std::vector<double> scales(mxGetPr(scalesIn), mxGetPr(scalesIn) + mxGetNumberOfElements(scalesIn));

    GraphTvOptions options;
    options.tol = tol;
    options.maxIter = Count(maxIter);
    options.maxTime = maxTime;
    options.threads = threads >= 0 && threads < 1e6 ? static_cast<int>(threads) : -1;
    options.checkEvery = Count(checkEvery);
    options.alphaStart = haveAlpha ? mxGetPr(alphaIn) : nullptr;
    if (verbose != 0)
        options.progress = [](const GraphTvProgress& p) {
            mexPrintf("graph_tv_grid: iteration %lld, gap %.3e, %.2f s\n",
                      static_cast<long long>(p.iteration), p.gap, p.seconds);
            return true;
        };

    std::vector<GraphTvResult> results;
    GraphTvResult r;
    try {
        if (path) {
            const auto begin = std::chrono::steady_clock::now();
            results = GraphTvGridPath(problem, model, mxGetPr(sIn), scales, options);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            r = GridPathTotals(scales, results, seconds);
        } else {
            r = GraphTvGrid(problem, model, mxGetPr(sIn), options);
        }
    } catch (const std::invalid_argument& e) {
        mexWarnMsgTxt(e.what());
        return;
    }
    const std::size_t xCount = path ? results.size() * results[0].x.size() : r.x.size();
    const std::size_t alphaCount = path ? results.size() * results[0].alpha.size() : r.alpha.size();
    ResultColumns out({xCount, alphaCount, INFO_END * (path ? 1 + results.size() : 1),
                       3 * r.history.size()});
    double* info = out[OUT_INFO];
    const auto write = [](const GraphTvResult& from, double* column) {
        column[INFO_GAP] = from.gap;
        column[INFO_PRIMAL] = from.primal;
        column[INFO_DUAL] = from.dual;
        column[INFO_ITERATIONS] = static_cast<double>(from.iterations);
        column[INFO_TIME] = from.time;
        column[INFO_STOP] = static_cast<double>(from.stop);
        column[INFO_L] = from.L;
        column[INFO_THREADS] = from.threads;
    };
    write(r, info);
    if (path) {
        double* x = out[OUT_X];
        double* alpha = out[OUT_ALPHA];
        for (std::size_t k = 0; k < results.size(); ++k) {
            x = std::copy(results[k].x.begin(), results[k].x.end(), x);
            alpha = std::copy(results[k].alpha.begin(), results[k].alpha.end(), alpha);
            write(results[k], info + INFO_END * (1 + k));
        }
    } else {
        std::copy(r.x.begin(), r.x.end(), out[OUT_X]);
        std::copy(r.alpha.begin(), r.alpha.end(), out[OUT_ALPHA]);
    }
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
    RunGuarded([&] { GraphTvGridEntry(nlhs, plhs, nrhs, prhs); });
}
