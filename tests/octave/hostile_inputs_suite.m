function failed = hostile_inputs_suite(plugdir)
%HOSTILE_INPUTS_SUITE  graph_tv, graph_tv_grid and their plug-ins against hostile input.
%   FAILED = HOSTILE_INPUTS_SUITE(PLUGDIR) puts PLUGDIR (holding graph_tv.m,
%   graph_tv_grid.m and their plug-ins) first on the path, runs every test,
%   prints one line per failure and a closing "N passed, M failed", and
%   returns M. An empty PLUGDIR tests whatever the path already holds.
%
%   Every bad input must raise the function's own identifier before any
%   work; every odd but valid input must give the doubles of its plain
%   form; a plug-in called directly with anything must warn and assign
%   nothing, or answer, and never bring the host down; and no call, failing
%   or not, may change a bit of the caller's arrays.

  warning('off', 'backtrace');
  if ~isempty(plugdir)
    addpath(plugdir, '-begin');
  end
  fprintf('testing %s and %s\n', which('graph_tv'), which('graph_tv_grid'));
  results = [graph_tv_faults(), graph_tv_same_doubles(), graph_tv_nothing_to_join(), ...
             grid_faults(), grid_same_doubles(), grid_without_nodes(), outputs_and_arity(), ...
             direct_calls_survive()];
  failed = sum(~results);
  fprintf('hostile inputs: %d passed, %d failed\n', sum(results), failed);
end

% ------------------------------------------------------- snapshots, checks

function b = bits(v)
  % What a call must leave as it was: class, size, sparsity and every bit.
  b = {class(v), size(v), issparse(v), isreal(v)};
  if isstruct(v) || iscell(v) || isa(v, 'function_handle')
    b{end+1} = disp(v);
    return;
  end
  if issparse(v)
    [i, j, x] = find(v);
    b = [b, {i, j, bits(full(x))}];
  elseif ~isreal(v)
    b = [b, {bits(real(v)), bits(imag(v))}];
  elseif islogical(v) || ischar(v)
    b{end+1} = double(v(:));
  else
    b{end+1} = typecast(v(:), 'uint8');
  end
end

function [id, unchanged] = identifier_of(f, args)
  % The identifier of the error f(args{:}) raises ('' if none), and whether
  % the call left every argument as it was.
  before = cellfun(@bits, args, 'UniformOutput', false);
  id = '';
  try
    evalc('f(args{:});');
  catch err
    id = err.identifier;
  end
  after = cellfun(@bits, args, 'UniformOutput', false);
  unchanged = isequal(before, after);
end

function ok = expect_faults(f, name, cases)
  ok = [];
  for c = 1:size(cases, 1)
    [id, unchanged] = identifier_of(f, cases{c, 2});
    ok(end+1) = check(strcmp(id, cases{c, 3}), sprintf('%s, %s: %s (got ''%s'')', name, ...
                      cases{c, 1}, cases{c, 3}, id)); %#ok<AGROW>
    ok(end+1) = check(unchanged, sprintf('%s, %s: inputs unchanged', name, cases{c, 1})); %#ok<AGROW>
  end
end

function ok = same(a, b)
  % The same doubles, bit for bit (and the same size).
  ok = isequal(size(a), size(b)) && isequal(typecast(double(a(:)), 'uint64'), ...
                                            typecast(double(b(:)), 'uint64'));
end

