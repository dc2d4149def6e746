function c = replace(c, k, v)
  % The cell array C with its cells K set to the cells V.
  c(k) = v;
end
