function spatial = grid_spatial(spatial)
  % The spatial extents of a grid as graph_tv_grid reads an array's size:
  % trailing singleton axes dropped, and a vector (1 x n) one axis of n.
  while numel(spatial) > 1 && spatial(end) == 1
    spatial(end) = [];
  end
  if numel(spatial) == 2 && spatial(1) == 1
    spatial = spatial(2);
  end
end
