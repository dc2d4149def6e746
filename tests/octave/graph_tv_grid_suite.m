function failed = graph_tv_grid_suite(plugdir)
%GRAPH_TV_GRID_SUITE  Octave tests of graph_tv_grid (and its plug-in mex_graph_tv_grid).
%   FAILED = GRAPH_TV_GRID_SUITE(PLUGDIR) puts PLUGDIR (holding graph_tv_grid.m,
%   graph_tv.m and their plug-ins) first on the path, runs every test,
%   prints one line per failure and a closing "N passed, M failed", and
%   returns M. An empty PLUGDIR tests whatever the path already holds.

  warning('off', 'backtrace');
  if ~isempty(plugdir)
    addpath(plugdir, '-begin');
  end
  fprintf('testing %s with %s\n', which('graph_tv_grid'), which('mex_graph_tv_grid'));
  results = [agrees_with_graph_tv(), certificates(), closed_forms(), channel_axes(), ...
             same_bits_any_threads(), warm_start(), bad_inputs(), direct_calls(), verbose_lines(), ...
             model_certificates(), model_identities(), scales_path(), model_same_bits(), ...
             bad_model_inputs(), error_messages(), known_grid_partitions(), ...
             grid_partitions_of_solves(), grid_partitions_any_threads(), grid_partition_option()];
  failed = sum(~results);
  fprintf('graph_tv_grid: %d passed, %d failed\n', sum(results), failed);
end

% ------------------------------------------------------------------ helpers

function s = field(sz, seed)
  % A smooth field with jumps and noise of a fixed seed.
  n = prod(sz);
  t = (0:n-1)';
  noise = 0.3 * sin(t * 12.9898 + seed) .* cos(t * 78.233 - seed);
  s = reshape(0.5 * sin(0.37 * t) + double(mod(t * 7919, 13) < 6) + noise, [sz, 1]);
end

function [from, to, k] = grid_edges(spatial, offsets)
  % Every edge (from, to = from + o_k) inside the grid, each once, 1-based.
  sz = [spatial, ones(1, 3 - numel(spatial))];
  [i0, i1, i2] = ndgrid(0:sz(1)-1, 0:sz(2)-1, 0:sz(3)-1);
  from = []; to = []; k = [];
  o3 = [offsets, zeros(size(offsets, 1), 3 - size(offsets, 2))];
  for c = 1:size(o3, 1)
    t0 = i0 + o3(c, 1); t1 = i1 + o3(c, 2); t2 = i2 + o3(c, 3);
    in = t0 >= 0 & t0 < sz(1) & t1 >= 0 & t1 < sz(2) & t2 >= 0 & t2 < sz(3);
    f = i0(in) + sz(1) * (i1(in) + sz(2) * i2(in)) + 1;
    g = t0(in) + sz(1) * (t1(in) + sz(2) * t2(in)) + 1;
    from = [from; f(:)]; to = [to; g(:)]; k = [k; repmat(c, numel(f), 1)]; %#ok<AGROW>
  end
end

function [P, D, feasible] = certificate(S, x, info, isotropic, spatial, C)
  % P(x), D(alpha) and alpha's place in its balls, from the help's formulas.
  N = prod(spatial);
  K = size(info.offsets, 1);
  s = reshape(S, N, C);
  u = reshape(x, N, C);
  a = reshape(info.alpha, N, C, K);
  [from, to, k] = grid_edges(spatial, info.offsets);
  wk = info.weights(k);
  sigma = ones(size(wk));
  if isotropic
    sigma = wk;
  end
  r = s;
  squares = zeros(numel(from), 1);
  balls = zeros(numel(from), 1);
  for c = 1:C
    p = a(sub2ind([N, C, K], from, repmat(c, size(from)), k));
    r(:, c) = r(:, c) - accumarray(to, sigma .* p, [N, 1]) + accumarray(from, sigma .* p, [N, 1]);
    squares = squares + (sigma .* (u(to, c) - u(from, c))).^2;
    balls = balls + p.^2;
  end
  if isotropic
    R = sum(sqrt(accumarray(from, squares, [N, 1])));
    feasible = all(accumarray(from, balls, [N, 1]) <= 1);
  else
    R = sum(wk .* sqrt(squares));
    feasible = all(sqrt(balls) <= wk);
  end
  P = 0.5 * sum((u(:) - s(:)).^2) + R;
  D = 0.5 * (s(:)' * s(:)) - 0.5 * (r(:)' * r(:));
end

% ------------------------------------------------------------------- tests

function ok = agrees_with_graph_tv()
  % Anisotropic graph_tv_grid against graph_tv on the grid's explicit graph
  % (each edge once, the same weights): within both certificates.
  ok = [];
  cases = {[30 26], 4, 0.5; [20 18], 8, 0.3; [10 9 8], 6, 0.25; [7 6 6], 26, 0.2};
  tol = 1e-7;
  for c = 1:size(cases, 1)
    spatial = cases{c, 1};
    S = field(spatial, c);
    [x, info] = graph_tv_grid(S, cases{c, 3}, 'Neighbours', cases{c, 2}, 'Tol', tol);
    [from, to, k] = grid_edges(spatial, info.offsets);
    W = sparse(to, from, info.weights(k), numel(S), numel(S));
    [xg, tv] = graph_tv(W, S(:), 'Tol', tol);
    name = sprintf('%s, %d neighbours', mat2str(spatial), cases{c, 2});
    ok(end+1) = check(strcmp(info.stop, 'tol') && info.dual <= tv.primal * (1 + 1e-14) && ...
                      tv.dual <= info.primal * (1 + 1e-14) && ...
                      abs(info.primal - tv.primal) <= tol * abs(tv.primal), ...
                      [name, ': agrees with graph_tv within the certificates']); %#ok<AGROW>
    ok(end+1) = check(isequal(size(x), size(S)) && ...
                      max(abs(x(:) - xg)) <= 2 * sqrt(2 * tol * abs(tv.primal)), ...
                      [name, ': x near graph_tv''s']); %#ok<AGROW>
  end
