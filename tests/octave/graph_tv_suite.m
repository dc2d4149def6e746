function failed = graph_tv_suite(plugdir)
%GRAPH_TV_SUITE  Octave tests of graph_tv (and its plug-in mex_graph_tv).
%   FAILED = GRAPH_TV_SUITE(PLUGDIR) puts PLUGDIR (holding graph_tv.m and
%   mex_graph_tv.mex) first on the path, runs every test, prints one line
%   per failure and a closing "N passed, M failed", and returns M. An empty
%   PLUGDIR tests whatever the path already holds (an installed package).

  warning('off', 'backtrace');
  if ~isempty(plugdir)
    addpath(plugdir, '-begin');
  end
  fprintf('testing %s with %s\n', which('graph_tv'), which('mex_graph_tv'));
  results = [certified(), closed_forms(), warm_start(), stop_rules(), bad_inputs(), ...
             direct_calls(), verbose_lines(), model_certified(), model_identities(), ...
             scale_paths(), path_totals(), bad_model_inputs(), error_messages(), ...
             known_partitions(), partitions_of_solves(), partitions_any_threads(), ...
             partitions_of_a_path(), partition_option()];
  failed = sum(~results);
  fprintf('graph_tv: %d passed, %d failed\n', sum(results), failed);
end

% ------------------------------------------------------------------ problems

