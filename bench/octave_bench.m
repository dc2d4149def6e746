function octave_bench(mexDir, scale, timeLimit)
%OCTAVE_BENCH  mex_quorvex against the same iteration written in vectorized Octave.
%   octave_bench(mexDir, scale, timeLimit)
%
%   mexDir     folder holding mex_quorvex.mex (put first on the path), and
%              mex_quorvex_threads.mex if it was built (else its columns are
%              left out)
%   scale      0 < scale <= 1 shrinks both problems (1: a 512x512 grid image
%              and a planted-partition graph of 1e6 nodes and 1e7 edges)
%   timeLimit  seconds each run towards the gap target may take (default 300)
%
%   Both sides solve the same problems on the same W, every undirected edge
%   stored once. Reported: iterations per second with EPS = 0 (median of
%   three runs), and wall time until the relative duality gap falls below
%   1e-6, resuming from alpha in chunks of CHUNK iterations (each chunk
%   starts with fresh momentum, on both sides alike). mex_quorvex_threads
%   runs with threads = 0 (every core); it must give mex_quorvex's X bit for
%   bit, and it is timed the same two ways.

  if nargin < 2 || isempty(scale), scale = 1; end
  if nargin < 3 || isempty(timeLimit), timeLimit = 300; end
  addpath(mexDir, '-begin');
  CHUNK = 100;
  TARGET = 1e-6;
  fprintf('mex_quorvex: %s\n', which('mex_quorvex'));
  threadsFile = fullfile(mexDir, ['mex_quorvex_threads.' mexext()]);
  haveThreads = exist(threadsFile, 'file') > 0;  % 3 for a MEX file
  if haveThreads
    fprintf('mex_quorvex_threads: %s (threads = 0: %d cores)\n', threadsFile, nproc());
  else
    fprintf('no %s: the threads columns are left out\n', threadsFile);
  end
  fprintf('scale %g, time limit %g s per run to the gap target, chunks of %d iterations\n\n', ...
          scale, timeLimit, CHUNK);

  problems = {grid_problem(scale), planted_problem(scale)};
  rows = {};
  for p = 1:numel(problems)
    P = problems{p};
    fprintf('%s: n = %d, nnz = %d, max incidence %d, L = %g\n', P.name, P.n, nnz(P.W), ...
            P.maxIncidence, P.L);
    % The user's vectorized pieces: the edge-node difference matrix B and
    % its transpose, formed once.
    tic;
    [ei, ej, w] = find(P.W);
    m = numel(w);
    B = sparse([(1:m)'; (1:m)'], [ei; ej], [ones(m, 1); -ones(m, 1)], m, P.n);
    BT = B.';
    fprintf('  B and B'' formed in %.2f s\n', toc);

    mexRun = @(alpha, MAXITER, EPS) ...
      mex_quorvex(P.W, P.s, alpha, MAXITER, EPS, P.L, P.lambda);
    octRun = @(alpha, MAXITER, EPS) ...
      vectorized_quorvex(B, BT, w, P.s, alpha, MAXITER, EPS, P.L, P.lambda);

    % Same iterates up to rounding: a short run from zero on both sides.
    % (mex_quorvex insists on all four outputs.)
    [Xm, ~, ~, ~] = mexRun(zeros(m, 1), 20, 0);
    [Xo, ~, ~, ~] = octRun(zeros(m, 1), 20, 0);
    fprintf('  after 21 iterations: max |X_mex - X_octave| = %.3g (max |X| = %.3g)\n', ...
            max(abs(Xm - Xo)), max(abs(Xm)));
    thrRate = NaN;
    thrGap = [];
    if haveThreads
      thrRun = @(alpha, MAXITER, EPS) ...
        mex_quorvex_threads(P.W, P.s, alpha, MAXITER, EPS, P.L, P.lambda, 0);
      [Xt, ~, ~, ~] = thrRun(zeros(m, 1), 20, 0);
      if isequal(Xt, Xm)
        fprintf('  mex_quorvex_threads: the same X bit for bit\n');
      else
        fprintf('  mex_quorvex_threads: X DIFFERS from mex_quorvex\n');
      end
      thrRate = iteration_rate(thrRun, m);
    end

    mexRate = iteration_rate(mexRun, m);
    octRate = iteration_rate(octRun, m);
    fprintf('  iterations/s: mex %.1f, threads %.1f, octave %.1f\n', mexRate, thrRate, octRate);

    mexGap = to_gap(mexRun, m, CHUNK, TARGET, timeLimit);
    fprintf('  mex to gap %g: %s\n', TARGET, describe(mexGap));
    if haveThreads
      thrGap = to_gap(thrRun, m, CHUNK, TARGET, timeLimit);
      fprintf('  threads to gap %g: %s\n', TARGET, describe(thrGap));
    end
    octGap = to_gap(octRun, m, CHUNK, TARGET, timeLimit);
    fprintf('  octave to gap %g: %s\n\n', TARGET, describe(octGap));
    rows{end+1} = {P.name, P.n, m, mexRate, octRate, mexGap, octGap, thrRate, thrGap}; %#ok<AGROW>
    clear B BT;
  end

  if haveThreads
    fprintf(['%-22s %9s %10s %9s %9s %9s %7s %7s | %8s %8s %8s %7s %7s\n'], 'problem', 'n', ...
            'nnz', 'mex it/s', 'thr it/s', 'oct it/s', 'ratio', 'thr', 'mex s', 'thr s', ...
            'oct s', 'ratio', 'thr');
  else
    fprintf('%-22s %9s %10s %10s %10s %8s | %10s %10s %8s\n', 'problem', 'n', 'nnz', ...
            'mex it/s', 'oct it/s', 'ratio', 'mex s', 'oct s', 'ratio');
  end
  for r = 1:numel(rows)
    R = rows{r};
    mexGap = R{6};
    octGap = R{7};
    if haveThreads
      thrGap = R{9};
      fprintf('%-22s %9d %10d %9.1f %9.1f %9.1f %7.1f %7.1f | %8s %8s %8s %7s %7s\n', R{1}, ...
              R{2}, R{3}, R{4}, R{8}, R{5}, R{4} / R{5}, R{8} / R{5}, gap_time(mexGap), ...
              gap_time(thrGap), gap_time(octGap), gap_ratio(mexGap, octGap), ...
              gap_ratio(thrGap, octGap));
    else
      fprintf('%-22s %9d %10d %10.1f %10.1f %8.1f | %10s %10s %8s\n', R{1}, R{2}, R{3}, ...
              R{4}, R{5}, R{4} / R{5}, gap_time(mexGap), gap_time(octGap), ...
              gap_ratio(mexGap, octGap));
    end
  end
  fprintf(['ratio = mex / octave speed (it/s), octave / mex time; ">" when the octave run ' ...
           'hit the time limit first.\n']);
  if haveThreads
    fprintf(['thr = mex_quorvex_threads with threads = 0: the same ratios for it (it/s over ' ...
             'octave''s, octave''s time over its own).\n']);
  end
