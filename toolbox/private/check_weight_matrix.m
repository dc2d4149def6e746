function [n, w] = check_weight_matrix(caller, W)
  % W as every graph function takes it, checked as CALLER raises its
  % errors: sparse (notSparse), square (notSquare), real double (badW), n
  % and nnz below 2^31 (tooLarge), its weights finite (nonFinite) and >= 0
  % (negativeWeight). Returns n and the stored weights.
  if ~issparse(W)
    error([caller ':notSparse'], '%s: W must be a sparse matrix', caller);
  end
  n = size(W, 1);
  if ndims(W) ~= 2 || size(W, 2) ~= n
    error([caller ':notSquare'], '%s: W must be square (it is %dx%d)', caller, n, size(W, 2));
  end
  if ~isa(W, 'double') || ~isreal(W)
    error([caller ':badW'], '%s: W must be a real double matrix', caller);
  end
  if n >= 2^31 || nnz(W) >= 2^31
    error([caller ':tooLarge'], '%s: n and nnz(W) must stay below 2^31', caller);
  end
  [~, ~, w] = find(W);
  if ~all(isfinite(w))
    error([caller ':nonFinite'], '%s: the weights must be finite', caller);
  end
  if any(w < 0)
    error([caller ':negativeWeight'], '%s: the weights must be >= 0', caller);
  end
end
