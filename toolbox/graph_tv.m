function [x, info] = graph_tv(W, s, varargin)
%GRAPH_TV  Weighted graph total-variation denoising, solved to a certified gap.
%   x = graph_tv(W, s)
%   [x, info] = graph_tv(W, s, 'Tol', 1e-6, 'MaxIter', 1e5, 'MaxTime', Inf, ...
%                        'Threads', 0, 'Alpha', alpha0, 'Verbose', 1, 'CheckEvery', k, ...
%                        'Fidelity', mu, 'Lower', lo, 'Upper', hi, 'Coupling', 'none', ...
%                        'Scales', t, 'Partition', true)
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
%   What it guarantees, in the caller's units: with x* the solution, P* =
%   P(x*) and mu = 1 without Fidelity (below), when info.stop is 'tol'
%
%       P(x) - P* <= info.gap*|P(x)|,   ||x - x*||^2 <= 2*info.gap*|P(x)|/min(mu)
%
%   (P is min(mu)-strongly convex; with Scales, each x(:,:,k) with its
%   info.path(k).gap). info.gap is always finite; info.primal and info.dual
%   are +-Inf or 0 only where the value itself leaves the range of doubles
%   (P of s and W times 1e200 overflows, its gap does not). The solve runs
%   in a frame rescaled exactly, by a power of two, and, for a signal whose
%   centre exceeds 65536 times its spread, about that centre; x, alpha,
%   primal and dual come back in the caller's units, so these bounds hold
%   at any scale, and problems of ordinary size keep their doubles exactly.
%   A centred solve's x is its frame's point rounded once to the caller's
%   doubles (half an ulp of the centre at each node), and info.primal and
%   info.gap are those of that x: where Tol is finer than doubles near the
%   centre can resolve, info.gap says what they reach.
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
%     Fidelity    mu: a scalar or n values, finite and > 0: the fidelity
%                 1/2*sum_i mu_i*(x_i - s_i)^2                (default 1)
%     Lower, Upper  lo, hi: scalars or n values (-Inf, Inf allowed,
%                 lo <= hi): x is kept in [lo, hi] node by node
%                                                         (default -Inf, Inf)
%     Coupling    for s with d columns: 'none', d independent problems
%                 solved together (each pass over W serves all columns),
%                 or 'l2', the vectorial total variation
%                 sum_k w_k*||x(i,:) - x(j,:)||_2             (default 'none')
%     Scales      t, K values > 0: solves for the weights t_k*W for every k
%                 in one call, largest first, each warm-started from the
%                 last and certified to Tol; x and alpha gain a trailing
%                 dimension K and info.path one entry per scale (below)
%                                                    (default [], no path)
%     Partition   true: info.component and info.value, the regions of
%                 equal value of x (below)               (default false)
%
%   The problems with these options. With d = size(s, 2) columns, mu, lo,
%   hi as given and t the scale (1 without Scales),
%       minimise  P(x) = sum_i 1/2*mu_i*||x(i,:) - s(i,:)||^2
%                        + sum_k t*w_k*phi(x(i,:) - x(j,:))  over lo <= x <= hi,
%   phi = sum of |.| over the columns ('none') or ||.||_2 ('l2'). With
%   g = B'*alpha column by column (g(i,c) = sum over the entries k in row i
%   of alpha(k,c) minus the sum over those in column i) and
%   z = min(max(s - g./mu, lo), hi), the dual is
%       maximise  D(alpha) = sum_i sum_c 1/2*mu_i*(z(i,c) - s(i,c))^2 + z(i,c)*g(i,c)
%   over |alpha(k,c)| <= t*w_k ('none') or ||alpha(k,:)||_2 <= t*w_k ('l2'),
%   and info.gap = (P(x) - D(info.alpha))/|P(x)|, recomputed from x and
%   info.alpha as written (for Scales: x(:,:,k), info.alpha(:,:,k) and
%   t = Scales(k)). With mu = 1, no bounds and one column, D is the dual
%   above. With 'none' and d > 1 the solve stops when every column's own
%   gap is <= Tol (the whole gap then is too); info.gap is the whole
%   problem's. The step constant is ||B||^2/min(mu) (below).
%
%   x is n-by-d (n-by-1 for a vector s), n-by-d-by-K with Scales.
%
%   info fields
%     gap         certified relative gap of x and alpha (above)
%     primal      P(x)
%     dual        D(alpha)
%     iterations  iterations run
%     time        seconds
%     stop        'tol', 'maxiter' or 'maxtime'
%     alpha       nnz(W)-by-d feasible dual point certified (-by-K with
%                 Scales); pass it as 'Alpha' to warm-start a related solve
%     L           step constant the solve ended with (below)
%     threads     threads the solve ran on
%     history     one row per check: [iteration, gap, seconds]
%     component   with Partition: n-by-1, each node's region of x: nodes
%                 joined by a path of entries of W of weight > 0 along
%                 which x is equal in every column (x(i,:) == x(j,:), -0
%                 equal to 0) share one, numbered 1, 2, ... in order of
%                 their smallest node
%     value       with Partition: m-by-d for m regions, x at each
%                 region's smallest node: x(i,:) == value(component(i),:)
%                 for every node i
%   With Scales, info.path(k) holds scale, gap, primal, dual, iterations,
%   time, stop and history of scale Scales(k) (time its seconds, history
%   its checks counted from its own start), and info the whole path's
%   figures, those graph_tv_grid gives for its path: gap the largest of the
%   path's gaps, primal and dual the 1-by-K values, iterations their sum
%   (an equal scale, solved once, counted each time it is given), time the
%   call's seconds for the whole path, stop 'tol' when every scale reached
%   Tol (else the first other stop in the order of Scales), L the 1-by-K
%   step constants, threads those of the first scale, history every check
%   of the path in the order solved (from the largest scale down, an equal
%   scale once), iterations and seconds counted from the path's start.
%   With Scales and Partition, info.path(k).component and .value are the
%   regions of x(:,:,k).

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
%     graph_tv:badS          s not a full real double vector or matrix
%     graph_tv:sLength       s not n values or n rows (of at least one column), n = size(W,1)
%     graph_tv:nonFinite     a weight or a value of s is Inf or NaN
%     graph_tv:negativeWeight  a weight < 0
%     graph_tv:unknownOption an option name not listed above
%     graph_tv:badOption     an option value out of range or of the wrong kind
%     graph_tv:badAlpha      Alpha not a real double array of nnz(W)*d finite values
%     graph_tv:badFidelity   Fidelity not 1 or n finite values > 0
%     graph_tv:badBounds     Lower or Upper not 1 or n values, NaN, Lower = Inf,
%                            Upper = -Inf, or Lower > Upper somewhere
%     graph_tv:badCoupling   Coupling not 'none' or 'l2'
%     graph_tv:badScales     Scales not a numeric vector, or a value not finite and > 0
%     graph_tv:tooLarge      n or nnz(W) at 2^31 or more
%     graph_tv:missingBinary the plug-in mex_graph_tv is not built
%
%   Examples
%     W = sparse(1, 2, 1, 2, 2);                  % one edge, weight 1
%     [x, info] = graph_tv(W, [3; -1])            % x = [2; 0], info.gap = 0
%     x = graph_tv(W, [3; -1], 'Lower', 0.5)      % x = [2; 0.5]
%     X = graph_tv(W, [3 1; -1 1])                % two signals: [2 1; 0 1]
%     [X, info] = graph_tv(W, [3; -1], 'Scales', [0.5 1 4]);
%     squeeze(X)                                  % [2.5 2 1; -0.5 0 1]
%
%   When to use mex_quorvex instead: to set lambda or L yourself, to run a
%   fixed number of plain FISTA iterations (e.g. inside another method), or
%   to reproduce earlier results bit for bit.
%
%   See also mex_quorvex, graph_tv_demo, build_graph_mex.

  if nargin < 2 || mod(numel(varargin), 2) ~= 0
    error('graph_tv:nargin', 'graph_tv: usage x = graph_tv(W, s, name, value, ...)');
  end
  n = check_weight_matrix('graph_tv', W);
  if ~isa(s, 'double') || ~isreal(s) || issparse(s) || ndims(s) > 2
    error('graph_tv:badS', 'graph_tv: s must be a full real double vector or matrix');
  end
  if (isvector(s) || isempty(s)) && numel(s) == n
    d = 1;
  elseif size(s, 1) == n && n > 0 && size(s, 2) > 0
    d = size(s, 2);
  else
    error('graph_tv:sLength', 'graph_tv: s has %d values (%dx%d), W has %d rows', ...
          numel(s), size(s, 1), size(s, 2), n);
  end
  if ~all(isfinite(s(:)))
    error('graph_tv:nonFinite', 'graph_tv: the values of s must be finite');
  end

  opt = struct('Tol', 1e-6, 'MaxIter', 1e5, 'MaxTime', Inf, 'Threads', 0, 'Alpha', [], ...
               'Verbose', 0, 'CheckEvery', 0, 'Fidelity', 1, 'Lower', -Inf, 'Upper', Inf, ...
               'Coupling', 'none', 'Scales', [], 'Partition', false);
  opt = parse_options('graph_tv', opt, varargin);
  check_solve_options('graph_tv', opt);
  alpha = opt.Alpha;
  check_alpha('graph_tv', alpha, nnz(W) * d, 'nnz(W)*d = ');
  mu = node_values(opt.Fidelity, n, 'Fidelity', 'graph_tv:badFidelity');
  if ~is_finite_positive(mu)
    error('graph_tv:badFidelity', 'graph_tv: Fidelity must be finite and > 0');
  end
  lo = node_values(opt.Lower, n, 'Lower', 'graph_tv:badBounds');
  hi = node_values(opt.Upper, n, 'Upper', 'graph_tv:badBounds');
  if any(isnan(lo)) || any(isnan(hi)) || any(lo == Inf) || any(hi == -Inf)
    error('graph_tv:badBounds', 'graph_tv: Lower and Upper must not be NaN, Inf or -Inf respectively');
  end
  if any(lo(:) > hi(:))
    error('graph_tv:badBounds', 'graph_tv: Lower must not exceed Upper');
  end
  coupling = opt.Coupling;
  check_choice('graph_tv', coupling, {'none', 'l2'}, 'badCoupling', 'Coupling');
  scales = opt.Scales;
  path = ~isempty(scales);
  % (an empty cell or string is no empty vector: refused, not read as no path)
  if (path || ~isnumeric(scales)) && ...
      (~isnumeric(scales) || ~isreal(scales) || issparse(scales) || ...
       ~isvector(scales) || ~is_finite_positive(scales))
    error('graph_tv:badScales', 'graph_tv: Scales must be a vector of finite values > 0');
  end
  check_scalar('graph_tv', opt.Partition, 'Partition', @(v) v == 0 || v == 1);
  partition = opt.Partition && nargout > 1;

  require_plugin('graph_tv', 'mex_graph_tv');
  args = {W, reshape(s, n, d), double(opt.Tol), double(opt.MaxIter), double(opt.MaxTime), ...
          double(opt.Threads), double(opt.CheckEvery), alpha(:), double(opt.Verbose), ...
          mu, lo, hi, double(strcmpi(coupling, 'l2')), double(scales(:))};
  if partition
    % Two more outputs: each result's partition of x (the totals have none).
    [x, a, stats, hist, component, value] = mex_graph_tv(args{:});
  else
    [x, a, stats, hist] = mex_graph_tv(args{:});
  end
  % One column of stats per result: with Scales the path's totals first,
  % then each scale's; row 9 counts the checks of each in hist, whose rows
  % come in the same order (the totals' checks, then each scale's).
  stats = reshape(stats, 9, []);
  K = size(stats, 2) - path;
  if path
    x = reshape(x, n, d, K);
    a = reshape(a, nnz(W), d, K);
  else
    x = reshape(x, n, d);
    a = reshape(a, nnz(W), d);
  end
  if nargout > 1
    hist = reshape(hist, 3, []).';
    last = cumsum(stats(9, :));
    first = [0, last(1:end-1)] + 1;
    info = run_info(stats(:, 1), a, hist(first(1):last(1), :));
    if path
      per = stats(:, 2:end);
      info.primal = per(2, :);
      info.dual = per(3, :);
      info.L = per(7, :);
      histories = arrayfun(@(f, l) hist(f:l, :), first(2:end), last(2:end), 'UniformOutput', false);
      path_info = scale_path(scales, per);
      [path_info.history] = histories{:};
      info.path = path_info;
    end
    if partition
      [component, value] = partition_parts(component, value, n, d, K);
      if path
        [info.path.component] = component{:};
        [info.path.value] = value{:};
      else
        info.component = component{1};
        info.value = value{1};
      end
    end
  end
end

function v = node_values(v, n, name, id)
  % One value or n values of a real numeric array, as a double column.
  if ~is_node_values(v, n)
    error(id, 'graph_tv: %s must be a scalar or n = %d values', name, n);
  end
  v = double(v(:));
end
