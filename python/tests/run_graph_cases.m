function run_graph_cases(toolbox, folder)
%RUN_GRAPH_CASES  Call the toolbox's plug-ins on the cases the Python suite wrote.
%   RUN_GRAPH_CASES(TOOLBOX, FOLDER) adds TOOLBOX to the path and, for each
%   FOLDER/caseNNN.in (NNN = 001, 002, ... until one is missing), reads its
%   records, makes the call it describes and writes the outputs to
%   FOLDER/caseNNN.out. A record is a double count followed by that many
%   doubles (little-endian). Inputs: kind (1 mex_quorvex, 2 mex_tarnaq,
%   3 graph_tv), n, the 1-based rows I, columns J and weights V of W =
%   sparse(I, J, V, n, n), s, alpha, then
%     1: MAXITER, EPS, L, lambda
%     2: MAXITER, EPS, L, b, z, gamma, delta
%     3: Tol, MaxIter, CheckEvery (Threads 1; Alpha as given, or empty)
%     4: as 3, then d (s holds n*d values), Fidelity, Lower, Upper (each
%        empty for the default), coupled (1: 'l2'), Scales (empty: none)
%     5: as 3, then L (s holds the n*L costs C), coupled (1: 'l2'):
%        graph_tv_labels
%     6: as 5 (W empty), then the grid's spatial size, w, Neighbours,
%        isotropic (1: 'Norm' 'isotropic'): graph_tv_grid_labels
%   Outputs, one record each: the function's outputs in order (1, 2), or
%   x, info.alpha, [gap; primal; dual; iterations; L], the iteration and
%   gap columns of info.history (3), and for 4 x(:), info.alpha(:),
%   [gap; primal(:); dual(:); iterations; L(:)] and the same history; for
%   5 and 6 labels(:), X(:), info.alpha(:), [gap; primal; bound; energy;
%   labelGap; iterations] and the iteration, gap, bound and energy columns
%   of info.history.
  addpath(toolbox);
  for k = 1:1000
    name = fullfile(folder, sprintf('case%03d', k));
    if ~exist([name, '.in'], 'file')
      break;
    end
    fid = fopen([name, '.in'], 'r');
    in = {};
    while true
      count = fread(fid, 1, 'double');
      if isempty(count)
        break;
      end
      in{end + 1} = fread(fid, [count, 1], 'double');
    end
    fclose(fid);
    kind = in{1};
    n = in{2};
    W = sparse(in{3}, in{4}, in{5}, n, n);
    s = in{6};
    alpha = in{7};
    switch kind
      case 1
        [X, a, rval, niter] = mex_quorvex(W, s, alpha, in{8}, in{9}, in{10}, in{11});
        out = {X, a, rval, niter};
      case 2
        [X, a, z, rval, niter] = mex_tarnaq(W, s, alpha, in{8}, in{9}, in{10}, in{11}, ...
                                            in{12}, in{13}, in{14}, []);
        out = {X, a, z, rval, niter};
      case 3
        [x, info] = graph_tv(W, s, 'Tol', in{8}, 'MaxIter', in{9}, 'CheckEvery', in{10}, ...
                             'Threads', 1, 'Alpha', alpha);
        out = {x, info.alpha, [info.gap; info.primal; info.dual; info.iterations; info.L], ...
               info.history(:, 1:2)};
      case 4
        options = {'Tol', in{8}, 'MaxIter', in{9}, 'CheckEvery', in{10}, 'Threads', 1};
        names = {'Fidelity', 'Lower', 'Upper'};
        for o = 1:3
          if ~isempty(in{11 + o})
            options = [options, {names{o}, in{11 + o}}];
          end
        end
        if in{15}
          options = [options, {'Coupling', 'l2'}];
        end
        if ~isempty(in{16})
          options = [options, {'Scales', in{16}}];
        end
        [x, info] = graph_tv(W, reshape(s, n, in{11}), options{:});
        out = {x, info.alpha, [info.gap; info.primal(:); info.dual(:); info.iterations; info.L(:)], ...
               info.history(:, 1:2)};
      case {5, 6}
        options = {'Tol', in{8}, 'MaxIter', in{9}, 'CheckEvery', in{10}, 'Threads', 1};
        L = in{11};
        if in{12}
          options = [options, {'Coupling', 'l2'}];
        end
        if kind == 5
          if ~isempty(alpha)
            options = [options, {'Alpha', alpha}];
          end
          [labels, X, info] = graph_tv_labels(W, reshape(s, n, L), options{:});
        else
          shape = in{13}(:).';
          norms = {'anisotropic', 'isotropic'};
          [labels, X, info] = graph_tv_grid_labels(reshape(s, [shape, L]), in{14}, ...
                                                   'Neighbours', in{15}, 'Norm', norms{in{16} + 1}, ...
                                                   options{:});
        end
        out = {labels, X, info.alpha, [info.gap; info.primal; info.bound; info.energy; ...
               info.labelGap; info.iterations], info.history(:, [1 2 4 5])};
    end
    fid = fopen([name, '.out'], 'w');
    for o = 1:numel(out)
      fwrite(fid, numel(out{o}), 'double');
      fwrite(fid, out{o}(:), 'double');
    end
    fclose(fid);
  end
end
