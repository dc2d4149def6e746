function varargout = mex_quorvex(varargin)
%MEX_QUORVEX  Weighted graph total-variation denoising (dual FISTA).
%   [X, alpha, rval, niter] = mex_quorvex(W, s, alpha, MAXITER, EPS, L, lambda)
%
%   Solves, over the node vector x,
%
%       minimise  1/2*||x - s||^2 + sum_k w_k*|x_i - x_j|
%
%   where k runs over the stored entries of the sparse matrix W: entry k in
%   row i and column j is an edge of weight w_k = W(i,j), and (B*x)_k =
%   x_i - x_j. An undirected edge stored twice (W symmetric) counts twice.
%   The iteration works on the dual vector alpha, one value per stored entry
%   in storage order (column by column), with the primal point
%       x = s - B'*alpha/lambda,   |alpha_k| <= lambda*w_k.
%
%   Inputs
%     W        n-by-n sparse real double matrix of edge weights (w_k >= 0).
%     s        real double vector with n values (the data).
%     alpha    real double vector with m >= nnz(W) values: the starting dual
%              point; zeros(nnz(W),1) for a fresh start. Only its first
%              nnz(W) values are used; any further ones are returned as given.
%     MAXITER  iteration limit (scalar, truncated toward zero). A negative,
%              NaN or out-of-range value runs no iteration.
%     EPS      tolerance (scalar).
%     L        step constant (scalar, > 0); each dual step is
%              alpha + (2/lambda)*(B*x)/L. Convergence needs
%              L*lambda^2 >= 2*||B||^2, and ||B||^2 <= 2*(largest number of
%              stored entries touching one node): L = 8 for the example
%              below, L = 16 (lambda = 1) on a 4-neighbour grid whose edges
%              are stored once.
%     lambda   dual scaling (scalar, > 0).
%
%   Outputs
%     X        n-by-1 primal point of the last iteration.
%     alpha    m-by-1 dual point to resume from (it carries the last
%              extrapolation step, so it may lie slightly outside the box).
%     rval     ||x|| of the last iteration.
%     niter    number of iterations run.
%
%   Stop rules, tested after every iteration, first to hold ends the call:
%     * at most MAXITER+1 iterations are run;
%     * rval <= EPS;
%     * the relative duality gap |sum_k w_k|(Bx)_k| - <x,s> + ||x||^2| /
%       ||x||^2 falls below EPS;
%     * when L >= 1/EPS, exactly one iteration is run.
%   With MAXITER < 0 nothing runs: X = zeros(n,1), alpha is returned as
%   given, rval = EPS+1, niter = 0. niter < MAXITER+1 means the solver
%   stopped on its own test.
%
%   Resuming: pass the returned alpha back to continue a solve in chunks,
%       [X, alpha, rval, niter] = mex_quorvex(W, s, alpha, 200, EPS, L, lambda);
%   Each call starts with fresh momentum, so k calls of N iterations need
%   not equal one call of k*N iterations, but the dual point carries over.
%
%   Inputs are never modified. A call with invalid inputs issues one warning
%   (not an error) and assigns no output; the first failing check wins:
%     Usage: [X,rval,v,Obj,niter]=quorvex(W,s,alpha,L,r2,u,C, MAXITER,EPS)
%         (not exactly 7 inputs and 4 outputs)
%     Matrix is not sparse
%     Sparse matrix is not square
%     Length of the vector is not the same as the number of the rows of the sparse matrix
%     Input arrays are too large: sizes must stay below 2^31
%     W must be a real double matrix
%     s must be a real double vector
%     alpha must be a real double vector
%     Length of alpha is smaller than the number of stored entries of the sparse matrix
%     MAXITER must be a real scalar    (also EPS, L, lambda)
%     Lipschitz constant has to be positive
%     Out of memory
%
%   Example
%     W = sparse([0 1; 1 0]);
%     [X, alpha, rval, niter] = mex_quorvex(W, [1; -1], [0; 0], 100, 1e-6, 8, 1)
%     % X = [0; 0], alpha = [-0.5; 0.5], rval = 0, niter = 2
%
%   This file holds the help only; the function is the compiled plug-in
%   (mex_quorvex.mex in Octave, mex_quorvex.mexa64 etc. in MATLAB) in the
%   same folder. Build it with build_graph_mex.
%
%   See also mex_tarnaq, build_graph_mex, graph_tv_demo.

  error('mex_quorvex:missingBinary', ...
        ['mex_quorvex: the compiled plug-in is missing from %s; ', ...
         'run build_graph_mex there to build it'], fileparts(mfilename('fullpath')));
end