function ok = expect_same(f, name, cases)
  % Each case {name, args, plain args}: x and info.alpha, info.gap of both
  % the same bits (x's size may differ by a transpose: compared as columns).
  ok = [];
  for c = 1:size(cases, 1)
    args = cases{c, 2};
    before = cellfun(@bits, args, 'UniformOutput', false);
    try
      [x, info] = f(args{:});
      [x0, info0] = f(cases{c, 3}{:});
      good = same(x(:), x0(:)) && same(info.alpha, info0.alpha) && same(info.gap, info0.gap) && ...
             strcmp(info.stop, info0.stop);
    catch err
      good = false;
      fprintf('  %s, %s: %s\n', name, cases{c, 1}, err.message);
    end
    ok(end+1) = check(good, sprintf('%s, %s: the doubles of the plain call', name, cases{c, 1})); %#ok<AGROW>
    after = cellfun(@bits, args, 'UniformOutput', false);
    ok(end+1) = check(isequal(before, after), sprintf('%s, %s: inputs unchanged', name, ...
                      cases{c, 1})); %#ok<AGROW>
  end
end

% ------------------------------------------------------------------ graph_tv

function [W, s] = path_graph()
  % Four nodes in a line (weights 1, 2, 0.5), each edge stored once.
  W = sparse([1 2 3], [2 3 4], [1 2 0.5], 4, 4);
  s = [3; -1; 2; 0];
end

function ok = graph_tv_faults()
  [W, s] = path_graph();
  cases = {
    'no input', {}, 'graph_tv:nargin';
    'an option without its value', {W, s, 'Tol'}, 'graph_tv:nargin';
    'an extra positional input', {W, s, 1e-6}, 'graph_tv:nargin';
    'W full', {full(W), s}, 'graph_tv:notSparse';
    'W a struct', {struct('W', W), s}, 'graph_tv:notSparse';
    'W a cell', {{W}, s}, 'graph_tv:notSparse';
    'W int32', {int32(full(W)), s}, 'graph_tv:notSparse';
    'W not square', {sparse(4, 5), s}, 'graph_tv:notSquare';
    'W logical', {logical(W), s}, 'graph_tv:badW';
    'W sparse complex', {W * 1i, s}, 'graph_tv:badW';
    'W NaN', {sparse(1, 2, NaN, 4, 4), s}, 'graph_tv:nonFinite';
    'W Inf', {sparse(1, 2, Inf, 4, 4), s}, 'graph_tv:nonFinite';
    'W negative', {sparse(1, 2, -1, 4, 4), s}, 'graph_tv:negativeWeight';
    's NaN', {W, [3; NaN; 2; 0]}, 'graph_tv:nonFinite';
    's -Inf', {W, [3; -1; -Inf; 0]}, 'graph_tv:nonFinite';
    's logical', {W, s > 0}, 'graph_tv:badS';
    's int32', {W, int32(s)}, 'graph_tv:badS';
    's single', {W, single(s)}, 'graph_tv:badS';
    's complex', {W, complex(s, 0)}, 'graph_tv:badS';
    's sparse', {W, sparse(s)}, 'graph_tv:badS';
    's a struct', {W, struct('s', s)}, 'graph_tv:badS';
    's a cell', {W, num2cell(s)}, 'graph_tv:badS';
    's text', {W, 'abcd'}, 'graph_tv:badS';
    's of three dimensions', {W, ones(4, 1, 2)}, 'graph_tv:badS';
    's short', {W, s(1:3)}, 'graph_tv:sLength';
    's empty', {W, []}, 'graph_tv:sLength';
    's of n rows and no column', {W, zeros(4, 0)}, 'graph_tv:sLength';
    's transposed matrix', {W, ones(2, 4)}, 'graph_tv:sLength';
    'an option name not text', {W, s, 3, 1}, 'graph_tv:unknownOption';
    'an option name a cell', {W, s, {'Tol'}, 1}, 'graph_tv:unknownOption';
    'an option name of two rows', {W, s, ['Tol'; 'Tol'], 1}, 'graph_tv:unknownOption';
    'an empty option name', {W, s, '', 1}, 'graph_tv:unknownOption';
    'an unknown option', {W, s, 'Tolerance', 1}, 'graph_tv:unknownOption';
    'an option given twice, the second bad', {W, s, 'Tol', 1e-3, 'TOL', -1}, 'graph_tv:badOption';
    'Tol negative', {W, s, 'Tol', -1}, 'graph_tv:badOption';
    'Tol NaN', {W, s, 'Tol', NaN}, 'graph_tv:badOption';
    'Tol text', {W, s, 'Tol', '1e-6'}, 'graph_tv:badOption';
    'Tol a struct', {W, s, 'Tol', struct()}, 'graph_tv:badOption';
    'Tol a cell', {W, s, 'Tol', {1e-6}}, 'graph_tv:badOption';
    'Tol complex', {W, s, 'Tol', 1e-6i}, 'graph_tv:badOption';
    'Tol empty', {W, s, 'Tol', []}, 'graph_tv:badOption';
    'MaxIter fractional', {W, s, 'MaxIter', 1.5}, 'graph_tv:badOption';
    'MaxIter negative', {W, s, 'MaxIter', -1}, 'graph_tv:badOption';
    'MaxIter NaN', {W, s, 'MaxIter', NaN}, 'graph_tv:badOption';
    'MaxIter two values', {W, s, 'MaxIter', [1 2]}, 'graph_tv:badOption';
    'MaxTime 0', {W, s, 'MaxTime', 0}, 'graph_tv:badOption';
    'MaxTime NaN', {W, s, 'MaxTime', NaN}, 'graph_tv:badOption';
    'MaxTime -Inf', {W, s, 'MaxTime', -Inf}, 'graph_tv:badOption';
    'Threads 1e10', {W, s, 'Threads', 1e10}, 'graph_tv:badOption';
    'Threads Inf', {W, s, 'Threads', Inf}, 'graph_tv:badOption';
    'Threads fractional', {W, s, 'Threads', 1.5}, 'graph_tv:badOption';
    'Verbose 2', {W, s, 'Verbose', 2}, 'graph_tv:badOption';
    'Verbose text', {W, s, 'Verbose', '1'}, 'graph_tv:badOption';
    'CheckEvery Inf', {W, s, 'CheckEvery', Inf}, 'graph_tv:badOption';
    'Alpha short', {W, s, 'Alpha', [0; 0]}, 'graph_tv:badAlpha';
    'Alpha NaN', {W, s, 'Alpha', [0; NaN; 0]}, 'graph_tv:badAlpha';
    'Alpha int32', {W, s, 'Alpha', int32([0; 0; 0])}, 'graph_tv:badAlpha';
    'Alpha logical', {W, s, 'Alpha', [true; false; true]}, 'graph_tv:badAlpha';
    'Alpha single', {W, s, 'Alpha', single([0; 0; 0])}, 'graph_tv:badAlpha';
    'Alpha sparse', {W, s, 'Alpha', sparse([1; 0; 1])}, 'graph_tv:badAlpha';
    'Alpha complex', {W, s, 'Alpha', [1; 0; 1] * 1i}, 'graph_tv:badAlpha';
    'Alpha a struct', {W, s, 'Alpha', struct()}, 'graph_tv:badAlpha';
    'Alpha an empty cell', {W, s, 'Alpha', {}}, 'graph_tv:badAlpha';
    'Fidelity of the wrong length', {W, s, 'Fidelity', [1 2]}, 'graph_tv:badFidelity';
    'Fidelity empty', {W, s, 'Fidelity', []}, 'graph_tv:badFidelity';
    'Fidelity 0', {W, s, 'Fidelity', 0}, 'graph_tv:badFidelity';
    'Fidelity NaN', {W, s, 'Fidelity', NaN}, 'graph_tv:badFidelity';
    'Fidelity a struct', {W, s, 'Fidelity', struct()}, 'graph_tv:badFidelity';
    'Fidelity a cell', {W, s, 'Fidelity', {1}}, 'graph_tv:badFidelity';
    'Fidelity complex', {W, s, 'Fidelity', 1i}, 'graph_tv:badFidelity';
    'Fidelity text', {W, s, 'Fidelity', 'a'}, 'graph_tv:badFidelity';
    'Lower above Upper', {W, s, 'Lower', 1, 'Upper', 0}, 'graph_tv:badBounds';
    'Lower above Upper at one node', {W, s, 'Lower', [0; 0; 2; 0], 'Upper', 1}, 'graph_tv:badBounds';
    'Lower NaN', {W, s, 'Lower', NaN}, 'graph_tv:badBounds';
    'Lower Inf', {W, s, 'Lower', Inf}, 'graph_tv:badBounds';
    'Upper -Inf', {W, s, 'Upper', -Inf}, 'graph_tv:badBounds';
    'Lower empty', {W, s, 'Lower', []}, 'graph_tv:badBounds';
    'Upper a cell', {W, s, 'Upper', {1}}, 'graph_tv:badBounds';
    'Coupling unknown', {W, s, 'Coupling', 'l1'}, 'graph_tv:badCoupling';
    'Coupling a cell', {W, s, 'Coupling', {'l2'}}, 'graph_tv:badCoupling';
    'Coupling a number', {W, s, 'Coupling', 2}, 'graph_tv:badCoupling';
    'Scales 0', {W, s, 'Scales', [1 0]}, 'graph_tv:badScales';
    'Scales negative', {W, s, 'Scales', -1}, 'graph_tv:badScales';
    'Scales NaN', {W, s, 'Scales', NaN}, 'graph_tv:badScales';
    'Scales Inf', {W, s, 'Scales', Inf}, 'graph_tv:badScales';
    'Scales a matrix', {W, s, 'Scales', ones(2)}, 'graph_tv:badScales';
    'Scales logical', {W, s, 'Scales', true}, 'graph_tv:badScales';
    'Scales a struct', {W, s, 'Scales', struct()}, 'graph_tv:badScales';
    'Scales a cell', {W, s, 'Scales', {1}}, 'graph_tv:badScales';
    'Scales an empty cell', {W, s, 'Scales', {}}, 'graph_tv:badScales';
    'Scales empty text', {W, s, 'Scales', ''}, 'graph_tv:badScales'};
  ok = expect_faults(@graph_tv, 'graph_tv', cases);
end

function ok = graph_tv_same_doubles()
  [W, s] = path_graph();
  cases = {
    's a row', {W, s.'}, {W, s};
    'option names in any case', {W, s, 'tOL', 1e-3, 'maxiter', 50}, {W, s, 'Tol', 1e-3, 'MaxIter', 50};
    'an option given twice: the last', {W, s, 'MaxIter', 1, 'MaxIter', 50}, {W, s, 'MaxIter', 50};
    'MaxIter 1e300 is no limit', {W, s, 'MaxIter', 1e300}, {W, s, 'MaxIter', Inf};
    'MaxIter int32', {W, s, 'MaxIter', int32(50)}, {W, s, 'MaxIter', 50};
    'MaxIter logical', {W, s, 'MaxIter', true}, {W, s, 'MaxIter', 1};
    'Threads 999999', {W, s, 'Threads', 999999}, {W, s, 'Threads', 1};
    'Threads int8', {W, s, 'Threads', int8(2)}, {W, s, 'Threads', 2};
    'CheckEvery 1e300', {W, s, 'CheckEvery', 1e300}, {W, s, 'CheckEvery', 1e19};
    'Tol single', {W, s, 'Tol', single(1e-3)}, {W, s, 'Tol', double(single(1e-3))};
    'MaxTime Inf', {W, s, 'MaxTime', Inf}, {W, s};
    'Fidelity int32', {W, s, 'Fidelity', int32(2)}, {W, s, 'Fidelity', 2};
    'Lower int8', {W, s, 'Lower', int8(0)}, {W, s, 'Lower', 0};
    'Scales single', {W, s, 'Scales', single([2 1])}, {W, s, 'Scales', [2 1]};
    'Scales int32', {W, s, 'Scales', int32([2 1])}, {W, s, 'Scales', [2 1]};
    'Scales a column', {W, s, 'Scales', [2; 1]}, {W, s, 'Scales', [2 1]};
    'Alpha empty of n rows', {W, s, 'Alpha', zeros(0, 3)}, {W, s};
    'Coupling in capitals', {W, [s, -s], 'Coupling', 'L2'}, {W, [s, -s], 'Coupling', 'l2'}};
  ok = expect_same(@graph_tv, 'graph_tv', cases);
  % Diagonal entries add nothing to P: the same x, each loop its own alpha.
  [x, info] = graph_tv(W + speye(4), s, 'Tol', 1e-12);
  [x0, ~] = graph_tv(W, s, 'Tol', 1e-12);
  ok(end+1) = check(strcmp(info.stop, 'tol') && max(abs(x - x0)) <= 1e-9 && ...
                    numel(info.alpha) == nnz(W) + 4, 'graph_tv, diagonal entries add nothing');
end

function ok = graph_tv_nothing_to_join()
  % No node, no entry, one node: x is s, certified at once.
  cases = {'no node', sparse(0, 0), zeros(0, 1);
           'no node, s empty', sparse(0, 0), [];
           'no entry', sparse(4, 4), [3; -1; 2; 0];
           'no entry, two signals', sparse(3, 3), [1 2; 3 4; 5 6];
           'one node', sparse(1, 1), 2.5;
           'one node and its loop', sparse(1, 1, 7), 2.5};
  ok = [];
  for c = 1:size(cases, 1)
    [W, s] = cases{c, 2:3};
    try
      [x, info] = graph_tv(W, s);
      good = same(x(:), s(:)) && size(x, 1) == size(W, 1) && strcmp(info.stop, 'tol') && ...
             info.gap == 0 && numel(info.alpha) == nnz(W) * max(size(s, 2), 1);
    catch err
      good = false;
      fprintf('  graph_tv, %s: %s\n', cases{c, 1}, err.message);
    end
    ok(end+1) = check(good, sprintf('graph_tv, %s: x = s', cases{c, 1})); %#ok<AGROW>
  end
end

% ------------------------------------------------------------- graph_tv_grid

function S = image()
  S = [0 1 4; 2 3 0; 1 4 2; 3 0 1];
end

function ok = grid_faults()
  S = image();
  cases = {
    'no input', {}, 'graph_tv_grid:nargin';
    'an option without its value', {S, 1, 'Tol'}, 'graph_tv_grid:nargin';
    'an extra positional input', {S, 1, 4}, 'graph_tv_grid:nargin';
    'S complex', {complex(S, 0), 1}, 'graph_tv_grid:badS';
    'S sparse', {sparse(S), 1}, 'graph_tv_grid:badS';
    'S sparse complex', {sparse(S) * 1i, 1}, 'graph_tv_grid:badS';
    'S a struct', {struct('S', S), 1}, 'graph_tv_grid:badS';
    'S a cell', {num2cell(S), 1}, 'graph_tv_grid:badS';
    'S text', {'abc', 1}, 'graph_tv_grid:badS';
    'S of four spatial axes', {ones(2, 2, 2, 2), 1}, 'graph_tv_grid:badShape';
    'S of four spatial axes beside channels', {ones(2, 2, 2, 2, 2), 1, 'ChannelAxis', 5}, ...
      'graph_tv_grid:badShape';
    'S with a channel axis of no channel', {zeros(3, 0), 1, 'ChannelAxis', 2}, 'graph_tv_grid:badShape';
    'S NaN', {[1 NaN], 1}, 'graph_tv_grid:nonFinite';
    'S single Inf', {single([1 Inf]), 1}, 'graph_tv_grid:nonFinite';
    'w NaN', {S, NaN}, 'graph_tv_grid:nonFinite';
    'w Inf', {S, [1 Inf]}, 'graph_tv_grid:nonFinite';
    'w negative', {S, -1}, 'graph_tv_grid:negativeWeight';
    'w empty', {S, []}, 'graph_tv_grid:badWeights';
    'w three for two axes', {S, [1 1 1]}, 'graph_tv_grid:badWeights';
    'w a matrix', {S, ones(2)}, 'graph_tv_grid:badWeights';
    'w a struct', {S, struct()}, 'graph_tv_grid:badWeights';
    'w a cell', {S, {1}}, 'graph_tv_grid:badWeights';
    'w sparse', {S, sparse(1)}, 'graph_tv_grid:badWeights';
    'w complex', {S, 1i}, 'graph_tv_grid:badWeights';
    'w text', {S, 'a'}, 'graph_tv_grid:badWeights';
    'Neighbours 5', {S, 1, 'Neighbours', 5}, 'graph_tv_grid:badNeighbours';
    'Neighbours -4', {S, 1, 'Neighbours', -4}, 'graph_tv_grid:badNeighbours';
    'Neighbours 4.5', {S, 1, 'Neighbours', 4.5}, 'graph_tv_grid:badNeighbours';
    'Neighbours Inf', {S, 1, 'Neighbours', Inf}, 'graph_tv_grid:badNeighbours';
    'Neighbours 1e300', {S, 1, 'Neighbours', 1e300}, 'graph_tv_grid:badNeighbours';
    'Neighbours 6 in 2-D', {S, 1, 'Neighbours', 6}, 'graph_tv_grid:badNeighbours';
    'Neighbours 4 in 1-D', {(1:5)', 1, 'Neighbours', 4}, 'graph_tv_grid:badNeighbours';
    'Neighbours 8 in 3-D', {ones(3, 2, 2), 1, 'Neighbours', 8}, 'graph_tv_grid:badNeighbours';
    'Neighbours 8, isotropic', {S, 1, 'Neighbours', 8, 'Norm', 'isotropic'}, 'graph_tv_grid:badNeighbours';
    'Neighbours NaN', {S, 1, 'Neighbours', NaN}, 'graph_tv_grid:badOption';
    'Neighbours logical', {S, 1, 'Neighbours', true}, 'graph_tv_grid:badOption';
    'Neighbours two values', {S, 1, 'Neighbours', [4 8]}, 'graph_tv_grid:badOption';
    'Neighbours a cell', {S, 1, 'Neighbours', {4}}, 'graph_tv_grid:badOption';
    'Neighbours an empty cell', {S, 1, 'Neighbours', {}}, 'graph_tv_grid:badOption';
    'Neighbours text', {S, 1, 'Neighbours', 'four'}, 'graph_tv_grid:badOption';
    'Neighbours complex', {S, 1, 'Neighbours', 4i}, 'graph_tv_grid:badOption';
    'Norm unknown', {S, 1, 'Norm', 'round'}, 'graph_tv_grid:badOption';
    'Norm a cell', {S, 1, 'Norm', {'isotropic'}}, 'graph_tv_grid:badOption';
    'ChannelAxis 0', {S, 1, 'ChannelAxis', 0}, 'graph_tv_grid:badChannelAxis';
    'ChannelAxis -1', {S, 1, 'ChannelAxis', -1}, 'graph_tv_grid:badChannelAxis';
    'ChannelAxis past the axes', {S, 1, 'ChannelAxis', 3}, 'graph_tv_grid:badChannelAxis';
    'ChannelAxis NaN', {S, 1, 'ChannelAxis', NaN}, 'graph_tv_grid:badChannelAxis';
    'ChannelAxis fractional', {S, 1, 'ChannelAxis', 1.5}, 'graph_tv_grid:badChannelAxis';
    'ChannelAxis logical', {S, 1, 'ChannelAxis', true}, 'graph_tv_grid:badChannelAxis';
    'ChannelAxis an empty cell', {S, 1, 'ChannelAxis', {}}, 'graph_tv_grid:badChannelAxis';
    'ChannelAxis empty text', {S, 1, 'ChannelAxis', ''}, 'graph_tv_grid:badChannelAxis';
    'ChannelAxis complex', {S, 1, 'ChannelAxis', 1i}, 'graph_tv_grid:badChannelAxis';
    'an option name a struct', {S, 1, struct(), 1}, 'graph_tv_grid:unknownOption';
    'an unknown option', {S, 1, 'Tolerance', 1}, 'graph_tv_grid:unknownOption';
    'an option given twice, the second bad', {S, 1, 'Tol', 1, 'TOL', -1}, 'graph_tv_grid:badOption';
    'Tol NaN', {S, 1, 'Tol', NaN}, 'graph_tv_grid:badOption';
    'Tol a cell', {S, 1, 'Tol', {1}}, 'graph_tv_grid:badOption';
    'MaxIter fractional', {S, 1, 'MaxIter', 1.5}, 'graph_tv_grid:badOption';
    'MaxTime 0', {S, 1, 'MaxTime', 0}, 'graph_tv_grid:badOption';
    'MaxTime NaN', {S, 1, 'MaxTime', NaN}, 'graph_tv_grid:badOption';
    'Threads 1e10', {S, 1, 'Threads', 1e10}, 'graph_tv_grid:badOption';
    'Verbose a struct', {S, 1, 'Verbose', struct()}, 'graph_tv_grid:badOption';
    'CheckEvery Inf', {S, 1, 'CheckEvery', Inf}, 'graph_tv_grid:badOption';
    'Alpha of the wrong size', {S, 1, 'Alpha', ones(4, 3)}, 'graph_tv_grid:badAlpha';
    'Alpha NaN', {S, 1, 'Alpha', NaN(4, 3, 2)}, 'graph_tv_grid:badAlpha';
    'Alpha int32', {S, 1, 'Alpha', zeros(4, 3, 2, 'int32')}, 'graph_tv_grid:badAlpha';
    'Alpha single', {S, 1, 'Alpha', single(zeros(4, 3, 2))}, 'graph_tv_grid:badAlpha';
    'Alpha single and empty', {S, 1, 'Alpha', single([])}, 'graph_tv_grid:badAlpha';
    'Alpha an empty cell', {S, 1, 'Alpha', {}}, 'graph_tv_grid:badAlpha';
    'Fidelity of the wrong size', {S, 1, 'Fidelity', ones(5, 1)}, 'graph_tv_grid:badFidelity';
    'Fidelity empty', {S, 1, 'Fidelity', []}, 'graph_tv_grid:badFidelity';
    'Fidelity a struct', {S, 1, 'Fidelity', struct()}, 'graph_tv_grid:badFidelity';
    'Fidelity complex', {S, 1, 'Fidelity', 1i}, 'graph_tv_grid:badFidelity';
    'Fidelity sparse', {S, 1, 'Fidelity', sparse(2)}, 'graph_tv_grid:badFidelity';
    'Lower above Upper', {S, 1, 'Lower', 1, 'Upper', 0}, 'graph_tv_grid:badBounds';
    'Lower empty', {S, 1, 'Lower', []}, 'graph_tv_grid:badBounds';
    'Lower a cell', {S, 1, 'Lower', {0}}, 'graph_tv_grid:badBounds';
    'Upper complex', {S, 1, 'Upper', 1i}, 'graph_tv_grid:badBounds';
    'Upper NaN', {S, 1, 'Upper', NaN}, 'graph_tv_grid:badBounds';
    'Coupling a cell', {S, 1, 'Coupling', {'l2'}}, 'graph_tv_grid:badCoupling';
    'Scales 0', {S, 1, 'Scales', 0}, 'graph_tv_grid:badScales';
    'Scales empty', {S, 1, 'Scales', []}, 'graph_tv_grid:badScales';
    'Scales an empty cell', {S, 1, 'Scales', {}}, 'graph_tv_grid:badScales';
    'Scales a matrix', {S, 1, 'Scales', ones(2)}, 'graph_tv_grid:badScales';
    'Scales NaN', {S, 1, 'Scales', [1 NaN]}, 'graph_tv_grid:badScales';
    'Scales negative', {S, 1, 'Scales', -2}, 'graph_tv_grid:badScales'};
  ok = expect_faults(@graph_tv_grid, 'graph_tv_grid', cases);
end

function ok = grid_same_doubles()
  S = image();
  cases = {
    'S int32', {int32(S), 1}, {S, 1};
    'S single', {single(S), 1}, {S, 1};
    'S logical', {S > 2, 1}, {double(S > 2), 1};
    'S uint8', {uint8(S), 1}, {S, 1};
    'S a row is one axis', {1:5, 0.5}, {(1:5)', 0.5};
    'w int32', {S, int32([1 1])}, {S, 1};
    'w single', {S, single(0.5)}, {S, 0.5};
    'w logical', {S, true}, {S, 1};
    'w a column', {S, [1; 1]}, {S, 1};
    'Neighbours int8', {S, 1, 'Neighbours', int8(8)}, {S, 1, 'Neighbours', 8};
    'Neighbours single', {S, 1, 'Neighbours', single(8)}, {S, 1, 'Neighbours', 8};
    'Norm in capitals', {S, 1, 'Norm', 'ISOTROPIC'}, {S, 1, 'Norm', 'isotropic'};
    'ChannelAxis int8', {S, 1, 'ChannelAxis', int8(2)}, {S, 1, 'ChannelAxis', 2};
    'ChannelAxis single', {S, 1, 'ChannelAxis', single(2)}, {S, 1, 'ChannelAxis', 2};
    'MaxIter 1e300 is no limit', {S, 1, 'MaxIter', 1e300}, {S, 1, 'MaxIter', Inf};
    'Threads 999999', {S, 1, 'Threads', 999999}, {S, 1, 'Threads', 1};
    'an option given twice: the last', {S, 1, 'MaxIter', 1, 'maxiter', 50}, {S, 1, 'MaxIter', 50};
    'Fidelity int32', {S, 1, 'Fidelity', int32(2)}, {S, 1, 'Fidelity', 2};
    'Fidelity logical', {S, 1, 'Fidelity', true}, {S, 1};
    'Lower single', {S, 1, 'Lower', single(1)}, {S, 1, 'Lower', 1};
    'Scales int32', {S, 1, 'Scales', int32([1 2])}, {S, 1, 'Scales', [1 2]};
    'Scales single', {S, 1, 'Scales', single([1 2])}, {S, 1, 'Scales', [1 2]};
    'Alpha empty of two columns', {S, 1, 'Alpha', zeros(0, 2)}, {S, 1}};
  ok = expect_same(@graph_tv_grid, 'graph_tv_grid', cases);
end

function ok = grid_without_nodes()
  % Empty grids (a zero-length axis) and a single node: S back, certified at once.
  cases = {'no node', [], {};
           'no row', zeros(0, 3), {};
           'no column', zeros(3, 0), {};
           'no column of a volume', zeros(3, 0, 2), {};
           'no row, channels', zeros(0, 3), {'ChannelAxis', 2};
           'no row, scales', zeros(0, 3), {'Scales', [1 2]};
           'one node', 5, {};
           'one node, a channel axis', 5, {'ChannelAxis', 2};
           'one node, three channels', reshape([1 2 3], 1, 1, 3), {'ChannelAxis', 3};
           % (before, the solve stepped through the other extents' lines, or
           % the channels, one by one: hours and gigabytes)
           'no row of 2^40 lines', zeros(0, 2^20, 2^20), {};
           'no node in 2^20 channels', zeros(2^20, 0), {'ChannelAxis', 1};
           'no column, 2^16 channels and scales', zeros(2^16, 0, 2^16), {'ChannelAxis', 3, 'Scales', [1 2]}};
  ok = [];
  for c = 1:size(cases, 1)
    S = cases{c, 2};
    try
      [x, info] = graph_tv_grid(S, 0.5, cases{c, 3}{:});
      xv = x(:);
      good = numel(x) == numel(S) * max(1, numel(info.primal)) && ...
             same(xv(1:numel(S)), S(:)) && strcmp(info.stop, 'tol') && info.gap == 0;
      good = good && (numel(S) > 0 || isempty(info.alpha));
    catch err
      good = false;
      fprintf('  graph_tv_grid, %s: %s\n', cases{c, 1}, err.message);
    end
    ok(end+1) = check(good, sprintf('graph_tv_grid, %s: x = S', cases{c, 1})); %#ok<AGROW>
  end
  % The plug-in itself, called directly with such a grid.
  lastwarn('');
  [x, a, info, h] = mex_graph_tv_grid(zeros(0, 1), [0 2^20 2^20], 1, 6, 0, 2^31 - 1, 1e-6, 100, ...
                                      Inf, 1, 0, [], 0, 1, -Inf, Inf, 1, []);
  ok(end+1) = check(isempty(x) && isempty(a) && numel(info) == 8 && info(6) == 0 && ...
                    isempty(lastwarn()), 'mex_graph_tv_grid, no row of 2^40 lines in 2^31 - 1 channels');
end

% ------------------------------------------------------ outputs and arity

function ok = outputs_and_arity()
  % More outputs than the functions have: Octave's own error, naming them.
  [W, s] = path_graph();
  ok = [];
  calls = {'[a, b, c] = graph_tv(W, s);', '[a, b, c] = graph_tv_grid(image(), 1);'};
  for c = 1:numel(calls)
    message = '';
    try
      eval(calls{c});
    catch err
      message = err.message;
    end
    ok(end+1) = check(~isempty(strfind(message, 'graph_tv')) && ...
                      ~isempty(strfind(message, 'output')), ...
                      sprintf('%s: too many outputs (got ''%s'')', calls{c}, message)); %#ok<AGROW>
  end
  % No output or one: x alone, the same doubles.
  x1 = graph_tv(W, s);
  [x2, ~] = graph_tv(W, s);
  graph_tv(W, s);
  ok(end+1) = check(same(x1, x2) && same(ans, x1), 'graph_tv with 0, 1 and 2 outputs'); %#ok<NOANS>
  y1 = graph_tv_grid(image(), 1);
  graph_tv_grid(image(), 1);
  ok(end+1) = check(same(ans, y1), 'graph_tv_grid with 0 and 1 outputs'); %#ok<NOANS>
end

% ---------------------------------------------------- the plug-ins directly

function ok = direct_calls_survive()
  % Every slot of each plug-in given each kind of junk: a warning and no
  % output, or an answer; never a crash, never a changed input.
  [W, s] = path_graph();
  graph = {W, s, 1e-6, 100, Inf, 1, 0, [], 0, [], [], [], 0, []};
  grid = {image(), [4 3], 1, 4, 0, 1, 1e-6, 100, Inf, 1, 0, [], 0, 1, -Inf, Inf, 1, []};
  junk = {struct('a', 1), {1}, @sin, int32(3), single(2), true, 1i, sparse(1i), 'ab', [], ...
          zeros(0, 3), NaN, Inf, -Inf, 1e300, -1e300, sparse(2), ones(2, 2), int8([]), ...
          logical([]), sparse([]), {}, struct([]), zeros(1, 0, 'single'), uint64(2^60), ...
          NaN(4, 1), sparse(4, 4), sparse(ones(4)), speye(4) * 1i, sparse(4, 5), -ones(4, 1), ...
          [0 4 3], [4 3 1 1], [2^40 1], ones(24, 1)};
  plugins = {'mex_graph_tv', graph; 'mex_graph_tv_grid', grid};
  ok = [];
  for p = 1:size(plugins, 1)
    [name, good] = plugins{p, :};
    survived = true;
    silent = {};
    for slot = 1:numel(good)
      for j = 1:numel(junk)
        args = good;
        args{slot} = junk{j};
        before = cellfun(@bits, args, 'UniformOutput', false);
        lastwarn('');
        try
          evalc('[x, a, info, h] = feval(name, args{:});');
          assigned = true;
        catch
          assigned = false;
        end
        after = cellfun(@bits, args, 'UniformOutput', false);
        survived = survived && isequal(before, after);
        if ~assigned && isempty(lastwarn())
          silent{end+1} = sprintf('slot %d, junk %d', slot, j); %#ok<AGROW>
        end
      end
    end
    ok(end+1) = check(survived, sprintf('%s: every junk call left its inputs unchanged', name)); %#ok<AGROW>
    ok(end+1) = check(isempty(silent), sprintf('%s: every refused call warns (not: %s)', name, ...
                      strjoin(silent, '; '))); %#ok<AGROW>
    % Outputs and inputs of the wrong count: warned, nothing assigned.
    for nl = [0 1 2 3 5]
      for nr = [0 1 numel(good) - 1 numel(good) + 1]
        args = [good, {1}];
        args = args(1:nr);
        outs = cell(1, max(nl, 1));
        lastwarn('');
        evalc('try, [outs{1:nl}] = feval(name, args{:}); catch, end');
        ok(end+1) = check(~isempty(lastwarn()) && all(cellfun(@isempty, outs)), ...
                          sprintf('%s with %d outputs and %d inputs warns', name, nl, nr)); %#ok<AGROW>
      end
    end
  end
end