function [W, s] = grid_problem(N, weight)
  node = reshape(1:N*N, N, N);
  below = node(1:N-1, :);
  beside = node(:, 1:N-1);
  W = sparse([below(:); beside(:)], [below(:) + 1; beside(:) + N], weight, N*N, N*N);
  [c, r] = meshgrid(1:N, 1:N);
  s = double(r > N/3 & c > N/4) + 0.5 * double(hypot(r - N/2, c - N/2) < N/5);
  s = s(:) + 0.2 * sin((1:N*N)' * 0.37);
end

function [W, s] = random_problem(n, m)
  i = mod((1:m)' * 7919, n) + 1;
  j = mod((1:m)' * 104729 + 3, n) + 1;
  w = 0.05 + mod((1:m)', 13) / 20;
  W = sparse(i, j, w, n, n);            % repeated pairs add up, loops stay
  s = cos((1:n)' * 1.7) + double((1:n)' > n/2);
end

function [P, D] = certificate(W, s, x, alpha)
  [i, j, w] = find(W);
  P = 0.5 * sum((x - s).^2) + sum(w .* abs(x(i) - x(j)));
  r = s - accumarray(i, alpha, [numel(s), 1]) + accumarray(j, alpha, [numel(s), 1]);
  D = 0.5 * (s' * s) - 0.5 * (r' * r);
end

% ------------------------------------------------------------------- tests

function ok = certified()
  ok = [];
  problems = {@() grid_problem(24, 0.3), @() random_problem(300, 1500)};
  names = {'grid', 'random graph'};
  for p = 1:numel(problems)
    [W, s] = problems{p}();
    for tol = [1e-6, 1e-9]
      [x, info] = graph_tv(W, s, 'Tol', tol);
      [~, ~, w] = find(W);
      [P, D] = certificate(W, s, x, info.alpha);
      name = sprintf('%s, Tol %g', names{p}, tol);
      ok(end+1) = check(strcmp(info.stop, 'tol') && info.gap <= tol, [name, ': stop and gap']);
      ok(end+1) = check(all(abs(info.alpha) <= w), [name, ': alpha inside its box']);
      ok(end+1) = check((P - D) / abs(P) <= tol + 1e-12, [name, ': gap from x and alpha']);
      ok(end+1) = check(abs(P - info.primal) <= 1e-12 * abs(P) && ...
                        abs(D - info.dual) <= 1e-12 * abs(P), [name, ': primal and dual values']);
      ok(end+1) = check(isequal(size(x), [numel(s), 1]) && info.threads >= 1 && info.L > 0 && ...
                        size(info.history, 2) == 3 && info.history(end, 1) == info.iterations && ...
                        info.history(end, 2) == info.gap, [name, ': info fields']);
    end
  end
end

function ok = closed_forms()
  ok = [];
  % Two nodes joined by weight 1: pulled 1 toward each other, or fused.
  cases = {sparse(1, 2, 1, 2, 2), [3; -1], [2; 0], 'two nodes apart';
           sparse(1, 2, 1, 2, 2), [0.5; -0.25], [0.125; 0.125], 'two nodes fused';
           sparse([0 0.5; 0.5 0]), [3; -1], [2; 0], 'edge stored twice';
           % chain 1-2-3, weight 0.5: nodes 1 and 2 fuse at 0 + 0.5/2
           sparse([1 2], [2 3], 0.5, 3, 3), [0; 0; 3], [0.25; 0.25; 2.5], 'chain';
           sparse([1 2 3], [2 3 4], 3, 4, 4), [1; 2; 3; 6], [3; 3; 3; 3], 'chain fused'};
  for c = 1:size(cases, 1)
    [x, info] = graph_tv(cases{c, 1}, cases{c, 2}, 'Tol', 1e-13);
    ok(end+1) = check(max(abs(x - cases{c, 3})) <= 1e-9 && strcmp(info.stop, 'tol'), ...
                      ['closed form: ', cases{c, 4}]);
  end
  x = graph_tv(sparse(3, 3), [1; -2; 4]);
  ok(end+1) = check(isequal(x, [1; -2; 4]), 'no edges: x = s');
end

function ok = warm_start()
  [W, s] = grid_problem(30, 0.4);
  [~, cold] = graph_tv(W, s, 'Tol', 1e-8, 'CheckEvery', 5);
  [~, rough] = graph_tv(W, s, 'Tol', 1e-4, 'CheckEvery', 5);
  [~, warm] = graph_tv(W, s, 'Tol', 1e-8, 'CheckEvery', 5, 'Alpha', rough.alpha);
  ok = check(warm.iterations < cold.iterations && warm.gap <= 1e-8, ...
             sprintf('warm start: %d iterations, cold %d', warm.iterations, cold.iterations));
  [~, again] = graph_tv(W, s, 'Tol', 1e-8, 'Alpha', cold.alpha, 'MaxIter', 0);
  ok(end+1) = check(again.iterations == 0 && isequal(again.alpha, cold.alpha), ...
                    'start from info.alpha keeps it (it is feasible)');
end

function ok = stop_rules()
  [W, s] = grid_problem(40, 0.5);
  [~, info] = graph_tv(W, s, 'Tol', 0, 'MaxIter', 23, 'CheckEvery', 10);
  ok = check(strcmp(info.stop, 'maxiter') && info.iterations == 23 && ...
             isequal(info.history(:, 1)', [0 10 20 23]), 'MaxIter stops with stop = maxiter');
  [W, s] = grid_problem(300, 0.5);
  [~, info] = graph_tv(W, s, 'Tol', 0, 'MaxIter', Inf, 'MaxTime', 0.2);
  ok(end+1) = check(strcmp(info.stop, 'maxtime') && info.time >= 0.2, ...
                    sprintf('MaxTime stops with stop = maxtime (%.3f s)', info.time));
  [~, info] = graph_tv(W, s, 'MaxIter', 0);
  ok(end+1) = check(strcmp(info.stop, 'maxiter') && info.iterations == 0, 'MaxIter 0');
end

function ok = bad_inputs()
  W = sparse(1, 2, 1, 2, 2);
  s = [1; 2];
  cases = {{}, 'graph_tv:nargin';
           {W}, 'graph_tv:nargin';
           {W, s, 'Tol'}, 'graph_tv:nargin';
           {full(W), s}, 'graph_tv:notSparse';
           {sparse(2, 3), s}, 'graph_tv:notSquare';
           {sparse(logical(W)), s}, 'graph_tv:badW';
           {W * 1i, s}, 'graph_tv:badW';
           {W, single(s)}, 'graph_tv:badS';
           {W, ones(2, 2, 2)}, 'graph_tv:badS';
           {W, [1 2 3; 4 5 6; 7 8 9]}, 'graph_tv:sLength';
           {W, s + 1i}, 'graph_tv:badS';
           {W, {1, 2}}, 'graph_tv:badS';
           {W, [1; 2; 3]}, 'graph_tv:sLength';
           {W, [1; Inf]}, 'graph_tv:nonFinite';
           {W, [NaN; 1]}, 'graph_tv:nonFinite';
           {sparse(1, 2, Inf, 2, 2), s}, 'graph_tv:nonFinite';
           {sparse(1, 2, -1, 2, 2), s}, 'graph_tv:negativeWeight';
           {W, s, 'Tolerance', 1}, 'graph_tv:unknownOption';
           {W, s, 3, 1}, 'graph_tv:unknownOption';
           {W, s, 'Tol', -1}, 'graph_tv:badOption';
           {W, s, 'Tol', NaN}, 'graph_tv:badOption';
           {W, s, 'Tol', [1 2]}, 'graph_tv:badOption';
           {W, s, 'Tol', 'x'}, 'graph_tv:badOption';
           {W, s, 'MaxIter', 1.5}, 'graph_tv:badOption';
           {W, s, 'MaxIter', -1}, 'graph_tv:badOption';
           {W, s, 'MaxTime', 0}, 'graph_tv:badOption';
           {W, s, 'Threads', -1}, 'graph_tv:badOption';
           {W, s, 'Threads', 1.5}, 'graph_tv:badOption';
           {W, s, 'Verbose', 2}, 'graph_tv:badOption';
           {W, s, 'CheckEvery', Inf}, 'graph_tv:badOption';
           {W, s, 'CheckEvery', 1i}, 'graph_tv:badOption';
           {W, s, 'Alpha', [1; 2]}, 'graph_tv:badAlpha';
           {W, s, 'Alpha', NaN}, 'graph_tv:badAlpha';
           {W, s, 'Alpha', single(1)}, 'graph_tv:badAlpha';
           {W, s, 'Alpha', {}}, 'graph_tv:badAlpha'};
  ok = [];
  for c = 1:size(cases, 1)
    id = '';
    try
      graph_tv(cases{c, 1}{:});
    catch err
      id = err.identifier;
    end
    ok(end+1) = check(strcmp(id, cases{c, 2}), ...
                      sprintf('bad input %d gives %s (got ''%s'')', c, cases{c, 2}, id)); %#ok<AGROW>
  end
  [~, info] = graph_tv(W, s, 'tol', 1e-3, 'MAXITER', 10);
  ok(end+1) = check(strcmp(info.stop, 'tol'), 'option names are case-insensitive');
end

function ok = direct_calls()
  % The plug-in called without graph_tv.m: a warning, no output, no crash.
  W = sparse(1, 2, 1, 2, 2);
  good = {W, [1; 2], 1e-6, 100, Inf, 1, 0, [], 0};
  bad = {{W}, ...
         replace(good, 1, {full(W)}), replace(good, 1, {sparse(2, 3)}), ...
         replace(good, 2, {[1; 2; 3]}), replace(good, 2, {single([1; 2])}), ...
         replace(good, 3, {-1}), replace(good, 3, {[]}), replace(good, 4, {NaN}), ...
         replace(good, 5, {0}), replace(good, 7, {-3}), replace(good, 8, {[1; 2]}), ...
         replace(good, 1, {sparse(1, 2, -1, 2, 2)}), replace(good, 2, {[NaN; 1]})};
  ok = [];
  for c = 1:numel(bad)
    lastwarn('');
    args = bad{c};
    % evalc keeps the warning off the suite's output; lastwarn still sees it.
    evalc('try, [x, a, info, h] = mex_graph_tv(args{:}); assigned = true; catch, assigned = false; end');
    ok(end+1) = check(~assigned && ~isempty(lastwarn()), sprintf('direct bad call %d warns', c)); %#ok<AGROW>
  end
  [x, a, info, h] = mex_graph_tv(good{:});
  ok(end+1) = check(isequal(size(x), [2 1]) && isequal(size(a), [1 1]) && numel(info) == 9 && ...
                    mod(numel(h), 3) == 0, 'direct good call');
  % The model's slots: mu, lower, upper, coupled, scales.
  model = [replace(good, 2, {[1 5; 2 0]}), {[], 0, [], 1, [2 1]}];
  [x, a, info, h] = mex_graph_tv(model{:});
  % With scales: info 9 x (1 + K), the path's totals first; history the
  % totals' checks, then each scale's (row 9 counts them).
  ok(end+1) = check(numel(x) == 8 && numel(a) == 4 && numel(info) == 27 && all(x >= 0) && ...
                    info(4) == info(13) + info(22) && info(1) == max(info([10 19])) && ...
                    info(9) == info(18) + info(27) && numel(h) == 3 * sum(info([9 18 27])), ...
                    'direct call with the model''s slots');
  badModel = {replace(model, 10, {[1 2 3]}), replace(model, 10, {-1}), ...
              replace(model, 11, {single(0)}), replace(model, 12, {-Inf}), ...
              replace(model, 14, {[1 0]}), replace(model, 14, {NaN}), ...
              replace(model, 8, {[1; 2; 3]})};
  for c = 1:numel(badModel)
    lastwarn('');
    args = badModel{c};
    evalc('try, [x, a, info, h] = mex_graph_tv(args{:}); assigned = true; catch, assigned = false; end');
    ok(end+1) = check(~assigned && ~isempty(lastwarn()), sprintf('direct bad model call %d warns', c)); %#ok<AGROW>
  end
end

function ok = verbose_lines()
  [W, s] = grid_problem(10, 0.2);
  text = evalc('[~, info] = graph_tv(W, s, ''Verbose'', 1, ''CheckEvery'', 3);');
  lines = regexp(text, 'graph_tv: iteration \d+, gap \S+, \S+ s', 'match');
  ok = check(numel(lines) == size(info.history, 1) && numel(lines) >= 2, ...
             sprintf('Verbose 1: a line per check (%d lines, %d checks)', numel(lines), ...
                     size(info.history, 1)));
  text = evalc('graph_tv(W, s);');
  ok(end+1) = check(isempty(text), 'Verbose 0 prints nothing');
end

% ------------------------------------------------------------ the options

function [P, D, feasible] = model_certificate(W, s, x, alpha, mu, lo, hi, coupled, t)
  % P(x) and D(alpha) as help graph_tv states them; s, x n-by-d, alpha nnz-by-d.
  [i, j, w] = find(W);
  n = size(s, 1);
  d = size(s, 2);
  mu = mu(:) .* ones(n, 1);
  lo = lo(:) .* ones(n, 1);
  hi = hi(:) .* ones(n, 1);
  diffs = x(i, :) - x(j, :);
  if coupled
    variation = sum(t * w .* sqrt(sum(diffs.^2, 2)));
    feasible = all(sqrt(sum(alpha.^2, 2)) <= t * w * (1 + 4e-16));
  else
    variation = sum(sum(t * w .* abs(diffs)));
    feasible = all(all(abs(alpha) <= t * w));
  end
  P = 0.5 * sum(sum(mu .* (x - s).^2)) + variation;
  D = 0;
  for c = 1:d
    g = accumarray(i, alpha(:, c), [n, 1]) - accumarray(j, alpha(:, c), [n, 1]);
    z = min(max(s(:, c) - g ./ mu, lo), hi);
    D = D + sum(0.5 * mu .* (z - s(:, c)).^2 + z .* g);
  end
  feasible = feasible && all(all(x >= lo)) && all(all(x <= hi));
end

function ok = model_certified()
  ok = [];
  [W, s1] = random_problem(200, 900);
  n = numel(s1);
  s3 = [s1, sin((1:n)' * 0.3), cos((1:n)' * 0.11) + 0.5];
  mu = 0.3 + mod((1:n)', 7) / 3;
  lo = -0.4 * ones(n, 1);
  lo(1:4:end) = -Inf;
  hi = lo + 0.9;
  hi(isinf(lo)) = 0.6;
  hi(1:5:end) = Inf;
  cases = {s1, {'Fidelity', 2.5}, 2.5, -Inf, Inf, false, 'scalar fidelity';
           s1, {'Fidelity', mu}, mu, -Inf, Inf, false, 'fidelity per node';
           s1, {'Lower', -0.2, 'Upper', 0.5}, 1, -0.2, 0.5, false, 'scalar bounds';
           s1, {'Lower', lo, 'Upper', hi}, 1, lo, hi, false, 'bounds per node';
           s3, {}, 1, -Inf, Inf, false, 'three columns apart';
           s3, {'Coupling', 'l2'}, 1, -Inf, Inf, true, 'three columns coupled';
           s3, {'Coupling', 'L2', 'Fidelity', mu, 'Lower', lo, 'Upper', hi}, mu, lo, hi, true, ...
               'coupled with fidelity and bounds per node'};
  tol = 1e-8;
  for c = 1:size(cases, 1)
    s = cases{c, 1};
    [x, info] = graph_tv(W, s, 'Tol', tol, cases{c, 2}{:});
    [P, D, feasible] = model_certificate(W, s, x, info.alpha, cases{c, 3:6}, 1);
    name = cases{c, 7};
    ok(end+1) = check(isequal(size(x), size(s)) && isequal(size(info.alpha), [nnz(W), size(s, 2)]), ...
                      [name, ': shapes']); %#ok<AGROW>
    ok(end+1) = check(feasible && strcmp(info.stop, 'tol') && info.gap <= tol, [name, ': stop']); %#ok<AGROW>
    ok(end+1) = check((P - D) / abs(P) <= tol * (1 + 1e-6) + 1e-13 && ...
                      abs(P - info.primal) <= 1e-12 * abs(P) && abs(D - info.dual) <= 1e-12 * abs(P), ...
                      [name, ': gap from x and alpha']); %#ok<AGROW>
  end
end

function ok = model_identities()
  [W, s] = grid_problem(20, 0.3);
  [x, plain] = graph_tv(W, s, 'Tol', 1e-11);
  [x1, same] = graph_tv(W, s, 'Tol', 1e-11, 'Coupling', 'l2', 'Lower', -Inf);
  ok = check(isequal(x1, x) && isequal(same.alpha, plain.alpha), ...
             'the defaults spelled out: today''s call bit for bit');
  [xb, boxed] = graph_tv(W, s, 'Tol', 1e-11, 'Lower', 0.1, 'Upper', 0.9);
  clipped = min(max(x, 0.1), 0.9);
  [P, D] = model_certificate(W, s, clipped, boxed.alpha, 1, 0.1, 0.9, false, 1);
  ok(end+1) = check((P - D) / abs(P) <= 1e-7 && max(abs(clipped - xb)) <= 1e-4, ...
                    'constant bounds clip the unbounded solution');
  [~, scaled] = graph_tv(W, s, 'Tol', 1e-11, 'Fidelity', 4);
  [~, weights] = graph_tv(W / 4, s, 'Tol', 1e-11);
  ok(end+1) = check(abs(scaled.primal / 4 - weights.primal) <= 3e-10 * abs(weights.primal), ...
                    'a scalar fidelity scales the weights');
  S = [s, flipud(s)];
  [X, both] = graph_tv(W, S, 'Tol', 1e-10);
  [x2, second] = graph_tv(W, S(:, 2), 'Tol', 1e-10);
  P2 = model_certificate(W, S(:, 2), X(:, 2), both.alpha(:, 2), 1, -Inf, Inf, false, 1);
  ok(end+1) = check(abs(P2 - second.primal) <= 3e-10 * abs(second.primal), ...
                    'independent columns solve apart');
  [X1, t1] = graph_tv(W, S, 'Tol', 1e-7, 'Coupling', 'l2', 'Threads', 1);
  [X3, t3] = graph_tv(W, S, 'Tol', 1e-7, 'Coupling', 'l2', 'Threads', 3);
  ok(end+1) = check(isequal(X1, X3) && isequal(t1.alpha, t3.alpha), ...
                    'coupled columns: the same doubles on 1 and 3 threads');
end

function ok = scale_paths()
  ok = [];
  [W, s] = random_problem(150, 700);
  S = [s, -s + 0.3];
  scales = [0.5, 2, 0.05, 1];
  [X, info] = graph_tv(W, S, 'Tol', 1e-9, 'Scales', scales, 'Coupling', 'l2', 'Lower', -0.5);
  ok(end+1) = check(isequal(size(X), [150, 2, 4]) && isequal(size(info.alpha), [nnz(W), 2, 4]) && ...
                    numel(info.path) == 4 && isequal([info.path.scale], scales) && ...
                    info.gap == max([info.path.gap]) && strcmp(info.stop, 'tol') && ...
                    info.iterations == sum([info.path.iterations]) && ...
                    size(info.history, 1) == sum(arrayfun(@(p) size(p.history, 1), info.path)), ...
                    'a path''s shapes and info');
  for k = 1:numel(scales)
    [P, D, feasible] = model_certificate(W, S, X(:, :, k), info.alpha(:, :, k), 1, -0.5, Inf, ...
                                         true, scales(k));
    [~, cold] = graph_tv(W * scales(k), S, 'Tol', 1e-9, 'Coupling', 'l2', 'Lower', -0.5);
    ok(end+1) = check(feasible && (P - D) / abs(P) <= 1e-9 * (1 + 1e-6) + 1e-13 && ...
                      abs(P - cold.primal) <= 2e-9 * abs(cold.primal) && P == info.primal(k), ...
                      sprintf('scale %g certified and equal to its cold solve', scales(k))); %#ok<AGROW>
  end
  [x, one] = graph_tv(W, s, 'Scales', 0.7);
  ok(end+1) = check(isequal(size(x), [150, 1, 1]) || isequal(size(x), [150, 1]), ...
                    'one scale: n-by-1-by-1');
end

function ok = path_totals()
  % info of a path against its own info.path, exactly: the largest gap,
  % the summed iterations, the first stop other than 'tol' in the order of
  % Scales, the scales' primal, dual and L, and every check of the distinct
  % scales from the largest down, shifted by the iterations and seconds of
  % the scales solved before it. A low MaxIter leaves some scales short.
  ok = [];
  [W, s] = random_problem(150, 700);
  scales = [0.5, 2, 0.05, 2, 1];
  for maxiter = [1e5, 60]
    [~, info] = graph_tv(W, [s, 1 - s], 'Tol', 1e-9, 'Scales', scales, 'MaxIter', maxiter, ...
                         'CheckEvery', 20, 'Lower', -0.5, 'Coupling', 'l2');
    p = info.path;
    stops = {p.stop};
    other = find(~strcmp(stops, 'tol'), 1);
    stop = 'tol';
    if ~isempty(other)
      stop = stops{other};
    end
    [~, first] = unique(scales, 'first');
    expected = zeros(0, 3);
    ran = 0;
    spent = 0;
    for k = fliplr(first(:).')
      h = p(k).history;
      expected = [expected; ran + h(:, 1), h(:, 2), spent + h(:, 3)]; %#ok<AGROW>
      ran = ran + p(k).iterations;
      spent = spent + p(k).time;
    end
    ok(end+1) = check(info.gap == max([p.gap]) && info.iterations == sum([p.iterations]) && ...
                      strcmp(info.stop, stop) && (maxiter > 60 || ~strcmp(stop, 'tol')) && ...
                      isequal(info.primal, [p.primal]) && isequal(info.dual, [p.dual]) && ...
                      numel(info.L) == numel(scales) && isequal(info.history, expected), ...
                      sprintf('MaxIter %g: the path''s totals from its scales', maxiter)); %#ok<AGROW>
  end
end

function ok = bad_model_inputs()
  W = sparse(1, 2, 1, 2, 2);
  s = [1; 2];
  cases = {{'Fidelity', 0}, 'graph_tv:badFidelity';
           {'Fidelity', [1; -1]}, 'graph_tv:badFidelity';
           {'Fidelity', NaN}, 'graph_tv:badFidelity';
           {'Fidelity', Inf}, 'graph_tv:badFidelity';
           {'Fidelity', [1; 2; 3]}, 'graph_tv:badFidelity';
           {'Fidelity', 'a'}, 'graph_tv:badFidelity';
           {'Lower', 1, 'Upper', 0}, 'graph_tv:badBounds';
           {'Lower', [0; 3], 'Upper', 2}, 'graph_tv:badBounds';
           {'Lower', Inf}, 'graph_tv:badBounds';
           {'Upper', -Inf}, 'graph_tv:badBounds';
           {'Upper', NaN}, 'graph_tv:badBounds';
           {'Lower', [0; 0; 0]}, 'graph_tv:badBounds';
           {'Lower', 1i}, 'graph_tv:badBounds';
           {'Coupling', 'l1'}, 'graph_tv:badCoupling';
           {'Coupling', 2}, 'graph_tv:badCoupling';
           {'Scales', [1 0]}, 'graph_tv:badScales';
           {'Scales', [1 NaN]}, 'graph_tv:badScales';
           {'Scales', Inf}, 'graph_tv:badScales';
           {'Scales', [1 2; 3 4]}, 'graph_tv:badScales';
           {'Scales', 'a'}, 'graph_tv:badScales'};
  ok = [];
  for c = 1:size(cases, 1)
    id = '';
    try
      graph_tv(W, s, cases{c, 1}{:});
    catch err
      id = err.identifier;
    end
    ok(end+1) = check(strcmp(id, cases{c, 2}), ...
                      sprintf('bad model input %d gives %s (got ''%s'')', c, cases{c, 2}, id)); %#ok<AGROW>
  end
  id = '';
  try
    graph_tv(W, [1 2 3; 4 5 6], 'Alpha', [1; 2]);
  catch err
    id = err.identifier;
  end
  ok(end+1) = check(strcmp(id, 'graph_tv:badAlpha'), 'Alpha with nnz values for three columns');
end

function ok = error_messages()
  % The text of each refusal of the options, and that it names graph_tv.
  W = sparse(1, 2, 1, 2, 2);
  s = [1; 2];
  cases = {{W, s, 3, 1}, 'graph_tv:unknownOption', 'graph_tv: option names must be character strings';
           {W, s, 'Tolerance', 1}, 'graph_tv:unknownOption', 'graph_tv: unknown option ''Tolerance''';
           {W, s, 'Tol', -1}, 'graph_tv:badOption', 'graph_tv: bad value for option ''Tol''';
           {W, s, 'MaxIter', 1.5}, 'graph_tv:badOption', 'graph_tv: bad value for option ''MaxIter''';
           {W, s, 'MaxTime', 0}, 'graph_tv:badOption', 'graph_tv: bad value for option ''MaxTime''';
           {W, s, 'threads', 1e6}, 'graph_tv:badOption', 'graph_tv: bad value for option ''Threads''';
           {W, s, 'Verbose', true(2)}, 'graph_tv:badOption', 'graph_tv: bad value for option ''Verbose''';
           {W, s, 'CheckEvery', Inf}, 'graph_tv:badOption', 'graph_tv: bad value for option ''CheckEvery''';
           {W, s, 'Alpha', [1; 2]}, 'graph_tv:badAlpha', ...
             'graph_tv: Alpha must be a real double array of nnz(W)*d = 1 finite values';
           {W, [s, s], 'Alpha', 1}, 'graph_tv:badAlpha', ...
             'graph_tv: Alpha must be a real double array of nnz(W)*d = 2 finite values';
           {W, s, 'Fidelity', [1 2 3]}, 'graph_tv:badFidelity', 'graph_tv: Fidelity must be a scalar or n = 2 values';
           {W, s, 'Fidelity', [1 0]}, 'graph_tv:badFidelity', 'graph_tv: Fidelity must be finite and > 0';
           {W, s, 'Lower', {0}}, 'graph_tv:badBounds', 'graph_tv: Lower must be a scalar or n = 2 values';
           {W, s, 'Upper', sparse(1)}, 'graph_tv:badBounds', 'graph_tv: Upper must be a scalar or n = 2 values';
           {W, s, 'Upper', -Inf}, 'graph_tv:badBounds', ...
             'graph_tv: Lower and Upper must not be NaN, Inf or -Inf respectively';
           {W, s, 'Lower', [0 2], 'Upper', 1}, 'graph_tv:badBounds', 'graph_tv: Lower must not exceed Upper';
           {W, s, 'Coupling', 'l1'}, 'graph_tv:badCoupling', 'graph_tv: Coupling must be ''none'' or ''l2''';
           {W, s, 'Scales', [1 0]}, 'graph_tv:badScales', 'graph_tv: Scales must be a vector of finite values > 0'};
  ok = expect_messages(@graph_tv, 'graph_tv message', cases);
end

% ----------------------------------------------------------- the partition

function ok = same_partition(info, i, j, w, x, name)
  % info.component and info.value against partition_reference of x.
  [c, v] = partition_reference(i, j, w, x);
  ok = check(isequal(size(info.component), size(c)) && isequal(info.component, c) && ...
             isequal(size(info.value), size(v)) && isequal(info.value, v), name);
end

function ok = known_partitions()
  % W, s, options, each node's region.
  cases = {sparse([1 2 3], [2 3 4], 1, 4, 4), [3; 0; 2; -1], {}, [1; 2; 2; 3], 'a chain of two plateaus';
           sparse(1, 2, 1e-3, 2, 2), [1; 1], {}, [1; 1], 'the smallest weight joins';
           sparse(3, 3), [1; 1; 1], {}, [1; 2; 3], 'no edges';
           sparse([1 2], [2 3], 0.1, 3, 3), [1; 5; 1], {}, [1; 2; 3], 'equal values not joined stay apart';
           sparse([0 1; 1 0]), [0.5; -0.25], {}, [1; 1], 'each edge stored twice';
           % stored (5, 2) before (1, 4): the regions follow their smallest nodes
           sparse([5 1], [2 4], 1, 5, 5), [1; 5; 9; 1.2; 5.2], {}, [1; 2; 3; 1; 2], 'numbered by smallest node';
           sparse(1, 2, 1, 2, 2), [3 1; -1 1], {}, [1; 2], 'two columns, equal in one alone';
           sparse(1, 2, 2, 2, 2), [0.5 0.1; -0.25 0.1], {'Coupling', 'l2'}, [1; 1], 'two columns coupled, fused';
           sparse([1 2], [2 3], 0.1, 3, 3), [-1; -2; 3], {'Lower', 0}, [1; 1; 2], 'the lower bound joins what it clips'};
  ok = [];
  for c = 1:size(cases, 1)
    [x, info] = graph_tv(cases{c, 1}, cases{c, 2}, 'Tol', 1e-12, 'Partition', true, cases{c, 3}{:});
    expected = cases{c, 4};
    [~, first] = unique(expected, 'first');
    ok(end+1) = check(strcmp(info.stop, 'tol') && isequal(info.component, expected) && ...
                      isequal(info.value, x(first, :)) && isequal(x, info.value(info.component, :)), ...
                      ['known partition: ', cases{c, 5}]); %#ok<AGROW>
  end
end

function ok = partitions_of_solves()
  % Solved points against the regions found by partition_reference.
  [Wg, sg] = grid_problem(24, 0.3);
  [Wr, sr] = random_problem(300, 1500);
  n = size(Wr, 1);
  cases = {Wg, sg, {}, 'grid';
           Wr, sr, {}, 'random graph';
           Wr, [sr, circshift(sr, 7)], {}, 'random graph, two columns';
           3 * Wr, [sr, 0.5 * sr], {'Coupling', 'l2'}, 'random graph, two columns coupled';
           Wr, sr, {'Fidelity', linspace(0.5, 2, n)', 'Lower', 0, 'Upper', 1.2}, 'random graph, fidelity and bounds'};
  ok = [];
  for c = 1:size(cases, 1)
    W = cases{c, 1};
    [x, info] = graph_tv(W, cases{c, 2}, 'Tol', 1e-10, 'Partition', true, cases{c, 3}{:});
    [i, j, w] = find(W);
    ok(end+1) = same_partition(info, i, j, w, x, ['partition of a solve: ', cases{c, 4}]); %#ok<AGROW>
    ok(end+1) = check(size(info.value, 1) < size(W, 1) / 4, ...
                      sprintf('partition of a solve: %s has plateaus (%d regions)', cases{c, 4}, ...
                              size(info.value, 1))); %#ok<AGROW>
  end
end

function ok = partitions_any_threads()
  % Large enough for a team under the solver's own rule.
  [W, s] = grid_problem(300, 0.4);
  [i, j, w] = find(W);
  [x1, info1] = graph_tv(W, s, 'Threads', 1, 'Partition', true);
  ok = same_partition(info1, i, j, w, x1, 'partition on one thread');
  teams = info1.threads;
  for threads = [2 3 7 0]
    [x, info] = graph_tv(W, s, 'Threads', threads, 'Partition', true);
    teams(end+1) = info.threads; %#ok<AGROW>
    ok(end+1) = check(isequal(x, x1) && isequal(info.component, info1.component) && ...
                      isequal(info.value, info1.value), ...
                      sprintf('partition on Threads %d (%d ran)', threads, info.threads)); %#ok<AGROW>
  end
  ok(end+1) = check(numel(unique(teams)) > 1, 'partition: teams of several sizes ran');
end

function ok = partitions_of_a_path()
  [W, s] = random_problem(200, 1000);
  [i, j, w] = find(W);
  t = [2 0.5 0.1 0.5];
  [x, info] = graph_tv(W, [s, -s], 'Scales', t, 'Tol', 1e-10, 'Partition', true);
  ok = check(~isfield(info, 'component') && ~isfield(info, 'value') && ...
             all(isfield(info.path, {'component', 'value'})), 'a path: a partition per scale');
  for k = 1:numel(t)
    ok(end+1) = same_partition(info.path(k), i, j, w, x(:, :, k), sprintf('a path: scale %g', t(k))); %#ok<AGROW>
  end
  regions = arrayfun(@(p) size(p.value, 1), info.path);
  ok(end+1) = check(regions(1) < regions(2) && regions(2) < regions(3) && regions(2) == regions(4), ...
                    sprintf('a path: fewer regions at larger scales (%s)', mat2str(regions)));
end

function ok = partition_option()
  W = sparse(1, 2, 1, 2, 2);
  s = [1; 2];
  [~, info] = graph_tv(W, s);
  ok = check(~isfield(info, 'component') && ~isfield(info, 'value'), 'no partition unless asked');
  [~, info] = graph_tv(W, s, 'Partition', 0);
  ok(end+1) = check(~isfield(info, 'component'), 'Partition 0: none');
  [x, info] = graph_tv(W, s, 'partition', 1);
  ok(end+1) = check(isequal(info.component, [1; 1]) && isequal(info.value, x(1)), 'Partition 1, any case');
  cases = {{W, s, 'Partition', 2}, 'graph_tv:badOption', 'graph_tv: bad value for option ''Partition''';
           {W, s, 'Partition', 'yes'}, 'graph_tv:badOption', 'graph_tv: bad value for option ''Partition''';
           {W, s, 'Partition', [true true]}, 'graph_tv:badOption', 'graph_tv: bad value for option ''Partition''';
           {W, s, 'Partition', NaN}, 'graph_tv:badOption', 'graph_tv: bad value for option ''Partition''';
           {W, s, 'Partition', []}, 'graph_tv:badOption', 'graph_tv: bad value for option ''Partition'''};
  ok = [ok, expect_messages(@graph_tv, 'Partition', cases)];
  % The plug-in: six outputs give the partition, five are refused.
  good = {W, s, 1e-9, 1000, Inf, 1, 0, [], 0};
  [x, a, stats, h, c, v] = mex_graph_tv(good{:});
  ok(end+1) = check(isequal(c, [1; 1]) && isequal(v, x(1)), 'mex_graph_tv with six outputs');
  lastwarn('');
  evalc('try, [x, a, stats, h, c] = mex_graph_tv(good{:}); assigned = true; catch, assigned = false; end');
  ok(end+1) = check(~assigned && ~isempty(lastwarn()), 'mex_graph_tv with five outputs warns');
end
