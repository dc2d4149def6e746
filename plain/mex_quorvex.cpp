// [X, alpha, rval, niter] = mex_quorvex(W, s, alpha, MAXITER, EPS, L, lambda)
// Host entry of the plain solver: check, view, call PlainFista writing alpha
// into its output, hand the outputs over.
#include "host/CommonInputs.h"
#include "host/ResultColumns.h"
#include "plain/PlainFista.h"

namespace {

enum { IN_LAMBDA = IN_COMMON_END, IN_END };
enum { OUT_X, OUT_ALPHA, OUT_RVAL, OUT_NITER, OUT_END };

void Quorvex(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    const auto in = ReadCommonInputs(nlhs, nrhs, prhs, IN_END, OUT_END);
    if (!in)
        return;
    const auto lambda = ReadScalar(prhs[IN_LAMBDA], "lambda");
    if (!lambda)
        return;

    // The solver writes alpha into output 2, which stays the call's own
    // until it is handed over, starting from input 3, which it only reads.
    ResultColumns out({std::size_t(in->W.n), std::size_t(in->m), 1, 1});
    const FistaResult result = PlainFista(in->W, in->s, out[OUT_ALPHA], in->m, in->MAXITER,
                                          in->EPS, in->L, *lambda, out[OUT_X], in->alpha);
    out[OUT_RVAL][0] = result.rval;
    out[OUT_NITER][0] = static_cast<double>(result.niter);
    out.HandTo(plhs);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    RunGuarded([&] { Quorvex(nlhs, plhs, nrhs, prhs); });
}
