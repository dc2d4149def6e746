// The checks every gateway opens with, in a fixed order; the first failing
// check issues its one warning and the gateway returns with no output.
// On success the result views the host's arrays (nothing is copied) and
// guarantees what the solvers assume: W well formed with n, nnz < 2^31,
// s with n values, alpha with m >= nnz values.
#pragma once

#include <cstdint>
#include <optional>

#include "core/SparseWeights.h"
#include "host/MexInterface.h"

// Input slots shared by both plug-ins; each gateway continues the list.
enum CommonSlot { IN_W, IN_S, IN_ALPHA, IN_MAXITER, IN_EPS, IN_L, IN_COMMON_END };

struct CommonInputs {
    SparseWeights W;
    const double* s;      // n values
    const double* alpha;  // m values
    std::int32_t m;
    std::int32_t MAXITER;
    double EPS;
    double L;
};

std::optional<CommonInputs> ReadCommonInputs(int nlhs, int nrhs, const mxArray* prhs[],
                                             int inputsRequired, int outputsRequired);

// A further node vector input: a full real double array of at least n
// values. Warns and yields nothing otherwise. The data pointer of an empty
// array may be null, so a null pointer is no sign of failure.
std::optional<const double*> ReadNodeVector(const mxArray* a, const char* name, std::int32_t n);

// A further scalar input: the first element of a non-empty real numeric or
// logical array. Warns and yields nothing otherwise.
std::optional<double> ReadScalar(const mxArray* a, const char* name);

// MAXITER as the solvers take it: truncated toward zero; NaN, infinities and
// values outside the signed 32-bit range give INT32_MIN, so nothing runs.
std::int32_t IterationLimit(double value);
