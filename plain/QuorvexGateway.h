// The one body of the plain gateways: mex_quorvex
//   [X, alpha, rval, niter] = mex_quorvex(W, s, alpha, MAXITER, EPS, L, lambda)
// and, with threads, mex_quorvex_threads (the same inputs, then threads).
// Checks the inputs in order (the first failure warns once and assigns no
// output), views the host's arrays, calls PlainFista writing alpha into its
// output, hands the outputs over. Storage the call cannot obtain becomes the
// warning "Out of memory"; nothing is thrown.
#pragma once

#include "host/CommonInputs.h"

void QuorvexGateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[],
                    ThreadsInput threadsInput) noexcept;
