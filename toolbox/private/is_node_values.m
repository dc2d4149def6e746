function ok = is_node_values(v, n)
  % Whether V can give every one of N nodes a value: a real, full, numeric
  % or logical array of 1 or N values, whatever its shape.
  ok = (isnumeric(v) || islogical(v)) && isreal(v) && ~issparse(v) && any(numel(v) == [1, n]);
end