end

function ok = certificates()
  % P and D recomputed from x and info.alpha in the help's layout.
  ok = [];
  cases = {[40 1], 'isotropic', 0.4, [], 1e-8;
           [24 20], 'isotropic', [0.3 0.5], [], 1e-7;
           [8 7 6], 'isotropic', 0.3, [], 1e-6;
           [16 14 3], 'isotropic', 0.3, 3, 1e-6;
           [3 15 13], 'anisotropic', 0.3, 1, 1e-6;
           [18 16], 'anisotropic', [0.2 0.4], [], 1e-8};
  for c = 1:size(cases, 1)
    sz = cases{c, 1};
    S = field(sz, c);
    args = {'Norm', cases{c, 2}, 'Tol', cases{c, 5}};
    if ~isempty(cases{c, 4})
      args = [args, {'ChannelAxis', cases{c, 4}}]; %#ok<AGROW>
    end
    [x, info] = graph_tv_grid(S, cases{c, 3}, args{:});
    C = 1;
    spatial = sz;
    Sc = S; xc = x;
    if ~isempty(cases{c, 4})
      ax = cases{c, 4};
      C = sz(ax);
      spatial = sz(setdiff(1:numel(sz), ax));
      order = [setdiff(1:numel(sz), ax), ax];
      Sc = permute(S, order); xc = permute(x, order);
    end
    while numel(spatial) > 1 && spatial(end) == 1
      spatial(end) = [];
    end
    [P, D, feasible] = certificate(Sc, xc, info, strcmp(cases{c, 2}, 'isotropic'), spatial, C);
    name = sprintf('%s %s', mat2str(sz), cases{c, 2});
    ok(end+1) = check(strcmp(info.stop, 'tol') && info.gap <= cases{c, 5} && feasible, ...
                      [name, ': stop, gap and alpha in its balls']); %#ok<AGROW>
    ok(end+1) = check(abs(P - info.primal) <= 1e-12 * abs(P) && abs(D - info.dual) <= 1e-12 * abs(P) && ...
                      (P - D) / abs(P) <= cases{c, 5} + 1e-12, [name, ': gap from x and alpha']); %#ok<AGROW>
  end
end

function ok = closed_forms()
  ok = [];
  % A constant image: x = S, alpha = 0, gap 0.
  S = repmat(0.75, 9, 7);
  for nm = {'anisotropic', 'isotropic'}
    [x, info] = graph_tv_grid(S, 0.4, 'Norm', nm{1});
    ok(end+1) = check(isequal(x, S) && info.gap == 0 && info.iterations == 0 && ...
                      all(info.alpha(:) == 0), ['constant image, ', nm{1}]); %#ok<AGROW>
  end
  % Two levels a | b across the columns: each side moves w/m toward the other.
  m = 3; n1 = 9; w = 0.5;
  S = [2 * ones(7, m), -ones(7, n1 - m)];
  expected = [(2 - w / m) * ones(7, m), (-1 + w / (n1 - m)) * ones(7, n1 - m)];
  for nm = {'anisotropic', 'isotropic'}
    x = graph_tv_grid(S, w, 'Norm', nm{1}, 'Tol', 1e-12);
    ok(end+1) = check(max(abs(x(:) - expected(:))) <= 1e-9, ['two levels, ', nm{1}]); %#ok<AGROW>
  end
  x = graph_tv_grid([1 1 1 1 3 3 3 3 3 3], 0.6, 'Tol', 1e-12);
  ok(end+1) = check(max(abs(x - [1.15 * ones(1, 4), (3 - 0.1) * ones(1, 6)])) <= 1e-9, ...
                    'two levels, 1-D row vector');
  % Colours: the jump of the colour vector shrinks along its direction.
  a = [1 0 0.5]; b = [0 2 0.5]; w = 0.3; m = 5; n1 = 8;
  S = zeros(6, n1, 3);
  for c = 1:3
    S(:, :, c) = [a(c) * ones(6, m), b(c) * ones(6, n1 - m)];
  end
  u = (b - a) / norm(b - a);
  x = graph_tv_grid(S, w, 'Norm', 'isotropic', 'ChannelAxis', 3, 'Tol', 1e-12);
  left = squeeze(x(1, 1, :))';
  right = squeeze(x(1, end, :))';
  ok(end+1) = check(max(abs(left - (a + w / m * u))) <= 1e-9 && ...
                    max(abs(right - (b - w / (n1 - m) * u))) <= 1e-9, 'two colours, coupled');
end

function ok = channel_axes()
  % The channel axis anywhere: x follows S's axes bit for bit.
  S = field([12 10 3], 4);
  [x3, i3] = graph_tv_grid(S, 0.3, 'ChannelAxis', 3, 'Norm', 'isotropic', 'Tol', 1e-6);
  [x1, i1] = graph_tv_grid(permute(S, [3 1 2]), 0.3, 'ChannelAxis', 1, 'Norm', 'isotropic', 'Tol', 1e-6);
  ok = check(isequal(size(x3), size(S)) && isequal(permute(x1, [2 3 1]), x3) && ...
             isequal(i1.alpha, i3.alpha) && isequal(size(i3.alpha), [12 10 3 2]), ...
             'ChannelAxis 1 and 3 give the same doubles');
  % Without ChannelAxis the same array is a volume.
  [~, info] = graph_tv_grid(S, 0.3, 'Tol', 1e-4);
  ok(end+1) = check(isequal(size(info.alpha), [12 10 3 3]) && isequal(size(info.offsets), [3 3]), ...
                    'no ChannelAxis: a 3-D grid');
