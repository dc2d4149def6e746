function check_alpha(caller, alpha, count, what)
  % A starting dual point: an empty double is none; anything else must be a
  % full real double array of COUNT finite values, or CALLER:badAlpha is
  % raised, its message saying "COUNT finite values" with WHAT (e.g.
  % 'nnz(W)*d = ', or '') just before the count.
  if ~isempty(alpha) || ~isa(alpha, 'double')
    if ~isa(alpha, 'double') || ~isreal(alpha) || issparse(alpha) || numel(alpha) ~= count || ...
        ~all(isfinite(alpha(:)))
      error([caller ':badAlpha'], '%s: Alpha must be a real double array of %s%d finite values', ...
            caller, what, count);
    end
  end
end
