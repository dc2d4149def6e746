function [neighbours, isotropic, offsets, w, classw] = grid_stencil(caller, d, neighbours, norm, w)
  % The stencil of a grid of D spatial axes, checked as CALLER raises its
  % errors: NEIGHBOURS ([] for the axis neighbours 2*D), NORM
  % ('anisotropic' or 'isotropic'), the weights W (1, D or K values, finite,
  % >= 0). Returns the neighbours, whether the norm is isotropic, the
  % classes' offsets (K rows of 3, in the order graph_tv_grid's help lists
  % them), W as a double column and each class's weight w_k.
  if isempty(neighbours) && isnumeric(neighbours)
    neighbours = 2 * d;
  end
  if ~isnumeric(neighbours) || ~isscalar(neighbours) || ~isreal(neighbours) || isnan(neighbours)
    error([caller ':badOption'], '%s: bad value for option ''Neighbours''', caller);
  end
  check_choice(caller, norm, {'anisotropic', 'isotropic'}, 'badOption', 'option ''Norm''');
  isotropic = strcmpi(norm, 'isotropic');
  offsets = stencil_offsets(d, neighbours);
  if isempty(offsets)
    error([caller ':badNeighbours'], ...
          '%s: Neighbours must be 2 in 1-D, 4 or 8 in 2-D, 6, 18 or 26 in 3-D (%d-D, %g asked)', ...
          caller, d, neighbours);
  end
  if isotropic && neighbours ~= 2 * d
    error([caller ':badNeighbours'], ...
          '%s: the isotropic norm takes the axis neighbours only (2, 4 or 6)', caller);
  end
  K = size(offsets, 1);
  if ~(isnumeric(w) || islogical(w)) || ~isreal(w) || issparse(w) || ...
      ~(isvector(w) && any(numel(w) == [1, d, K]))
    error([caller ':badWeights'], ...
          '%s: w must be a real vector of 1, %d (one per axis) or %d (one per class) values', ...
          caller, d, K);
  end
  w = double(w(:));
  if ~all(isfinite(w))
    error([caller ':nonFinite'], '%s: the weights must be finite', caller);
  end
  if any(w < 0)
    error([caller ':negativeWeight'], '%s: the weights must be >= 0', caller);
  end
  classw = class_weights(offsets(:, 1:d), w, d);
end

function offsets = stencil_offsets(d, neighbours)
  % The classes' offsets (one row each, 3 columns) of the stencil, or [].
  axes = eye(3);
  plane = [1 1 0; -1 1 0];
  faces = [1 1 0; -1 1 0; 1 0 1; -1 0 1; 0 1 1; 0 -1 1];
  body = [1 1 1; -1 1 1; 1 -1 1; -1 -1 1];
  offsets = [];
  if d == 1 && neighbours == 2
    offsets = axes(1, :);
  elseif d == 2 && neighbours == 4
    offsets = axes(1:2, :);
  elseif d == 2 && neighbours == 8
    offsets = [axes(1:2, :); plane];
  elseif d == 3 && neighbours == 6
    offsets = axes;
  elseif d == 3 && neighbours == 18
    offsets = [axes; faces];
  elseif d == 3 && neighbours == 26
    offsets = [axes; faces; body];
  end
end

function wk = class_weights(offsets, w, d)
  % w_k of every class: given per class, or from the axes' weights.
  K = size(offsets, 1);
  if numel(w) == K
    wk = w;
    return;
  end
  axisw = repmat(w(1), d, 1);
  if numel(w) == d
    axisw = w;
  end
  wk = zeros(K, 1);
  for k = 1:K
    on = offsets(k, :) ~= 0;
    if sum(on) == 1
      wk(k) = axisw(on);
    elseif any(axisw(on) == 0)
      wk(k) = 0;
    else
      wk(k) = 1 / sqrt(sum(1 ./ axisw(on).^2));
    end
  end
end
