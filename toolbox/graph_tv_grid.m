function [x, info] = graph_tv_grid(S, w, varargin)
%GRAPH_TV_GRID  Total-variation denoising of a signal, image or volume, certified.
%   x = graph_tv_grid(S, w)
%   [x, info] = graph_tv_grid(S, w, 'Neighbours', 4, 'Norm', 'anisotropic', ...
%                             'ChannelAxis', [], 'Tol', 1e-6, 'MaxIter', 1e5, ...
%                             'MaxTime', Inf, 'Threads', 0, 'Alpha', a0, 'Verbose', 1)
%   [x, info] = graph_tv_grid(S, w, ..., 'Fidelity', mu, 'Lower', lo, 'Upper', hi, ...
%                             'Coupling', 'l2', 'Scales', t, 'Partition', true)
%
%   graph_tv on a grid, with no graph stored: S is a real array of 1 to 3
%   spatial axes (plus one channel axis, when ChannelAxis names it); the
%   neighbours of each node and their weights follow from S's shape. x has
%   S's shape and solves
%
%       minimise  P(x) = 1/2*||x - S||^2 + R(x)
%
%   Nodes j, their classes of neighbours k (offset o_k) and their weights
%   w_k are described below. With d_kc(j) = x_c(j + o_k) - x_c(j) on every
%   edge (j, j + o_k) inside the grid (c the channel):
%     'anisotropic', one channel:  R = sum_k sum_j w_k*|d_k(j)|, the very
%         problem graph_tv solves on the grid's graph (each edge once);
%     'anisotropic', channels:     R = sum_k sum_j w_k*sqrt(sum_c d_kc(j)^2);
%     'isotropic':                 R = sum_j sqrt(sum_k sum_c (w_k*d_kc(j))^2),
%         over the axis neighbours (forward differences), a difference that
%         leaves the grid left out (Neumann boundary): the round total
%         variation, without the blocky edges of the anisotropic one.
%   With channels (ChannelAxis) the norm runs over them too (vectorial
%   total variation): the colours of an edge or a node move together.
%
%   Grid. Without ChannelAxis every axis of S is spatial; with it, the
%   other axes are. Trailing singleton axes are dropped, and a vector (n x 1
%   or 1 x n) is one axis of n nodes. Nodes j are numbered in S's storage
%   order (axis 1 fastest); the classes k, with their offsets o_k, are
%     1-D, Neighbours 2:   (1)
%     2-D, Neighbours 4:   (1,0), (0,1);   8: also (1,1), (-1,1)
%     3-D, Neighbours 6:   (1,0,0), (0,1,0), (0,0,1);
%                     18:  also (1,1,0), (-1,1,0), (1,0,1), (-1,0,1), (0,1,1), (0,-1,1);
%                     26:  also (1,1,1), (-1,1,1), (1,-1,1), (-1,-1,1)
%   (info.offsets lists them). Edge (j, j + o_k) exists when j + o_k lies
%   in the grid. The default is the axis neighbours (2, 4 or 6); the
%   isotropic norm takes only those.
%
%   Weights w >= 0: one value for every axis; one per axis (for a spacing
%   h_a, w_a = lambda/h_a); or one per class, in the order above. A diagonal
%   class not given its own weight takes (sum over its axes a of
%   1/w_a^2)^(-1/2): the weight over the edge's length, w/sqrt(2) and
%   w/sqrt(3) for one weight w (0 where one of its axes has weight 0).
%   info.weights lists them.
%
%   Certificate. With K the operator (K*x)_kc(j) = sigma_k*d_kc(j) on the
%   edges (sigma_k = 1 anisotropic, sigma_k = w_k isotropic), the dual is
%       maximise  D(p) = 1/2*||S||^2 - 1/2*||S - K'*p||^2
%   over p in the balls  |p_k(j)| <= w_k (anisotropic, one channel),
%   ||p_k.(j)|| <= w_k over the channels (anisotropic, channels),
%   ||p_..(j)|| <= 1 over every class and channel of node j (isotropic),
%   and D(p) <= P(x) for every such p and every x, so the returned x is
%   within info.gap = (P(x) - D(info.alpha))/|P(x)| <= Tol of the optimum.
%   (K'*p)_c(i) = sum over the edges (j, i) of sigma_k*p_kc(j) minus sum
%   over the edges (i, j) of sigma_k*p_kc(i).
%
%   The model (Fidelity, Lower, Upper, Coupling). With them x solves
%
%       minimise  P(x) = sum_j sum_c 1/2*mu_j*(x_c(j) - S_c(j))^2 + R(x)
%                 over lo_j <= x_c(j) <= hi_j,
%
%   mu, lo and hi one value per node j (the same for every channel c), or
%   one for all. Coupling 'l2' (the default) is R above; 'none' makes the
%   channels separate problems solved together:
%     'anisotropic':  R = sum_c sum_k sum_j w_k*|d_kc(j)|,
%     'isotropic':    R = sum_c sum_j sqrt(sum_k (w_k*d_kc(j))^2),
%   with the balls |p_kc(j)| <= w_k (anisotropic) and ||p_.c(j)|| <= 1 over
%   the classes of one channel (isotropic); without a channel axis Coupling
%   changes nothing. With g = K'*p and z = min(max(S - g./mu, lo), hi)
%   node by node and channel by channel, the dual is
%       maximise  D(p) = sum_j sum_c 1/2*mu_j*(z_c(j) - S_c(j))^2 + z_c(j)*g_c(j)
%   over p in the balls, D(p) <= P(x) for every such p and every x within
%   the bounds, and info.gap = (P(x) - D(info.alpha))/|P(x)| as above (with
%   mu = 1 and no bounds D is the D above). The step constant is
%   info.L = (the bound below)/min(mu). With Coupling 'none' the solve stops
%   when every channel's own (P_c - D_c)/|P_c| <= Tol (P_c, D_c the sums
%   above over that channel alone), so info.gap, the whole problem's, is
%   within Tol too.
%
%   What the certificate guarantees, in the caller's units: with x* the
%   solution and P* = P(x*) (mu = 1 without Fidelity), when info.stop is 'tol'
%
%       P(x) - P* <= info.gap*|P(x)|,   ||x - x*||^2 <= 2*info.gap*|P(x)|/min(mu)
%
%   (P is min(mu)-strongly convex; the norm over every node and channel;
%   with Scales, each scale with its info.path(k).gap). info.gap is always
%   finite; info.primal and info.dual are +-Inf or 0 only where the value
%   itself leaves the range of doubles. The solve runs in a frame rescaled
%   exactly, by a power of two, and, for a signal whose centre exceeds
%   65536 times its spread, about that centre; x, alpha, primal and dual
%   come back in the caller's units (the isotropic duals, in unit balls,
%   have none and are not rescaled), so these bounds hold at any scale, and
%   problems of ordinary size keep their doubles exactly. A centred solve's
%   x is its frame's point rounded once to the caller's doubles (half an
%   ulp of the centre at each node), and info.primal and info.gap are those
%   of that x: where Tol is finer than doubles near the centre can resolve,
%   info.gap says what they reach. info.L is the frame's (for
%   the isotropic norm, the bound below for the rescaled weights).
%
%   Scales t (T values > 0): the solutions for R scaled by every t_k in one
%   call, x of size [size(S), T] (x(:, ..., k) for t_k, in the order of t),
%   info.alpha of size [layout below, T]. Scale t_k is the model with R
%   times t_k: P_k = (the fidelity above) + t_k*R(x), its dual D_k as D
%   above over the balls of radius t_k*w_k (anisotropic) or t_k
%   (isotropic), K unchanged, so info.path(k).gap = (P_k(x(..., k)) -
%   D_k(alpha(..., k)))/|P_k|. The scales are solved from the largest down,
%   each from the last one's dual point times t'/t, an equal scale once;
%   MaxTime and Alpha (the largest scale's start) are the whole call's,
%   MaxIter each scale's.
%   info.path is a 1 x T struct array of scale, gap, primal, dual,
%   iterations, time, stop; info.gap is the largest path gap,
%   info.iterations their sum, info.time the call's, info.stop 'tol' when
%   every scale stopped at Tol (else the first other stop in t's order),
%   info.primal and info.dual the 1 x T vectors, info.history every check
%   of the whole call in the order solved (iterations and seconds counted
%   from the call's start).
%
%   Layout of info.alpha: an array of size [spatial size, C, K] with
%   ChannelAxis (C channels), [spatial size, K] without; alpha(j, c, k) is
%   the dual value of edge (j, j + o_k) in channel c (0 where that edge
%   leaves the grid), the spatial position j as in S without its channel
%   axis. So, for a 2-D image without channels, alpha(:, :, 1) belongs to
%   the differences down the columns, x(i+1, j) - x(i, j), and alpha(:, :, 2)
%   to those along the rows, x(i, j+1) - x(i, j).
%
%   Options (name-value pairs, names case-insensitive):
%     Neighbours  2 (1-D); 4 or 8 (2-D); 6, 18 or 26 (3-D)  (default 2, 4, 6)
%     Norm        'anisotropic' or 'isotropic'             (default 'anisotropic')
%     ChannelAxis the axis of S holding channels, or []    (default [])
%     Tol, MaxIter, MaxTime, Threads, Verbose, CheckEvery  as for graph_tv
%     Alpha       starting dual point, numel(info.alpha) finite values in its
%                 layout (projected into the balls; values of edges that
%                 leave the grid are ignored)              (default zeros)
%     Fidelity    mu: a scalar, or one per node (the spatial shape, or that
%                 many values), finite and > 0             (default 1)
%     Lower       lo: a scalar or one per node, -Inf allowed (default -Inf)
%     Upper       hi: a scalar or one per node, Inf allowed  (default Inf)
%     Coupling    'l2' or 'none' (channels)                (default 'l2')
%     Scales      t: T finite values > 0                   (default: one solve)
%     Partition   true: info.component and info.value, the regions of
%                 equal value of x (below)                 (default false)
%
%   info fields: gap, primal (P(x)), dual (D(alpha)), iterations, time,
%   stop ('tol', 'maxiter', 'maxtime'), alpha (above), L, threads, history
%   (one row per check: iteration, gap, seconds) as for graph_tv, and
%   offsets (K rows, one offset per class) and weights (K values, w_k).
%   With Partition: component, prod(spatial size)-by-1 in the nodes' order
%   (axis 1 fastest, as x(:) without its channel axis), each node's region
%   of x: nodes joined by a path of the grid's edges (j, j + o_k) of every
%   class of weight w_k > 0 along which x is equal in every channel (==,
%   -0 equal to 0) share one, numbered 1, 2, ... in order of their
%   smallest node; and value, m-by-C for m regions (C = 1 without
%   ChannelAxis), x at each region's smallest node. With Scales,
%   info.path(k).component and .value are those of scale k's x.
%
%   Method: graph_tv's dual FISTA with adaptive restart and its two primal
%   candidates at each check (s - K'*p, and its average over the nodes
%   joined where p lies strictly inside its ball), with step 1/L where L
%   bounds ||K||^2 from the stencil alone: K'*K = sum_k sigma_k^2*D_k'*D_k,
%   each D_k'*D_k the Laplacian of disjoint paths along o_k, so
%   ||K||^2 <= sum_k sigma_k^2*||D_k'*D_k||, with ||D_k'*D_k|| =
%   4*sin(pi*(n_a-1)/(2*n_a))^2 exactly for an axis of n_a nodes and 4
%   (Gershgorin) for a diagonal class: just under 8 on a 4-neighbour image
%   (anisotropic) and 8*w^2 (isotropic, one weight). No graph is stored: per
%   iteration the solve reads and writes the dual point and reads S (on a
%   4-neighbour image in one sweep: 56 bytes per pixel). Results are the
%   same doubles for any Threads, and in Octave, Python and C++.
%
%   Errors (identifier graph_tv_grid:...), raised before any work:
%     graph_tv_grid:nargin         fewer than 2 inputs, an odd number of option inputs
%     graph_tv_grid:badS           S not a full real numeric array
%     graph_tv_grid:badShape       more than 3 spatial axes, or a channel axis of length 0
%     graph_tv_grid:nonFinite      a value of S or w is Inf or NaN
%     graph_tv_grid:badWeights     w not a real vector of 1, d (axes) or K (classes) values
%     graph_tv_grid:negativeWeight a weight < 0
%     graph_tv_grid:badNeighbours  Neighbours not valid for the dimension (or the norm)
%     graph_tv_grid:badChannelAxis ChannelAxis not a whole number in 1..ndims(S)
%     graph_tv_grid:unknownOption  an option name not listed above
%     graph_tv_grid:badOption      an option value out of range or of the wrong kind
%     graph_tv_grid:badAlpha       Alpha not numel(info.alpha) finite real doubles
%     graph_tv_grid:badFidelity    Fidelity not real, not finite, not > 0, or of the wrong size
%     graph_tv_grid:badBounds      Lower or Upper not real, NaN, of the wrong size,
%                                  Lower = Inf, Upper = -Inf, or Lower > Upper
%     graph_tv_grid:badCoupling    Coupling not 'l2' or 'none'
%     graph_tv_grid:badScales      Scales empty, not real, not finite or not > 0
%     graph_tv_grid:tooLarge       2^31 nodes or more
%     graph_tv_grid:missingBinary  the plug-in mex_graph_tv_grid is not built
%
%   Example: a colour image, its channels coupled, denoised isotropically
%     rgb = rand(64, 64, 3);
%     [u, info] = graph_tv_grid(rgb, 0.1, 'Norm', 'isotropic', 'ChannelAxis', 3);
%   Kept in [0, 1], each channel its own, at three strengths in one call:
%     [u, info] = graph_tv_grid(rgb, 0.1, 'ChannelAxis', 3, 'Lower', 0, 'Upper', 1, ...
%                               'Coupling', 'none', 'Scales', [0.5 1 2]);
%     % u(:, :, :, k) for 0.1*t(k); info.path(k).gap each certificate
%
%   See also graph_tv, graph_tv_demo, build_graph_mex.

  if nargin < 2 || mod(numel(varargin), 2) ~= 0
    error('graph_tv_grid:nargin', 'graph_tv_grid: usage x = graph_tv_grid(S, w, name, value, ...)');
  end
  if ~(isnumeric(S) || islogical(S)) || ~isreal(S) || issparse(S)
    error('graph_tv_grid:badS', 'graph_tv_grid: S must be a full real numeric array');
  end

  opt = struct('Neighbours', [], 'Norm', 'anisotropic', 'ChannelAxis', [], 'Tol', 1e-6, ...
               'MaxIter', 1e5, 'MaxTime', Inf, 'Threads', 0, 'Alpha', [], 'Verbose', 0, ...
               'CheckEvery', 0, 'Fidelity', 1, 'Lower', -Inf, 'Upper', Inf, ...
               'Coupling', 'l2', 'Scales', [], 'Partition', false);
  [opt, given] = parse_options('graph_tv_grid', opt, varargin);
  scalesGiven = any(strcmp(given, 'Scales'));

  % The grid: the channel axis last, trailing singletons dropped, a vector one axis.
  nd = ndims(S);
  axis = opt.ChannelAxis;
  if ~isempty(axis) || ~isnumeric(axis)
    if ~isnumeric(axis) || ~isscalar(axis) || ~isreal(axis) || axis ~= fix(axis) || ...
        axis < 1 || axis > nd
      error('graph_tv_grid:badChannelAxis', ...
            'graph_tv_grid: ChannelAxis must be [] or a whole number in 1..ndims(S) = %d', nd);
    end
    order = [setdiff(1:nd, axis), axis];
    S = permute(S, order);
    C = size(S, nd);
    if C == 0
      error('graph_tv_grid:badShape', 'graph_tv_grid: the channel axis %d of S holds no channel', axis);
    end
    spatial = size(S);
    spatial = spatial(1:nd - 1);
  else
    order = [];
    C = 1;
    spatial = size(S);
  end
  spatial = grid_spatial(spatial);
  d = numel(spatial);
  if d > 3
    error('graph_tv_grid:badShape', 'graph_tv_grid: S must have 1 to 3 spatial axes (it has %d)', d);
  end
  if prod(spatial) >= 2^31
    error('graph_tv_grid:tooLarge', 'graph_tv_grid: the grid must have fewer than 2^31 nodes');
  end
  S = double(S);
  if ~all(isfinite(S(:)))
    error('graph_tv_grid:nonFinite', 'graph_tv_grid: the values of S must be finite');
  end

  % The stencil: its classes and their weights.
  [neighbours, isotropic, offsets, w, classw] = ...
      grid_stencil('graph_tv_grid', d, opt.Neighbours, opt.Norm, w);
  K = size(offsets, 1);

  check_solve_options('graph_tv_grid', opt);
  alpha = opt.Alpha;
  check_alpha('graph_tv_grid', alpha, prod(spatial) * C * K, '');

  % The model: mu, bounds (one value or one per node), coupling, scales.
  nodes = prod(spatial);
  mu = opt.Fidelity;
  if ~is_node_values(mu, nodes) || ~is_finite_positive(mu)
    error('graph_tv_grid:badFidelity', ...
          'graph_tv_grid: Fidelity must be finite values > 0, one or one per node (%d)', nodes);
  end
  lo = opt.Lower;
  hi = opt.Upper;
  for b = {lo, hi}
    v = b{1};
    if ~is_node_values(v, nodes) || any(isnan(double(v(:))))
      error('graph_tv_grid:badBounds', ...
            'graph_tv_grid: Lower and Upper must be real, not NaN, one value or one per node (%d)', nodes);
    end
  end
  lo = double(lo(:));
  hi = double(hi(:));
  if any(lo == Inf) || any(hi == -Inf) || any(lo > hi)
    error('graph_tv_grid:badBounds', ...
          'graph_tv_grid: Lower must not exceed Upper (nor be Inf, nor Upper -Inf)');
  end
  check_choice('graph_tv_grid', opt.Coupling, {'l2', 'none'}, 'badCoupling', 'Coupling');
  coupled = strcmpi(opt.Coupling, 'l2');
  scales = opt.Scales;
  if scalesGiven && (~(isnumeric(scales) || islogical(scales)) || ~isreal(scales) || ...
      issparse(scales) || isempty(scales) || ~isvector(scales) || ~is_finite_positive(scales))
    error('graph_tv_grid:badScales', ...
          'graph_tv_grid: Scales must be a nonempty vector of finite values > 0');
  end
  scales = double(scales(:));
  check_scalar('graph_tv_grid', opt.Partition, 'Partition', @(v) v == 0 || v == 1);
  partition = opt.Partition && nargout > 1;

  require_plugin('graph_tv_grid', 'mex_graph_tv_grid');
  args = {S, double(spatial), w, double(neighbours), double(isotropic), double(C), ...
          double(opt.Tol), double(opt.MaxIter), double(opt.MaxTime), double(opt.Threads), ...
          double(opt.CheckEvery), alpha(:), double(opt.Verbose), double(mu(:)), lo, hi, ...
          double(coupled), scales};
  if partition
    [xv, a, stats, hist, component, value] = mex_graph_tv_grid(args{:});
  else
    [xv, a, stats, hist] = mex_graph_tv_grid(args{:});
  end
  T = numel(scales);
  if T > 0
    x = reshape(xv, [size(S), T]);
    if ~isempty(order)
      x = ipermute(x, [order, nd + 1]);
    end
  else
    x = reshape(xv, size(S));
    if ~isempty(order)
      x = ipermute(x, order);
    end
  end
  if nargout > 1
    if isempty(order)
      layout = [spatial, K];
    else
      layout = [spatial, C, K];
    end
    if numel(layout) < 2
      layout = [layout, 1];
    end
    % Column 1 of stats holds the whole call's values, column 1 + k those
    % of scale k.
    stats = reshape(stats, 8, []);
    if T > 0
      layout = [layout, T];
    end
    info = run_info(stats(:, 1), reshape(a, layout), reshape(hist, 3, []).');
    if T > 0
      info.primal = stats(2, 2:end);
      info.dual = stats(3, 2:end);
    end
    info.offsets = offsets(:, 1:d);
    info.weights = classw;
    if T > 0
      info.path = scale_path(scales, stats(:, 2:end));
    end
    if partition
      [component, value] = partition_parts(component, value, prod(spatial), C, max(T, 1));
      if T > 0
        [info.path.component] = component{:};
        [info.path.value] = value{:};
      else
        info.component = component{1};
        info.value = value{1};
      end
    end
  end
end
