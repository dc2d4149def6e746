function graph_tv_bench(mexDir, scale, threads)
%GRAPH_TV_BENCH  graph_tv against a resume loop of mex_quorvex, to a certified gap.
%   graph_tv_bench(mexDir, scale, threads)
%
%   mexDir   folder holding mex_graph_tv.mex and mex_quorvex.mex (put first
%            on the path, beside graph_tv.m)
%   scale    0 < scale <= 1 shrinks the planted-partition graph (1: 1e6
%            nodes, 1e7 stored entries); the grids stay 512x512 (default 1)
%   threads  'Threads' of graph_tv (default 1)
%
%   Problems, every undirected edge stored once (W = sparse(I,J,w,n,n), I < J):
%     * 512x512 4-neighbour grid image (piecewise constant plus noise),
%       weights 0.1 and 0.5;
%     * planted partition: groups of 1e4 nodes, 90% of the entries inside
%       a group, weight 0.02, s = group level plus noise.
%   Both sides stop at a certified relative gap of 1e-6:
%     * graph_tv(W, s, 'Tol', 1e-6, 'Threads', threads);
%     * the resume loop: mex_quorvex in calls of 50 iterations (EPS = 0,
%       lambda = 1, L = 4*(largest number of stored entries touching one
%       node), the constant its help gives), after each call the
%       certificate in Octave: p = alpha clipped into the box, D(p),
%       P of the returned X and of s - B'*p, gap = (min P - D)/|min P|.
%   Reported: seconds, iterations and the ratio loop / graph_tv.

  if nargin < 2 || isempty(scale), scale = 1; end
  if nargin < 3 || isempty(threads), threads = 1; end
  addpath(mexDir, '-begin');
  TOL = 1e-6;
  CALL = 50;
  fprintf('graph_tv: %s\nmex_quorvex: %s\n', which('mex_graph_tv'), which('mex_quorvex'));
  fprintf('planted-partition scale %g, Threads %d, certified gap %g\n\n', scale, threads, TOL);

  problems = {grid_image(0.1), grid_image(0.5), planted(scale)};
  rows = cell(0, 5);
  for q = 1:numel(problems)
    P = problems{q};
    fprintf('%s: n = %d, nnz = %d\n', P.name, size(P.W, 1), nnz(P.W));
    [~, info] = graph_tv(P.W, P.s, 'Tol', TOL, 'Threads', threads);
    fprintf('  graph_tv: %d iterations, %.2f s, gap %.3g (%s), L = %g, %d checks\n', ...
            info.iterations, info.time, info.gap, info.stop, info.L, size(info.history, 1));
    touching = full(sum(spones(P.W), 1))' + full(sum(spones(P.W), 2));
    L = 4 * max(touching);
    R = resume_loop(P, L, CALL, TOL);
    fprintf(['  resume loop: %d iterations in %d calls, %.2f s (certificate %.2f s), ', ...
             'gap %.3g, L = %g\n'], R.iterations, R.calls, R.seconds, R.certSeconds, R.gap, L);
    rows(end+1, :) = {P.name, info.iterations, info.time, R.iterations, R.seconds}; %#ok<AGROW>
  end

  fprintf('\n%-34s | %10s %9s | %10s %9s | %7s %7s\n', 'problem', 'graph_tv it', 's', ...
          'loop it', 's', 'it ratio', 'time ratio');
  for r = 1:size(rows, 1)
    fprintf('%-34s | %10d %9.2f | %10d %9.2f | %7.2f %7.2f\n', rows{r, 1}, rows{r, 2}, ...
            rows{r, 3}, rows{r, 4}, rows{r, 5}, rows{r, 4} / rows{r, 2}, rows{r, 5} / rows{r, 3});
  end
  fprintf('ratio = resume loop / graph_tv\n');
end

function R = resume_loop(P, L, call, tol)
  [ei, ej, w] = find(P.W);
  m = numel(w);
  B = sparse([(1:m)'; (1:m)'], [ei; ej], [ones(m, 1); -ones(m, 1)], m, size(P.W, 1));
  BT = B.';
  halfS = 0.5 * (P.s.' * P.s);
  primal = @(x) 0.5 * sum((x - P.s).^2) + w.' * abs(B * x);
  alpha = zeros(m, 1);
  R.iterations = 0;
  R.calls = 0;
  R.certSeconds = 0;
  start = tic;
  while true
    [X, alpha, ~, niter] = mex_quorvex(P.W, P.s, alpha, call - 1, 0, L, 1);
    R.iterations = R.iterations + niter;
    R.calls = R.calls + 1;
    certStart = tic;
    p = min(max(alpha, -w), w);
    xp = P.s - BT * p;
    dual = halfS - 0.5 * (xp.' * xp);
    best = min(primal(X), primal(xp));
    R.gap = (best - dual) / abs(best);
    R.certSeconds = R.certSeconds + toc(certStart);
    if R.gap <= tol
      break;
    end
  end
  R.seconds = toc(start);
end

function P = grid_image(weight)
  N = 512;
  randn('state', 3); %#ok<RAND>
  [c, r] = meshgrid(1:N, 1:N);
  img = 0.1 + 0.7 * (r > 0.2*N & r < 0.5*N & c > 0.15*N & c < 0.6*N);
  img(hypot(r - 0.65*N, c - 0.7*N) < 0.18*N) = 0.45;
  img(r > 0.7*N & c < 0.35*N) = 0.95;
  node = reshape(1:N*N, N, N);
  below = node(1:N-1, :);
  beside = node(:, 1:N-1);
  I = [below(:); beside(:)];
  J = [below(:) + 1; beside(:) + N];
  P.W = sparse(I, J, weight, N*N, N*N);
  P.s = img(:) + 0.15 * randn(N*N, 1);
  P.name = sprintf('grid 512x512, w = %g', weight);
end

function P = planted(scale)
  n = max(2e4, round(1e6 * scale));
  entries = round(10 * n);
  groupSize = 1e4;
  groups = floor(n / groupSize);
  n = groups * groupSize;
  rand('state', 4); randn('state', 4); %#ok<RAND>
  home = floor(rand(entries, 1) * groups);
  a = home * groupSize + floor(rand(entries, 1) * groupSize) + 1;
  b = floor(rand(entries, 1) * n) + 1;
  near = rand(entries, 1) < 0.9;
  b(near) = home(near) * groupSize + floor(rand(nnz(near), 1) * groupSize) + 1;
  use = a ~= b;
  % One entry per pair, in the upper triangle; a pair drawn twice merges.
  W = sparse(min(a(use), b(use)), max(a(use), b(use)), 1, n, n);
  W = spones(W) * 0.02;
  level = rand(groups, 1);
  P.W = W;
  P.s = level(floor((0:n-1)' / groupSize) + 1) + 0.3 * randn(n, 1);
  P.name = sprintf('planted %d/%d, w = 0.02', n, nnz(W));
end
