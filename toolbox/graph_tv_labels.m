function [labels, X, info] = graph_tv_labels(W, C, varargin)
%GRAPH_TV_LABELS  Segmentation of a graph into L labels, with a certified lower bound.
%   labels = graph_tv_labels(W, C)
%   [labels, X, info] = graph_tv_labels(W, C, 'Tol', 1e-4, 'Coupling', 'none', ...
%                                       'MaxIter', 1e5, 'MaxTime', Inf, 'Threads', 0, ...
%                                       'Verbose', 1, 'CheckEvery', k, 'Alpha', alpha0)
%
%   C (n x L) holds the cost of every label at every node: a negative
%   log-likelihood, a classifier's score turned into a cost, 0 and a large
%   value on a few seeded nodes. labels (n x 1, values 1..L) is a labelling
%   of small Potts energy
%
%       E(labels) = sum_i C(i, labels(i)) + sum_k w_k*[labels(i) ~= labels(j)]
%
%   where k runs over the stored entries of the sparse matrix W (row i,
%   column j, weight w_k = W(i,j) >= 0); a symmetric W counts each edge
%   twice, store it once (triu(W)) to count it once. info.bound is a lower
%   bound on the best labelling's energy, so no labelling is better than
%   info.energy by more than info.labelGap = (info.energy - info.bound)/
%   |info.energy|, relatively.
%
%   The bound comes from the convex relaxation, over X (n x L) with each
%   row in the unit simplex (X(i,:) >= 0, sum(X(i,:)) = 1),
%
%       minimise  P(X) = sum(sum(C.*X)) + sum_k w_k*phi(X(i,:) - X(j,:)),
%       phi(v) = sum(abs(v))/2          ('Coupling', 'none', the default)
%       phi(v) = norm(v)/sqrt(2)        ('Coupling', 'l2')
%
%   (on a one-hot X, phi is 1 where the labels differ: P is E). Its dual,
%   over alpha (nnz(W) x L) with |alpha(k,l)| <= w_k/2 ('none') or
%   norm(alpha(k,:)) <= w_k/sqrt(2) ('l2'), is
%
%       D(alpha) = sum_i min_l (C + B'*alpha)(i, l),
%       (B'*alpha)(i,:) = sum over entries k in row i of alpha(k,:)
%                         - sum over entries k in column i of alpha(k,:),
%
%   and D(alpha) <= P(X) for every such alpha and every X, and so <= E of
%   every labelling. The solve stops when info.gap = (P(X) - D)/|P(X)| <=
%   Tol (stop 'tol'). With two labels the relaxation is exact: the labels
%   are then a best labelling to within that gap.
%
%   Everything can be recomputed from the outputs (entries in the storage
%   order of find):
%     [i, j, w] = find(W);  a = info.alpha;  n = size(C, 1);
%     G = zeros(size(C));
%     for l = 1:size(C, 2)
%       G(:, l) = accumarray(i, a(:, l), [n 1]) - accumarray(j, a(:, l), [n 1]);
%     end
%     bound  = sum(min(C + G, [], 2));                                  % info.bound
%     energy = sum(C(sub2ind(size(C), (1:n)', labels))) + sum(w .* (labels(i) ~= labels(j)));
%     primal = sum(sum(C .* X)) + sum(w .* sum(abs(X(i,:) - X(j,:)), 2)) / 2;   % 'none'
%     primal = sum(sum(C .* X)) + sum(w .* sqrt(sum((X(i,:) - X(j,:)).^2, 2))) / sqrt(2); % 'l2'
%   and alpha lies in its boxes (or balls), X in the simplices.
%
%   Outputs: labels (n x 1 doubles, 1..L); X (n x L), the relaxed point
%   certified: the better (smaller P) of the solve's best point and the
%   labels' one-hot point, so info.gap <= info.labelGap; info with fields
%     gap       (P(X) - bound)/|P(X)|
%     primal    P(X)
%     bound     D(alpha), a lower bound on every labelling's energy
%     energy    E(labels)
%     labelGap  (energy - bound)/|energy|
%     iterations, time, stop ('tol', 'maxiter', 'maxtime'), threads
%     alpha     the dual point certified (nnz(W) x L)
%     history   one row per check: iteration, gap, seconds, bound, energy
%               (the best bound and energy so far)
%   A gap is 0 where the two values are equal, and +Inf where the upper
%   value alone is 0.
%
%   Options (name-value pairs, names case-insensitive):
%     Tol         relative gap to stop at, >= 0              (default 1e-4)
%     Coupling    'none' or 'l2' (phi above)                 (default 'none')
%     MaxIter, MaxTime, Threads, Verbose, CheckEvery         as for graph_tv
%     Alpha       starting dual point, nnz(W)*L finite values (projected
%                 into the boxes or balls)                   (default zeros)
%
%   Method: graph_tv's dual FISTA with adaptive restart on the relaxation
%   smoothed by eps/2*||X||^2 (each node's point is then a projection onto
%   the simplex), eps lowered by 4 each time the smoothing holds most of
%   the gap. labels: each node's label of largest X (the first of them),
%   then sweeps of per-node best response, each move lowering E. The
%   results are the same doubles for any Threads, and in Octave, Python and
%   C++.
%
%   Errors (identifier graph_tv_labels:...), raised before any work:
%     graph_tv_labels:nargin         fewer than 2 inputs, an odd number of option inputs
%     graph_tv_labels:notSparse      W not sparse
%     graph_tv_labels:notSquare      W not square
%     graph_tv_labels:badW           W not real double
%     graph_tv_labels:tooLarge       n, nnz(W) or n*L at 2^31 or more
%     graph_tv_labels:nonFinite      a weight or a cost is Inf or NaN
%     graph_tv_labels:negativeWeight a weight < 0
%     graph_tv_labels:badCosts       C not a real double n x L matrix, L >= 1
%     graph_tv_labels:unknownOption  an option name not listed above
%     graph_tv_labels:badOption      an option value out of range or of the wrong kind
%     graph_tv_labels:badCoupling    Coupling not 'none' or 'l2'
%     graph_tv_labels:badAlpha       Alpha not nnz(W)*L finite real doubles
%     graph_tv_labels:missingBinary  the plug-in mex_graph_tv_labels is not built
%
%   Example: three clusters of a k-nearest-neighbour graph from a few seeds
%     n = 300;  pts = [randn(100, 2); randn(100, 2) + 4; randn(100, 2) - [4 -4]];
%     D = (pts(:, 1) - pts(:, 1)').^2 + (pts(:, 2) - pts(:, 2)').^2;
%     [~, nb] = sort(D, 2);  I = repmat((1:n)', 1, 8);  J = nb(:, 2:9);
%     W = sparse(I(:), J(:), 1, n, n);
%     C = zeros(n, 3);  C([1 101 201], :) = 100;
%     C(1, 1) = 0;  C(101, 2) = 0;  C(201, 3) = 0;
%     [labels, X, info] = graph_tv_labels(W, C);   % info.labelGap: how far from the best
%
%   See also graph_tv_grid_labels, graph_tv.

  if nargin < 2 || mod(numel(varargin), 2) ~= 0
    error('graph_tv_labels:nargin', 'graph_tv_labels: usage labels = graph_tv_labels(W, C, name, value, ...)');
  end
  n = check_weight_matrix('graph_tv_labels', W);
  if ~isa(C, 'double') || ~isreal(C) || issparse(C) || ndims(C) > 2 || size(C, 1) ~= n || ...
      size(C, 2) < 1
    error('graph_tv_labels:badCosts', ...
          'graph_tv_labels: C must be a full real double n x L matrix (n = %d, L >= 1)', n);
  end
  L = size(C, 2);
  if n * L >= 2^31
    error('graph_tv_labels:tooLarge', 'graph_tv_labels: n*L must stay below 2^31');
  end
  if ~all(isfinite(C(:)))
    error('graph_tv_labels:nonFinite', 'graph_tv_labels: the costs must be finite');
  end
  opt = struct('Tol', 1e-4, 'Coupling', 'none', 'MaxIter', 1e5, 'MaxTime', Inf, 'Threads', 0, ...
               'Verbose', 0, 'CheckEvery', 0, 'Alpha', []);
  opt = parse_options('graph_tv_labels', opt, varargin);
  check_solve_options('graph_tv_labels', opt);
  check_choice('graph_tv_labels', opt.Coupling, {'none', 'l2'}, 'badCoupling', 'Coupling');
  alpha = opt.Alpha;
  check_alpha('graph_tv_labels', alpha, nnz(W) * L, 'nnz(W)*L = ');

  require_plugin('graph_tv_labels', 'mex_graph_tv_labels');
  [lv, xv, a, stats, hist] = mex_graph_tv_labels(W, C, double(strcmpi(opt.Coupling, 'l2')), ...
                                                 double(opt.Tol), double(opt.MaxIter), ...
                                                 double(opt.MaxTime), double(opt.Threads), ...
                                                 double(opt.CheckEvery), alpha(:), ...
                                                 double(opt.Verbose));
  labels = lv;
  X = reshape(xv, n, L);
  if nargout > 2
    info = labels_info(stats, reshape(a, nnz(W), L), hist);
  end
end
