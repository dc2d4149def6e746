// A minimal plug-in for testing the stand-in host itself.
//   y = echo_plugin(x [, printLength [, misbehave]])
// copies x to y through the mx interface, prints a line (plus a run of
// printLength 'x' characters), and warns. misbehave 1 leaks an array,
// misbehave 2 writes an output past the offered slots.

#include "host/MatlabMex.h"

#include <cstring>
#include <string>

namespace {

// The default of 1 serves the two 8-bit integer classes, which are not listed. Cells never ask for
// a size, because Copy deals with them first.
std::size_t ElementSize(mxClassID cls)
{
    switch (cls) {
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS: return 8;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS: return 4;
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
    case mxCHAR_CLASS: return 2;
    case mxLOGICAL_CLASS: return sizeof(mxLogical);
    default: return 1;
    }
}

// The test for zero matters for empty arrays: their data pointer may be null, and memcpy must not
// be given a null pointer even for a length of 0.
void CopyBytes(void* to, const void* from, std::size_t bytes)
{
    if (bytes != 0) std::memcpy(to, from, bytes);
}

// Returns a new array that the caller owns, or null once a creation fails. Cells recurse, and
// sparse is tested ahead of the logical class because a sparse logical array is both.
mxArray* Copy(const mxArray* x)
{
    const mwSize m = mxGetM(x);
    const mwSize n = mxGetN(x);
    const mxClassID cls = mxGetClassID(x);
    const mxComplexity c = mxIsComplex(x) ? mxCOMPLEX : mxREAL;
    if (cls == mxCELL_CLASS) {
        mxArray* y = mxCreateCellMatrix(m, n);
        if (y == nullptr) return nullptr;
        for (mwIndex k = 0; k < m * n; ++k) {
            const mxArray* element = mxGetCell(x, k);
            // An empty slot in x stays an empty slot in y; recursing on null would query an array
            // that does not exist.
            if (element == nullptr) continue;
            mxArray* copied = Copy(element);
            if (copied == nullptr) {
                // Destroying the cell also frees the elements already stored in it, so a failure
                // halfway leaves nothing behind.
                mxDestroyArray(y);
                return nullptr;
            }
            mxSetCell(y, k, copied);
        }
        return y;
    }
    if (mxIsSparse(x)) {
        // The last column start is the number of stored entries: Jc {0, 2, 3} with n = 2 gives 3.
        // Spare capacity in x is not copied.
        const mwSize nnz = mxGetJc(x)[n];
        mxArray* y = mxIsLogical(x) ? mxCreateSparseLogicalMatrix(m, n, nnz) : mxCreateSparse(m, n, nnz, c);
        if (y == nullptr) return nullptr;
        const std::size_t size = ElementSize(cls);
        CopyBytes(mxGetJc(y), mxGetJc(x), (n + 1) * sizeof(mwIndex));
        CopyBytes(mxGetIr(y), mxGetIr(x), nnz * sizeof(mwIndex));
        CopyBytes(mxGetData(y), mxGetData(x), nnz * size);
        if (c == mxCOMPLEX) CopyBytes(mxGetImagData(y), mxGetImagData(x), nnz * size);
        return y;
    }
    if (cls == mxCHAR_CLASS) {
        // Only character rows come this way in the tests.
        const auto* chars = static_cast<const unsigned short*>(mxGetData(x));
        std::string text;
        for (mwIndex k = 0; k < m * n; ++k) text.push_back(static_cast<char>(chars[k]));
        return mxCreateString(text.c_str());
    }
    mxArray* y = cls == mxLOGICAL_CLASS ? mxCreateLogicalMatrix(m, n) : mxCreateNumericMatrix(m, n, cls, c);
    if (y == nullptr) return nullptr;
    CopyBytes(mxGetData(y), mxGetData(x), m * n * ElementSize(cls));
    if (c == mxCOMPLEX) CopyBytes(mxGetImagData(y), mxGetImagData(x), m * n * ElementSize(cls));
    return y;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs < 1) {
        mexWarnMsgTxt("echo: no input");
        return;
    }
    mexPrintf("echo: %d in, %d out\n", nrhs, nlhs);
    if (nrhs >= 2) {
        // printLength is truncated to a whole number, so 3.9 gives three characters.
        const std::string run(static_cast<std::size_t>(mxGetScalar(prhs[1])), 'x');
        mexPrintf("%s", run.c_str());
    }
    if (nlhs >= 1) {
        plhs[0] = Copy(prhs[0]);
        if (plhs[0] == nullptr) {
            mexWarnMsgTxt("echo: out of memory");
            return;
        }
    }
    mexWarnMsgTxt("echo: copied");
    const int misbehave = nrhs >= 3 ? static_cast<int>(mxGetScalar(prhs[2])) : 0;
    if (misbehave == 1) mxCreateDoubleMatrix(1, 1, mxREAL);
    // Slot 0 is offered even when nlhs is 0, so the first slot past the offer is 1 for nlhs 0 or
    // 1, and 2 for nlhs 2. The caller must have room there.
    if (misbehave == 2) plhs[nlhs > 0 ? nlhs : 1] = mxCreateDoubleMatrix(1, 1, mxREAL);
}
