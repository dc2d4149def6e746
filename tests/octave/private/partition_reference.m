function [component, value] = partition_reference(i, j, w, x)
  % The partition of x (n-by-d) by its definition, for the suites: the
  % regions joined by the edges (i(e), j(e)) of weight w(e) > 0 whose two
  % nodes hold equal rows of x, found by spreading the smallest node of
  % each region along them until nothing changes; numbered 1, 2, ... in
  % order of those smallest nodes, value the rows of x there.
  n = size(x, 1);
  i = i(:);
  j = j(:);
  keep = w(:) > 0 & all(x(i, :) == x(j, :), 2);
  i = i(keep);
  j = j(keep);
  smallest = (1:n)';
  changed = true;
  while changed
    m = min(smallest(i), smallest(j));
    next = min(smallest, accumarray([i; j], [m; m], [n, 1], @min, Inf));
    changed = ~isequal(next, smallest);
    smallest = next;
  end
  [first, ~, component] = unique(smallest);
  component = component(:);
  value = x(first, :);
end
