// [X, alpha, z, rval, niter] = mex_tarnaq_threads(W, s, alpha, MAXITER, EPS, L, b, z, gamma, delta, any, threads)
// Host entry of the constrained solver on up to threads threads (0: one per
// core); the same doubles as mex_tarnaq (TarnaqGateway.h).
#include "constrained/TarnaqGateway.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    TarnaqGateway(nlhs, plhs, nrhs, prhs, ThreadsInput::kLast);
}
