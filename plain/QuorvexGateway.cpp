/*
 * Takes one host call of the plain solver from its raw arguments to its outputs. The inputs are
 * read in steps, and a step that comes back empty ends the call before any output exists.
 * PlainFista then fills X and alpha directly in the output columns, and the two scalars are stored
 * before the columns are handed over.
 */
#include "plain/QuorvexGateway.h"

#include "host/CommonInputs.h"
#include "host/ResultColumns.h"
#include "plain/PlainFista.h"

namespace {

// IN_THREADS is the index of the threads input and also the number of inputs before it, so the
// serial form uses it as its input count.
enum { IN_LAMBDA = IN_COMMON_END, IN_THREADS };
enum { OUT_X, OUT_ALPHA, OUT_RVAL, OUT_NITER, OUT_END };

const CallForm kSerial{IN_THREADS, OUT_END, kSerialUsage};
const CallForm kThreads{IN_THREADS + 1, OUT_END,
                        "Usage: [X,alpha,rval,niter]=mex_quorvex_threads(W,s,alpha,MAXITER,EPS,L,"
                        "lambda,threads)"};

void Quorvex(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], ThreadsInput threadsInput)
{
    const bool withThreads = threadsInput == ThreadsInput::kLast;
    const auto in = ReadCommonInputs(nlhs, nrhs, prhs, withThreads ? kThreads : kSerial);
    if (!in)
        return;
    const auto lambda = ReadScalar(prhs[IN_LAMBDA], "lambda");
    if (!lambda)
        return;
    const auto options = withThreads ? ReadThreads(prhs[IN_THREADS]) : FistaOptions{};
    if (!options)
        return;

    // The solver writes alpha into output 2, which stays the call's own
    // until it is handed over, starting from input 3, which it only reads.
    ResultColumns out({std::size_t(in->W.n), std::size_t(in->m), 1, 1});
    const FistaResult result = PlainFista(in->W, in->s, out[OUT_ALPHA], in->m, in->MAXITER, in->EPS,
                                          in->L, *lambda, out[OUT_X], in->alpha, *options);
    out[OUT_RVAL][0] = result.rval;
    out[OUT_NITER][0] = static_cast<double>(result.niter);
    // Comes last, once all four columns hold their values.
    out.HandTo(plhs);
}

}  // namespace

void QuorvexGateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[],
                    ThreadsInput threadsInput) noexcept
{
    RunGuarded([&] { Quorvex(nlhs, plhs, nrhs, prhs, threadsInput); });
}
