function ok = is_finite_positive(v)
  % Whether every value of the real numeric or logical array V is finite
  % and > 0 (true for an empty V).
  ok = all(isfinite(double(v(:)))) && all(double(v(:)) > 0);
end
