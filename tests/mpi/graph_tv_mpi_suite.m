function failed = graph_tv_mpi_suite(toolbox, program)
%GRAPH_TV_MPI_SUITE  graph_tv_mpi against graph_tv through graph_tv_write and
%   graph_tv_read, bit for bit, on 1 to 4 processes with 1 or 2 threads
%   each, on a grid and a random graph; a NaN weight in the last part is
%   refused with its file and position and leaves no solution; the
%   writer's argument checks. FAILED = GRAPH_TV_MPI_SUITE(TOOLBOX, PROGRAM)
%   puts TOOLBOX (graph_tv.m, graph_tv_write.m, graph_tv_read.m and the
%   plug-ins) first on the path, runs PROGRAM under mpirun, prints one line
%   per failure and "N passed, M failed", and returns M.

  warning('off', 'backtrace');
  addpath(toolbox, '-begin');
  results = [same_doubles(program), refused(program), writer_checks()];
  failed = sum(~results);
  fprintf('graph_tv_mpi (Octave): %d passed, %d failed\n', sum(results), failed);
end

function ok = check(ok, name)
  if ~ok
    fprintf('FAIL %s\n', name);
  end
end

function [status, out] = run_mpi(program, processes, problem, result, options)
  % More processes than cores: waiting processes yield the core instead of spinning.
  cmd = sprintf(['mpirun --allow-run-as-root --oversubscribe --bind-to none ' ...
                 '--mca mpi_yield_when_idle 1 -n %d %s ' ...
                 '--problem %s --out %s %s < /dev/null 2>&1'], ...
                processes, program, problem, result, options);
  [status, out] = system(cmd);
end

function same = bits_equal(a, b)
  same = isequal(size(a), size(b)) && isequal(typecast(a(:), 'uint64'), typecast(b(:), 'uint64'));
end

% ------------------------------------------------------------------ problems

function [W, s] = grid_problem(h, w, weight)
  node = reshape(1:h*w, h, w);
  below = node(1:h-1, :);
  beside = node(:, 1:w-1);
  W = sparse([below(:); beside(:)], [below(:) + 1; beside(:) + h], weight, h*w, h*w);
  [c, r] = meshgrid(1:w, 1:h);
  s = 2 * double(mod(c(:), 40) > 20) + 0.2 * sin((1:h*w)' * 0.37);
end

function [W, s] = random_problem(n, m)
  i = mod((1:m)' * 7919, n) + 1;
  j = mod((1:m)' * 104729 + 3, n) + 1;
  j(mod(j, 11) == 3) = 6;                 % empty columns, a crowded node
  i(1:37:m) = j(1:37:m);                  % diagonal entries
  w = 0.05 + mod((1:m)', 13) / 20;
  W = sparse(i, j, w, n, n);
  s = sin((1:n)' * 0.71) + double(mod((1:n)', 97) > 50);
end

function cases = problem_cases()
  [G, gs] = grid_problem(64, 90, 0.45);
  [R, rs] = random_problem(4500, 27000);
  cases = struct('name', {'grid', 'random'}, 'W', {G, R}, 's', {gs, rs}, ...
                 'options', {{}, {'CheckEvery', 7, 'MaxIter', 300}}, ...
                 'flags', {'', '--check-every 7 --max-iter 300'});
end

% ------------------------------------------------------------------ the tests

function results = same_doubles(program)
  results = [];
  cases = problem_cases();
  for c = 1:numel(cases)
    pc = cases(c);
    [x0, info0] = graph_tv(pc.W, pc.s, 'Threads', 1, pc.options{:});
    problem = tempname();
    graph_tv_write(problem, pc.W, pc.s);
    for processes = 1:4
      for threads = 1:2
        name = sprintf('%s, %d processes x %d threads', pc.name, processes, threads);
        result = tempname();
        [status, out] = run_mpi(program, processes, problem, result, ...
                                sprintf('--threads %d %s', threads, pc.flags));
        if status ~= 0
          results(end + 1) = check(false, [name ': mpirun failed: ' out]);
          continue;
        end
        [x, info] = graph_tv_read(result);
        ok = bits_equal(x, x0) && bits_equal(info.alpha, info0.alpha) && ...
             bits_equal(info.gap, info0.gap) && bits_equal(info.primal, info0.primal) && ...
             bits_equal(info.dual, info0.dual) && bits_equal(info.L, info0.L) && ...
             info.iterations == info0.iterations && strcmp(info.stop, info0.stop) && ...
             bits_equal(info.history(:, 1:2), info0.history(:, 1:2)) && ...
             info.threads == processes * threads;
        results(end + 1) = check(ok, [name ': not graph_tv''s doubles']);
        confirm_recursive_rmdir(false, 'local');
        rmdir(result, 's');
      end
    end
    rmdir(problem, 's');
  end
end

function results = refused(program)
  cases = problem_cases();
  pc = cases(2);
  problem = tempname();
  graph_tv_write(problem, pc.W, pc.s);
  k = nnz(pc.W) - 4;  % in the last process's part
  fid = fopen(fullfile(problem, 'weight.bin'), 'r+', 'ieee-le');
  fseek(fid, 8 * k, 'bof');
  fwrite(fid, NaN, 'double', 0, 'ieee-le');
  fclose(fid);
  result = tempname();
  [status, out] = run_mpi(program, 3, problem, result, '');
  where = sprintf('weight.bin: value %d (byte %d)', k, 8 * k);
  results = [check(status ~= 0, 'a NaN weight: mpirun exits 0'), ...
             check(~isempty(strfind(out, where)), ['a NaN weight: no "' where '" in: ' out]), ...
             check(~exist(result, 'dir') && ~exist([result '.partial'], 'dir'), ...
                   'a NaN weight: a solution folder was made')];
  rmdir(problem, 's');
end

function results = writer_checks()
  W = sparse([1 2], [2 3], [1 1], 3, 3);
  path = tempname();
  bad = {{path, full(W), [1; 2; 3]}, 'graph_tv_write:badW'; ...
         {path, -W, [1; 2; 3]}, 'graph_tv_write:badW'; ...
         {path, W, [1; 2]}, 'graph_tv_write:badS'; ...
         {path, W, [1; NaN; 3]}, 'graph_tv_write:badS'; ...
         {path, W, [1; 2; 3], [1 2 3]}, 'graph_tv_write:badAlpha'; ...
         {3, W, [1; 2; 3]}, 'graph_tv_write:badPath'};
  results = [];
  for k = 1:rows(bad)
    id = '';
    try
      graph_tv_write(bad{k, 1}{:});
    catch err
      id = err.identifier;
    end
    results(end + 1) = check(strcmp(id, bad{k, 2}) && ~exist(path, 'dir'), ...
                             sprintf('graph_tv_write case %d: %s, not %s', k, id, bad{k, 2}));
  end
end
