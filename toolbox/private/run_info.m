function info = run_info(stats, alpha, history)
  % The info struct of a solve (fields gap, primal, dual, iterations, time,
  % stop, alpha, L, threads, history, in that order) from STATS, one column
  % per solve of rows [gap; primal; dual; iterations; time; stop code; L;
  % threads] (further rows are ignored), ALPHA and HISTORY as the caller
  % shapes them. One column gives its values; K columns give the largest
  % gap, the 1-by-K primal, dual and L, the summed iterations and time, the
  % most threads, and stop 'tol' when every code is 0, else the first other.
  stops = stop_names();
  code = stats(6, find(stats(6, :) ~= 0, 1));
  if isempty(code)
    code = 0;
  end
  info = struct('gap', max(stats(1, :)), 'primal', stats(2, :), 'dual', stats(3, :), ...
                'iterations', sum(stats(4, :)), 'time', sum(stats(5, :)), 'stop', stops{code + 1}, ...
                'alpha', alpha, 'L', stats(7, :), 'threads', max(stats(8, :)), 'history', history);
end
