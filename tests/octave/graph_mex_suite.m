function failed = graph_mex_suite(plugdir, dumpfile, replayfile)
%GRAPH_MEX_SUITE  Octave tests of mex_quorvex, mex_tarnaq and their _threads forms.
%   FAILED = GRAPH_MEX_SUITE(PLUGDIR) puts PLUGDIR first on the path, checks
%   that the four names resolve to plug-ins there, runs every test, prints one
%   line per failure and a closing "N passed, M failed", and returns M.
%   An empty PLUGDIR tests whatever the path already holds (an installed
%   package, say).
%   GRAPH_MEX_SUITE(PLUGDIR, DUMPFILE) also saves the outputs of a fixed set
%   of calls to DUMPFILE, for compare_graph_mex_dumps.
%   GRAPH_MEX_SUITE(PLUGDIR, DUMPFILE, REPLAYFILE) also writes those calls,
%   their inputs and outputs to REPLAYFILE (write_replay_file), for the
%   stand-in host's replay_on_standin. Either file name may be empty.

  if nargin < 2
    dumpfile = '';
  end
  if nargin < 3
    replayfile = '';
  end
  tally('reset');
  warning('off', 'backtrace');
  if ~isempty(plugdir)
    addpath(plugdir, '-begin');
  end

  for name = {'mex_quorvex', 'mex_tarnaq', 'mex_quorvex_threads', 'mex_tarnaq_threads'}
    where = which(name{1});
    [folder, ~, ext] = fileparts(where);
    ok = any(strcmp(ext, {'.mex', '.oct'}));
    if ~isempty(plugdir)
      ok = ok && strcmp(canonical(folder), canonical(plugdir));
    end
    check(ok, sprintf('%s resolves to a plug-in (found %s)', name{1}, where));
  end
  fprintf('testing %s\n', which('mex_quorvex'));
  help_beside_plugins();
  help_files_without_binary();

  worked_examples();
  output_shapes();
  iteration_limits();
  stop_rules();
  warnings_quorvex();
  warnings_tarnaq();
  inputs_untouched();
  resume_matches_reference();
  momentum_is_fresh_each_call();
  resumed_objective_not_increasing();
  extra_alpha_values();
  edgeless_graph();
  deterministic();
  threads_match_serial();
  warnings_threads();
  if ~isempty(dumpfile) || ~isempty(replayfile)
    [dump, calls] = fixed_calls();
    if ~isempty(dumpfile)
      save('-binary', dumpfile, 'dump');
    end
    if ~isempty(replayfile)
      write_replay_file(replayfile, calls);
    end
  end

  [passed, failed] = tally('get');
  fprintf('%d passed, %d failed\n', passed, failed);
end

% ---------------------------------------------------------------- fixtures

function W = pair()
  W = sparse([0 1; 1 0]);
end

