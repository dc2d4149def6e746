function [labels, X, info] = graph_tv_grid_labels(C, w, varargin)
%GRAPH_TV_GRID_LABELS  Segmentation of an image or volume into L labels, with a certified bound.
%   labels = graph_tv_grid_labels(C, w)
%   [labels, X, info] = graph_tv_grid_labels(C, w, 'Neighbours', 4, 'Tol', 1e-4, ...
%                                            'Coupling', 'none', 'MaxIter', 1e5, ...
%                                            'MaxTime', Inf, 'Threads', 0, 'Verbose', 1, ...
%                                            'CheckEvery', k, 'Alpha', alpha0)
%
%   graph_tv_labels on a grid, the graph following from C's shape: C has
%   size [spatial size, L], C(..., l) the cost of label l at every node
%   (the last axis of C is always the label axis: an n x L matrix is a
%   1-D signal of n nodes). labels has the spatial size (values 1..L), X
%   C's size. The Potts energy is
%
%       E(labels) = sum_j C(j, labels(j)) + sum_k sum_j w_k*[labels(j) ~= labels(j + o_k)]
%
%   over the classes k of neighbours (offset o_k, weight w_k) and every edge
%   (j, j + o_k) inside the grid, each edge once: the grid's graph as
%   graph_tv_grid describes it (Neighbours 2 in 1-D; 4 or 8 in 2-D; 6, 18
%   or 26 in 3-D; the weights one value, one per axis or one per class, a
%   diagonal class not given its own taking (sum over its axes of
%   1/w_a^2)^(-1/2)). info.offsets and info.weights list the classes.
%
%   The relaxation, its dual and the certificate are graph_tv_labels' on
%   that graph: with X(j, :) in the unit simplex,
%       P(X) = sum(C(:).*X(:)) + sum_k sum_j w_k*phi(X(j + o_k, :) - X(j, :)),
%       D(alpha) = sum_j min_l (C + K'*alpha)(j, l),
%   phi and the boxes (or balls) of alpha as there, and
%   (K'*alpha)(j, l) = sum_k alpha(j - o_k, l, k) - alpha(j, l, k) (the
%   terms of edges inside the grid). info.bound <= E(labels) for every
%   labelling; info.gap = (P(X) - D)/|P(X)| <= Tol at stop 'tol'.
%
%   'Norm', 'isotropic' (the axis neighbours): the round length of each
%   label's region instead of its count of cut edges,
%       R(X) = sum_j sum_l 1/2*sqrt(sum_k (w_k*(X(j + o_k, l) - X(j, l)))^2)     ('none')
%       R(X) = sum_j 1/sqrt(2)*sqrt(sum_k sum_l (w_k*(X(j + o_k, l) - X(j, l)))^2) ('l2')
%   over the edges inside the grid, with the dual over the balls
%   norm(alpha(j, l, :)) <= 1/2 of every node and label ('none'; 'l2':
%   norm(alpha(j, :, :)) <= 1/sqrt(2)) and (K'*alpha)(j, l) = sum_k
%   w_k*(alpha(j - o_k, l, k) - alpha(j, l, k)). info.energy is then the
%   labels' costs plus R at their one-hot point (their isotropic length),
%   info.bound bounds that of every labelling, and the labels are X's
%   argmax (no best-response sweeps: a move's change is not local to a
%   node's edges).
%
%   Layout of info.alpha: size [spatial size, L, K]; alpha(j, l, k) is the
%   dual value of edge (j, j + o_k) and label l, 0 where that edge leaves
%   the grid. So on a 2-D image alpha(:, :, l, 1) belongs to the
%   differences down the columns, X(i+1, j, l) - X(i, j, l), and
%   alpha(:, :, l, 2) to those along the rows.
%
%   Outputs and info fields as graph_tv_labels' (gap, primal, bound, energy,
%   labelGap, iterations, time, stop, threads, alpha, history), with
%   offsets (K rows) and weights (K values, w_k).
%
%   Options (name-value pairs, names case-insensitive):
%     Neighbours  as graph_tv_grid                             (default 2, 4, 6)
%     Norm        'anisotropic' or 'isotropic' (above)         (default 'anisotropic')
%     Tol, Coupling, MaxIter, MaxTime, Threads, Verbose, CheckEvery  as graph_tv_labels
%     Alpha       starting dual point, numel(info.alpha) finite values in its
%                 layout (values of edges that leave the grid are ignored)
%
%   Errors (identifier graph_tv_grid_labels:...), raised before any work:
%     graph_tv_grid_labels:nargin         fewer than 2 inputs, an odd number of option inputs
%     graph_tv_grid_labels:badCosts       C not a full real double array of 2 to 4 axes, the last >= 1
%     graph_tv_grid_labels:nonFinite      a cost or a weight is Inf or NaN
%     graph_tv_grid_labels:badWeights     w not a real vector of 1, d or K values
%     graph_tv_grid_labels:negativeWeight a weight < 0
%     graph_tv_grid_labels:badNeighbours  Neighbours not valid for the dimension (or the norm)
%     graph_tv_grid_labels:unknownOption  an option name not listed above
%     graph_tv_grid_labels:badOption      an option value out of range or of the wrong kind
%     graph_tv_grid_labels:badCoupling    Coupling not 'none' or 'l2'
%     graph_tv_grid_labels:badAlpha       Alpha not numel(info.alpha) finite real doubles
%     graph_tv_grid_labels:tooLarge       2^31 edges, or nodes times labels, or more
%     graph_tv_grid_labels:missingBinary  the plug-in mex_graph_tv_grid_labels is not built
%
%   Example: a noisy image of three grey levels, segmented
%     truth = kron([1 2; 3 1], ones(32));  img = truth + 0.4*randn(size(truth));
%     C = cat(3, (img - 1).^2, (img - 2).^2, (img - 3).^2) / 2;
%     [labels, X, info] = graph_tv_grid_labels(C, 0.5);   % info.labelGap <= 1e-4 or so
%
%   See also graph_tv_labels, graph_tv_grid.

  if nargin < 2 || mod(numel(varargin), 2) ~= 0
    error('graph_tv_grid_labels:nargin', ...
          'graph_tv_grid_labels: usage labels = graph_tv_grid_labels(C, w, name, value, ...)');
  end
  sz = size(C);
  if ~isa(C, 'double') || ~isreal(C) || issparse(C) || ndims(C) > 4 || sz(end) < 1
    error('graph_tv_grid_labels:badCosts', ...
          'graph_tv_grid_labels: C must be a full real double array [spatial size, L], L >= 1');
  end
  L = sz(end);
  spatial = grid_spatial(sz(1:end-1));
  d = numel(spatial);
  if ~all(isfinite(C(:)))
    error('graph_tv_grid_labels:nonFinite', 'graph_tv_grid_labels: the costs must be finite');
  end
  opt = struct('Neighbours', [], 'Norm', 'anisotropic', 'Tol', 1e-4, 'Coupling', 'none', ...
               'MaxIter', 1e5, 'MaxTime', Inf, 'Threads', 0, 'Verbose', 0, 'CheckEvery', 0, ...
               'Alpha', []);
  opt = parse_options('graph_tv_grid_labels', opt, varargin);
  [neighbours, isotropic, offsets, w, classw] = ...
      grid_stencil('graph_tv_grid_labels', d, opt.Neighbours, opt.Norm, w);
  K = size(offsets, 1);
  nodes = prod(spatial);
  if nodes * K >= 2^31 || nodes * L >= 2^31
    error('graph_tv_grid_labels:tooLarge', ...
          'graph_tv_grid_labels: the grid''s edges and its nodes times labels must stay below 2^31');
  end
  check_solve_options('graph_tv_grid_labels', opt);
  check_choice('graph_tv_grid_labels', opt.Coupling, {'none', 'l2'}, 'badCoupling', 'Coupling');
  alpha = opt.Alpha;
  check_alpha('graph_tv_grid_labels', alpha, nodes * L * K, '');

  require_plugin('graph_tv_grid_labels', 'mex_graph_tv_grid_labels');
  [lv, xv, a, stats, hist] = mex_graph_tv_grid_labels(C, double(spatial), w, double(neighbours), ...
                                                      double(isotropic), double(L), ...
                                                      double(strcmpi(opt.Coupling, 'l2')), ...
                                                      double(opt.Tol), double(opt.MaxIter), ...
                                                      double(opt.MaxTime), double(opt.Threads), ...
                                                      double(opt.CheckEvery), alpha(:), ...
                                                      double(opt.Verbose));
  shape = spatial;
  if numel(shape) < 2
    shape = [shape, 1];
  end
  labels = reshape(lv, shape);
  X = reshape(xv, size(C));
  if nargout > 2
    info = labels_info(stats, reshape(a, [spatial, L, K]), hist);
    info.offsets = offsets(:, 1:d);
    info.weights = classw;
  end
end
