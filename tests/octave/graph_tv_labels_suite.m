function failed = graph_tv_labels_suite(plugdir)
%GRAPH_TV_LABELS_SUITE  Octave tests of graph_tv_labels and graph_tv_grid_labels.
%   FAILED = GRAPH_TV_LABELS_SUITE(PLUGDIR) puts PLUGDIR (holding the two
%   functions and their plug-ins) first on the path, runs every test,
%   prints one line per failure and a closing "N passed, M failed", and
%   returns M. An empty PLUGDIR tests whatever the path already holds.

  warning('off', 'backtrace');
  if ~isempty(plugdir)
    addpath(plugdir, '-begin');
  end
  fprintf('testing %s with %s\n', which('graph_tv_labels'), which('mex_graph_tv_labels'));
  results = [certificates(), grid_is_its_graph(), isotropic_certificate(), two_labels_are_thresholded(), ...
             same_bits_any_threads(), stops_and_warm_start(), bad_inputs(), direct_calls(), ...
             verbose_lines()];
  failed = sum(~results);
  fprintf('graph_tv_labels: %d passed, %d failed\n', sum(results), failed);
end

% ------------------------------------------------------------------ helpers

function W = random_graph(n, density, seed)
  % A graph of n nodes with each edge stored once (i < j), weights in [0.1, 0.9).
  rand('seed', seed);
  A = triu(rand(n) < density, 1) .* (0.1 + 0.8 * rand(n));
  W = sparse(A);
end

function C = costs(sz, seed)
  rand('seed', seed);
  C = rand(sz);
end