end

function ok = same_bits_any_threads()
  % Large enough for the team (about 2^16 values per thread by default).
  S = field([400 400], 9);
  [x1, info1] = graph_tv_grid(S, 0.5, 'Threads', 1, 'Tol', 0, 'MaxIter', 60, 'CheckEvery', 20);
  ok = [];
  for threads = [2 3 7 0]
    for nm = {'anisotropic'}
      [x, info] = graph_tv_grid(S, 0.5, 'Threads', threads, 'Tol', 0, 'MaxIter', 60, 'CheckEvery', 20);
      ok(end+1) = check(isequal(x, x1) && isequal(info.alpha, info1.alpha) && ...
                        isequal(info.history(:, 1:2), info1.history(:, 1:2)), ...
                        sprintf('Threads %d: the same bits (%d threads ran)', threads, info.threads)); %#ok<AGROW>
    end
  end
  [xi1, ii1] = graph_tv_grid(S, 0.5, 'Norm', 'isotropic', 'Threads', 1, 'Tol', 0, 'MaxIter', 40);
  [xi, ii] = graph_tv_grid(S, 0.5, 'Norm', 'isotropic', 'Threads', 0, 'Tol', 0, 'MaxIter', 40);
  ok(end+1) = check(isequal(xi, xi1) && isequal(ii.alpha, ii1.alpha), 'isotropic: the same bits on all cores');
end

function ok = warm_start()
  S = field([30 30], 2);
  [~, cold] = graph_tv_grid(S, 0.4, 'Tol', 1e-8, 'CheckEvery', 5);
  [~, rough] = graph_tv_grid(S, 0.4, 'Tol', 1e-4, 'CheckEvery', 5);
  [~, warm] = graph_tv_grid(S, 0.4, 'Tol', 1e-8, 'CheckEvery', 5, 'Alpha', rough.alpha);
  ok = check(warm.history(1, 2) <= 1e-4 && warm.iterations <= cold.iterations && warm.gap <= 1e-8, ...
             sprintf('warm start: %d iterations, cold %d', warm.iterations, cold.iterations));
  [~, again] = graph_tv_grid(S, 0.4, 'Alpha', cold.alpha, 'MaxIter', 0);
  ok(end+1) = check(again.iterations == 0 && isequal(again.alpha, cold.alpha), ...
                    'start from info.alpha keeps it (it is feasible)');
end

