// The checks every gateway opens with, in a fixed order; the first failing
// check issues its one warning and the gateway returns with no output.
// On success the result views the host's arrays (nothing is copied) and
// guarantees what the solvers assume: W well formed with n, nnz < 2^31,
// s with n values, alpha with m >= nnz values.
#pragma once

#include <cstdint>
#include <optional>

#include "core/FistaOptions.h"
#include "core/SparseWeights.h"
#include "host/MexInterface.h"

// Input slots shared by both plug-ins; each gateway continues the list.
enum CommonSlot { IN_W, IN_S, IN_ALPHA, IN_MAXITER, IN_EPS, IN_L, IN_COMMON_END };

// How a gateway is called: its input and output counts, and the usage text
// its arity check warns with.
struct CallForm {
    int inputs;
    int outputs;
    const char* usage;
};

// Whether a gateway takes the threads input after its own inputs.
enum class ThreadsInput { kAbsent, kLast };

// The usage text of mex_quorvex and mex_tarnaq, kept as they always gave it.
inline constexpr char kSerialUsage[] =
    "Usage: [X,rval,v,Obj,niter]=quorvex(W,s,alpha,L,r2,u,C, MAXITER,EPS)";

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
                                             const CallForm& form);

// A further node vector input: a full real double array of at least n
// values. Warns and yields nothing otherwise. The data pointer of an empty
// array may be null, so a null pointer is no sign of failure.
std::optional<const double*> ReadNodeVector(const mxArray* a, const char* name, std::int32_t n);

// A further scalar input: the first element of a non-empty real numeric or
// logical array. Warns and yields nothing otherwise.
std::optional<double> ReadScalar(const mxArray* a, const char* name);

// The threads input: the first element of a non-empty real numeric or
// logical array, a whole number from 0 to 2^31 - 1 (0: one thread per core
// the process may run on; more: at most that many). Warns and yields
// nothing otherwise.
std::optional<FistaOptions> ReadThreads(const mxArray* a);

// MAXITER as the solvers take it: truncated toward zero; NaN, infinities and
// values outside the signed 32-bit range give INT32_MIN, so nothing runs.
std::int32_t IterationLimit(double value);
