function failed = certificate_scales_suite(plugdir)
%CERTIFICATE_SCALES_SUITE  graph_tv and graph_tv_grid certified at every scale.
%   FAILED = CERTIFICATE_SCALES_SUITE(PLUGDIR) puts PLUGDIR (holding
%   graph_tv.m, graph_tv_grid.m and their plug-ins) first on the path, runs
%   every test, prints one line per failure and a closing "N passed, M
%   failed", and returns M. An empty PLUGDIR tests whatever the path holds.
%
%   Each problem is solved as given, then with s, the weights and the
%   bounds times c, with s and the bounds shifted by t, and with the weights
%   alone times a factor far from 1. The problems are positively homogeneous
%   (x(c*s, c*w) = c*x(s, w)) and shift-invariant (x(s + t) = x(s) + t), so
%   (x - t)/c is the given problem's solution within both certificates. Each
%   certificate is recomputed from x and alpha in those normalised units,
%   where every value is of ordinary size.

  warning('off', 'backtrace');
  if ~isempty(plugdir)
    addpath(plugdir, '-begin');
  end
  fprintf('testing %s with %s\n        %s with %s\n', which('graph_tv'), which('mex_graph_tv'), ...
          which('graph_tv_grid'), which('mex_graph_tv_grid'));
  % {kind, value, label}: the values, the bounds and the weights times c;
  % the values and the bounds plus value times the signal's spread; the
  % weights alone times value.
  cases = {'scale', 1e-300, '1e-300'; 'scale', 1e-200, '1e-200'; 'scale', 1e-150, '1e-150';
           'scale', 1e150, '1e150'; 'scale', 1e155, '1e155'; 'scale', 1e200, '1e200';
           'scale', 1e300, '1e300'; 'scale', 2^-1000, '2^-1000'; 'scale', 2^1000, '2^1000';
           'offset', 1e4, '1e4'; 'offset', 1e8, '1e8'; 'offset', 1e12, '1e12';
           'weights', 1e-310, '1e-310'; 'weights', 1e-200, '1e-200';
           'weights', 1e200, '1e200'; 'weights', 1e300, '1e300'};
  families = {graph_family('graph_tv', false, []), graph_family('graph_tv options', true, []), ...
              graph_family('graph_tv Scales', false, [2 1 0.5]), ...
              grid_family('graph_tv_grid anisotropic', 'anisotropic', 1, false), ...
              grid_family('graph_tv_grid isotropic', 'isotropic', 1, false), ...
              grid_family('graph_tv_grid 3 channels', 'isotropic', 3, false), ...
              grid_family('graph_tv_grid options', 'anisotropic', 1, true)};
  results = [];
  for f = 1:numel(families)
    results = [results, scaled_solves(families{f}, cases)]; %#ok<AGROW>
  end
  failed = sum(~results);
  fprintf('certificate scales: %d passed, %d failed\n', sum(results), failed);
end

% ------------------------------------------------------------------ problems