function [P, D, E, miss] = certificate(W, C, labels, X, alpha, coupling)
  % The help's recomputation: P(X), D(alpha), E(labels), and how far X and
  % alpha leave their sets.
  [i, j, w] = find(W);
  n = size(C, 1);
  G = zeros(size(C));
  for l = 1:size(C, 2)
    G(:, l) = accumarray(i, alpha(:, l), [n 1]) - accumarray(j, alpha(:, l), [n 1]);
  end
  D = sum(min(C + G, [], 2));
  E = sum(C(sub2ind(size(C), (1:n)', labels(:)))) + sum(w .* (labels(i) ~= labels(j)));
  if strcmp(coupling, 'l2')
    P = sum(sum(C .* X)) + sum(w .* sqrt(sum((X(i, :) - X(j, :)).^2, 2))) / sqrt(2);
    miss = max([0; sqrt(sum(alpha.^2, 2)) - w / sqrt(2)]);
  else
    P = sum(sum(C .* X)) + sum(w .* sum(abs(X(i, :) - X(j, :)), 2)) / 2;
    miss = max([0; abs(alpha(:)) - repmat(w / 2, size(C, 2), 1)]);
  end
  miss = max([miss; max(abs(sum(X, 2) - 1)); -X(:)]);
end

% -------------------------------------------------------------------- tests

function ok = certificates()
  ok = [];
  for coupling = {'none', 'l2'}
    for L = [2 4]
      W = random_graph(80, 0.06, L);
      C = costs([80 L], 10 + L);
      [labels, X, info] = graph_tv_labels(W, C, 'Tol', 1e-6, 'Coupling', coupling{1});
      [P, D, E, miss] = certificate(W, C, labels, X, info.alpha, coupling{1});
      scale = max(1, abs(info.energy));
      ok(end+1) = check(strcmp(info.stop, 'tol') && info.gap <= 1e-6 && ...
                        abs(P - info.primal) <= 1e-12 * scale && abs(D - info.bound) <= 1e-12 * scale && ...
                        abs(E - info.energy) <= 1e-12 * scale && miss <= 1e-12 && ...
                        info.bound <= info.energy + 1e-12 * scale && ...
                        info.labelGap == (info.energy - info.bound) / abs(info.energy) && ...
                        all(labels >= 1 & labels <= L) && isequal(size(labels), [80 1]) && ...
                        size(info.history, 2) == 5 && info.history(end, 1) == info.iterations, ...
                        sprintf('certificate recomputed, %d labels, coupling %s', L, coupling{1})); %#ok<AGROW>
    end
  end
end

function ok = grid_is_its_graph()
  % The grid's graph built with sparse: the same bits, alpha in its layout.
  C = costs([13 9 3], 21);
  [labels, X, info] = graph_tv_grid_labels(C, [0.3 0.4], 'Neighbours', 8, 'Tol', 1e-6);
  N = 13 * 9;
  [i0, i1] = ndgrid(0:12, 0:8);
  I = []; J = []; V = []; cls = [];
  for k = 1:size(info.offsets, 1)
    o = info.offsets(k, :);
    in = i0 + o(1) >= 0 & i0 + o(1) < 13 & i1 + o(2) < 9;
    from = i0(in) + 13 * i1(in) + 1;
    to = (i0(in) + o(1)) + 13 * (i1(in) + o(2)) + 1;
    I = [I; to]; J = [J; from]; V = [V; repmat(info.weights(k), numel(from), 1)]; %#ok<AGROW>
    cls = [cls; repmat(k, numel(from), 1)]; %#ok<AGROW>
  end
  W = sparse(I, J, V, N, N);
  [gl, gX, ginfo] = graph_tv_labels(W, reshape(C, N, 3), 'Tol', 1e-6);
  % find(W) lists the entries in storage order: map each back to (node, class).
  [ti, tj] = find(W);
  [~, where] = ismember([ti tj], [I J], 'rows');
  a = zeros(N, 3, size(info.offsets, 1));
  for e = 1:numel(ti)
    a(tj(e), :, cls(where(e))) = ginfo.alpha(e, :);
  end
  ok = check(isequal(labels(:), gl) && isequal(reshape(X, N, 3), gX) && ...
             isequal(info.bound, ginfo.bound) && isequal(reshape(info.alpha, N, 3, []), a) && ...
             isequal(size(labels), [13 9]) && isequal(size(info.alpha), [13 9 3 4]), ...
             'grid labels: the bits of graph_tv_labels on the grid''s graph');
end

function ok = isotropic_certificate()
  % The isotropic norm: P, D and E from the help's formulas, alpha in its balls.
  C = costs([14 11 3], 23);
  w = [0.4 0.3];
  [labels, X, info] = graph_tv_grid_labels(C, w, 'Norm', 'isotropic', 'Tol', 1e-6);
  a = info.alpha;
  G = zeros(size(C));
  R = 0;  E = 0;
  onehot = zeros(size(C));
  for l = 1:3
    onehot(:, :, l) = labels == l;
  end
  dx = zeros(14, 11, 3, 2);  de = dx;
  dx(1:end-1, :, :, 1) = w(1) * diff(X, 1, 1);  dx(:, 1:end-1, :, 2) = w(2) * diff(X, 1, 2);
  de(1:end-1, :, :, 1) = w(1) * diff(onehot, 1, 1);  de(:, 1:end-1, :, 2) = w(2) * diff(onehot, 1, 2);
  R = sum(sum(sum(sqrt(sum(dx.^2, 4))))) / 2;
  E = sum(sum(sum(sqrt(sum(de.^2, 4))))) / 2 + sum(C(:) .* onehot(:));
  G(:, :, :) = -w(1) * a(:, :, :, 1) - w(2) * a(:, :, :, 2);
  G(2:end, :, :) = G(2:end, :, :) + w(1) * a(1:end-1, :, :, 1);
  G(:, 2:end, :) = G(:, 2:end, :) + w(2) * a(:, 1:end-1, :, 2);
  D = sum(sum(min(C + G, [], 3)));
  P = sum(C(:) .* X(:)) + R;
  ball = max(max(max(sqrt(sum(a.^2, 4)))));
  scale = max(1, abs(info.energy));
  ok = check(strcmp(info.stop, 'tol') && abs(P - info.primal) <= 1e-12 * scale && ...
             abs(D - info.bound) <= 1e-12 * scale && abs(E - info.energy) <= 1e-12 * scale && ...
             ball <= 0.5 + 1e-12 && all(all(a(end, :, :, 1) == 0)) && all(all(a(:, end, :, 2) == 0)), ...
             'isotropic: the certificate recomputed');
end

function ok = two_labels_are_thresholded()
  % Two labels: graph_tv of the costs' difference, thresholded at 0.
  W = random_graph(120, 0.05, 31);
  C = costs([120 2], 32);
  x = graph_tv(W, C(:, 1) - C(:, 2), 'Tol', 1e-12);
  [labels, ~, info] = graph_tv_labels(W, C, 'Tol', 1e-10);
  clear = abs(x) > 1e-4;
  ok = check(all(labels(clear) == 1 + (x(clear) > 0)) && nnz(clear) > 60 && ...
             info.labelGap <= 1e-10, 'two labels: graph_tv thresholded at 0');
end

function ok = same_bits_any_threads()
  C = costs([300 200 3], 41);
  [l1, X1, i1] = graph_tv_grid_labels(C, 0.5, 'Threads', 1, 'Tol', 0, 'MaxIter', 60);
  ok = [];
  for threads = [2 3 7 0]
    [l, X, info] = graph_tv_grid_labels(C, 0.5, 'Threads', threads, 'Tol', 0, 'MaxIter', 60);
    ok(end+1) = check(isequal(l, l1) && isequal(X, X1) && isequal(info.alpha, i1.alpha) && ...
                      isequal(info.history(:, [1 2 4 5]), i1.history(:, [1 2 4 5])), ...
                      sprintf('Threads %d: the same bits (%d threads ran)', threads, info.threads)); %#ok<AGROW>
  end
end

function ok = stops_and_warm_start()
  W = random_graph(60, 0.08, 51);
  C = costs([60 3], 52);
  [labels, X, info] = graph_tv_labels(W, C, 'MaxIter', 0);
  [P, D, E] = certificate(W, C, labels, X, info.alpha, 'none');
  ok = check(strcmp(info.stop, 'maxiter') && info.iterations == 0 && ...
             abs(D - info.bound) <= 1e-12 * max(1, abs(E)) && abs(E - info.energy) <= 1e-12 * max(1, abs(E)), ...
             'MaxIter 0: a certificate of the start');
  [~, ~, cold] = graph_tv_labels(W, C);
  [~, ~, warm] = graph_tv_labels(W, C, 'Alpha', cold.alpha, 'MaxIter', 0);
  ok(end+1) = check(isequal(warm.bound, cold.bound), 'Alpha: a start from a dual point keeps its bound');
  [l0, X0, i0] = graph_tv_grid_labels(zeros(0, 5, 2), 1);
  [g0, Y0, j0] = graph_tv_labels(sparse(0, 0), zeros(0, 3));
  ok(end+1) = check(isequal(size(l0), [0 5]) && isequal(size(X0), [0 5 2]) && strcmp(i0.stop, 'tol') && ...
                    isempty(g0) && isequal(size(Y0), [0 3]) && strcmp(j0.stop, 'tol'), ...
                    'no nodes: an empty answer, certified');
  [one, Xone, ione] = graph_tv_labels(W, C(:, 1));
  ok(end+1) = check(all(one == 1) && all(Xone == 1) && ione.gap == 0 && ione.iterations == 0, ...
                    'one label: every node, at once');
end

function ok = bad_inputs()
  W = random_graph(6, 0.4, 61);
  C = costs([6 2], 62);
  nanC = C; nanC(3) = NaN;
  neg = W; [i, j] = find(W, 1); neg(i, j) = -1;
  cases = {
    {W}, 'graph_tv_labels:nargin';
    {full(W), C}, 'graph_tv_labels:notSparse';
    {W(1:5, :), C}, 'graph_tv_labels:notSquare';
    {W, C(1:5, :)}, 'graph_tv_labels:badCosts';
    {W, zeros(6, 0)}, 'graph_tv_labels:badCosts';
    {W, single(C)}, 'graph_tv_labels:badCosts';
    {W, nanC}, 'graph_tv_labels:nonFinite';
    {neg, C}, 'graph_tv_labels:negativeWeight';
    {W, C, 'Tol', -1}, 'graph_tv_labels:badOption';
    {W, C, 'Coupling', 'l1'}, 'graph_tv_labels:badCoupling';
    {W, C, 'Alpha', ones(3, 1)}, 'graph_tv_labels:badAlpha';
    {W, C, 'Bogus', 1}, 'graph_tv_labels:unknownOption';
  };
  ok = [];
  for c = 1:size(cases, 1)
    id = '';
    try
      graph_tv_labels(cases{c, 1}{:});
    catch err
      id = err.identifier;
    end
    ok(end+1) = check(strcmp(id, cases{c, 2}), sprintf('graph_tv_labels bad case %d: %s (got %s)', ...
                                                    c, cases{c, 2}, id)); %#ok<AGROW>
  end
  G = costs([5 4 2], 63);
  cases = {
    {G, 0.5, 'Norm', 'isotropic', 'Neighbours', 8}, 'graph_tv_grid_labels:badNeighbours';
    {G, 0.5, 'Norm', 'round'}, 'graph_tv_grid_labels:badOption';
    {G, -0.5}, 'graph_tv_grid_labels:negativeWeight';
    {G, [1 2 3]}, 'graph_tv_grid_labels:badWeights';
    {G, 0.5, 'Neighbours', 6}, 'graph_tv_grid_labels:badNeighbours';
    {G, 0.5, 'Coupling', 'x'}, 'graph_tv_grid_labels:badCoupling';
    {G, 0.5, 'Alpha', ones(2, 1)}, 'graph_tv_grid_labels:badAlpha';
    {single(G), 0.5}, 'graph_tv_grid_labels:badCosts';
    {zeros(4, 5, 0), 0.5}, 'graph_tv_grid_labels:badCosts';
    {G, NaN}, 'graph_tv_grid_labels:nonFinite';
  };
  for c = 1:size(cases, 1)
    id = '';
    try
      graph_tv_grid_labels(cases{c, 1}{:});
    catch err
      id = err.identifier;
    end
    ok(end+1) = check(strcmp(id, cases{c, 2}), sprintf('graph_tv_grid_labels bad case %d: %s (got %s)', ...
                                                    c, cases{c, 2}, id)); %#ok<AGROW>
  end
end

function ok = direct_calls()
  % The plug-ins called without the .m files: a warning, no output, no crash.
  W = random_graph(6, 0.4, 71);
  C = costs([6 2], 72);
  good = {W, C, 0, 1e-4, 100, Inf, 1, 0, [], 0};
  bad = {{W}, replace(good, 1, {full(W)}), replace(good, 2, {C(1:5, :)}), ...
         replace(good, 2, {zeros(6, 0)}), replace(good, 3, {2}), replace(good, 4, {-1}), ...
         replace(good, 9, {ones(5, 1)}), replace(good, 2, {[C(1:5, :); NaN 1]}), ...
         replace(good, 1, {-W})};
  ok = [];
  for c = 1:numel(bad)
    lastwarn('');
    args = bad{c};
    evalc('try, [l, X, a, info, h] = mex_graph_tv_labels(args{:}); assigned = true; catch, assigned = false; end');
    ok(end+1) = check(~assigned && ~isempty(lastwarn()), sprintf('direct bad labels call %d warns', c)); %#ok<AGROW>
  end
  G = costs([4 3 2], 73);
  good = {G, [4 3], 0.5, 4, 0, 2, 0, 1e-4, 100, Inf, 1, 0, [], 0};
  bad = {{G}, replace(good, 2, {[4 4]}), replace(good, 5, {2}), replace(good, 6, {3}), ...
         replace(good, 4, {6}), replace(good, 13, {ones(3, 1)}), replace(good, 3, {-1})};
  for c = 1:numel(bad)
    lastwarn('');
    args = bad{c};
    evalc('try, [l, X, a, info, h] = mex_graph_tv_grid_labels(args{:}); assigned = true; catch, assigned = false; end');
    ok(end+1) = check(~assigned && ~isempty(lastwarn()), sprintf('direct bad grid labels call %d warns', c)); %#ok<AGROW>
  end
  [l, X, a, info, h] = mex_graph_tv_grid_labels(good{:});
  ok(end+1) = check(isequal(size(l), [12 1]) && isequal(size(X), [24 1]) && ...
                    isequal(size(a), [48 1]) && numel(info) == 9 && mod(numel(h), 5) == 0, ...
                    'direct good grid labels call');
end

function ok = verbose_lines()
  C = costs([20 20 3], 81);
  text = evalc('[~, ~, info] = graph_tv_grid_labels(C, 0.3, ''Verbose'', 1);');
  lines = regexp(text, 'graph_tv_grid_labels: iteration \d+, gap \S+, \S+ s', 'match');
  ok = check(numel(lines) == size(info.history, 1) && numel(lines) >= 1, ...
             sprintf('Verbose 1: a line per check (%d lines, %d checks)', numel(lines), ...
                     size(info.history, 1)));
  text = evalc('graph_tv_grid_labels(C, 0.3);');
  ok(end+1) = check(isempty(text), 'Verbose 0 prints nothing');
end
