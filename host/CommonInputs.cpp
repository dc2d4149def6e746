/*
 * Turns the host's raw argument list into typed views and numbers, or into one warning and an
 * empty optional. ReadCommonInputs checks argument counts first, then shapes, sizes, element types
 * and lengths, and last the scalars, so that each step may rely on those before it. The other
 * readers handle single further inputs in the same way, through the shared predicates and Fail.
 */
#include "host/CommonInputs.h"

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

// The pointers from mxGetJc and mxGetIr go into SparseWeights unconverted, so the element types
// must agree.
static_assert(std::is_same<mwIndex, HostIndex>::value,
              "the core must view the host's sparse indices at their own width");

namespace {

constexpr std::size_t kSizeLimit = std::size_t{1} << 31;
const char* const kLengthOfS =
    "Length of the vector is not the same as the number of the rows of the sparse matrix";

// Returns false only to have a value: callers drop it with the comma operator and return
// std::nullopt.
bool Fail(const std::string& text)
{
    mexWarnMsgTxt(text.c_str());
    return false;
}

bool IsRealDoubleArray(const mxArray* a)
{
    return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a);
}

bool IsRealScalar(const mxArray* a)
{
    return mxGetNumberOfElements(a) > 0 && !mxIsComplex(a) && (mxIsNumeric(a) || mxIsLogical(a));
}

}  // namespace

std::int32_t IterationLimit(double value)
{
    // The bounds are open and one beyond the 32-bit range because the cast truncates: 2147483647.9
    // still gives 2147483647. The negated form also catches NaN, which fails both comparisons;
    // casting such values would be undefined.
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::optional<const double*> ReadNodeVector(const mxArray* a, const char* name, std::int32_t n)
{
    if (!IsRealDoubleArray(a))
        return Fail(std::string(name) + " must be a real double vector"), std::nullopt;
    if (mxGetNumberOfElements(a) < static_cast<std::size_t>(n))
        return Fail("Length of " + std::string(name) +
                    " is smaller than the number of rows of the sparse matrix"),
               std::nullopt;
    return mxGetPr(a);
}

std::optional<double> ReadScalar(const mxArray* a, const char* name)
{
    if (!IsRealScalar(a))
        return Fail(std::string(name) + " must be a real scalar"), std::nullopt;
    return mxGetScalar(a);
}

std::optional<FistaOptions> ReadThreads(const mxArray* a)
{
    const char* text = "threads must be a whole number from 0 to 2147483647";
    if (!IsRealScalar(a))
        return Fail(text), std::nullopt;
    const double threads = mxGetScalar(a);
    // Written as a negated range so that NaN is refused too. The floor test then rejects fractions
    // such as 2.5, and the cast to int is exact.
    if (!(threads >= 0 && threads <= 2147483647.0) || threads != std::floor(threads))
        return Fail(text), std::nullopt;
    FistaOptions options;
    options.threads = static_cast<int>(threads);
    return options;
}

std::optional<CommonInputs> ReadCommonInputs(int nlhs, int nrhs, const mxArray* prhs[],
                                             const CallForm& form)
{
    if (nrhs != form.inputs || nlhs != form.outputs)
        return Fail(form.usage), std::nullopt;
    const mxArray* W = prhs[IN_W];
    const mxArray* s = prhs[IN_S];
    const mxArray* alpha = prhs[IN_ALPHA];
    // Sizes are narrowed before they are compared, so these values are provisional until the
    // full-width tests below: 2^32 + 5 rows would look like 5 here.
    const auto n = static_cast<std::int32_t>(mxGetM(W));
    const auto columns = static_cast<std::int32_t>(mxGetN(W));
    const auto sRows = static_cast<std::int32_t>(mxGetM(s));
    const auto m = static_cast<std::int32_t>(mxGetM(alpha));
    if (!mxIsSparse(W))
        return Fail("Matrix is not sparse"), std::nullopt;
    if (columns != n)
        return Fail("Sparse matrix is not square"), std::nullopt;
    if (sRows != n)
        return Fail(kLengthOfS), std::nullopt;

    // Beyond the narrowed comparisons: nothing the solvers index may reach
    // past the host's arrays.
    const char* tooLarge = "Input arrays are too large: sizes must stay below 2^31";
    if (mxGetM(W) >= kSizeLimit || mxGetN(W) >= kSizeLimit)
        return Fail(tooLarge), std::nullopt;
    const mwIndex* colStart = mxGetJc(W);
    // The last column offset is the entry count. It can be read only now that W is known to be
    // sparse and n to be its true, non-negative size.
    const auto nnz = static_cast<std::size_t>(colStart[n]);
    if (nnz >= kSizeLimit || mxGetM(alpha) >= kSizeLimit)
        return Fail(tooLarge), std::nullopt;
    if (!mxIsDouble(W) || mxIsComplex(W))
        return Fail("W must be a real double matrix"), std::nullopt;
    if (!IsRealDoubleArray(s))
        return Fail("s must be a real double vector"), std::nullopt;
    if (mxGetNumberOfElements(s) < static_cast<std::size_t>(n))
        return Fail(kLengthOfS), std::nullopt;
    // The row count alone does not prove there is data: an m-by-0 array has m rows and no
    // elements.
    if (!IsRealDoubleArray(alpha) || mxGetNumberOfElements(alpha) < static_cast<std::size_t>(m))
        return Fail("alpha must be a real double vector"), std::nullopt;
    // alpha may be longer than the entry count; the surplus is accepted and m keeps the full
    // length.
    if (static_cast<std::size_t>(m) < nnz)
        return Fail("Length of alpha is smaller than the number of stored entries of the sparse matrix"),
               std::nullopt;
    const auto MAXITER = ReadScalar(prhs[IN_MAXITER], "MAXITER");
    if (!MAXITER)
        return std::nullopt;
    const auto EPS = ReadScalar(prhs[IN_EPS], "EPS");
    if (!EPS)
        return std::nullopt;
    const auto L = ReadScalar(prhs[IN_L], "L");
    if (!L)
        return std::nullopt;
    if (*L <= 0)
        return Fail("Lipschitz constant has to be positive"), std::nullopt;

    const SparseWeights view{n, colStart, mxGetIr(W), mxGetPr(W)};
    return CommonInputs{view, mxGetPr(s), mxGetPr(alpha), m, IterationLimit(*MAXITER), *EPS, *L};
}
