function varargout = mex_tarnaq(varargin)
%MEX_TARNAQ  Simplex-constrained graph total-variation problem (dual FISTA).
%   [X, alpha, z, rval, niter] = mex_tarnaq(W, s, alpha, MAXITER, EPS, L, b, z, gamma, delta, any)
%
%   W defines the graph as for mex_quorvex: stored entry k in row i and
%   column j is an edge of weight w_k with (B*x)_k = x_i - x_j. With P the
%   Euclidean projection onto the unit simplex {u >= 0, sum(u) = 1}, each
%   iteration forms
%       y = (b + s)/gamma + z - B'*alpha/delta,    x = y - P(y),
%   moves alpha by a clipped step into the box |alpha_k| <= w_k*delta/gamma
%   and z by the projected step z <- P(z - 2*x/L), both extrapolated with
%   FISTA momentum. rval = gamma*||x||; the gap test uses
%       Phi(u) = sum_k w_k*|(B*u)_k| - <u,s> - <u,b> + gamma*(max u - min u).
%
%   Inputs
%     W        n-by-n sparse real double matrix of edge weights.
%     s, b     real double vectors with at least n values.
%     alpha    real double vector with m >= nnz(W) values (starting dual
%              point, one value per stored entry of W in storage order).
%     MAXITER  iteration limit (scalar, truncated toward zero; negative, NaN
%              or out of range runs nothing).
%     EPS      tolerance (scalar).
%     L        Lipschitz constant (scalar, > 0).
%     z        real double vector with at least n values (starting simplex
%              point, e.g. ones(n,1)/n).
%     gamma    scale of the data terms (scalar).
%     delta    dual scaling (scalar).
%     any      ignored (pass []).
%
%   Outputs
%     X        n-by-1 point x of the last iteration.
%     alpha    m-by-1 dual point to resume from.
%     z        n-by-1 simplex point to resume from.
%     rval     gamma*||x|| of the last iteration.
%     niter    number of iterations run.
%
%   Stop rules, tested after every iteration:
%     * at most MAXITER+1 iterations are run;
%     * rval <= EPS;
%     * the relative gap |Phi(x)/||x|| + gamma*||x||| / (gamma*||x||) < EPS;
%     * when L >= 1/EPS, exactly one iteration is run.
%   With MAXITER < 0 nothing runs: X = zeros(n,1), alpha and z are returned
%   as given, rval = gamma*(EPS+1), niter = 0.
%
%   Resuming: pass the returned alpha and z back; each call starts with
%   fresh momentum.
%
%   Inputs are never modified. Invalid inputs issue one warning (not an
%   error) and assign no output; the checks and texts are those of
%   mex_quorvex (the Usage text is the same; exactly 11 inputs and 5
%   outputs are required), followed by
%     b must be a real double vector
%     Length of b is smaller than the number of rows of the sparse matrix
%     z must be a real double vector
%     Length of z is smaller than the number of rows of the sparse matrix
%     gamma must be a real scalar
%     delta must be a real scalar
%   Should the simplex projection fail to settle it prints
%   "Bug in Projection: ..." once and carries on.
%
%   Example
%     W = sparse([0 1; 1 0]);
%     [X, alpha, z, rval, niter] = mex_tarnaq(W, [1; -1], [0; 0], 0, 1e-6, 8, ...
%                                             [0; 0], [0.5; 0.5], 1, 1, [])
%     % X = [0.5; -0.5], alpha = [-0.25; 0.25], z = [0.375; 0.625],
%     % rval = 0.7071..., niter = 1
%
%   This file holds the help only; the function is the compiled plug-in in
%   the same folder. Build it with build_graph_mex.
%
%   See also mex_quorvex, build_graph_mex, graph_tv_demo.

  error('mex_tarnaq:missingBinary', ...
        ['mex_tarnaq: the compiled plug-in is missing from %s; ', ...
         'run build_graph_mex there to build it'], fileparts(mfilename('fullpath')));
end
