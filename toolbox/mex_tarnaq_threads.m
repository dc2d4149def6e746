function varargout = mex_tarnaq_threads(varargin)
%MEX_TARNAQ_THREADS  mex_tarnaq on several threads, the same doubles.
%   [X, alpha, z, rval, niter] = mex_tarnaq_threads(W, s, alpha, MAXITER, EPS, L, b, z, gamma, delta, any, threads)
%
%   Solves the simplex-constrained problem of mex_tarnaq (see help
%   mex_tarnaq for the iteration, the inputs, the outputs and the stop
%   rules: at most MAXITER+1 iterations, rval <= EPS, the relative gap,
%   L >= 1/EPS) and may spread each iteration over several threads. The
%   outputs, and any "Bug in Projection: ..." line, are the very ones
%   mex_tarnaq gives for the first eleven inputs, bit for bit, whatever
%   the thread count.
%
%   threads  a real numeric or logical scalar (its first element), a whole
%            number from 0 to 2147483647:
%              1     the calling thread alone;
%              0     one thread per core the process may run on;
%              N > 1 at most N threads, and never more than those cores.
%            Threads pay only on large graphs (several hundred thousand
%            stored entries and nodes); smaller ones, and calls of very few
%            iterations, run on the calling thread whatever threads says.
%            Callers that already run many solves side by side (parfor,
%            several workers) should pass threads = 1.
%
%   Inputs are never modified. A call with invalid inputs issues one warning
%   (not an error) and assigns no output; the checks of mex_tarnaq come
%   first, with the same texts, except the arity check (not exactly 12
%   inputs and 5 outputs):
%     Usage: [X,alpha,z,rval,niter]=mex_tarnaq_threads(W,s,alpha,MAXITER,EPS,L,b,z,gamma,delta,any,threads)
%   and, once every other input has passed,
%     threads must be a whole number from 0 to 2147483647
%   (empty, complex, not numeric or logical, NaN, Inf, negative, fractional
%   or beyond 2147483647).
%
%   Example
%     W = sparse([0 1; 1 0]);
%     [X, alpha, z, rval, niter] = mex_tarnaq_threads(W, [1; -1], [0; 0], 0, 1e-6, 8, ...
%                                                     [0; 0], [0.5; 0.5], 1, 1, [], 0)
%     % X = [0.5; -0.5], alpha = [-0.25; 0.25], z = [0.375; 0.625],
%     % rval = 0.7071..., niter = 1
%
%   This file holds the help only; the function is the compiled plug-in in
%   the same folder. Build it with build_graph_mex.
%
%   See also mex_tarnaq, mex_quorvex_threads, build_graph_mex.

  error('mex_tarnaq_threads:missingBinary', ...
        ['mex_tarnaq_threads: the compiled plug-in is missing from %s; ', ...
         'run build_graph_mex there to build it'], fileparts(mfilename('fullpath')));
end