function fam = graph_family(name, model, scales)
  % 400 nodes on a ring of weights (one component) and 1600 pseudo-random
  % entries, loops and repeated pairs among them; s of spread about 3.
  n = 400;
  m = 1600;
  e = (1:m)';
  i = [(1:n)'; mod(e * 7919, n) + 1];
  j = [mod((1:n)', n) + 1; mod(e * 104729 + 3, n) + 1];
  w = [0.2 + mod((1:n)', 5) / 10; 0.05 + mod(e, 13) / 40];
  fam = new_family(name, 'graph', n, 1, scales);
  fam.W = sparse(i, j, w, n, n);
  t = (1:n)';
  fam.s = cos(t * 1.7) + double(t > n / 2) + 0.3 * sin(t * 0.05);
  if model
    fam = with_model(fam);
  end
end

function fam = grid_family(name, norm, channels, model)
  % A 64 x 48 image (with 3 channels, 64 x 48 x 3 coupled): a smooth field
  % with jumps and noise; weights 0.3 down the columns, 0.2 along the rows.
  spatial = [64 48];
  N = prod(spatial);
  fam = new_family(name, 'grid', N, channels, []);
  fam.norm = norm;
  fam.isotropic = strcmp(norm, 'isotropic');
  fam.w = [0.3 0.2];
  fam.axis = [];
  if channels > 1
    fam.axis = 3;
  end
  t = (0:N * channels - 1)';
  noise = 0.3 * sin(t * 12.9898) .* cos(t * 78.233);
  fam.s = reshape(0.5 * sin(0.37 * t) + double(mod(t * 7919, 13) < 6) + noise, [spatial, channels]);
  % The image's edges (from, to = from + o_k) and their classes k.
  node = reshape(1:N, spatial);
  down = node(1:end-1, :);
  right = node(:, 1:end-1);
  fam.from = [down(:); right(:)];
  fam.to = [down(:) + 1; right(:) + spatial(1)];
  fam.class = [ones(numel(down), 1); 2 * ones(numel(right), 1)];
  if model
    fam = with_model(fam);
  end
end

function fam = new_family(name, kind, n, C, scales)
  fam = struct('name', name, 'kind', kind, 'n', n, 'C', C, 'scales', scales, 'model', false, ...
               'mu', 1, 'lo', -Inf, 'hi', Inf, 'tol', 1e-6);
end

function fam = with_model(fam)
  % mu in [0.5, 2]; bounds per node, all of them around [-0.3, 0.6] (so
  % that heavy weights fuse every node to one value), some nodes unbounded.
  t = (1:fam.n)';
  fam.model = true;
  fam.mu = 1.25 + 0.75 * sin(t * 1.618);
  fam.lo = -0.3 - 0.2 * (0.5 + 0.5 * cos(t * 0.7));
  fam.hi = 0.6 + 0.3 * (0.5 + 0.5 * sin(t * 2.3));
  fam.lo(1:7:end) = -Inf;
  fam.hi(1:5:end) = Inf;
end

% ------------------------------------------------------------------ solving

function [x, info, u] = solve(fam, c, t, cw)
  % The family's problem with the values and bounds times c plus t and the
  % weights times c*cw; u holds the solve's data and results brought back
  % by (v - t)/c, exactly the problem the plug-in was given (rounded).
  s = c * fam.s + t;
  lo = c * fam.lo + t;
  hi = c * fam.hi + t;
  args = {'Tol', fam.tol};
  if fam.model
    args = [args, {'Fidelity', fam.mu, 'Lower', lo, 'Upper', hi}];
  end
  if ~isempty(fam.scales)
    args = [args, {'Scales', fam.scales}];
  end
  K = max(numel(fam.scales), 1);
  u = struct('s', reshape((s - t) / c, fam.n, fam.C), 'lo', (lo - t) / c, 'hi', (hi - t) / c);
  bounds = [lo(:); hi(:)];
  u.top = max(abs([s(:); bounds(isfinite(bounds))]));
  if strcmp(fam.kind, 'graph')
    W = (fam.W * cw) * c;
    [x, info] = graph_tv(W, s, args{:});
    [u.i, u.j, w] = find(W);
    u.w = w / c;
    u.alpha = reshape(info.alpha, [], 1, K) / c;
  else
    w = (fam.w * cw) * c;
    [x, info] = graph_tv_grid(s, w, 'Norm', fam.norm, 'ChannelAxis', fam.axis, args{:});
    u.wk = w(:) / c;
    u.w = u.wk(fam.class);
    u.alpha = reshape(info.alpha, fam.n, fam.C, 2, K);
    if ~fam.isotropic
      u.alpha = u.alpha / c;     % isotropic duals have no units
    end
  end
  u.x = reshape((x - t) / c, fam.n, fam.C, K);
end

% ------------------------------------------------------------- certificates

function [P, D, feasible, ratio, dualSize, slopP, slopD] = certificate(fam, u, k, delta)
  % P(x) and D(alpha) of scale k (t = Scales(k), 1 without), as the helps
  % state them, in the normalised units; whether alpha lies in its boxes or
  % balls and x in its bounds, ratio the largest |alpha|/radius; dualSize
  % = sum |s.*g| + g.^2/mu, the size of the terms D cancels. slopP and slopD bound how far P and D move when x,
  % s and the bounds move by delta or less at every node (their rounding
  % to the caller's doubles and back): the fidelity's first and second
  % order and R(d) for differences d of 2*delta (R is a seminorm,
  % |R(x) - R(y)| <= R(x - y)); D's slopes in s and the bounds, g and
  % mu.*(z - s).
  t = 1;
  if ~isempty(fam.scales)
    t = fam.scales(k);
  end
  s = u.s;
  x = u.x(:, :, k);
  mu = fam.mu .* ones(fam.n, 1);
  lo = u.lo .* ones(fam.n, 1);
  hi = u.hi .* ones(fam.n, 1);
  slack = 1 + 4 * eps;
  tiny = 4 * 2^-1074;
  if strcmp(fam.kind, 'graph')
    a = u.alpha(:, 1, k);
    g = accumarray(u.i, a, [fam.n, 1]) - accumarray(u.j, a, [fam.n, 1]);
    R = sum(t * u.w .* abs(x(u.i) - x(u.j)));
    Rslop = sum(t * u.w * 2 * delta);
    feasible = all(abs(a) <= t * u.w * slack + tiny);
    ratio = max(abs(a) ./ (t * u.w));
  else
    a = u.alpha(:, :, :, k);
    sigma = ones(size(u.w));
    if fam.isotropic
      sigma = u.w;
    end
    E = numel(fam.from);
    g = zeros(fam.n, fam.C);
    diffs = zeros(E, fam.C);
    p = zeros(E, fam.C);
    for c = 1:fam.C
      p(:, c) = a(sub2ind(size(a), fam.from, repmat(c, E, 1), fam.class));
      g(:, c) = accumarray(fam.to, sigma .* p(:, c), [fam.n, 1]) - ...
                accumarray(fam.from, sigma .* p(:, c), [fam.n, 1]);
      diffs(:, c) = sigma .* (x(fam.to, c) - x(fam.from, c));
    end
    if fam.isotropic
      % Node j's differences and dual values over its classes and channels.
      R = t * sum(norms(per_node(fam, diffs)));
      Rslop = t * sum(norms(per_node(fam, repmat(sigma * 2 * delta, 1, fam.C))));
      balls = per_node(fam, p);
      feasible = all(norms(balls) <= t * slack);
      ratio = max(norms(balls) / t);
    else
      R = t * sum(u.w .* norms(diffs));
      Rslop = t * sum(u.w * 2 * delta * sqrt(fam.C));
      feasible = all(norms(p) <= t * u.w * slack + tiny);
      ratio = max(norms(p) ./ (t * u.w));
    end
  end
  P = 0.5 * sum(sum(mu .* (x - s).^2)) + R;
  z = min(max(s - g ./ mu, lo), hi);
  if fam.model
    D = sum(sum(0.5 * mu .* (z - s).^2 + z .* g));
  else
    D = sum(sum(s .* g - 0.5 * g.^2 ./ mu));
  end
  dualSize = sum(sum(abs(s .* g) + g.^2 ./ mu));
  slopP = 2 * delta * sum(sum(mu .* abs(x - s))) + 2 * delta^2 * sum(mu) * fam.C + Rslop;
  slopD = 2 * delta * sum(sum(abs(g) + mu .* abs(z - s)));
  feasible = feasible && all(all(x >= lo)) && all(all(x <= hi));
end

function M = per_node(fam, V)
  % The values V of the edges (one column per channel) as rows of their
  % nodes j (the edges (j, j + o_k)), one column per class and channel.
  M = zeros(fam.n, 2 * fam.C);
  for c = 1:fam.C
    M(sub2ind(size(M), fam.from, c + fam.C * (fam.class - 1))) = V(:, c);
  end
end

function r = norms(M)
  % The 2-norm of every row, without overflow or underflow.
  top = max(abs(M), [], 2);
  top(top == 0) = 1;
  r = top .* sqrt(sum((M ./ top).^2, 2));
end

function ok = in_units(value, normal, c, within)
  % A value of P or D in the caller's units, normal*c^2 in the normalised
  % ones: within (normalised) of it, or Inf or 0 where it leaves the doubles.
  expected = (normal * c) * c;
  if isinf(expected)
    ok = value == expected;
  else
    ok = isfinite(value) && abs(value - expected) <= (within * c) * c + 4 * 2^-1074;
  end
end

% -------------------------------------------------------------------- tests

function ok = scaled_solves(fam, cases)
  ok = [];
  K = max(numel(fam.scales), 1);
  muLeast = min(fam.mu(:));
  condition = sqrt(max(fam.mu(:)) / muLeast);
  spread = max(fam.s(:)) - min(fam.s(:));
  [xr, ref, given] = solve(fam, 1, 0, 1);
  rr = zeros(1, K);
  for k = 1:K
    [P, D, feasible] = certificate(fam, given, k, 0);
    rr(k) = radius(P, D, muLeast);
    ok(end+1) = check(strcmp(ref.stop, 'tol') && feasible && (P - D) / abs(P) <= fam.tol * (1 + 1e-6), ...
                      sprintf('%s as given, scale %d: certified', fam.name, k)); %#ok<AGROW>
  end
  for c = 1:size(cases, 1)
    kind = cases{c, 1};
    name = sprintf('%s, %s %s', fam.name, kind, cases{c, 3});
    scale = 1; shift = 0; weights = 1;
    switch kind
      case 'scale', scale = cases{c, 2};
      case 'offset', shift = cases{c, 2} * spread;
      case 'weights', weights = cases{c, 2};
    end
    [x, info, u] = solve(fam, scale, shift, weights);
    gaps = info.gap;
    stopped = strcmp(info.stop, 'tol');
    if ~isempty(fam.scales)
      gaps = [info.path.gap];
      stopped = stopped && all(strcmp({info.path.stop}, 'tol'));
    end
    % info.gap is that of the x and alpha returned: within tol but for what
    % rounding x once to the caller's doubles adds (checked below).
    ok(end+1) = check(stopped && isfinite(info.gap) && info.gap >= -1e-12, ...
                      sprintf('%s: stop %s, gap %g', name, info.stop, info.gap)); %#ok<AGROW>
    if ~strcmp(kind, 'weights')
      ok(end+1) = check(info.iterations <= 3 * ref.iterations + 200, ...
                        sprintf('%s: %d iterations, %d unscaled', name, info.iterations, ...
                                ref.iterations)); %#ok<AGROW>
    end
    % The rounding of every value between the caller's units and the
    % normalised ones, delta at most: half an ulp of the caller's values
    % (s and the bounds times c plus t, x taken back from the solve's
    % frame), half an ulp of the normalised ones (their (v - t)/c). The
    % weights alone scaled leave the values as they are. The solution
    % moves by sqrt(max mu/min mu)*sqrt(n)*delta at most for s, as much
    % for the bounds, and x's own rounding adds sqrt(n)*delta.
    delta = 0;
    if ~strcmp(kind, 'weights')
      delta = 0.5 * (eps(u.top) / scale + eps(max(abs([u.s(:); u.x(:)]))));
    end
    moved = (2 * condition + 1) * sqrt(numel(u.s)) * delta;
    for k = 1:K
      [P, D, feasible, ratio, dualSize, slopP, slopD] = certificate(fam, u, k, delta);
      gap = (P - D) / abs(P);
      rounding = 1e-12 + (64 * eps * dualSize + slopP + slopD) / abs(P);
      ok(end+1) = check(feasible, sprintf(['%s, scale %d: alpha in its boxes or balls and x in ', ...
                                           'its bounds (largest |alpha|/radius %.17g)'], ...
                                          name, k, ratio)); %#ok<AGROW>
      ok(end+1) = check(gap <= fam.tol * (1 + 1e-6) + rounding && ...
                        gaps(k) <= fam.tol * (1 + 1e-6) + rounding && ...
                        abs(gap - gaps(k)) <= rounding, ...
                        sprintf('%s, scale %d: gap %.17g recomputed (within %.3g), %.17g reported', ...
                                name, k, gap, rounding, gaps(k))); %#ok<AGROW>
      ok(end+1) = check(in_units(info.primal(k), P, scale, 1e-10 * abs(P) + slopP) && ...
                        in_units(info.dual(k), D, scale, 1e-10 * abs(P) + slopD), ...
                        sprintf('%s, scale %d: primal %g and dual %g in the caller''s units', ...
                                name, k, info.primal(k), info.dual(k))); %#ok<AGROW>
      r = radius(P, D, muLeast);
      xk = u.x(:, :, k);
      if ~strcmp(kind, 'weights')
        dist = norm(xk(:) - reshape(given.x(:, :, k), [], 1));
        ok(end+1) = check(dist <= r + rr(k) + moved, ...
                          sprintf('%s, scale %d: |x - x*| = %g within %g + %g + %g', name, k, ...
                                  dist, r, rr(k), moved)); %#ok<AGROW>
      else
        [limit, near] = weights_limit(fam, u, k, weights);
        dist = norm(xk(:) - limit(:));
        ok(end+1) = check(dist <= r + near, ...
                          sprintf('%s, scale %d: |x - limit| = %g within %g + %g', name, k, dist, ...
                                  r, near)); %#ok<AGROW>
      end
    end
    if strcmp(kind, 'scale') && scale == pow2(round(log2(scale)))
      % A power of two scales every iterate exactly.
      alphaRef = ref.alpha * scale;
      if strcmp(fam.kind, 'grid') && fam.isotropic
        alphaRef = ref.alpha;
      end
      ok(end+1) = check(isequal(x, xr * scale) && isequal(info.alpha, alphaRef) && ...
                        info.gap == ref.gap && info.iterations == ref.iterations, ...
                        [name, ': the unscaled doubles times c']); %#ok<AGROW>
    end
  end
end

function [limit, near] = weights_limit(fam, u, k, factor)
  % What the weights alone far from 1 leave: for weights near 0, s clipped
  % to its bounds, within sqrt(n)*max|g|/min mu; for heavy ones, one value
  % per channel over the (connected) graph or image, the mu-weighted mean
  % clipped to the bounds every node shares.
  t = 1;
  if ~isempty(fam.scales)
    t = fam.scales(k);
  end
  lo = u.lo .* ones(fam.n, 1);
  hi = u.hi .* ones(fam.n, 1);
  mu = fam.mu .* ones(fam.n, 1);
  if strcmp(fam.kind, 'graph')
    around = accumarray(u.i, u.w, [fam.n, 1]) + accumarray(u.j, u.w, [fam.n, 1]);
  else
    around = 2 * sum(u.wk);   % |g_j| <= sum_k w_k*(|p_k(j)| + |p_k(j - o_k)|)
  end
  if factor < 1
    limit = min(max(u.s, lo), hi);
    near = sqrt(numel(u.s)) * t * max(around) / min(mu) + 8 * eps * norm(u.s(:));
  else
    level = sum(mu .* u.s, 1) / sum(mu);
    level = min(max(level, max(lo)), min(hi));
    limit = repmat(level, fam.n, 1);
    near = 8 * eps * sqrt(numel(u.s)) * max(abs(u.s(:)));
  end
end
