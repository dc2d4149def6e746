// Octave's side of the forwarding libraries. Octave exports its MEX
// interface from liboctinterp under the plain names, with signed 64-bit
// sizes and indices. Those of its entry points whose names the large-array
// interface does not use are declared here and linked directly; those whose
// names both interfaces share (mxGetM, mexPrintf, ...) cannot be referred to
// by name from a library that defines the same names, so they are looked up
// in liboctinterp itself at first use.
#pragma once

#include <cstdint>

#include "host/MatlabMex.h"

// The large-array header maps the plain names onto the "_730" ones; here the
// plain names mean Octave's functions.
#undef mxCreateDoubleMatrix
#undef mxCreateNumericMatrix
#undef mxCreateLogicalMatrix
#undef mxCreateSparse
#undef mxCreateSparseLogicalMatrix
#undef mxCreateCellMatrix
#undef mxSetCell
#undef mxGetIr
#undef mxGetJc

extern "C" {
// Octave 7 (liboctinterp), mwSize = mwIndex = int64_t.
std::int64_t* mxGetIr(const mxArray* a);
std::int64_t* mxGetJc(const mxArray* a);
mxArray* mxCreateDoubleMatrix(std::int64_t m, std::int64_t n, mxComplexity c);
mxArray* mxCreateNumericMatrix(std::int64_t m, std::int64_t n, mxClassID cls, mxComplexity c);
mxArray* mxCreateLogicalMatrix(std::int64_t m, std::int64_t n);
mxArray* mxCreateSparse(std::int64_t m, std::int64_t n, std::int64_t nzmax, mxComplexity c);
mxArray* mxCreateSparseLogicalMatrix(std::int64_t m, std::int64_t n, std::int64_t nzmax);
mxArray* mxCreateCellMatrix(std::int64_t m, std::int64_t n);
void mxSetCell(mxArray* a, std::int64_t i, mxArray* value);
}

// Octave's definition of a name this library also defines. Aborts with a
// message when the running process has no liboctinterp.
void* OctaveSymbol(const char* name);

template <class Function>
Function* OctaveFunction(const char* name)
{
    return reinterpret_cast<Function*>(OctaveSymbol(name));
}

// Octave's own function of the same name and type as the forwarder it is
// used in; resolved once.
#define OCTAVE_SAME_NAME(name) \
    ([] { static auto* f = OctaveFunction<decltype(::name)>(#name); return f; }())
