function [component, value] = partition_parts(component, value, nodes, d, K)
  % The partitions of K results as mex_graph_tv and mex_graph_tv_grid give
  % them (two more outputs: each result's NODES component numbers 1 .. m,
  % then each result's m-by-D values, column-major, result after result)
  % as two 1-by-K cells: component{k} NODES-by-1, value{k} m-by-D.
  numbers = reshape(component, nodes, K);
  values = value;
  component = cell(1, K);
  value = cell(1, K);
  at = 0;
  for k = 1:K
    m = max([0; numbers(:, k)]);
    component{k} = numbers(:, k);
    value{k} = reshape(values(at + (1:m * d)), m, d);
    at = at + m * d;
  end
end
