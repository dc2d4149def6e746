// [X, alpha, rval, niter] = mex_quorvex(W, s, alpha, MAXITER, EPS, L, lambda)
// Host entry of the plain solver on the calling thread (QuorvexGateway.h).
#include "plain/QuorvexGateway.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    QuorvexGateway(nlhs, plhs, nrhs, prhs, ThreadsInput::kAbsent);
}