end

% ------------------------------------------------------------------ problems

function P = grid_problem(scale)
  N = max(8, round(512 * sqrt(scale)));
  rand('state', 1); randn('state', 1);
  [r, c] = ndgrid(1:N, 1:N);
  img = 0.2 * ones(N);
  img(r > 0.15*N & r < 0.45*N & c > 0.1*N & c < 0.55*N) = 0.8;
  img(r > 0.6*N & r < 0.9*N & c > 0.25*N & c < 0.45*N) = 1.0;
  img((r - 0.6*N).^2 + (c - 0.75*N).^2 <= (0.17*N)^2) = 0.5;
  s = img(:) + 0.15 * randn(N*N, 1);
  s(s == 0) = 1e-3;
  p = reshape(1:N*N, N, N);
  down = p(1:end-1, :);
  right = p(:, 1:end-1);
  P.W = sparse([down(:); right(:)], [down(:) + 1; right(:) + N], 0.15, N*N, N*N);
  P.name = sprintf('grid %dx%d', N, N);
  P = finish(P, s);
end

function P = planted_problem(scale)
  n = max(1000, round(1e6 * scale));
  edges = max(10000, round(1e7 * scale));
  groups = max(2, round(n / 10000));
  rand('state', 2); randn('state', 2);
  groupSize = floor(n / groups);
  g = randi(groups, edges, 1);
  i = (g - 1) * groupSize + randi(groupSize, edges, 1);
  inside = rand(edges, 1) < 0.9;
  j = randi(n, edges, 1);
  j(inside) = (g(inside) - 1) * groupSize + randi(groupSize, nnz(inside), 1);
  keep = i ~= j;
  lo = min(i(keep), j(keep));
  hi = max(i(keep), j(keep));
  % Each undirected edge once, in the upper triangle; repeated pairs merge.
  W = sparse(lo, hi, 1, n, n);
  P.W = spfun(@(v) 0.02 * v, W);
  level = rand(groups + 1, 1);
  member = min(groups + 1, floor(((1:n)' - 1) / groupSize) + 1);
  s = level(member) + 0.3 * randn(n, 1);
  s(s == 0) = 1e-3;
  P.name = sprintf('planted %.0e/%.0e', n, edges);
  P = finish(P, s);
end

function P = finish(P, s)
  P.n = size(P.W, 1);
  P.s = s;
  touching = full(sum(spones(P.W), 1))' + full(sum(spones(P.W), 2));
  P.maxIncidence = max(touching);
  % Convergence needs L*lambda^2 >= 2*||B||^2, ||B||^2 <= 2*max incidence.
  P.lambda = 1;
  P.L = 4 * P.maxIncidence;
end

% ---------------------------------------------------- the vectorized iteration

% What a user writes without the plug-in: the plug-in's iteration and stop
% rules, with B*x and B'*alpha as sparse products.
function [X, alpha, rval, niter] = vectorized_quorvex(B, BT, w, s, alpha, MAXITER, EPS, L, lambda)
  bound = lambda * w;
  aprev = zeros(size(alpha));
  X = zeros(size(s));
  rval = EPS + 1;
  niter = 0;
  if MAXITER < 0
    return;
  end
  t = 1;
  while true
    X = s - (BT * alpha) / lambda;
    tNext = (sqrt(4 * t * t + 1) + 1) / 2;
    beta = (t - 1) / tNext;
    Bx = B * X;
    a = (2 / lambda) * Bx / L + alpha;
    a = min(max(a, -bound), bound);
    alpha = a + (a - aprev) * beta;
    aprev = a;
    rval = norm(X);
    total = w' * abs(Bx) - X' * s;
    niter = niter + 1;
    stop = L >= 1 / EPS || EPS > abs(total / rval + rval) / rval;
    if niter > MAXITER || ~(rval > EPS) || stop
      break;
    end
    t = tNext;
  end
end

% ------------------------------------------------------------------ timing

% Iterations per second with EPS = 0: a short call sizes the runs to about
% two seconds and at least 10 iterations each, so that the per-call cost
% (input checks, copies) does not dominate; median of three.
function rate = iteration_rate(run, m)
  tic;
  [~, ~, ~, ~] = run(zeros(m, 1), 1, 0);
  perIteration = toc / 2;
  iterations = max(10, round(2 / perIteration));
  rates = zeros(3, 1);
  for r = 1:3
    alpha = zeros(m, 1);
    tic;
    [~, ~, ~, niter] = run(alpha, iterations - 1, 0);
    rates(r) = niter / toc;
  end
  rate = median(rates);
end

% Chunks of CHUNK iterations from alpha = 0 until the solver's own gap test
% stops a chunk early, or the time limit is spent.
function G = to_gap(run, m, chunk, target, timeLimit)
  alpha = zeros(m, 1);
  G.iterations = 0;
  G.reached = false;
  G.seconds = 0;
  start = tic;
  while true
    [X, alpha, rval, niter] = run(alpha, chunk - 1, target);
    G.iterations = G.iterations + niter;
    G.seconds = toc(start);
    G.rval = rval;
    if niter < chunk
      G.reached = true;
      break;
    end
    if G.seconds > timeLimit
      break;
    end
  end
  G.X = X;
end

function text = describe(G)
  if G.reached
    text = sprintf('%.2f s, %d iterations', G.seconds, G.iterations);
  else
    text = sprintf('not reached after %.2f s, %d iterations', G.seconds, G.iterations);
  end
end

function text = gap_time(G)
  if G.reached
    text = sprintf('%.2f', G.seconds);
  else
    text = sprintf('>%.1f', G.seconds);
  end
end

function text = gap_ratio(mexGap, octGap)
  if ~mexGap.reached
    text = 'n/a';
  elseif octGap.reached
    text = sprintf('%.1f', octGap.seconds / mexGap.seconds);
  else
    text = sprintf('>%.1f', octGap.seconds / mexGap.seconds);
  end
end
