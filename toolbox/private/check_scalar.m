function check_scalar(caller, v, name, ok)
  % Raises CALLER:badOption ("bad value for option 'NAME'") unless V is one
  % real, full, numeric or logical value, not NaN, with ok(double(V)) true.
  if ~(isnumeric(v) || islogical(v)) || ~isscalar(v) || ~isreal(v) || issparse(v) || ...
      isnan(double(v)) || ~ok(double(v))
    error([caller ':badOption'], '%s: bad value for option ''%s''', caller, name);
  end
end