function [W, s] = noisy_graph(n, seed)
  % A path with random chords, both directions stored, weights in [1, 2).
  rand('seed', seed); randn('seed', seed);
  A = triu(sprand(n, n, 0.1), 2) + spdiags(ones(n, 1), 1, n, n);
  [i, j] = find(A);
  W = sparse(i, j, 1 + rand(numel(i), 1), n, n);
  W = W + W.';
  s = randn(n, 1) + ((1:n).' > n/2);
end

function L = safe_L(W)
  % 2*||B||^2 bound from the number of stored entries touching each node.
  touching = full(sum(W ~= 0, 1)).' + full(sum(W ~= 0, 2));
  L = 4 * max(touching);
end

function f = objective(W, s, x)
  [i, j, w] = find(W);
  f = 0.5 * sum((x - s).^2) + sum(w .* abs(x(i) - x(j)));
end

% ------------------------------------------------------------------ tests

function help_beside_plugins()
  % Where a help file sits next to the plug-in, help shows it.
  calls = {'mex_quorvex', '[X, alpha, rval, niter] = mex_quorvex(W, s, alpha, MAXITER, EPS, L, lambda)';
           'mex_tarnaq', '[X, alpha, z, rval, niter] = mex_tarnaq(W, s, alpha, MAXITER, EPS, L, b, z, gamma, delta, any)';
           'mex_quorvex_threads', '[X, alpha, rval, niter] = mex_quorvex_threads(W, s, alpha, MAXITER, EPS, L, lambda, threads)';
           'mex_tarnaq_threads', '[X, alpha, z, rval, niter] = mex_tarnaq_threads(W, s, alpha, MAXITER, EPS, L, b, z, gamma, delta, any, threads)'};
  for c = 1:size(calls, 1)
    folder = fileparts(which(calls{c, 1}));
    if exist(fullfile(folder, [calls{c, 1} '.m']), 'file')
      text = evalc(sprintf('help %s', calls{c, 1}));
      check(~isempty(strfind(text, calls{c, 2})) && ~isempty(strfind(text, 'MAXITER+1')), ...
            sprintf('help %s shows the call and the stop rules', calls{c, 1}));
    end
  end
end

function help_files_without_binary()
  % Called where its plug-in is missing, each help file raises
  % NAME:missingBinary naming its folder.
  toolbox = fullfile(fileparts(mfilename('fullpath')), '..', '..', 'toolbox');
  if ~exist(fullfile(toolbox, 'mex_quorvex.m'), 'file')
    return;
  end
  scratch = tempname();
  mkdir(scratch);
  for name = {'mex_quorvex', 'mex_tarnaq', 'mex_quorvex_threads', 'mex_tarnaq_threads'}
    copyfile(fullfile(toolbox, [name{1} '.m']), scratch);
  end
  saved = path();
  for name = {'mex_quorvex', 'mex_tarnaq', 'mex_quorvex_threads', 'mex_tarnaq_threads'}
    % Every folder that holds the plug-in leaves the path for the call.
    for tries = 1:5
      if isempty(which(name{1}))
        break;
      end
      rmpath(fileparts(which(name{1})));
    end
  end
  addpath(scratch, '-begin');
  for name = {'mex_quorvex', 'mex_tarnaq', 'mex_quorvex_threads', 'mex_tarnaq_threads'}
    id = '';
    message = '';
    try
      feval(name{1}, 1, 2);
    catch err
      id = err.identifier;
      message = err.message;
    end
    check(strcmp(id, [name{1} ':missingBinary']) && ~isempty(strfind(message, scratch)), ...
          sprintf('%s without its plug-in raises %s:missingBinary (got "%s")', name{1}, name{1}, id));
  end
  path(saved);
  confirm_recursive_rmdir(false, 'local');
  rmdir(scratch, 's');
end

function worked_examples()
  W = pair();
  [X, alpha, rval, niter] = mex_quorvex(W, [1; -1], [0; 0], 100, 1e-6, 8, 1);
  same(X, [0; 0], 'quorvex example: X');
  same(alpha, [-0.5; 0.5], 'quorvex example: alpha');
  same(rval, 0, 'quorvex example: rval');
  same(niter, 2, 'quorvex example: niter');

  % MAXITER, X, alpha, z, rval, niter
  cases = {
     0, [0.5; -0.5], [-0.25; 0.25], [0.375; 0.625], 0.7071067811865476, 1
   100, [0; 0],      [-0.25; 0.25], [0.375; 0.625], 0,                  2
    -1, [0; 0],      [0; 0],        [0.5; 0.5],     1 + 1e-6,           0
  };
  for c = 1:size(cases, 1)
    [X, alpha, z, rval, niter] = mex_tarnaq(W, [1; -1], [0; 0], cases{c, 1}, 1e-6, 8, ...
                                            [0; 0], [0.5; 0.5], 1, 1, []);
    tag = sprintf('tarnaq example MAXITER=%d: ', cases{c, 1});
    same(X, cases{c, 2}, [tag 'X']);
    same(alpha, cases{c, 3}, [tag 'alpha']);
    same(z, cases{c, 4}, [tag 'z']);
    same(rval, cases{c, 5}, [tag 'rval']);
    same(niter, cases{c, 6}, [tag 'niter']);
  end
end

function output_shapes()
  % Row-vector inputs and m > nnz: outputs are real double columns.
  [W, s] = noisy_graph(9, 3);
  m = nnz(W) + 3;
  [X, alpha, rval, niter] = mex_quorvex(W, s, zeros(m, 1), 5, 1e-9, safe_L(W), 1);
  check(iscolumn(X) && numel(X) == 9 && isa(X, 'double') && isreal(X), 'quorvex X is an n-by-1 double');
  check(iscolumn(alpha) && numel(alpha) == m, 'quorvex alpha has m rows');
  check(isscalar(rval) && isscalar(niter) && ~issparse(X), 'quorvex rval, niter scalars');
  [X, alpha, z, rval, niter] = mex_tarnaq(W, s, zeros(m, 1), 5, 1e-9, safe_L(W), ...
                                          zeros(1, 9), ones(1, 9) / 9, 1, 1, 'ignored');
  check(iscolumn(X) && numel(X) == 9 && iscolumn(z) && numel(z) == 9, 'tarnaq X, z are n-by-1');
  check(iscolumn(alpha) && numel(alpha) == m && isscalar(rval) && isscalar(niter), ...
        'tarnaq alpha m-by-1, rval and niter scalars');
end

function iteration_limits()
  % EPS = 0 never stops on its own on this problem: exactly MAXITER+1
  % iterations, with MAXITER truncated toward zero.
  [W, s] = noisy_graph(20, 5);
  a0 = zeros(nnz(W), 1);
  L = safe_L(W);
  limits = {0, 1; 1, 2; 5, 6; 17, 18; 0.9, 1; -0.5, 1; 3.99, 4; true, 2; int8(4), 5; ...
            [2 9], 3; -1, 0; -7, 0; NaN, 0; Inf, 0; -Inf, 0; 2^31, 0; -2^31 - 1, 0};
  for c = 1:size(limits, 1)
    [X, ~, rval, niter] = mex_quorvex(W, s, a0, limits{c, 1}, 0, L, 1);
    same(niter, limits{c, 2}, sprintf('quorvex MAXITER=%s runs %d', mat2str(limits{c, 1}), limits{c, 2}));
    [~, ~, ~, rvalT, niterT] = mex_tarnaq(W, s, a0, limits{c, 1}, 0, L, zeros(20, 1), ...
                                          ones(20, 1) / 20, 2, 1, []);
    same(niterT, limits{c, 2}, sprintf('tarnaq MAXITER=%s runs %d', mat2str(limits{c, 1}), limits{c, 2}));
    if limits{c, 2} == 0
      same(X, zeros(20, 1), 'no iteration: X is zeros');
      same(rval, 1, 'no iteration: quorvex rval = EPS+1');
      same(rvalT, 2, 'no iteration: tarnaq rval = gamma*(EPS+1)');
    end
  end
end

function stop_rules()
  [W, s] = noisy_graph(20, 6);
  a0 = zeros(nnz(W), 1);
  b = zeros(20, 1); z = ones(20, 1) / 20;
  % L >= 1/EPS: one iteration whatever MAXITER; just below: more.
  for q = {[0.125, 8, 1], [0.1, 10, 1], [0.125, 7.999, 0]}
    p = q{1};
    [~, ~, ~, niter] = mex_quorvex(W, s, a0, 50, p(1), p(2), 1);
    [~, ~, ~, ~, niterT] = mex_tarnaq(W, s, a0, 50, p(1), p(2), b, z, 1, 1, []);
    tag = sprintf('EPS=%g L=%g', p(1), p(2));
    if p(3)
      same(niter, 1, ['quorvex one iteration when L >= 1/EPS, ' tag]);
      same(niterT, 1, ['tarnaq one iteration when L >= 1/EPS, ' tag]);
    else
      check(niter > 1 && niterT > 1, ['more than one iteration when L < 1/EPS, ' tag]);
    end
  end
  % The relative gap test stops well before MAXITER+1, and the gap of the
  % returned X is then below EPS (rval > EPS here).
  [~, ~, wts] = find(W);
  [i, j] = find(W);
  EPS = 1e-3;
  [X, ~, rval, niter] = mex_quorvex(W, s, a0, 100000, EPS, safe_L(W), 1);
  gap = abs(sum(wts .* abs(X(i) - X(j))) - X.' * s + X.' * X) / (X.' * X);
  check(niter < 100001 && rval > EPS && gap < EPS, ...
        sprintf('quorvex stops on the relative gap (niter %d, gap %g)', niter, gap));
  % rval <= EPS: data the solution maps to zero (constant zero-mean s on a
  % connected graph with heavy weights) stops on rval.
  Wc = 10 * spones(W);
  [X, ~, rval, niter] = mex_quorvex(Wc, s - mean(s), a0, 100000, 1e-4, safe_L(Wc), 1);
  check(rval <= 1e-4 && niter < 100001 && norm(X) == rval, ...
        sprintf('quorvex stops on rval <= EPS (rval %g, niter %d)', rval, niter));
end

function warnings_quorvex()
  W = pair(); s = [1; -1]; a = [0; 0];
  base = {W, s, a, 100, 1e-6, 8, 1};
  usage = 'Usage: [X,rval,v,Obj,niter]=quorvex(W,s,alpha,L,r2,u,C, MAXITER,EPS)';
  lengthS = 'Length of the vector is not the same as the number of the rows of the sparse matrix';
  % slot, value, text
  cases = {
    1, full(W),                 'Matrix is not sparse'
    1, sparse(2, 3),            'Sparse matrix is not square'
    1, sparse([0 1i; 1 0]),     'W must be a real double matrix'
    1, sparse(logical(W)),      'W must be a real double matrix'
    2, [1; -1; 0],              lengthS
    2, [1 -1],                  lengthS
    2, int32([1; -1]),          's must be a real double vector'
    2, sparse([1; -1]),         's must be a real double vector'
    2, [1; -1i],                's must be a real double vector'
    3, single([0; 0]),          'alpha must be a real double vector'
    3, [0; 1i],                 'alpha must be a real double vector'
    3, 0,                       'Length of alpha is smaller than the number of stored entries of the sparse matrix'
    3, [0 0],                   'Length of alpha is smaller than the number of stored entries of the sparse matrix'
    4, [],                      'MAXITER must be a real scalar'
    4, 'a',                     'MAXITER must be a real scalar'
    4, 1i,                      'MAXITER must be a real scalar'
    4, {100},                   'MAXITER must be a real scalar'
    5, [],                      'EPS must be a real scalar'
    5, struct('e', 1),          'EPS must be a real scalar'
    6, [],                      'L must be a real scalar'
    6, 0,                       'Lipschitz constant has to be positive'
    6, -8,                      'Lipschitz constant has to be positive'
    6, -Inf,                    'Lipschitz constant has to be positive'
    7, [],                      'lambda must be a real scalar'
    7, 2i,                      'lambda must be a real scalar'
  };
  for c = 1:size(cases, 1)
    args = base;
    args{cases{c, 1}} = cases{c, 2};
    expect_warning(@mex_quorvex, args, 4, cases{c, 3}, ...
                   sprintf('quorvex input %d = %s', cases{c, 1}, describe(cases{c, 2})));
  end
  % The first failing check wins.
  expect_warning(@mex_quorvex, {full(W), s, a, 100, 1e-6, 0, []}, 4, 'Matrix is not sparse', ...
                 'quorvex: full W reported before L and lambda');
  expect_warning(@mex_quorvex, {W, s, a, [], 1e-6, 0, 1}, 4, 'MAXITER must be a real scalar', ...
                 'quorvex: MAXITER reported before L');
  % Wrong arity.
  expect_warning(@mex_quorvex, base(1:6), 4, usage, 'quorvex with 6 inputs');
  expect_warning(@mex_quorvex, [base, {1}], 4, usage, 'quorvex with 8 inputs');
  expect_warning(@mex_quorvex, base, 3, usage, 'quorvex with 3 outputs');
  expect_warning(@mex_quorvex, base, 5, usage, 'quorvex with 5 outputs');
  expect_warning(@mex_quorvex, base, 1, usage, 'quorvex with 1 output');
  expect_warning(@mex_quorvex, base, 0, usage, 'quorvex with no output');
  expect_warning(@mex_quorvex, {}, 0, usage, 'quorvex with no arguments');
end

function warnings_tarnaq()
  W = pair();
  base = {W, [1; -1], [0; 0], 100, 1e-6, 8, [0; 0], [0.5; 0.5], 1, 1, []};
  usage = 'Usage: [X,rval,v,Obj,niter]=quorvex(W,s,alpha,L,r2,u,C, MAXITER,EPS)';
  cases = {
    1, full(W),          'Matrix is not sparse'
    2, [1; -1; 0],       'Length of the vector is not the same as the number of the rows of the sparse matrix'
    3, 0,                'Length of alpha is smaller than the number of stored entries of the sparse matrix'
    4, 'x',              'MAXITER must be a real scalar'
    5, [],               'EPS must be a real scalar'
    6, 0,                'Lipschitz constant has to be positive'
    7, int16([0; 0]),    'b must be a real double vector'
    7, sparse([0; 0]),   'b must be a real double vector'
    7, 0,                'Length of b is smaller than the number of rows of the sparse matrix'
    8, single([1; 0]),   'z must be a real double vector'
    8, [0.5; 0.5i],      'z must be a real double vector'
    8, [],               'Length of z is smaller than the number of rows of the sparse matrix'
    9, [],               'gamma must be a real scalar'
    9, 1i,               'gamma must be a real scalar'
   10, 'd',              'delta must be a real scalar'
   10, [],               'delta must be a real scalar'
  };
  for c = 1:size(cases, 1)
    args = base;
    args{cases{c, 1}} = cases{c, 2};
    expect_warning(@mex_tarnaq, args, 5, cases{c, 3}, ...
                   sprintf('tarnaq input %d = %s', cases{c, 1}, describe(cases{c, 2})));
  end
  expect_warning(@mex_tarnaq, base(1:10), 5, usage, 'tarnaq with 10 inputs');
  expect_warning(@mex_tarnaq, [base, {0}], 5, usage, 'tarnaq with 12 inputs');
  expect_warning(@mex_tarnaq, base, 4, usage, 'tarnaq with 4 outputs');
  expect_warning(@mex_tarnaq, base, 0, usage, 'tarnaq with no output');
  % b and z longer than n are accepted; the last input is never read.
  for last = {[], 'text', {1, 2}, sparse(3, 3)}
    args = base; args{11} = last{1};
    args{7} = [0; 0; 5]; args{8} = [0.5; 0.5; 7];
    lastwarn('');
    [X, ~, z] = call_outputs(@mex_tarnaq, args, 5);
    check(isempty(lastwarn()) && isequal(X, [0; 0]) && isequal(z, [0.375; 0.625]), ...
          sprintf('tarnaq accepts long b, z and any last input (%s)', describe(last{1})));
  end
end

function inputs_untouched()
  [W, s] = noisy_graph(15, 7);
  s(3) = -0;
  a = 0.1 * randn(nnz(W), 1);
  b = randn(15, 1); z = ones(15, 1) / 15;
  before = {bits(nonzeros(W)), find(W), bits(s), bits(a), bits(b), bits(z)};
  [~, ~, ~, ~] = mex_quorvex(W, s, a, 30, 1e-12, safe_L(W), 1);
  [~, ~, ~, ~, ~] = mex_tarnaq(W, s, a, 30, 1e-12, safe_L(W), b, z, 1.5, 0.7, []);
  after = {bits(nonzeros(W)), find(W), bits(s), bits(a), bits(b), bits(z)};
  names = {'W values', 'W pattern', 's', 'alpha', 'b', 'z'};
  for k = 1:numel(names)
    check(isequal(before{k}, after{k}), ['inputs untouched: ' names{k}]);
  end
end

function resume_matches_reference()
  % MAXITER = 0 is exactly one projected gradient step with no momentum:
  % chaining such calls must reproduce the step computed here, bit for bit.
  for lambda = [1, 0.75, 3]
    [W, s] = noisy_graph(12, 11);
    L = safe_L(W);
    alpha = zeros(nnz(W), 1);
    mine = alpha;
    ok = true;
    for call = 1:6
      [X, alpha, rval, niter] = mex_quorvex(W, s, alpha, 0, 1e-12, L, lambda);
      [Xr, mine, rvalr] = reference_step(W, s, mine, L, lambda);
      ok = ok && isequal(bits(X), bits(Xr)) && isequal(bits(alpha), bits(mine)) && ...
           isequal(bits(rval), bits(rvalr)) && niter == 1;
    end
    check(ok, sprintf('resumed one-step calls match the reference step, lambda=%g', lambda));
  end
  % MAXITER < 0 hands alpha back as given: a no-op resume.
  [W, s] = noisy_graph(12, 12);
  a = randn(nnz(W), 1); a(2) = -0;
  [~, back] = call_outputs(@mex_quorvex, {W, s, a, -1, 1e-6, 8, 1}, 4);
  same(back, a, 'MAXITER=-1 returns alpha as given');
  [~, back, zb] = call_outputs(@mex_tarnaq, {W, s, a, -1, 1e-6, 8, s, -s, 1, 1, []}, 5);
  check(isequal(bits(back), bits(a)) && isequal(bits(zb), bits(-s)), ...
        'tarnaq MAXITER=-1 returns alpha and z as given');
end

function [X, alpha, rval] = reference_step(W, s, alpha, L, lambda)
  [row, col, w] = find(W);
  n = size(W, 1);
  d = zeros(n, 1);
  for k = 1:numel(row)
    d(col(k)) = d(col(k)) - alpha(k);
    d(row(k)) = alpha(k) + d(row(k));
  end
  x = zeros(n, 1);
  sumSquares = 0;
  for i = 1:n
    x(i) = s(i) - d(i) / lambda;
    sumSquares = sumSquares + x(i) * x(i);
  end
  for k = 1:numel(row)
    a = ((2 / lambda) * (x(row(k)) - x(col(k)))) / L + alpha(k);
    bound = (w(k) * lambda) / 1;
    if a > bound
      a = bound;
    elseif -bound > a
      a = -bound;
    end
    alpha(k) = a + (a - 0) * 0;
  end
  X = x;
  rval = sqrt(sumSquares);
end

function momentum_is_fresh_each_call()
  % Two chained one-iteration calls differ from one two-iteration call: the
  % second iteration of a call is extrapolated, the first of a call never.
  [W, s] = noisy_graph(12, 13);
  L = safe_L(W);
  a0 = zeros(nnz(W), 1);
  [~, a1] = call_outputs(@mex_quorvex, {W, s, a0, 0, 1e-12, L, 1}, 4);
  [X2, a2] = call_outputs(@mex_quorvex, {W, s, a1, 0, 1e-12, L, 1}, 4);
  [Y2, b2, ~, niter] = call_outputs(@mex_quorvex, {W, s, a0, 1, 1e-12, L, 1}, 4);
  check(niter == 2 && isequal(bits(X2), bits(Y2)) && ~isequal(a2, b2), ...
        'chained calls: same second x, different extrapolated alpha');
  % The chained result is the reference step from the first call's alpha.
  [~, mine] = reference_step(W, s, a1, L, 1);
  same(a2, mine, 'second call starts from the returned alpha with fresh momentum');
end

function resumed_objective_not_increasing()
  % Objective of the returned X over chunks of resumed calls, with L at the
  % convergence bound. Chunks use EPS = 0, so none stops early.
  for seed = [21, 22, 23]
    [W, s] = noisy_graph(40, seed);
    L = safe_L(W);
    alpha = zeros(nnz(W), 1);
    values = zeros(1, 25);
    for call = 1:25
      [X, alpha] = call_outputs(@mex_quorvex, {W, s, alpha, 9, 0, L, 1}, 4);
      values(call) = objective(W, s, X);
    end
    % Evaluating the objective rounds too: near the optimum a rise of a
    % few units in the last place of f is below what the sum resolves.
    rises = diff(values);
    check(all(rises <= 4 * eps(values(2:end))), sprintf('objective not increasing over resumed calls, seed %d (max rise %g)', ...
                                  seed, max(rises)));
  end
  % Resumed chunks end where one long run ends, to the tolerance of the run.
  [W, s] = noisy_graph(40, 24);
  L = safe_L(W);
  alpha = zeros(nnz(W), 1);
  for call = 1:200
    [X, alpha, ~, niter] = call_outputs(@mex_quorvex, {W, s, alpha, 49, 1e-10, L, 1}, 4);
    if niter < 50
      break;
    end
  end
  [Y, ~, ~, nlong] = call_outputs(@mex_quorvex, {W, s, zeros(nnz(W), 1), 1e6, 1e-10, L, 1}, 4);
  fx = objective(W, s, X); fy = objective(W, s, Y);
  check(niter < 50 && nlong < 1e6 + 1 && abs(fx - fy) <= 1e-8 * fy, ...
        sprintf('resumed chunks reach the long run''s objective (%.17g vs %.17g)', fx, fy));
end

function extra_alpha_values()
  [W, s] = noisy_graph(10, 31);
  nz = nnz(W);
  a = 0.01 * randn(nz, 1);
  tail = [7; -0; NaN; Inf];
  [X1, a1, r1, n1] = call_outputs(@mex_quorvex, {W, s, [a; tail], 12, 1e-12, safe_L(W), 1}, 4);
  [X2, a2, r2, n2] = call_outputs(@mex_quorvex, {W, s, a, 12, 1e-12, safe_L(W), 1}, 4);
  check(isequal(bits(a1(nz+1:end)), bits(tail)), 'alpha values beyond nnz returned as given');
  check(isequal(bits([X1; a1(1:nz); r1; n1]), bits([X2; a2; r2; n2])), ...
        'alpha values beyond nnz do not change the solve');
end

function edgeless_graph()
  % No stored entries: x = s exactly (sign of zero kept) and the gap is 0.
  s = [2; -0; -3];
  [X, alpha, rval, niter] = mex_quorvex(sparse(3, 3), s, zeros(0, 1), 10, 1e-6, 8, 1);
  same(X, s, 'edgeless: X = s');
  check(isempty(alpha) && niter == 1 && rval == sqrt(13), 'edgeless: empty alpha, one iteration, rval = ||s||');
  [X, alpha, rval, niter] = mex_quorvex(sparse(0, 0), zeros(0, 1), zeros(0, 1), 10, 1e-6, 8, 1);
  check(isempty(X) && isempty(alpha) && rval == 0 && niter == 1, 'empty graph: one iteration, rval 0');
end

function deterministic()
  one = fixed_calls();
  two = fixed_calls();
  check(isequal(struct_bits(one), struct_bits(two)), 'repeated calls give identical bits');
end

function threads_match_serial()
  % The _threads plug-ins give the plain plug-ins' outputs, bit for bit, for
  % every thread count: graphs with NaN and Inf data, diagonal entries,
  % empty columns, m > nnz, no nodes, no iteration.
  [W, s] = noisy_graph(30, 41);
  G = sparse([2 3 5 5 1 4 6 7], [1 1 2 5 3 3 6 7], [1 0.5 0 2 1 1 3 1], 8, 8);
  sG = [1; NaN; 0.5; 3; -Inf; 0; 2; Inf];
  n = size(W, 1);
  % name, W, s, alpha, MAXITER, EPS, L
  cases = {
    'noisy graph',           W, s,           zeros(nnz(W), 1),         60, 1e-9, safe_L(W)
    'noisy graph, m > nnz',  W, s,           0.1 * ones(nnz(W) + 3, 1), 25, 0,    safe_L(W)
    'noisy graph, MAXITER -1', W, s,         randn(nnz(W), 1),         -1, 1e-6, safe_L(W)
    'diagonal, empty columns, NaN and Inf', G, sG, zeros(nnz(G) + 1, 1), 20, 1e-9, 40
    'no nodes',              sparse(0, 0), zeros(0, 1), zeros(0, 1),    5, 1e-6, 8
  };
  for c = 1:size(cases, 1)
    [name, Wc, sc, ac, maxiter, tol, L] = cases{c, :};
    k = size(Wc, 1);
    plainIn = {Wc, sc, ac, maxiter, tol, L, 0.7};
    tarnaqIn = {Wc, sc, ac, maxiter, tol, L, linspace(-1, 1, k).', ones(k, 1) / max(k, 1), 1.5, 0.8, []};
    q = cell(1, 4); t = cell(1, 5);
    [q{:}] = mex_quorvex(plainIn{:});
    [t{:}] = mex_tarnaq(tarnaqIn{:});
    for threads = [0 1 2 3 4 7 16]
      qt = cell(1, 4); tt = cell(1, 5);
      [qt{:}] = mex_quorvex_threads(plainIn{:}, threads);
      [tt{:}] = mex_tarnaq_threads(tarnaqIn{:}, threads);
      check(isequal(cellfun(@bits, q, 'UniformOutput', false), cellfun(@bits, qt, 'UniformOutput', false)) && ...
            isequal(cellfun(@size, q, 'UniformOutput', false), cellfun(@size, qt, 'UniformOutput', false)), ...
            sprintf('quorvex_threads = quorvex, %s, threads %d', name, threads));
      check(isequal(cellfun(@bits, t, 'UniformOutput', false), cellfun(@bits, tt, 'UniformOutput', false)) && ...
            isequal(cellfun(@size, t, 'UniformOutput', false), cellfun(@size, tt, 'UniformOutput', false)), ...
            sprintf('tarnaq_threads = tarnaq, %s, threads %d', name, threads));
    end
  end
  % Any real numeric or logical whole number from 0 is accepted.
  for threads = {true, int8(3), uint64(16), single(2), -0, 2^31 - 1, [2 NaN]}
    [X, alpha, rval, niter] = call_outputs(@mex_quorvex_threads, {pair(), [1; -1], [0; 0], 100, 1e-6, 8, 1, threads{1}}, 4);
    check(isequal(X, [0; 0]) && isequal(alpha, [-0.5; 0.5]) && rval == 0 && niter == 2, ...
          sprintf('quorvex_threads accepts threads = %s', describe(threads{1})));
  end
end

function warnings_threads()
  W = pair();
  quorvex = {W, [1; -1], [0; 0], 100, 1e-6, 8, 1, 2};
  tarnaq = {W, [1; -1], [0; 0], 100, 1e-6, 8, [0; 0], [0.5; 0.5], 1, 1, [], 2};
  usageQ = 'Usage: [X,alpha,rval,niter]=mex_quorvex_threads(W,s,alpha,MAXITER,EPS,L,lambda,threads)';
  usageT = 'Usage: [X,alpha,z,rval,niter]=mex_tarnaq_threads(W,s,alpha,MAXITER,EPS,L,b,z,gamma,delta,any,threads)';
  bad = 'threads must be a whole number from 0 to 2147483647';
  expect_warning(@mex_quorvex_threads, quorvex(1:7), 4, usageQ, 'quorvex_threads with 7 inputs');
  expect_warning(@mex_quorvex_threads, [quorvex, {1}], 4, usageQ, 'quorvex_threads with 9 inputs');
  expect_warning(@mex_quorvex_threads, quorvex, 3, usageQ, 'quorvex_threads with 3 outputs');
  expect_warning(@mex_quorvex_threads, quorvex, 0, usageQ, 'quorvex_threads with no output');
  expect_warning(@mex_tarnaq_threads, tarnaq(1:11), 5, usageT, 'tarnaq_threads with 11 inputs');
  expect_warning(@mex_tarnaq_threads, tarnaq, 4, usageT, 'tarnaq_threads with 4 outputs');
  expect_warning(@mex_quorvex, quorvex, 4, ...
                 'Usage: [X,rval,v,Obj,niter]=quorvex(W,s,alpha,L,r2,u,C, MAXITER,EPS)', ...
                 'quorvex with a threads input');
  for value = {-1, 0.5, NaN, Inf, -Inf, 2^31, [], 1i, '2', {2}, int8(-1), single(1.5)}
    args = quorvex; args{8} = value{1};
    expect_warning(@mex_quorvex_threads, args, 4, bad, sprintf('quorvex_threads threads = %s', describe(value{1})));
    args = tarnaq; args{12} = value{1};
    expect_warning(@mex_tarnaq_threads, args, 5, bad, sprintf('tarnaq_threads threads = %s', describe(value{1})));
  end
  % The plain checks come first, with their own texts.
  args = quorvex; args{7} = []; args{8} = -1;
  expect_warning(@mex_quorvex_threads, args, 4, 'lambda must be a real scalar', 'quorvex_threads: lambda before threads');
  args = quorvex; args{1} = full(W); args{8} = NaN;
  expect_warning(@mex_quorvex_threads, args, 4, 'Matrix is not sparse', 'quorvex_threads: W before threads');
  args = tarnaq; args{10} = 'd'; args{12} = 0.5;
  expect_warning(@mex_tarnaq_threads, args, 5, 'delta must be a real scalar', 'tarnaq_threads: delta before threads');
  args = tarnaq; args{8} = [0.5; 0.5i]; args{12} = 2;
  expect_warning(@mex_tarnaq_threads, args, 5, 'z must be a real double vector', 'tarnaq_threads: z before threads');
end

function [dump, calls] = fixed_calls()
  % Calls whose outputs are compared bit for bit between hosts. CALLS lists
  % them in order, one row {plug-in name, inputs, outputs} per call.
  dump = struct();
  calls = cell(0, 3);
  [W, s] = noisy_graph(60, 51);
  L = safe_L(W);
  a0 = zeros(nnz(W), 1);
  [out, calls] = recorded(calls, 'mex_quorvex', {W, s, a0, 300, 1e-9, L, 1}, 4);
  [dump.qX, dump.qA, dump.qR, dump.qN] = out{:};
  [out, calls] = recorded(calls, 'mex_quorvex', {W, s, dump.qA, 300, 1e-12, L, 0.5}, 4);
  [dump.qX2, dump.qA2, dump.qR2, dump.qN2] = out{:};
  n = size(W, 1);
  [out, calls] = recorded(calls, 'mex_tarnaq', ...
      {W, s, a0, 300, 1e-9, L, linspace(-1, 1, n).', ones(n, 1) / n, 2, 0.5, []}, 5);
  [dump.tX, dump.tA, dump.tZ, dump.tR, dump.tN] = out{:};
  [out, calls] = recorded(calls, 'mex_tarnaq', ...
      {W, s, dump.tA, 300, 1e-12, L, zeros(n, 1), dump.tZ, 2, 0.5, []}, 5);
  [dump.tX2, dump.tA2, dump.tZ2, dump.tR2, dump.tN2] = out{:};
  [out, calls] = recorded(calls, 'mex_quorvex_threads', {W, s, a0, 300, 1e-9, L, 1, 0}, 4);
  [dump.pX, dump.pA, dump.pR, dump.pN] = out{:};
  [out, calls] = recorded(calls, 'mex_tarnaq_threads', ...
      {W, s, a0, 300, 1e-9, L, linspace(-1, 1, n).', ones(n, 1) / n, 2, 0.5, [], 4}, 5);
  [dump.uX, dump.uA, dump.uZ, dump.uR, dump.uN] = out{:};
  [out, calls] = recorded(calls, 'mex_quorvex', {pair(), [1; -1], [0; 0], 100, 1e-6, 8, 1}, 4);
  [dump.eX, dump.eA, dump.eR, dump.eN] = out{:};
  [out, calls] = recorded(calls, 'mex_tarnaq', ...
      {pair(), [1; -1], [0; 0], 0, 1e-6, 8, [0; 0], [0.5; 0.5], 1, 1, []}, 5);
  [dump.fX, dump.fA, dump.fZ, dump.fR, dump.fN] = out{:};
end

function [outs, calls] = recorded(calls, name, inputs, nout)
  % Calls plug-in NAME with NOUT outputs and appends the call to CALLS.
  outs = cell(1, nout);
  [outs{:}] = feval(name, inputs{:});
  calls(end+1, :) = {name, inputs, outs};
end

% ---------------------------------------------------------------- helpers

function expect_warning(fn, args, nout, text, name)
  % The call issues a host warning ending in TEXT (compared at the tail, as
  % a host may prefix it) and assigns no output. Octave then refuses the
  % assignment to named outputs ("element number 1 undefined in return
  % list") and leaves their previous values alone.
  lastwarn('');
  message = '';
  outs = arrayfun(@(k) sprintf('o%d', k), 1:nout, 'UniformOutput', false);
  for k = 1:nout
    eval(sprintf('%s = ''untouched'';', outs{k}));
  end
  try
    if nout == 0
      fn(args{:});
    else
      eval(sprintf('[%s] = fn(args{:});', strjoin(outs, ',')));
    end
  catch err
    message = err.message;
  end
  got = lastwarn();
  okText = numel(got) >= numel(text) && strcmp(got(end-numel(text)+1:end), text);
  if nout == 0
    okOut = isempty(message);   % nothing asked for, nothing refused
  else
    kept = true;
    for k = 1:nout
      kept = kept && strcmp(eval(outs{k}), 'untouched');
    end
    okOut = kept && ~isempty(strfind(message, 'undefined'));
  end
  check(okText && okOut, sprintf('%s: warning "%s" (got "%s"; error "%s")', name, text, got, message));
end

function varargout = call_outputs(fn, args, nout)
  outs = cell(1, nout);
  [outs{:}] = fn(args{:});
  varargout = outs(1:max(nargout, 1));
end

function same(got, want, name)
  ok = isequal(size(got), size(want)) && isa(got, 'double') && isreal(got) && ...
       isequal(bits(got), bits(want));
  check(ok, sprintf('%s: got %s, want %s', name, mat2str(got, 17), mat2str(want, 17)));
end

function b = bits(x)
  b = typecast(double(full(x(:))), 'uint64');
end

function c = struct_bits(s)
  c = cellfun(@bits, struct2cell(s), 'UniformOutput', false);
end

function t = describe(v)
  if ischar(v)
    t = ['''' v ''''];
  elseif isnumeric(v) || islogical(v)
    t = sprintf('%s %s%s', class(v), mat2str(size(v)), ifelse(issparse(v), ' sparse', ''));
  else
    t = class(v);
  end
end

function r = ifelse(c, a, b)
  if c, r = a; else, r = b; end
end

function p = canonical(p)
  p = make_absolute_filename(p);
  if numel(p) > 1 && p(end) == filesep
    p = p(1:end-1);
  end
  [status, info] = unix(sprintf('readlink -f "%s"', p));
  if status == 0
    p = strtrim(info);
  end
end

function check(ok, name)
  tally('add', ok, name);
end

function [passed, failed] = tally(op, ok, name)
  persistent np nf
  if isempty(np) || strcmp(op, 'reset')
    np = 0; nf = 0;
  end
  switch op
    case 'add'
      if ok
        np = np + 1;
      else
        nf = nf + 1;
        fprintf('FAIL: %s\n', name);
      end
  end
  passed = np; failed = nf;
end
