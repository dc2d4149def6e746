// The part of MATLAB's MEX interface that these plug-ins and their test host
// use, written for a large-array build: sizes and sparse indices are the
// pointer-sized unsigned integer, and the calls whose signature changed with
// large arrays are bound to their "_730" names.
#pragma once

#include <cstddef>

extern "C" {

typedef struct mxArray_tag mxArray;
typedef std::size_t mwSize;
typedef std::size_t mwIndex;
typedef bool mxLogical;

typedef enum { mxREAL, mxCOMPLEX } mxComplexity;

typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS,
    mxSTRUCT_CLASS,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxVOID_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS,
    mxFUNCTION_CLASS
} mxClassID;

// Queries.
std::size_t mxGetM(const mxArray* a);
std::size_t mxGetN(const mxArray* a);
std::size_t mxGetNumberOfElements(const mxArray* a);
bool mxIsSparse(const mxArray* a);
bool mxIsDouble(const mxArray* a);
bool mxIsComplex(const mxArray* a);
bool mxIsNumeric(const mxArray* a);
bool mxIsLogical(const mxArray* a);
mxClassID mxGetClassID(const mxArray* a);

// Data.
double* mxGetPr(const mxArray* a);
double* mxGetPi(const mxArray* a);
void* mxGetData(const mxArray* a);
void* mxGetImagData(const mxArray* a);
mwIndex* mxGetIr_730(const mxArray* a);
mwIndex* mxGetJc_730(const mxArray* a);
double mxGetScalar(const mxArray* a);
mxArray* mxGetCell(const mxArray* a, mwIndex i);

// Creation and release.
mxArray* mxCreateDoubleMatrix_730(mwSize m, mwSize n, mxComplexity c);
mxArray* mxCreateNumericMatrix_730(mwSize m, mwSize n, mxClassID cls, mxComplexity c);
mxArray* mxCreateLogicalMatrix_730(mwSize m, mwSize n);
mxArray* mxCreateSparse_730(mwSize m, mwSize n, mwSize nzmax, mxComplexity c);
mxArray* mxCreateSparseLogicalMatrix_730(mwSize m, mwSize n, mwSize nzmax);
mxArray* mxCreateCellMatrix_730(mwSize m, mwSize n);
void mxSetCell_730(mxArray* a, mwIndex i, mxArray* value);
mxArray* mxCreateString(const char* text);
void mxDestroyArray(mxArray* a);

// Host services.
void mexWarnMsgTxt(const char* text);
int mexPrintf(const char* format, ...);

// The plug-in's entry point, called by the host once per script call.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

}  // extern "C"

#define mxCreateDoubleMatrix mxCreateDoubleMatrix_730
#define mxCreateNumericMatrix mxCreateNumericMatrix_730
#define mxCreateLogicalMatrix mxCreateLogicalMatrix_730
#define mxCreateSparse mxCreateSparse_730
#define mxCreateSparseLogicalMatrix mxCreateSparseLogicalMatrix_730
#define mxCreateCellMatrix mxCreateCellMatrix_730
#define mxSetCell mxSetCell_730
#define mxGetIr mxGetIr_730
#define mxGetJc mxGetJc_730
