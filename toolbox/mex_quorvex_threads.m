function varargout = mex_quorvex_threads(varargin)
%MEX_QUORVEX_THREADS  mex_quorvex on several threads, the same doubles.
%   [X, alpha, rval, niter] = mex_quorvex_threads(W, s, alpha, MAXITER, EPS, L, lambda, threads)
%
%   Solves the weighted graph total-variation problem of mex_quorvex (see
%   help mex_quorvex for the problem, the inputs, the outputs and the stop
%   rules: at most MAXITER+1 iterations, rval <= EPS, the relative gap,
%   L >= 1/EPS) and may spread each iteration over several threads. The
%   outputs are the very doubles mex_quorvex returns for the first seven
%   inputs, bit for bit, whatever the thread count.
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
%   (not an error) and assigns no output; the checks of mex_quorvex come
%   first, with the same texts, except the arity check (not exactly 8
%   inputs and 4 outputs):
%     Usage: [X,alpha,rval,niter]=mex_quorvex_threads(W,s,alpha,MAXITER,EPS,L,lambda,threads)
%   and, once every other input has passed,
%     threads must be a whole number from 0 to 2147483647
%   (empty, complex, not numeric or logical, NaN, Inf, negative, fractional
%   or beyond 2147483647).
%
%   Example
%     W = sparse([0 1; 1 0]);
%     [X, alpha, rval, niter] = mex_quorvex_threads(W, [1; -1], [0; 0], 100, 1e-6, 8, 1, 0)
%     % X = [0; 0], alpha = [-0.5; 0.5], rval = 0, niter = 2
%
%   This file holds the help only; the function is the compiled plug-in
%   (mex_quorvex_threads.mex in Octave, mex_quorvex_threads.mexa64 etc. in
%   MATLAB) in the same folder. Build it with build_graph_mex.
%
%   See also mex_quorvex, mex_tarnaq_threads, build_graph_mex.

  error('mex_quorvex_threads:missingBinary', ...
        ['mex_quorvex_threads: the compiled plug-in is missing from %s; ', ...
         'run build_graph_mex there to build it'], fileparts(mfilename('fullpath')));
end
