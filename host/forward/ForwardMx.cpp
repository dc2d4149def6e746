// libmx.so for plug-ins built against host/MatlabMex.h, running in Octave:
// every array function of that interface, forwarded to Octave's. Sizes and
// indices cross as the same 64 bits (std::size_t here, int64_t in Octave);
// the "_730" functions land on Octave's plain names.
#include "host/forward/OctaveEntry.h"

extern "C" {

// A plain call to mxGetM from here would be this function calling itself without end, so the macro
// fetches Octave's definition by name. The lookup happens on a forwarder's first call; later calls
// go straight through the stored pointer.
std::size_t mxGetM(const mxArray* a) { return OCTAVE_SAME_NAME(mxGetM)(a); }
std::size_t mxGetN(const mxArray* a) { return OCTAVE_SAME_NAME(mxGetN)(a); }
std::size_t mxGetNumberOfElements(const mxArray* a)
{
    return OCTAVE_SAME_NAME(mxGetNumberOfElements)(a);
}
bool mxIsSparse(const mxArray* a) { return OCTAVE_SAME_NAME(mxIsSparse)(a); }
bool mxIsDouble(const mxArray* a) { return OCTAVE_SAME_NAME(mxIsDouble)(a); }
bool mxIsComplex(const mxArray* a) { return OCTAVE_SAME_NAME(mxIsComplex)(a); }
bool mxIsNumeric(const mxArray* a) { return OCTAVE_SAME_NAME(mxIsNumeric)(a); }
bool mxIsLogical(const mxArray* a) { return OCTAVE_SAME_NAME(mxIsLogical)(a); }
mxClassID mxGetClassID(const mxArray* a) { return OCTAVE_SAME_NAME(mxGetClassID)(a); }

double* mxGetPr(const mxArray* a) { return OCTAVE_SAME_NAME(mxGetPr)(a); }
double* mxGetPi(const mxArray* a) { return OCTAVE_SAME_NAME(mxGetPi)(a); }
void* mxGetData(const mxArray* a) { return OCTAVE_SAME_NAME(mxGetData)(a); }
void* mxGetImagData(const mxArray* a) { return OCTAVE_SAME_NAME(mxGetImagData)(a); }
double mxGetScalar(const mxArray* a) { return OCTAVE_SAME_NAME(mxGetScalar)(a); }
// The index goes over unconverted because the looked-up function is given this interface's own
// type; Octave reads the same 64 bits as signed.
mxArray* mxGetCell(const mxArray* a, mwIndex i) { return OCTAVE_SAME_NAME(mxGetCell)(a, i); }

// With the header's macros undefined, mxGetIr names Octave's function and links directly. The cast
// changes the pointer's type alone: the caller reads and writes Octave's own index array, not a
// copy.
mwIndex* mxGetIr_730(const mxArray* a) { return reinterpret_cast<mwIndex*>(mxGetIr(a)); }
mwIndex* mxGetJc_730(const mxArray* a) { return reinterpret_cast<mwIndex*>(mxGetJc(a)); }

// The "_730" name differs from Octave's, so the plain call below cannot come back here. The result
// is returned untouched, so a caller that tests for null, as ResultColumns does, sees what Octave
// returned.
mxArray* mxCreateDoubleMatrix_730(mwSize m, mwSize n, mxComplexity c)
{
    return mxCreateDoubleMatrix(static_cast<std::int64_t>(m), static_cast<std::int64_t>(n), c);
}
mxArray* mxCreateNumericMatrix_730(mwSize m, mwSize n, mxClassID cls, mxComplexity c)
{
    return mxCreateNumericMatrix(static_cast<std::int64_t>(m), static_cast<std::int64_t>(n), cls, c);
}
mxArray* mxCreateLogicalMatrix_730(mwSize m, mwSize n)
{
    return mxCreateLogicalMatrix(static_cast<std::int64_t>(m), static_cast<std::int64_t>(n));
}
// All three sizes, nzmax included, are narrowed in sign but not in width, so values below 2^63
// arrive unchanged.
mxArray* mxCreateSparse_730(mwSize m, mwSize n, mwSize nzmax, mxComplexity c)
{
    return mxCreateSparse(static_cast<std::int64_t>(m), static_cast<std::int64_t>(n),
                          static_cast<std::int64_t>(nzmax), c);
}
mxArray* mxCreateSparseLogicalMatrix_730(mwSize m, mwSize n, mwSize nzmax)
{
    return mxCreateSparseLogicalMatrix(static_cast<std::int64_t>(m), static_cast<std::int64_t>(n),
                                       static_cast<std::int64_t>(nzmax));
}
mxArray* mxCreateCellMatrix_730(mwSize m, mwSize n)
{
    return mxCreateCellMatrix(static_cast<std::int64_t>(m), static_cast<std::int64_t>(n));
}
void mxSetCell_730(mxArray* a, mwIndex i, mxArray* value)
{
    mxSetCell(a, static_cast<std::int64_t>(i), value);
}
// No size or index is in the signature, so both interfaces share this name and it needs the
// run-time lookup again.
mxArray* mxCreateString(const char* text) { return OCTAVE_SAME_NAME(mxCreateString)(text); }
void mxDestroyArray(mxArray* a) { OCTAVE_SAME_NAME(mxDestroyArray)(a); }

}  // extern "C"