function ok = bad_inputs()
  S = field([4 3], 1);
  cases = {{}, 'graph_tv_grid:nargin';
           {S}, 'graph_tv_grid:nargin';
           {S, 1, 'Tol'}, 'graph_tv_grid:nargin';
           {S + 1i, 1}, 'graph_tv_grid:badS';
           {sparse(S), 1}, 'graph_tv_grid:badS';
           {{1, 2}, 1}, 'graph_tv_grid:badS';
           {'abc', 1}, 'graph_tv_grid:badS';
           {ones(2, 2, 2, 2), 1}, 'graph_tv_grid:badShape';
           {[1 2; Inf 4], 1}, 'graph_tv_grid:nonFinite';
           {[1 NaN], 1}, 'graph_tv_grid:nonFinite';
           {S, NaN}, 'graph_tv_grid:nonFinite';
           {S, [1 Inf]}, 'graph_tv_grid:nonFinite';
           {S, -1}, 'graph_tv_grid:negativeWeight';
           {S, [1 1 1]}, 'graph_tv_grid:badWeights';
           {S, []}, 'graph_tv_grid:badWeights';
           {S, 'a'}, 'graph_tv_grid:badWeights';
           {S, 1 + 1i}, 'graph_tv_grid:badWeights';
           {S, ones(2, 2)}, 'graph_tv_grid:badWeights';
           {S, [1 1 1], 'Neighbours', 8}, 'graph_tv_grid:badWeights';
           {S, 1, 'Neighbours', 6}, 'graph_tv_grid:badNeighbours';
           {S, 1, 'Neighbours', 2}, 'graph_tv_grid:badNeighbours';
           {(1:5)', 1, 'Neighbours', 4}, 'graph_tv_grid:badNeighbours';
           {ones(3, 3, 3), 1, 'Neighbours', 8}, 'graph_tv_grid:badNeighbours';
           {S, 1, 'Neighbours', 8, 'Norm', 'isotropic'}, 'graph_tv_grid:badNeighbours';
           {S, 1, 'Neighbours', 'four'}, 'graph_tv_grid:badOption';
           {S, 1, 'Norm', 'round'}, 'graph_tv_grid:badOption';
           {S, 1, 'Norm', 2}, 'graph_tv_grid:badOption';
           {S, 1, 'ChannelAxis', 3}, 'graph_tv_grid:badChannelAxis';
           {S, 1, 'ChannelAxis', 0}, 'graph_tv_grid:badChannelAxis';
           {S, 1, 'ChannelAxis', 1.5}, 'graph_tv_grid:badChannelAxis';
           {S, 1, 'ChannelAxis', 'x'}, 'graph_tv_grid:badChannelAxis';
           {S, 1, 'Tolerance', 1}, 'graph_tv_grid:unknownOption';
           {S, 1, 3, 1}, 'graph_tv_grid:unknownOption';
           {S, 1, 'Tol', -1}, 'graph_tv_grid:badOption';
           {S, 1, 'Tol', NaN}, 'graph_tv_grid:badOption';
           {S, 1, 'MaxIter', 1.5}, 'graph_tv_grid:badOption';
           {S, 1, 'MaxTime', 0}, 'graph_tv_grid:badOption';
           {S, 1, 'Threads', -1}, 'graph_tv_grid:badOption';
           {S, 1, 'Verbose', 2}, 'graph_tv_grid:badOption';
           {S, 1, 'CheckEvery', Inf}, 'graph_tv_grid:badOption';
           {S, 1, 'Alpha', ones(4, 3)}, 'graph_tv_grid:badAlpha';
           {S, 1, 'Alpha', NaN(4, 3, 2)}, 'graph_tv_grid:badAlpha';
           {S, 1, 'Alpha', single(ones(4, 3, 2))}, 'graph_tv_grid:badAlpha';
           {S, 1, 'Alpha', {}}, 'graph_tv_grid:badAlpha'};
  ok = [];
  for c = 1:size(cases, 1)
    id = '';
    try
      graph_tv_grid(cases{c, 1}{:});
    catch err
      id = err.identifier;
    end
    ok(end+1) = check(strcmp(id, cases{c, 2}), ...
                      sprintf('bad input %d gives %s (got ''%s'')', c, cases{c, 2}, id)); %#ok<AGROW>
  end
  [x, info] = graph_tv_grid(int16([1 2; 3 4]), 1, 'tol', 1e-3, 'MAXITER', 10);
  ok(end+1) = check(isa(x, 'double') && strcmp(info.stop, 'tol'), ...
                    'integer S and case-insensitive option names');
end

function ok = direct_calls()
  % The plug-in called without graph_tv_grid.m: a warning, no output, no crash.
  S = ones(4, 3);
  good = {S, [4 3], 1, 4, 0, 1, 1e-6, 100, Inf, 1, 0, [], 0, 1, -Inf, Inf, 1, []};
  bad = {{S}, replace(good, 1, {single(S)}), replace(good, 2, {[4 3 1 1]}), ...
         replace(good, 2, {[4 4]}), replace(good, 2, {[4.5 3]}), replace(good, 3, {[1 2 3]}), ...
         replace(good, 3, {-1}), replace(good, 4, {6}), replace(good, 5, {2}), ...
         replace(good, 6, {0}), replace(good, 7, {-1}), replace(good, 8, {NaN}), ...
         replace(good, 9, {0}), replace(good, 12, {ones(3, 1)}), replace(good, 1, {[1 2 3; NaN 1 1; 1 1 1; 1 1 1]}), ...
         replace(good, 14, {ones(1, 5)}), replace(good, 14, {0}), replace(good, 15, {Inf}), ...
         replace(good, 16, {single(1)}), replace(good, 17, {2}), replace(good, 18, {[1 -1]}), ...
         replace(good, 18, {'a'})};
  ok = [];
  for c = 1:numel(bad)
    lastwarn('');
    args = bad{c};
    evalc('try, [x, a, info, h] = mex_graph_tv_grid(args{:}); assigned = true; catch, assigned = false; end');
    ok(end+1) = check(~assigned && ~isempty(lastwarn()), sprintf('direct bad call %d warns', c)); %#ok<AGROW>
  end
  [x, a, info, h] = mex_graph_tv_grid(good{:});
  ok(end+1) = check(isequal(size(x), [12 1]) && isequal(size(a), [24 1]) && numel(info) == 8 && ...
                    mod(numel(h), 3) == 0, 'direct good call');
end

function ok = verbose_lines()
  S = field([10 10], 3);
  text = evalc('[~, info] = graph_tv_grid(S, 0.2, ''Verbose'', 1, ''CheckEvery'', 3);');
  lines = regexp(text, 'graph_tv_grid: iteration \d+, gap \S+, \S+ s', 'match');
  ok = check(numel(lines) == size(info.history, 1) && numel(lines) >= 2, ...
             sprintf('Verbose 1: a line per check (%d lines, %d checks)', numel(lines), ...
                     size(info.history, 1)));
  text = evalc('graph_tv_grid(S, 0.2);');
  ok(end+1) = check(isempty(text), 'Verbose 0 prints nothing');
end

% ------------------------------------------------------------ the model's form

function [P, D, feasible, Pc, Dc] = model_certificate(S, x, alpha, info, isotropic, spatial, C, ...
                                                    mu, lo, hi, separate, t)
  % P(x), D(alpha) of the help's model at scale t, whole and per channel,
  % alpha's place in its balls and x's in its bounds.
  N = prod(spatial);
  K = size(info.offsets, 1);
  s = reshape(S, N, C);
  u = reshape(x, N, C);
  a = reshape(alpha, N, C, K);
  m = repmat(mu(:), N / numel(mu), 1);
  l = repmat(lo(:), N / numel(lo), 1);
  h = repmat(hi(:), N / numel(hi), 1);
  [from, to, k] = grid_edges(spatial, info.offsets);
  wk = info.weights(k);
  sigma = ones(size(wk));
  if isotropic
    sigma = wk;
  end
  g = zeros(N, C);
  Rc = zeros(1, C);
  squares = zeros(numel(from), C);
  balls = zeros(numel(from), C);
  for c = 1:C
    p = a(sub2ind([N, C, K], from, repmat(c, size(from)), k));
    g(:, c) = accumarray(to, sigma .* p, [N, 1]) - accumarray(from, sigma .* p, [N, 1]);
    squares(:, c) = (sigma .* (u(to, c) - u(from, c))).^2;
    balls(:, c) = p.^2;
  end
  if isotropic && separate
    for c = 1:C
      Rc(c) = t * sum(sqrt(accumarray(from, squares(:, c), [N, 1])));
    end
    feasible = all(all(cell2mat(arrayfun(@(c) accumarray(from, balls(:, c), [N, 1]), 1:C, ...
                                         'UniformOutput', false)) <= t^2));
  elseif isotropic
    Rc(1) = t * sum(sqrt(accumarray(from, sum(squares, 2), [N, 1])));
    feasible = all(accumarray(from, sum(balls, 2), [N, 1]) <= t^2);
  elseif separate || C == 1
    Rc = sum(t * wk .* sqrt(squares), 1);
    feasible = all(all(sqrt(balls) <= t * wk));
  else
    Rc(1) = sum(t * wk .* sqrt(sum(squares, 2)));
    feasible = all(sqrt(sum(balls, 2)) <= t * wk);
  end
  feasible = feasible && all(u(:) >= repmat(l, C, 1)) && all(u(:) <= repmat(h, C, 1));
  z = min(max(s - g ./ m, l), h);
  Pc = sum(0.5 * m .* (u - s).^2, 1) + Rc;
  Dc = sum(0.5 * m .* (z - s).^2 + z .* g, 1);
  P = sum(Pc);
  D = sum(Dc);
end

function v = node_values(sz, seed, low, high)
  n = prod(sz);
  t = (1:n)';
  v = reshape(low + (high - low) * (0.5 + 0.5 * sin(t * 1.618 + seed)), [sz, 1]);
end

function ok = model_certificates()
  % {size, channel axis, options, norm isotropic, separate, tol}
  cases = {[60 1], [], {'Fidelity', 2}, false, false, 1e-9;
           [13 11], [], {'Fidelity', node_values([13 11], 1, 0.5, 2), 'Lower', node_values([13 11], 2, -0.2, 0.3), ...
                         'Upper', node_values([13 11], 3, 0.6, 1.1)}, false, false, 1e-8;
           [10 9], [], {'Neighbours', 8, 'Fidelity', 0.5, 'Lower', 0.1, 'Upper', 0.9}, false, false, 1e-7;
           [6 5 4], [], {'Norm', 'isotropic', 'Fidelity', node_values([6 5 4], 4, 0.5, 2)}, true, false, 1e-6;
           [11 9 3], 3, {'Coupling', 'none'}, false, true, 1e-6;
           [11 9 3], 3, {'Coupling', 'none', 'Lower', 0, 'Upper', 1, 'Fidelity', node_values([11 9], 5, 0.5, 2)}, ...
               false, true, 1e-6;
           [11 9 3], 3, {'Norm', 'isotropic', 'Lower', 0, 'Upper', 1}, true, false, 1e-6;
           [11 9 3], 3, {'Norm', 'isotropic', 'Coupling', 'none', 'Upper', 0.8}, true, true, 1e-6};
  ok = [];
  for c = 1:size(cases, 1)
    sz = cases{c, 1};
    S = field(sz, c);
    opts = cases{c, 3};
    [x, info] = graph_tv_grid(S, 0.3, 'ChannelAxis', cases{c, 2}, 'Tol', cases{c, 6}, opts{:});
    [mu, lo, hi] = model_of(opts);
    C = 1;
    spatial = sz;
    if ~isempty(cases{c, 2})
      C = sz(end);
      spatial = sz(1:end-1);
    end
    spatial = spatial(spatial > 1 | (1:numel(spatial)) == 1);
    [P, D, feasible, Pc, Dc] = model_certificate(S, x, info.alpha, info, cases{c, 4}, spatial, C, ...
                                                 mu, lo, hi, cases{c, 5}, 1);
    own = true;
    if cases{c, 5}
      own = all((Pc - Dc) ./ abs(Pc) <= cases{c, 6} + 1e-12);
    end
    ok(end+1) = check(strcmp(info.stop, 'tol') && info.gap <= cases{c, 6} && feasible && own && ...
                      abs(P - info.primal) <= 1e-12 * abs(P) && abs(D - info.dual) <= 1e-12 * abs(P), ...
                      sprintf('model certificate %d (gap %g)', c, info.gap)); %#ok<AGROW>
  end
end

function [mu, lo, hi] = model_of(opts)
  mu = 1; lo = -Inf; hi = Inf;
  for k = 1:2:numel(opts)
    switch opts{k}
      case 'Fidelity', mu = opts{k + 1};
      case 'Lower', lo = opts{k + 1};
      case 'Upper', hi = opts{k + 1};
    end
  end
end

function ok = model_identities()
  ok = [];
  % Constant bounds: the unbounded solution clipped, within both certificates.
  cases = {field([80 1], 9), [], {}; field([14 12], 9), [], {'Fidelity', node_values([14 12], 3, 0.5, 2)}; ...
           field([9 8 3], 9), 3, {'Coupling', 'none'}};
  for c = 1:size(cases, 1)
    S = cases{c, 1};
    [x, info] = graph_tv_grid(S, 0.3, 'ChannelAxis', cases{c, 2}, 'Tol', 1e-10, 'Lower', 0.2, ...
                              'Upper', 0.8, cases{c, 3}{:});
    [free, finfo] = graph_tv_grid(S, 0.3, 'ChannelAxis', cases{c, 2}, 'Tol', 1e-10, cases{c, 3}{:});
    mu = model_of(cases{c, 3});
    clipped = min(max(free, 0.2), 0.8);
    ok(end+1) = check(norm(x(:) - clipped(:)) <= radius(info.primal, info.dual, min(mu(:))) + ...
                      radius(finfo.primal, finfo.dual, min(mu(:))) + 1e-12 && ...
                      norm(free(:) - clipped(:)) > 0.01, sprintf('bounds clip the unbounded solution %d', c)); %#ok<AGROW>
  end
  % Coupling 'none': each channel its own solve.
  for nm = {'anisotropic', 'isotropic'}
    S = field([12 10 3], 13);
    [x, info] = graph_tv_grid(S, 0.3, 'Norm', nm{1}, 'ChannelAxis', 3, 'Coupling', 'none', 'Tol', 1e-9);
    [~, ~, ~, Pc, Dc] = model_certificate(S, x, info.alpha, info, strcmp(nm{1}, 'isotropic'), [12 10], 3, ...
                                          1, -Inf, Inf, true, 1);
    near = true;
    for c = 1:3
      [xc, one] = graph_tv_grid(S(:, :, c), 0.3, 'Norm', nm{1}, 'Tol', 1e-9);
      d = x(:, :, c) - xc;
      near = near && norm(d(:)) <= radius(Pc(c), Dc(c), 1) + radius(one.primal, one.dual, 1) + 1e-12;
    end
    [y, ~] = graph_tv_grid(S(:, :, 1), 0.3, 'Norm', nm{1}, 'Coupling', 'none', 'Tol', 1e-9);
    [z, ~] = graph_tv_grid(S(:, :, 1), 0.3, 'Norm', nm{1}, 'Tol', 1e-9);
    ok(end+1) = check(near && isequal(y, z), ['Coupling none: single-channel solves, ', nm{1}]); %#ok<AGROW>
  end
  % A scalar Fidelity: the weights over mu.
  mu = 2.5;
  S = field([40 9], 17);
  [x, info] = graph_tv_grid(S, [0.6 0.4], 'Fidelity', mu, 'Tol', 1e-10);
  [y, plain] = graph_tv_grid(S, [0.6 0.4] / mu, 'Tol', 1e-10);
  ok(end+1) = check(norm(x(:) - y(:)) <= radius(info.primal, info.dual, mu) + ...
                    radius(plain.primal, plain.dual, 1) + 1e-12 && info.L == plain.L / mu, ...
                    'a scalar Fidelity is the weights over mu');
end

function ok = scales_path()
  S = field([12 10 3], 21);
  mu = node_values([12 10], 6, 0.5, 2);
  t = [0.5 2 1 2];
  opts = {'ChannelAxis', 3, 'Norm', 'isotropic', 'Coupling', 'none', 'Fidelity', mu, 'Upper', 0.9};
  [x, info] = graph_tv_grid(S, 0.3, opts{:}, 'Tol', 1e-8, 'Scales', t);
  ok = check(isequal(size(x), [12 10 3 4]) && isequal(size(info.alpha), [12 10 3 2 4]) && ...
             isequal(size(info.path), [1 4]) && isequal([info.path.scale], t) && ...
             info.gap == max([info.path.gap]) && info.iterations == sum([info.path.iterations]) && ...
             strcmp(info.stop, 'tol') && isequal(info.primal, [info.path.primal]) && ...
             size(info.history, 1) >= 3 && isequal(x(:, :, :, 2), x(:, :, :, 4)), 'Scales: shapes and totals');
  for k = 1:numel(t)
    [P, D, feasible] = model_certificate(S, x(:, :, :, k), info.alpha(:, :, :, :, k), info, true, [12 10], 3, ...
                                         mu, -Inf, 0.9, true, t(k));
    [xc, cold] = graph_tv_grid(S, 0.3, opts{:}, 'Tol', 1e-8, 'Scales', t(k));
    d = x(:, :, :, k) - xc;
    ok(end+1) = check(feasible && strcmp(info.path(k).stop, 'tol') && info.path(k).gap <= 1e-8 && ...
                      abs(P - info.path(k).primal) <= 1e-12 * abs(P) && abs(D - info.path(k).dual) <= 1e-12 * abs(P) && ...
                      norm(d(:)) <= radius(P, D, min(mu(:))) + radius(cold.primal, cold.dual, min(mu(:))) + 1e-12, ...
                      sprintf('Scales: scale %g certified and its cold solve', t(k))); %#ok<AGROW>
  end
end

function ok = model_same_bits()
  S = field([400 400], 9);
  lo = node_values([400 400], 1, -0.2, 0.3);
  common = {'Tol', 0, 'MaxIter', 40, 'CheckEvery', 20, 'Fidelity', node_values([400 400], 2, 0.5, 2), ...
            'Lower', lo, 'Upper', 1, 'Scales', [1 0.5]};
  [x1, info1] = graph_tv_grid(S, 0.5, 'Threads', 1, common{:});
  ok = [];
  for threads = [2 3 7]
    [x, info] = graph_tv_grid(S, 0.5, 'Threads', threads, common{:});
    ok(end+1) = check(isequal(x, x1) && isequal(info.alpha, info1.alpha) && ...
                      isequal(info.history(:, 1:2), info1.history(:, 1:2)), ...
                      sprintf('model, Threads %d: the same bits (%d threads ran)', threads, info.threads)); %#ok<AGROW>
  end
  C3 = cat(3, S(1:200, 1:200), S(201:400, 1:200), S(1:200, 201:400));
  common = {'ChannelAxis', 3, 'Norm', 'isotropic', 'Coupling', 'none', 'Tol', 0, 'MaxIter', 30, 'CheckEvery', 10};
  [y1, j1] = graph_tv_grid(C3, 0.5, 'Threads', 1, common{:});
  [y, j] = graph_tv_grid(C3, 0.5, 'Threads', 7, common{:});
  ok(end+1) = check(isequal(y, y1) && isequal(j.alpha, j1.alpha), 'Coupling none: the same bits on 7 threads');
end

function ok = bad_model_inputs()
  S = field([4 3], 1);
  cases = {{'Fidelity', 0}, 'graph_tv_grid:badFidelity';
           {'Fidelity', -1}, 'graph_tv_grid:badFidelity';
           {'Fidelity', Inf}, 'graph_tv_grid:badFidelity';
           {'Fidelity', NaN}, 'graph_tv_grid:badFidelity';
           {'Fidelity', ones(1, 5)}, 'graph_tv_grid:badFidelity';
           {'Fidelity', [ones(1, 11) 0]}, 'graph_tv_grid:badFidelity';
           {'Fidelity', 'a'}, 'graph_tv_grid:badFidelity';
           {'Fidelity', 1i}, 'graph_tv_grid:badFidelity';
           {'Lower', 1, 'Upper', 0}, 'graph_tv_grid:badBounds';
           {'Lower', [zeros(1, 11) 2], 'Upper', 1}, 'graph_tv_grid:badBounds';
           {'Lower', NaN}, 'graph_tv_grid:badBounds';
           {'Upper', NaN}, 'graph_tv_grid:badBounds';
           {'Lower', Inf}, 'graph_tv_grid:badBounds';
           {'Upper', -Inf}, 'graph_tv_grid:badBounds';
           {'Lower', zeros(1, 5)}, 'graph_tv_grid:badBounds';
           {'Upper', {}}, 'graph_tv_grid:badBounds';
           {'Coupling', 'l1'}, 'graph_tv_grid:badCoupling';
           {'Coupling', 2}, 'graph_tv_grid:badCoupling';
           {'Scales', []}, 'graph_tv_grid:badScales';
           {'Scales', [1 0]}, 'graph_tv_grid:badScales';
           {'Scales', -1}, 'graph_tv_grid:badScales';
           {'Scales', Inf}, 'graph_tv_grid:badScales';
           {'Scales', NaN}, 'graph_tv_grid:badScales';
           {'Scales', ones(2, 2)}, 'graph_tv_grid:badScales';
           {'Scales', 'a'}, 'graph_tv_grid:badScales'};
  ok = [];
  for c = 1:size(cases, 1)
    id = '';
    text = '';
    try
      text = evalc('graph_tv_grid(S, 1, ''Verbose'', 1, cases{c, 1}{:});');
    catch err
      id = err.identifier;
    end
    ok(end+1) = check(strcmp(id, cases{c, 2}) && isempty(text), ...
                      sprintf('bad model input %d gives %s (got ''%s'')', c, cases{c, 2}, id)); %#ok<AGROW>
  end
end

function ok = error_messages()
  % The text of each refusal of the options, and that it names graph_tv_grid.
  S = field([3 4], 1);
  cases = {{S, 0.2, 3, 1}, 'graph_tv_grid:unknownOption', 'graph_tv_grid: option names must be character strings';
           {S, 0.2, 'Bogus', 1}, 'graph_tv_grid:unknownOption', 'graph_tv_grid: unknown option ''Bogus''';
           {S, 0.2, 'Neighbours', 'x'}, 'graph_tv_grid:badOption', 'graph_tv_grid: bad value for option ''Neighbours''';
           {S, 0.2, 'Norm', 'l1'}, 'graph_tv_grid:badOption', ...
             'graph_tv_grid: option ''Norm'' must be ''anisotropic'' or ''isotropic''';
           {S, 0.2, 'Tol', -1}, 'graph_tv_grid:badOption', 'graph_tv_grid: bad value for option ''Tol''';
           {S, 0.2, 'MaxIter', -1}, 'graph_tv_grid:badOption', 'graph_tv_grid: bad value for option ''MaxIter''';
           {S, 0.2, 'MaxTime', NaN}, 'graph_tv_grid:badOption', 'graph_tv_grid: bad value for option ''MaxTime''';
           {S, 0.2, 'Threads', 0.5}, 'graph_tv_grid:badOption', 'graph_tv_grid: bad value for option ''Threads''';
           {S, 0.2, 'VERBOSE', 'x'}, 'graph_tv_grid:badOption', 'graph_tv_grid: bad value for option ''Verbose''';
           {S, 0.2, 'CheckEvery', -2}, 'graph_tv_grid:badOption', 'graph_tv_grid: bad value for option ''CheckEvery''';
           {S, 0.2, 'Alpha', [1 2]}, 'graph_tv_grid:badAlpha', ...
             'graph_tv_grid: Alpha must be a real double array of 24 finite values';
           {S, 0.2, 'Fidelity', [1 0]}, 'graph_tv_grid:badFidelity', ...
             'graph_tv_grid: Fidelity must be finite values > 0, one or one per node (12)';
           {S, 0.2, 'Fidelity', -1}, 'graph_tv_grid:badFidelity', ...
             'graph_tv_grid: Fidelity must be finite values > 0, one or one per node (12)';
           {S, 0.2, 'Lower', NaN}, 'graph_tv_grid:badBounds', ...
             'graph_tv_grid: Lower and Upper must be real, not NaN, one value or one per node (12)';
           {S, 0.2, 'Upper', sparse(1)}, 'graph_tv_grid:badBounds', ...
             'graph_tv_grid: Lower and Upper must be real, not NaN, one value or one per node (12)';
           {S, 0.2, 'Lower', 1, 'Upper', 0}, 'graph_tv_grid:badBounds', ...
             'graph_tv_grid: Lower must not exceed Upper (nor be Inf, nor Upper -Inf)';
           {S, 0.2, 'Coupling', 'L1'}, 'graph_tv_grid:badCoupling', 'graph_tv_grid: Coupling must be ''l2'' or ''none''';
           {S, 0.2, 'Scales', []}, 'graph_tv_grid:badScales', ...
             'graph_tv_grid: Scales must be a nonempty vector of finite values > 0'};
  ok = expect_messages(@graph_tv_grid, 'graph_tv_grid message', cases);
end

% ----------------------------------------------------------- the partition

function ok = same_grid_partition(info, part, x, spatial, C, channelAxis, name)
  % part.component and part.value against partition_reference of x on
  % the edges of info's stencil (the grid's explicit graph).
  [from, to, k] = grid_edges(spatial, info.offsets);
  if channelAxis > 0
    x = permute(x, [setdiff(1:ndims(x), channelAxis), channelAxis]);
  end
  [c, v] = partition_reference(from, to, info.weights(k), reshape(x, prod(spatial), C));
  ok = check(isequal(size(part.component), size(c)) && isequal(part.component, c) && ...
             isequal(size(part.value), size(v)) && isequal(part.value, v), name);
