/*
 * Turns the host's arrays into solver arguments and solver results back into host arrays. A reader
 * checks type and shape before touching data, then stores a view or a converted number; a refusal
 * goes through Fail, so one warning and one false travel up together. Readers build on one
 * another, from the type tests and ReadNumber up to ReadGridShape, and they may leave their output
 * partly filled when they return false. The two copy functions count first, create the output
 * columns, fill them through moving pointers and hand them to the host last, so a failed
 * allocation leaves plhs untouched.
 */
#include "host/graph_tv/GatewayReaders.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

#include "host/ResultColumns.h"

namespace graph_gateway {

bool Fail(const char* text)
{
    mexWarnMsgTxt(text);
    return false;
}

bool IsRealDouble(const mxArray* a)
{
    // Sparse arrays pass here on purpose, since the value array of W is tested with this too.
    return mxIsDouble(a) && !mxIsComplex(a);
}

bool IsFullRealDouble(const mxArray* a)
{
    return IsRealDouble(a) && !mxIsSparse(a);
}

bool ReadNumber(const mxArray* a, const char* text, double& value)
{
    // The count is tested first because reading the scalar needs an element to exist. A logical
    // true reads as 1, while text is refused, being neither numeric nor logical. On refusal value
    // keeps what it held.
    if (mxGetNumberOfElements(a) != 1 || mxIsComplex(a) || !(mxIsNumeric(a) || mxIsLogical(a)) ||
        mxIsSparse(a))
        return Fail(text);
    value = mxGetScalar(a);
    return true;
}

GraphTvCount Count(double value)
{
    // Written as a negated comparison so that NaN, which fails every ordering test, lands here
    // with the negatives.
    if (!(value >= 0))
        return -1;
    // The bound lies just under 2^63 (about 9.223e18), so the cast below cannot overflow; a
    // fraction is cut, 2.9 giving 2.
    if (!(value < 9.2e18))
        return std::numeric_limits<GraphTvCount>::max();
    return static_cast<GraphTvCount>(value);
}

bool ReadSolveScalars(const mxArray* const prhs[], int first, SolveScalars& scalars)
{
    // The && chain stops at the first refusal, which keeps it to one warning; the scalars after it
    // are then left unset.
    return ReadNumber(prhs[first], "tol must be a real scalar", scalars.tol) &&
           ReadNumber(prhs[first + 1], "maxIter must be a real scalar", scalars.maxIter) &&
           ReadNumber(prhs[first + 2], "maxTime must be a real scalar", scalars.maxTime) &&
           ReadNumber(prhs[first + 3], "threads must be a real scalar", scalars.threads) &&
           ReadNumber(prhs[first + 4], "checkEvery must be a real scalar", scalars.checkEvery);
}

bool ReadVerbose(const mxArray* a, double& verbose)
{
    return ReadNumber(a, "verbose must be a real scalar", verbose);
}

GraphTvOptions GatewayOptions(const SolveScalars& scalars, const double* alphaStart, double verbose,
                              const char* name)
{
    GraphTvOptions options;
    options.tol = scalars.tol;
    options.maxIter = Count(scalars.maxIter);
    options.maxTime = scalars.maxTime;
    // The range is tested before the cast because converting NaN or a huge double to int is
    // undefined. 2.7 becomes 2, and NaN becomes -1 as both comparisons fail.
    options.threads =
        scalars.threads >= 0 && scalars.threads < 1e6 ? static_cast<int>(scalars.threads) : -1;
    options.checkEvery = Count(scalars.checkEvery);
    options.alphaStart = alphaStart;
    // The callback captures the pointer name, not its text, so the string must outlive the
    // options; a literal does.
    if (verbose != 0)
        options.progress = [name](const GraphTvProgress& p) {
            mexPrintf("%s: iteration %lld, gap %.3e, %.2f s\n", name,
                      static_cast<long long>(p.iteration), p.gap, p.seconds);
            return true;
        };
    return options;
}

bool ReadNodeValues(const mxArray* a, std::size_t n, const double* fallback, const char* text,
                    NodeValues& values)
{
    const std::size_t count = mxGetNumberOfElements(a);
    if (fallback) {
        // An empty array skips the type test, so [] of any class selects the fallback.
        if (count > 0 && (!IsFullRealDouble(a) || (count != 1 && count != n)))
            return Fail(text);
        // A null pointer tells the solver's side to use scalar. With n = 5, five values are viewed
        // and scalar is 0 or unused in effect, whereas one value is read out and the pointer stays
        // null.
        values.values = count > 1 ? mxGetPr(a) : nullptr;
        values.scalar = count == 1 ? mxGetPr(a)[0] : *fallback;
        return true;
    }
    if (!IsFullRealDouble(a) ||
        (count != 1 && static_cast<double>(count) != static_cast<double>(n)))
        return Fail(text);
    // With n = 1 a single value is viewed as an array rather than held as the scalar; with n = 4
    // it becomes the scalar. An empty array gets this far when n is 0 and is viewed too.
    values = count == 1 && n != 1 ? NodeValues{nullptr, mxGetPr(a)[0]} : NodeValues{mxGetPr(a), 0};
    return true;
}

bool RunChecked(const std::function<void()>& solve)
{
    try {
        solve();
    } catch (const std::invalid_argument& e) {
        // The text is passed on inside the handler, while the exception that owns it is still
        // alive. Other exceptions, such as std::bad_alloc, pass through to the caller.
        mexWarnMsgTxt(e.what());
        return false;
    }
    return true;
}

namespace {

void WriteColumn(const GraphTvResult& from, InfoForm form, double* column)
{
    column[INFO_GAP] = from.gap;
    column[INFO_PRIMAL] = from.primal;
    column[INFO_DUAL] = from.dual;
    column[INFO_ITERATIONS] = static_cast<double>(from.iterations);
    column[INFO_TIME] = from.time;
    column[INFO_STOP] = static_cast<double>(from.stop);
    column[INFO_L] = from.L;
    column[INFO_THREADS] = from.threads;
    // The plain form has no such row, so writing it there would hit the next column or run past
    // the end.
    if (form == InfoForm::kWithChecks)
        column[INFO_CHECKS] = static_cast<double>(from.history.size());
}

// The order is that of plhs, and the partition outputs start right after OUT_HISTORY.
enum { OUT_X, OUT_ALPHA, OUT_INFO, OUT_HISTORY };

}  // namespace

void CopyOut(const GraphTvResult& whole, const std::vector<GraphTvResult>& scales, InfoForm form,
             mxArray* plhs[], const std::vector<GraphTvPartition>& partitions)
{
    // Declared outside the block so the two partition columns stay owned here until the main
    // outputs exist as well; if creating those throws, these are released.
    std::optional<ResultColumns> parts;
    if (!partitions.empty()) {
        std::size_t nodes = 0, values = 0;
        for (const GraphTvPartition& p : partitions) {
            nodes += p.component.size();
            values += p.value.size();
        }
        parts.emplace({nodes, values});
        double* component = (*parts)[0];
        double* value = (*parts)[1];
        for (const GraphTvPartition& p : partitions) {
            // Component numbers count from 0 in the solver and from 1 in the host's scripts.
            for (const std::int32_t c : p.component)
                *component++ = c + 1.0;
            value = std::copy(p.value.begin(), p.value.end(), value);
        }
    }
    const bool path = !scales.empty();
    const bool scaleChecks = path && form == InfoForm::kWithChecks;
    // Info is one flat column of stacked blocks. With checks a block has 9 values, so two scales
    // give 9 * 3 = 27, and the second scale (k = 1) starts at 9 * 2 = 18.
    const std::size_t rows = form == InfoForm::kWithChecks ? INFO_ROWS + 1 : INFO_ROWS;
    std::size_t xCount = whole.x.size(), alphaCount = whole.alpha.size();
    std::size_t checks = whole.history.size();
    if (path) {
        // For a path, x and alpha come from the scales alone, so the sizes taken from whole are
        // dropped; its checks stay counted because its history is still written first.
        xCount = alphaCount = 0;
        for (const GraphTvResult& r : scales) {
            xCount += r.x.size();
            alphaCount += r.alpha.size();
            // If whole has 5 checks and two scales have 2 and 3, history holds 3 * 10 = 30 values
            // with checks and 3 * 5 = 15 in the plain form. This count must match the rows written
            // below.
            checks += scaleChecks ? r.history.size() : 0;
        }
    }
    ResultColumns out({xCount, alphaCount, rows * (1 + scales.size()), 3 * checks});
    double* info = out[OUT_INFO];
    double* history = out[OUT_HISTORY];
    WriteColumn(whole, form, info);
    history = GraphTvHistoryRows(whole.history, history);
    if (path) {
        double* x = out[OUT_X];
        double* alpha = out[OUT_ALPHA];
        for (std::size_t k = 0; k < scales.size(); ++k) {
            x = std::copy(scales[k].x.begin(), scales[k].x.end(), x);
            alpha = std::copy(scales[k].alpha.begin(), scales[k].alpha.end(), alpha);
            WriteColumn(scales[k], form, info + rows * (1 + k));
            if (scaleChecks)
                history = GraphTvHistoryRows(scales[k].history, history);
        }
    } else {
        std::copy(whole.x.begin(), whole.x.end(), out[OUT_X]);
        std::copy(whole.alpha.begin(), whole.alpha.end(), out[OUT_ALPHA]);
    }
    // Handing over comes after both sets are created and filled, so the host never sees part of a
    // result.
    out.HandTo(plhs);
    if (parts)
        parts->HandTo(plhs + OUT_HISTORY + 1);
}

bool ReadStart(const mxArray* a, double count, const char* text, const double*& start)
{
    // Cleared first, so an empty input returns true with null.
    start = nullptr;
    if (mxGetNumberOfElements(a) == 0)
        return true;
    // The count arrives as a double and is compared as one, which is exact for sizes below 2^53.
    if (!IsFullRealDouble(a) || static_cast<double>(mxGetNumberOfElements(a)) != count)
        return Fail(text);
    start = mxGetPr(a);
    return true;
}

bool ReadWeightMatrix(const mxArray* a, SparseWeights& W)
{
    constexpr std::size_t kSizeLimit = std::size_t{1} << 31;
    if (!mxIsSparse(a) || !IsRealDouble(a))
        return Fail("W must be a sparse real double matrix");
    const std::size_t rows = mxGetM(a);
    if (mxGetN(a) != rows)
        return Fail("W must be square");
    // The last of the n + 1 column pointers is the number of stored entries. Sparseness was tested
    // above, since a full array has no such pointers, and the limit keeps n within 32 signed bits
    // for the cast below.
    if (rows >= kSizeLimit || static_cast<std::size_t>(mxGetJc(a)[rows]) >= kSizeLimit)
        return Fail("W is too large: n and nnz must stay below 2^31");
    W = {static_cast<std::int32_t>(rows), mxGetJc(a), mxGetIr(a), mxGetPr(a)};
    return true;
}

bool ReadWhole(const mxArray* a, const char* text, double low, double high, double& value)
{
    if (!ReadNumber(a, text, value))
        return false;
    // NaN fails the first comparison and is refused; 3.5 fails the floor test.
    if (!(value >= low && value <= high && value == std::floor(value)))
        return Fail(text);
    return true;
}

bool ReadGridShape(const mxArray* size, const mxArray* neighbours, const mxArray* norm,
                   const mxArray* w, GridProblem& problem)
{
    const std::size_t dims = mxGetNumberOfElements(size);
    // Bounding dims to 3 comes before the loop that writes problem.size by axis.
    if (!IsFullRealDouble(size) || dims < 1 || dims > 3)
        return Fail("size must hold 1 to 3 extents");
    problem.dims = static_cast<int>(dims);
    for (std::size_t a = 0; a < dims; ++a) {
        const double extent = mxGetPr(size)[a];
        // Zero is accepted as an extent; NaN and infinity are not, so the integer cast is exact.
        if (!(extent >= 0 && extent < 2147483648.0 && extent == std::floor(extent)))
            return Fail("size must hold whole extents below 2^31");
        problem.size[a] = static_cast<std::int64_t>(extent);
    }
    double count, isotropic;
    if (!ReadWhole(neighbours, "neighbours must be a whole number", 0, 26, count) ||
        !ReadWhole(norm, "norm must be 0 or 1", 0, 1, isotropic))
        return false;
    problem.neighbours = static_cast<int>(count);
    problem.norm = isotropic == 1 ? GridNorm::Isotropic : GridNorm::Anisotropic;
    if (!IsFullRealDouble(w))
        return Fail("w must be a full real double vector");
    // Unlike W and the node values, the weights are copied into the problem, so they do not depend
    // on the host's array afterwards.
    problem.weights.assign(mxGetPr(w), mxGetPr(w) + mxGetNumberOfElements(w));
    return true;
}

void CopyOutLabels(const GraphTvLabelsResult& r, mxArray* plhs[])
{
    enum { OUT_LABELS, OUT_X, OUT_ALPHA, OUT_INFO, OUT_HISTORY };
    // All five are flat columns; 4 checks give a history of 20 values, filled check by check in
    // the order of the loop below.
    ResultColumns out({r.labels.size(), r.X.size(), r.alpha.size(), std::size_t(LABELS_INFO_ROWS),
                       5 * r.history.size()});
    double* labels = out[OUT_LABELS];
    // Labels are shifted from 0-based to 1-based, so label 0 goes out as 1.
    for (const std::int32_t l : r.labels)
        *labels++ = l + 1.0;
    std::copy(r.X.begin(), r.X.end(), out[OUT_X]);
    std::copy(r.alpha.begin(), r.alpha.end(), out[OUT_ALPHA]);
    double* info = out[OUT_INFO];
    info[LABELS_GAP] = r.gap;
    info[LABELS_PRIMAL] = r.primal;
    info[LABELS_BOUND] = r.bound;
    info[LABELS_ENERGY] = r.energy;
    info[LABELS_LABEL_GAP] = r.labelGap;
    info[LABELS_ITERATIONS] = static_cast<double>(r.iterations);
    info[LABELS_TIME] = r.time;
    info[LABELS_STOP] = static_cast<double>(static_cast<int>(r.stop));
    info[LABELS_THREADS] = r.threads;
    double* history = out[OUT_HISTORY];
    for (const GraphTvLabelsCheck& c : r.history) {
        *history++ = static_cast<double>(c.iteration);
        *history++ = c.gap;
        *history++ = c.seconds;
        *history++ = c.bound;
        *history++ = c.energy;
    }
    out.HandTo(plhs);
}

}  // namespace graph_gateway
