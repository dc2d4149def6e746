function path = scale_path(scales, stats)
  % The 1-by-K struct array info.path of a solve over K scales: fields
  % scale, gap, primal, dual, iterations, time and stop of scale k from
  % SCALES(k) and column k of STATS (rows as for run_info).
  stops = stop_names();
  path = struct('scale', num2cell(scales(:).'), 'gap', num2cell(stats(1, :)), ...
                'primal', num2cell(stats(2, :)), 'dual', num2cell(stats(3, :)), ...
                'iterations', num2cell(stats(4, :)), 'time', num2cell(stats(5, :)), ...
                'stop', stops(stats(6, :) + 1));
end
