// [X, alpha, z, rval, niter] = mex_tarnaq(W, s, alpha, MAXITER, EPS, L, b, z, gamma, delta, any)
// Host entry of the constrained solver on the calling thread (TarnaqGateway.h).
#include "constrained/TarnaqGateway.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    TarnaqGateway(nlhs, plhs, nrhs, prhs, ThreadsInput::kAbsent);
}
