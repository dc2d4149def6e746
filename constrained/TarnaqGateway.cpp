/*
 * Turns one host call into one solver run. Inputs are read in turn, and a failed read returns
 * before any output storage exists. The solver then writes straight into the output columns, which
 * reach plhs only in the last step. Both call forms share this path and differ in the expected
 * input count and in whether a thread count is read.
 */
#include "constrained/TarnaqGateway.h"

#include <algorithm>

#include "constrained/ConstrainedFista.h"
#include "host/ResultColumns.h"

namespace {

// Positions continue after the common inputs and must follow the usage text; IN_ANY only holds its
// place.
enum { IN_B = IN_COMMON_END, IN_Z, IN_GAMMA, IN_DELTA, IN_ANY, IN_THREADS };
enum { OUT_X, OUT_ALPHA, OUT_Z, OUT_RVAL, OUT_NITER, OUT_END };

// IN_THREADS is also the number of inputs without threads, hence the + 1 in the other form.
const CallForm kSerial{IN_THREADS, OUT_END, kSerialUsage};
const CallForm kThreads{IN_THREADS + 1, OUT_END,
                        "Usage: [X,alpha,z,rval,niter]=mex_tarnaq_threads(W,s,alpha,MAXITER,EPS,L,"
                        "b,z,gamma,delta,any,threads)"};

void Tarnaq(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], ThreadsInput threadsInput)
{
    const bool withThreads = threadsInput == ThreadsInput::kLast;
    const auto in = ReadCommonInputs(nlhs, nrhs, prhs, withThreads ? kThreads : kSerial);
    if (!in)
        return;
    const std::int32_t n = in->W.n;
    const auto b = ReadNodeVector(prhs[IN_B], "b", n);
    if (!b)
        return;
    const auto zIn = ReadNodeVector(prhs[IN_Z], "z", n);
    if (!zIn)
        return;
    const auto gamma = ReadScalar(prhs[IN_GAMMA], "gamma");
    if (!gamma)
        return;
    const auto delta = ReadScalar(prhs[IN_DELTA], "delta");
    if (!delta)
        return;
    const auto options = withThreads ? ReadThreads(prhs[IN_THREADS]) : FistaOptions{};
    if (!options)
        return;

    // The solver writes alpha and z into outputs 2 and 3, which stay the
    // call's own until they are handed over: alpha starting from input 3,
    // which it only reads, z updated in place in a copy of input 8.
    ResultColumns out({std::size_t(n), std::size_t(in->m), std::size_t(n), 1, 1});
    std::copy_n(*zIn, n, out[OUT_Z]);
    const FistaResult result =
        ConstrainedFista(in->W, in->s, out[OUT_ALPHA], in->m, in->MAXITER, in->EPS, in->L, *b,
                         out[OUT_Z], *gamma, *delta, &mexPrintf, out[OUT_X], in->alpha, *options);
    out[OUT_RVAL][0] = result.rval;
    out[OUT_NITER][0] = static_cast<double>(result.niter);
    // Handed over last, so an exception thrown earlier leaves plhs unassigned.
    out.HandTo(plhs);
}

}  // namespace

void TarnaqGateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[],
                   ThreadsInput threadsInput) noexcept
{
    // An exception leaving this noexcept function would terminate the host, so the whole body runs
    // inside the guard.
    RunGuarded([&] { Tarnaq(nlhs, plhs, nrhs, prhs, threadsInput); });
}
