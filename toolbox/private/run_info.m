function info = run_info(stats, alpha, history)
  % The info struct of a solve (fields gap, primal, dual, iterations, time,
  % stop, alpha, L, threads, history, in that order) from STATS, the
  % column [gap; primal; dual; iterations; time; stop code; L; threads]
  % (further rows are ignored) of one solve or of a path's totals as the
  % gateway gives them, ALPHA and HISTORY as the caller shapes them.
  stops = stop_names();
  info = struct('gap', stats(1), 'primal', stats(2), 'dual', stats(3), ...
                'iterations', stats(4), 'time', stats(5), 'stop', stops{stats(6) + 1}, ...
                'alpha', alpha, 'L', stats(7), 'threads', stats(8), 'history', history);
end
