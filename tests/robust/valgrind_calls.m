function failed = valgrind_calls(plugdir)
%VALGRIND_CALLS  A few calls of the plug-ins in PLUGDIR, for memcheck.
%   FAILED = VALGRIND_CALLS(PLUGDIR) runs the worked examples, a resumed
%   call on a small graph, calls whose checks fail and calls at the input
%   edges (empty graph, NaN values, MAXITER limits), and returns the number
%   of calls whose outcome was wrong. Memory errors are valgrind's to report.

  addpath(plugdir, '-begin');
  warning('off', 'backtrace');
  failed = 0;

  W = sparse([0 1; 1 0]);
  [X, a, r, n] = mex_quorvex(W, [1; -1], [0; 0], 100, 1e-6, 8, 1);
  failed += ~isequal(X, [0; 0]) || ~isequal(a, [-0.5; 0.5]) || r ~= 0 || n ~= 2;
  [X, a, z, r, n] = mex_tarnaq(W, [1; -1], [0; 0], 0, 1e-6, 8, [0; 0], [0.5; 0.5], 1, 1, []);
  failed += ~isequal(X, [0.5; -0.5]) || ~isequal(z, [0.375; 0.625]) || n ~= 1;

  % A graph with empty columns, diagonal entries and zero weights, resumed.
  G = sparse([2 3 5 5 1 4 6], [1 1 2 5 3 3 6], [1 0.5 0 2 1 1 3], 7, 7);
  s = [1; -2; 0.5; 3; -1; 0; 2];
  a = zeros(nnz(G) + 2, 1);
  for k = 1:3
    [X, a, r, n] = mex_quorvex(G, s, a, 20, 1e-9, 16, 0.7);
  end
  failed += numel(X) ~= 7 || numel(a) ~= nnz(G) + 2 || ~isfinite(r);
  z = ones(7, 1) / 7;
  a = zeros(nnz(G), 1);
  for k = 1:3
    [X, a, z, r, n] = mex_tarnaq(G, s, a, 20, 1e-9, 40, -s, z, 1.5, 0.8, 'x');
  end
  failed += numel(z) ~= 7 || abs(sum(z) - 1) > 1e-9;

  % The threaded plug-ins: the same doubles as the plain ones on a graph of
  % 40000 nodes, and a call on the small one.
  N = 40000;
  H = spdiags(ones(N, 4), [-7 -1 1 7], N, N) + spdiags((1:N).' / N, 0, N, N);
  h = sin((1:N).');
  aH = zeros(nnz(H), 1);
  [X, a, r, n] = mex_quorvex(H, h, aH, 8, 0, 40, 1);
  [Xt, at, rt, nt] = mex_quorvex_threads(H, h, aH, 8, 0, 40, 1, 0);
  failed += ~isequal(X, Xt) || ~isequal(a, at) || ~isequal(r, rt) || ~isequal(n, nt);
  zH = ones(N, 1) / N;
  [X, a, z, r, n] = mex_tarnaq(H, h, aH, 6, 0, 40, -h, zH, 1.5, 0.8, []);
  [Xt, at, zt, rt, nt] = mex_tarnaq_threads(H, h, aH, 6, 0, 40, -h, zH, 1.5, 0.8, [], 4);
  failed += ~isequal(X, Xt) || ~isequal(a, at) || ~isequal(z, zt) || ~isequal(r, rt) || ~isequal(n, nt);
  [X, a, r, n] = mex_quorvex_threads(G, s, zeros(nnz(G), 1), 20, 1e-9, 16, 0.7, 3);
  failed += numel(X) ~= 7 || ~isfinite(r);

  % Edges of the inputs: no nodes, NaN values, the MAXITER limits.
  E = sparse(0, 0);
  [X, a, r, n] = mex_quorvex(E, zeros(0, 1), zeros(0, 1), 5, 1e-6, 8, 1);
  failed += ~isempty(X) || n ~= 1;
  [X, a, z, r, n] = mex_tarnaq(E, zeros(0, 1), zeros(0, 1), 0, 1e-6, 8, zeros(0, 1), zeros(0, 1), 1, 1, []);
  failed += ~isempty(z) || n ~= 1;
  [X, a, r, n] = mex_quorvex(W, [NaN; Inf], [0; 0], 2^31 - 1, 0.5, 2, 1);
  failed += n ~= 1;
  [X, a, r, n] = mex_quorvex(W, [1; -1], [0; 0], NaN, 0, 1, 1);
  failed += n ~= 0;

  % Checks that fail: one warning each, nothing assigned.
  Wf = full(W);
  bad = {
    4, @() mex_quorvex(Wf, [1; -1], [0; 0], 100, 1e-6, 8, 1)
    4, @() mex_quorvex(W, [1; -1], 0, 100, 1e-6, 8, 1)
    4, @() mex_quorvex(W, [1; -1], [0; 0], 100, 1e-6, 0, 1)
    4, @() mex_quorvex(W, [1; -1], [0; 0], 100, 1e-6, 8, [])
    3, @() mex_quorvex(W, [1; -1], [0; 0], 100, 1e-6, 8, 1)
    5, @() mex_tarnaq(W, [1; -1], [0; 0], 0, 1e-6, 8, 0, [0.5; 0.5], 1, 1, [])
    5, @() mex_tarnaq(W, [1; -1], [0; 0], 0, 1e-6, 8, [0; 0], int8([1; 0]), 1, 1, [])
    5, @() mex_tarnaq(W, [1; -1], [0; 0], 0, 1e-6, 8, [0; 0], [0.5; 0.5], 'g', 1, [])
    4, @() mex_quorvex_threads(W, [1; -1], [0; 0], 100, 1e-6, 8, 1, -1)
    4, @() mex_quorvex_threads(W, [1; -1], [0; 0], 100, 1e-6, 8, 1)
    5, @() mex_tarnaq_threads(W, [1; -1], [0; 0], 0, 1e-6, 8, [0; 0], [0.5; 0.5], 1, 1, [], NaN)
  };
  for k = 1:rows(bad)
    lastwarn('');
    f = bad{k, 2};
    try
      switch bad{k, 1}
        case 3
          [p, q, r] = f();
        case 4
          [p, q, r, t] = f();
        otherwise
          [p, q, r, t, u] = f();
      end
      failed += 1;  % assigned although a check failed
    catch
    end
    failed += isempty(lastwarn());
  end
  fprintf('valgrind_calls: %d wrong outcomes\n', failed);
end
