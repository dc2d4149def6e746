// The one body of the constrained gateways: mex_tarnaq
//   [X, alpha, z, rval, niter] = mex_tarnaq(W, s, alpha, MAXITER, EPS, L, b, z, gamma, delta, any)
// and, with threads, mex_tarnaq_threads (the same inputs, then threads).
// Checks the inputs in order (the first failure warns once and assigns no
// output), views the host's arrays, calls ConstrainedFista writing alpha
// into its output and updating a copy of z, hands the outputs over. The
// input any is never read. Storage the call cannot obtain becomes the
// warning "Out of memory"; nothing is thrown.
#pragma once

#include "host/CommonInputs.h"

void TarnaqGateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[],
                   ThreadsInput threadsInput) noexcept;
