function info = labels_info(stats, alpha, history)
  % The info struct of a labels solve (fields gap, primal, bound, energy,
  % labelGap, iterations, time, stop, threads, alpha, history) from STATS,
  % the gateway's column [gap; primal; bound; energy; labelGap; iterations;
  % time; stop code; threads], ALPHA as the caller shapes it, and HISTORY,
  % 5 values per check (iteration, gap, seconds, bound, energy).
  stops = stop_names();
  info = struct('gap', stats(1), 'primal', stats(2), 'bound', stats(3), 'energy', stats(4), ...
                'labelGap', stats(5), 'iterations', stats(6), 'time', stats(7), ...
                'stop', stops{stats(8) + 1}, 'threads', stats(9), 'alpha', alpha, ...
                'history', reshape(history, 5, []).');
end
