// [X, alpha, rval, niter] = mex_quorvex_threads(W, s, alpha, MAXITER, EPS, L, lambda, threads)
// Host entry of the plain solver on up to threads threads (0: one per core);
// the same doubles as mex_quorvex (QuorvexGateway.h).
#include "plain/QuorvexGateway.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    QuorvexGateway(nlhs, plhs, nrhs, prhs, ThreadsInput::kLast);
}