end

function ok = known_grid_partitions()
  % S (solved to itself: x = S), w, options, each node's region.
  cases = {[1 2; 2 1], 0, {}, [1; 2; 3; 4], 'checkers, 4 neighbours';
           [1 2; 2 1], [0 0 0.5 0.5], {'Neighbours', 8}, [1; 2; 2; 1], 'checkers, 8 neighbours';
           [3 3; 3 3], [0.5 0], {}, [1; 1; 2; 2], 'a class of weight 0 joins nothing'};
  ok = [];
  for c = 1:size(cases, 1)
    [x, info] = graph_tv_grid(cases{c, 1}, cases{c, 2}, cases{c, 3}{:}, 'Partition', true);
    expected = cases{c, 4};
    [~, first] = unique(expected, 'first');
    X = reshape(x, numel(expected), []);
    ok(end+1) = check(isequal(x, cases{c, 1}) && isequal(info.component, expected) && ...
                      isequal(info.value, X(first, :)), ['known grid partition: ', cases{c, 5}]); %#ok<AGROW>
  end
end

function ok = grid_partitions_of_solves()
  % A planted image of three bands, noisy: x's regions on every stencil.
  cases = {[40 33], 0.3, {}, 0, 'image, 4 neighbours';
           [24 20], 0.3, {'Neighbours', 8}, 0, 'image, 8 neighbours';
           [24 20], [0.4 0], {'Neighbours', 8}, 0, 'image, 8 neighbours, axis 2 of weight 0';
           [9 8 7], 0.3, {'Neighbours', 26}, 0, 'volume, 26 neighbours';
           [300 1], 0.4, {}, 0, 'signal';
           [20 16 3], 0.3, {'ChannelAxis', 3, 'Coupling', 'none'}, 3, 'three channels apart'};
  ok = [];
  for c = 1:size(cases, 1)
    sz = cases{c, 1};
    channelAxis = cases{c, 4};
    spatial = sz;
    C = 1;
    if channelAxis > 0
      spatial(channelAxis) = [];
      C = sz(channelAxis);
    end
    [i0, ~] = ndgrid(1:sz(1), 1:prod(sz(2:end)));
    S = reshape(floor(3 * (i0 - 1) / sz(1)), [sz, 1]);
    if channelAxis > 0
      S = S .* reshape(1:C, [ones(1, channelAxis - 1), C]);
    end
    S = S + 0.1 * field(sz, c);
    [x, info] = graph_tv_grid(S, cases{c, 2}, cases{c, 3}{:}, 'Tol', 1e-9, 'Partition', true);
    if numel(spatial) == 2 && spatial(2) == 1
      spatial = spatial(1);
    end
    ok(end+1) = same_grid_partition(info, info, x, spatial, C, channelAxis, ...
                                    ['grid partition: ', cases{c, 5}]); %#ok<AGROW>
    ok(end+1) = check(size(info.value, 1) < prod(spatial) / 4, ...
                      sprintf('grid partition: %s has plateaus (%d regions)', cases{c, 5}, ...
                              size(info.value, 1))); %#ok<AGROW>
  end
  % A path: a partition per scale.
  S = field([30 20], 3) + double((1:30)' > 15);
  t = [0.2 1 0.05];
  [x, info] = graph_tv_grid(S, 0.3, 'Scales', t, 'Tol', 1e-9, 'Partition', true);
  ok(end+1) = check(~isfield(info, 'component') && all(isfield(info.path, {'component', 'value'})), ...
                    'grid path: a partition per scale');
  for k = 1:numel(t)
    ok(end+1) = same_grid_partition(info, info.path(k), x(:, :, k), [30 20], 1, 0, ...
                                    sprintf('grid path: scale %g', t(k))); %#ok<AGROW>
  end
end

function ok = grid_partitions_any_threads()
  % Large enough for a team under the solver's own rule.
  S = field([300 300], 5) + double((1:300)' > 150);
  [x1, info1] = graph_tv_grid(S, 0.4, 'Threads', 1, 'Partition', true);
  ok = same_grid_partition(info1, info1, x1, [300 300], 1, 0, 'grid partition on one thread');
  teams = info1.threads;
  for threads = [2 3 7 0]
    [x, info] = graph_tv_grid(S, 0.4, 'Threads', threads, 'Partition', true);
    teams(end+1) = info.threads; %#ok<AGROW>
    ok(end+1) = check(isequal(x, x1) && isequal(info.component, info1.component) && ...
                      isequal(info.value, info1.value), ...
                      sprintf('grid partition on Threads %d (%d ran)', threads, info.threads)); %#ok<AGROW>
  end
  ok(end+1) = check(numel(unique(teams)) > 1, 'grid partition: teams of several sizes ran');
end

function ok = grid_partition_option()
  [~, info] = graph_tv_grid([1 2 3], 0.5);
  ok = check(~isfield(info, 'component') && ~isfield(info, 'value'), 'grid: no partition unless asked');
  cases = {{[1 2], 1, 'Partition', 2}, 'graph_tv_grid:badOption', 'graph_tv_grid: bad value for option ''Partition''';
           {[1 2], 1, 'Partition', 'yes'}, 'graph_tv_grid:badOption', 'graph_tv_grid: bad value for option ''Partition''';
           {[1 2], 1, 'Partition', [1 0]}, 'graph_tv_grid:badOption', 'graph_tv_grid: bad value for option ''Partition'''};
  ok = [ok, expect_messages(@graph_tv_grid, 'grid Partition', cases)];
  % The plug-in: six outputs give the partition (numbers 1.., values).
  [x, a, stats, h, c, v] = mex_graph_tv_grid([1; 1; 4], 3, 0.5, 2, 0, 1, 1e-9, 1000, Inf, 1, 0, ...
                                             [], 0, 1, -Inf, Inf, 1, []);
  ok(end+1) = check(isequal(c, [1; 1; 2]) && isequal(v, x([1; 3])), 'mex_graph_tv_grid with six outputs');
end
