function [x, info] = graph_tv(W, s, varargin)
%GRAPH_TV  Weighted graph total-variation denoising, solved to a certified gap.
%   x = graph_tv(W, s)
%   [x, info] = graph_tv(W, s, 'Tol', 1e-6, 'MaxIter', 1e5, 'MaxTime', Inf, ...
%                        'Threads', 0, 'Alpha', alpha0, 'Verbose', 1, 'CheckEvery', k)
%
%   Solves, over the node vector x,
%
%       minimise  P(x) = 1/2*||x - s||^2 + sum_k w_k*|x_i - x_j|
%
%   where k runs over the stored entries of the sparse matrix W: entry k in
%   row i and column j is an edge of weight w_k = W(i,j) >= 0, (B*x)_k =
%   x_i - x_j. Store each edge once (W = sparse(I, J, w, n, n) with I < J)
%   or twice (symmetric W: it then counts twice); diagonal entries add
%   nothing.
%
%   The solve stops on a certificate. Its dual problem is
%       maximise  D(p) = 1/2*||s||^2 - 1/2*||s - B'*p||^2  over |p_k| <= w_k,
%   and D(p) <= P(x) for every such p and every x, so at every check the
%   returned x is within (P(x) - D(p))/|P(x)| of the optimum, relatively:
%
%       info.gap = (P(x) - D(alpha)) / |P(x)| <= Tol   (stop 'tol').
%
%   Options (name-value pairs, names case-insensitive):
%     Tol         relative gap to reach, >= 0                 (default 1e-6)
%     MaxIter     iterations at most, integer >= 0            (default 1e5)
%     MaxTime     seconds at most, > 0 (Inf: no limit)        (default Inf)
%     Threads     0: as many as useful, or at most that many  (default 0)
%     Alpha       starting dual point, nnz(W) values, e.g. a previous
%                 info.alpha (clipped into |alpha_k| <= w_k)  (default zeros)
%     Verbose     1: a line per check (iteration, gap, seconds); 0: silent (default 0)
%     CheckEvery  iterations between checks, integer >= 0; 0 chooses
%                 40 + 80*n/nnz(W), at most 200 (checks then take about 5%
%                 of the time)                                (default 0)
%
%   info fields
%     gap         certified relative gap of x and alpha (above)
%     primal      P(x)
%     dual        D(alpha)
%     iterations  iterations run
%     time        seconds
%     stop        'tol', 'maxiter' or 'maxtime'
%     alpha       nnz(W)-by-1 feasible dual point certified; pass it as
%                 'Alpha' to warm-start a related solve
%     L           step constant the solve ended with (below)
%     threads     threads the solve ran on
%     history     one row per check: [iteration, gap, seconds]
%
%   Method: dual FISTA (the iteration of mex_quorvex with lambda = 1, in one
%   call, with one momentum sequence) with adaptive restart: the momentum is
%   dropped when D fell since the last check (O'Donoghue and Candes,
%   function scheme, tested at the checks). Each check values two
%   candidates for x and keeps the one of smaller P: s - B'*p, and
%   s - B'*p averaged over the groups of nodes joined by entries with
%   |p_k| < w_k (the solution is constant on such groups, and the average
%   is the solution once p saturates the entries the solution does).
%
%   Step constant: the dual gradient B*(s - B'*p) has Lipschitz constant
%   ||B||^2 = lambda_max(B*B'). Row k of B*B' (edge k = (i,j)) holds 2 on the
%   diagonal and +-1 for every other edge sharing i or j (+-2 for one sharing
%   both), so by Gershgorin
%       ||B||^2 <= max over edges (i,j) of deg(i) + deg(j),
%   deg(i) the number of stored off-diagonal entries touching node i (at
%   most 2*max deg). The weights do not enter: they bound the box. On a
%   4-neighbour grid the bound is 8. The step is 1/L with L the smaller of
%   the bound and 1.05 times a 20-step power-method estimate of ||B||^2;
%   with the estimate, every step is checked for the descent condition
%   ||B'*(p - y)||^2 <= L*||p - y||^2 on which FISTA's convergence rests,
%   and the first step to fail it switches to the bound (and restarts from
%   its feasible p) for the rest of the solve, so convergence is kept either
%   way.
%
%   Errors (identifier graph_tv:...), raised before any work:
%     graph_tv:nargin        fewer than 2 inputs, an odd number of option inputs
%     graph_tv:notSparse     W not sparse
%     graph_tv:notSquare     W not square
%     graph_tv:badW          W not real double
%     graph_tv:badS          s not a real double vector
%     graph_tv:sLength       numel(s) ~= size(W,1)
%     graph_tv:nonFinite     a weight or a value of s is Inf or NaN
%     graph_tv:negativeWeight  a weight < 0
%     graph_tv:unknownOption an option name not listed above
%     graph_tv:badOption     an option value out of range or of the wrong kind
%     graph_tv:badAlpha      Alpha not a real double vector of nnz(W) finite values
%     graph_tv:tooLarge      n or nnz(W) at 2^31 or more
%     graph_tv:missingBinary the plug-in mex_graph_tv is not built
%
%   Example
%     W = sparse(1, 2, 1, 2, 2);                  % one edge, weight 1
%     [x, info] = graph_tv(W, [3; -1])            % x = [2; 0], info.gap = 0
%
%   When to use mex_quorvex instead: to set lambda or L yourself, to run a
%   fixed number of plain FISTA iterations (e.g. inside another method), or
%   to reproduce earlier results bit for bit.
%
%   See also mex_quorvex, graph_tv_demo, build_graph_mex.

  if nargin < 2 || mod(numel(varargin), 2) ~= 0
    error('graph_tv:nargin', 'graph_tv: usage x = graph_tv(W, s, name, value, ...)');
  end
  if ~issparse(W)
    error('graph_tv:notSparse', 'graph_tv: W must be a sparse matrix');
  end
  n = size(W, 1);
  if ndims(W) ~= 2 || size(W, 2) ~= n
    error('graph_tv:notSquare', 'graph_tv: W must be square (it is %dx%d)', n, size(W, 2));
  end
  if ~isa(W, 'double') || ~isreal(W)
    error('graph_tv:badW', 'graph_tv: W must be a real double matrix');
  end
  if ~isa(s, 'double') || ~isreal(s) || issparse(s) || ~(isvector(s) || isempty(s))
    error('graph_tv:badS', 'graph_tv: s must be a full real double vector');
  end
  if numel(s) ~= n
    error('graph_tv:sLength', 'graph_tv: s has %d values, W has %d rows', numel(s), n);
  end
  if n >= 2^31 || nnz(W) >= 2^31
    error('graph_tv:tooLarge', 'graph_tv: n and nnz(W) must stay below 2^31');
  end
  [~, ~, w] = find(W);
  if ~all(isfinite(w)) || ~all(isfinite(s))
    error('graph_tv:nonFinite', 'graph_tv: the weights and s must be finite');
  end
  if any(w < 0)
    error('graph_tv:negativeWeight', 'graph_tv: the weights must be >= 0');
  end

  opt = struct('Tol', 1e-6, 'MaxIter', 1e5, 'MaxTime', Inf, 'Threads', 0, 'Alpha', [], ...
               'Verbose', 0, 'CheckEvery', 0);
  names = fieldnames(opt);
  for k = 1:2:numel(varargin)
    name = varargin{k};
    if ~ischar(name) || size(name, 1) ~= 1
      error('graph_tv:unknownOption', 'graph_tv: option names must be character strings');
    end
    hit = find(strcmpi(name, names));
    if isempty(hit)
      error('graph_tv:unknownOption', 'graph_tv: unknown option ''%s''', name);
    end
    opt.(names{hit}) = varargin{k + 1};
  end
  check_scalar(opt.Tol, 'Tol', @(v) v >= 0);
  check_scalar(opt.MaxIter, 'MaxIter', @(v) v >= 0 && v == fix(v));
  check_scalar(opt.MaxTime, 'MaxTime', @(v) v > 0);
  check_scalar(opt.Threads, 'Threads', @(v) v >= 0 && v == fix(v) && v < 1e6);
  check_scalar(opt.Verbose, 'Verbose', @(v) v == 0 || v == 1);
  check_scalar(opt.CheckEvery, 'CheckEvery', @(v) v >= 0 && v == fix(v) && isfinite(v));
  alpha = opt.Alpha;
  if ~isempty(alpha) || ~isa(alpha, 'double')
    if ~isa(alpha, 'double') || ~isreal(alpha) || issparse(alpha) || ~isvector(alpha) || ...
        numel(alpha) ~= nnz(W) || ~all(isfinite(alpha))
      error('graph_tv:badAlpha', ...
            'graph_tv: Alpha must be a real double vector of nnz(W) = %d finite values', nnz(W));
    end
  end

  if exist('mex_graph_tv') ~= 3 %#ok<EXIST>
    error('graph_tv:missingBinary', ...
          'graph_tv: the plug-in mex_graph_tv is missing; run build_graph_mex to build it');
  end
  [x, a, stats, hist] = mex_graph_tv(W, s(:), double(opt.Tol), double(opt.MaxIter), ...
                                     double(opt.MaxTime), double(opt.Threads), ...
                                     double(opt.CheckEvery), alpha(:), double(opt.Verbose));
  if nargout > 1
    stops = {'tol', 'maxiter', 'maxtime', 'interrupted'};
    info = struct('gap', stats(1), 'primal', stats(2), 'dual', stats(3), ...
                  'iterations', stats(4), 'time', stats(5), 'stop', stops{stats(6) + 1}, ...
                  'alpha', a, 'L', stats(7), 'threads', stats(8), ...
                  'history', reshape(hist, 3, []).');
  end
end

function check_scalar(v, name, ok)
  if ~(isnumeric(v) || islogical(v)) || ~isscalar(v) || ~isreal(v) || issparse(v) || ...
      isnan(double(v)) || ~ok(double(v))
    error('graph_tv:badOption', 'graph_tv: bad value for option ''%s''', name);
  end
end
