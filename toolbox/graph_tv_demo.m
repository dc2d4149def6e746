function graph_tv_demo(outdir)
%GRAPH_TV_DEMO  Image denoising on a grid graph (graph_tv, mex_quorvex), and a small mex_tarnaq run.
%   GRAPH_TV_DEMO writes its figures into the current folder;
%   GRAPH_TV_DEMO(OUTDIR) into OUTDIR. Runs without a display.
%
%   1. A noisy piecewise-constant 128x128 image is denoised with mex_quorvex
%      on its 4-neighbour grid graph. Each undirected edge (right and down
%      neighbour) is stored once, with the constant weight 0.15, so the
%      problem is  min 1/2*||x - s||^2 + 0.15 * (anisotropic total
%      variation of x). The solve runs in calls of MAXITER = 200, each
%      resuming from the returned alpha, until the relative gap is below
%      EPS or a call stops on its own test (niter < MAXITER+1).
%      Figures: denoise.png (noisy | denoised | true), gap.png (relative
%      gap against iterations).
%   2. The same problem in one call of graph_tv, to a certified relative
%      gap of 1e-8, with a progress line per check (Verbose 1). Figure:
%      graph_tv.png (noisy | graph_tv | true beside the certified gap
%      against seconds, log scale).
%   3. mex_tarnaq on a graph of two 6-node cliques joined by one weak edge.
%   4. A colour picture made by the demo (sky, sun, hills, a house; noise
%      0.12 per channel) denoised by graph_tv_grid, isotropic total
%      variation with its channels coupled, to a certified gap of 1e-5.
%      Figure: colour.png (noisy | graph_tv_grid | true).
%   5. A path over the scale of the regularisation: the image of 1. on unit
%      weights times t for 20 scales t from 2 down to 0.01, intensities
%      kept in [0, 1] (Lower, Upper), in one call of graph_tv with
%      'Scales', each scale certified to 1e-6. Figure: path.png (the
%      solution's number of distinct levels and its objective against t).
%   6. Segmentation: a colour picture of five regions in four colours
%      (noise 0.5 per channel) labelled by graph_tv_grid_labels, each
%      pixel's cost of a colour its squared distance to it, weight 1, to a
%      certified gap of 1e-5. Figure: labels.png (noisy | each pixel its
%      nearest colour | the labels, beside how far the labels can be from
%      the best labelling at each check, (energy - bound)/energy).
%
%   See also graph_tv, graph_tv_grid, graph_tv_grid_labels, mex_quorvex, mex_tarnaq.

  if nargin < 1 || isempty(outdir)
    outdir = pwd;
  end
  if ~exist(outdir, 'dir')
    mkdir(outdir);
  end
  isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;

  % ---------------------------------------------------------------- image
  N = 128;
  [cols, rows] = meshgrid(1:N, 1:N);
  truth = 0.2 * ones(N);
  truth(20:60, 15:70) = 0.8;
  truth(75:115, 30:55) = 1.0;
  truth((rows - 80).^2 + (cols - 95).^2 <= 22^2) = 0.5;
  seed_random(42);
  noisy = truth + 0.15 * randn(N);

  % Grid graph, node p = (row, col) in column-major order; edge p -> p+1
  % (down) and p -> p+N (right), each stored once in row p.
  p = reshape(1:N*N, N, N);
  down = p(1:end-1, :);
  right = p(:, 1:end-1);
  weight = 0.15;
  W = sparse([down(:); right(:)], [down(:) + 1; right(:) + N], weight, N*N, N*N);
  % Every node touches at most 4 stored entries: ||B||^2 <= 8, L = 2*8.
  L = 16;
  lambda = 1;
  EPS = 1e-7;
  MAXITER = 200;

  s = noisy(:);
  alpha = zeros(nnz(W), 1);
  [ei, ej, ew] = find(W);
  fprintf('denoising a %dx%d image: %d nodes, %d stored edges, weight %g\n', ...
          N, N, N*N, nnz(W), weight);
  fprintf('%5s %10s %12s %12s %12s\n', 'call', 'niter', 'rval', 'rel. gap', 'objective');
  total = 0;
  history = zeros(0, 2);
  for call = 1:200
    [X, alpha, rval, niter] = mex_quorvex(W, s, alpha, MAXITER, EPS, L, lambda);
    total = total + niter;
    % The solver's own measure: |sum w|Bx| - <x,s> + ||x||^2| / ||x||^2.
    gap = abs(sum(ew .* abs(X(ei) - X(ej))) - X.' * s + X.' * X) / (X.' * X);
    objective = 0.5 * sum((X - s).^2) + sum(ew .* abs(X(ei) - X(ej)));
    history(end+1, :) = [total, gap]; %#ok<AGROW>
    fprintf('%5d %10d %12.6g %12.4g %12.8g\n', call, niter, rval, gap, objective);
    if gap < EPS || niter < MAXITER + 1
      break;
    end
  end
  denoised = reshape(X, N, N);
  fprintf('done after %d iterations in %d calls; rms error %.4f (noisy %.4f)\n', total, call, ...
          sqrt(mean((denoised(:) - truth(:)).^2)), sqrt(mean((noisy(:) - truth(:)).^2)));

  clip = @(a) min(max(a, 0), 1);
  imageFile = fullfile(outdir, 'denoise.png');
  panels = {clip(noisy), sprintf('noisy (sigma %g)', 0.15);
            clip(denoised), sprintf('mex_quorvex, weight %g', weight);
            clip(truth), 'true'};
  write_panels(imageFile, isOctave, panels, [0 0 900 330]);
  fprintf('figure: %s (noisy | denoised | true)\n', imageFile);

  gapFile = fullfile(outdir, 'gap.png');
  if plot_gap(history, EPS, MAXITER, gapFile, isOctave)
    fprintf('figure: %s (relative gap against iterations)\n', gapFile);
  end

  % ------------------------------------------- graph_tv, certified gap
  fprintf('\ngraph_tv on the same image, to a certified gap of 1e-8:\n');
  [Xg, info] = graph_tv(W, s, 'Tol', 1e-8, 'Verbose', 1);
  fprintf(['graph_tv: %d iterations, %.3f s, stop ''%s'', certified gap %.3g ', ...
           '(primal %.10g, dual %.10g), L = %g\n'], info.iterations, info.time, info.stop, ...
          info.gap, info.primal, info.dual, info.L);
  fprintf('max |X(graph_tv) - X(mex_quorvex)| = %.3g\n', max(abs(Xg - X)));
  certFile = fullfile(outdir, 'graph_tv.png');
  if plot_certified(clip(noisy), clip(reshape(Xg, N, N)), clip(truth), info, certFile, isOctave)
    fprintf('figure: %s (noisy | graph_tv | true, certified gap against seconds)\n', certFile);
  end

  % ------------------------------------------------------- two clusters
  n = 12;
  A = zeros(n);
  A(1:6, 1:6) = 1;
  A(7:12, 7:12) = 1;
  A(logical(eye(n))) = 0;
  A = triu(A);
  A(6, 7) = 0.05;
  Wc = sparse(A);
  s2 = [ones(6, 1); -ones(6, 1)] + 0.1 * randn(n, 1);
  b = zeros(n, 1);
  z = ones(n, 1) / n;
  a2 = zeros(nnz(Wc), 1);
  touching = full(sum(Wc ~= 0, 1)).' + full(sum(Wc ~= 0, 2));
  Lc = 4 * max(touching);
  [Xc, a2, z, rvalc, niterc] = mex_tarnaq(Wc, s2, a2, 5000, 1e-8, Lc, b, z, 1, 1, []);
  fprintf('\nmex_tarnaq on two 6-node cliques joined by a 0.05 edge (%d stored edges, L = %g):\n', ...
          nnz(Wc), Lc);
  fprintf('  niter = %d, rval = %.6g\n', niterc, rvalc);
  fprintf('  node  s        X         z\n');
  for k = 1:n
    fprintf('  %2d  %8.4f %9.4f %9.4f\n', k, s2(k), Xc(k), z(k));
  end
  fprintf('  cluster means of X: %.4f and %.4f; sum(z) = %.15g\n', ...
          mean(Xc(1:6)), mean(Xc(7:12)), sum(z));

  % ------------------------------------- a colour picture, graph_tv_grid
  % A photograph-like scene made here (sky, sun, hills, a house), noise 0.12
  % in every channel, denoised isotropically with its channels coupled.
  rgb = colour_scene(192, 256);
  noisyRgb = rgb + 0.12 * randn(size(rgb));
  fprintf('\ngraph_tv_grid on a %dx%d colour picture (isotropic, channels coupled, w = 0.25):\n', ...
          size(rgb, 1), size(rgb, 2));
  [u, ginfo] = graph_tv_grid(noisyRgb, 0.25, 'Norm', 'isotropic', 'ChannelAxis', 3, 'Tol', 1e-5);
  fprintf(['graph_tv_grid: %d iterations, %.3f s, stop ''%s'', certified gap %.3g on %d threads; ', ...
           'rms error %.4f (noisy %.4f)\n'], ginfo.iterations, ginfo.time, ginfo.stop, ginfo.gap, ...
          ginfo.threads, sqrt(mean((u(:) - rgb(:)).^2)), sqrt(mean((noisyRgb(:) - rgb(:)).^2)));
  colourFile = fullfile(outdir, 'colour.png');
  panels = {clip(noisyRgb), sprintf('noisy (sigma %g per channel)', 0.12);
            clip(u), sprintf('graph_tv_grid, isotropic, coupled, w = %g', 0.25);
            clip(rgb), 'true'};
  write_panels(colourFile, isOctave, panels, [0 0 1050 330]);
  fprintf('figure: %s (noisy | graph_tv_grid | true)\n', colourFile);

  % ------------------------------------------------ a path over the scale
  scales = logspace(log10(2), log10(0.01), 20);
  fprintf('\ngraph_tv along %d scales from %g down to %g (unit weights, x in [0, 1]):\n', ...
          numel(scales), scales(1), scales(end));
  [Xp, pinfo] = graph_tv(W / weight, s, 'Scales', scales, 'Lower', 0, 'Upper', 1, 'Tol', 1e-6);
  levels = zeros(size(scales));
  fprintf('%10s %8s %14s %11s %10s\n', 'scale', 'levels', 'objective', 'iterations', 'gap');
  for k = 1:numel(scales)
    levels(k) = numel(unique(round(Xp(:, 1, k) * 1e6)));
    fprintf('%10.4g %8d %14.8g %11d %10.3g\n', scales(k), levels(k), pinfo.path(k).primal, ...
            pinfo.path(k).iterations, pinfo.path(k).gap);
  end
  fprintf('path: %d iterations in %.3f s, every scale certified (largest gap %.3g)\n', ...
          pinfo.iterations, pinfo.time, pinfo.gap);
  pathFile = fullfile(outdir, 'path.png');
  if write_figure(pathFile, isOctave, [0 0 900 450], ...
                  @() draw_path(scales, levels, [pinfo.path.primal]))
    fprintf('figure: %s (distinct levels and objective against the scale)\n', pathFile);
  end

  % ------------------------------------- segmentation, graph_tv_grid_labels
  % A colour picture of five regions in four colours, noise 0.5 per channel;
  % each pixel's cost of each colour its squared distance over 2*0.5^2.
  [truthLabels, colours] = label_scene(160, 200);
  scene = reshape(colours(truthLabels(:), :), [size(truthLabels), 3]);
  noisyScene = scene + 0.5 * randn(size(scene));
  L = size(colours, 1);
  C = zeros([size(truthLabels), L]);
  for l = 1:L
    C(:, :, l) = sum((noisyScene - reshape(colours(l, :), 1, 1, 3)).^2, 3) / (2 * 0.5^2);
  end
  fprintf('\ngraph_tv_grid_labels on a %dx%d colour picture, %d labels, weight 1:\n', ...
          size(C, 1), size(C, 2), L);
  [labels, ~, linfo] = graph_tv_grid_labels(C, 1, 'Tol', 1e-5);
  [~, alone] = min(C, [], 3);
  fprintf(['graph_tv_grid_labels: %d iterations, %.3f s, stop ''%s''; energy %.8g, bound %.8g: ', ...
           'within %.2g of the best labelling; %.2f%% of pixels right (each pixel alone: %.2f%%)\n'], ...
          linfo.iterations, linfo.time, linfo.stop, linfo.energy, linfo.bound, linfo.labelGap, ...
          100 * mean(labels(:) == truthLabels(:)), 100 * mean(alone(:) == truthLabels(:)));
  labelsFile = fullfile(outdir, 'labels.png');
  paint = @(k) reshape(colours(k(:), :), [size(k), 3]);
  if write_figure(labelsFile, isOctave, [0 0 1300 330], ...
                  @() draw_labels({clip(noisyScene), 'noisy (sigma 0.5 per channel)'; ...
                                   paint(alone), 'each pixel its nearest colour'; ...
                                   paint(labels), 'graph_tv_grid_labels'}, linfo))
    fprintf('figure: %s (noisy | pixels alone | labels, the certified label gap against iterations)\n', ...
            labelsFile);
  end
end

function [labels, colours] = label_scene(rows, cols)
  % Five regions in four colours: a background, two rectangles, a disc and
  % a band.
  colours = [0.2 0.3 0.8; 0.9 0.8 0.2; 0.2 0.7 0.3; 0.8 0.2 0.2];
  [c, r] = meshgrid(1:cols, 1:rows);
  labels = ones(rows, cols);
  labels(r > 0.15 * rows & r < 0.55 * rows & c > 0.1 * cols & c < 0.45 * cols) = 2;
  labels(r > 0.6 * rows & c > 0.55 * cols & c < 0.9 * cols) = 3;
  labels((r - 0.4 * rows).^2 + (c - 0.7 * cols).^2 < (0.18 * rows)^2) = 4;
  labels(abs(r - 0.8 * rows) < 0.05 * rows & c < 0.5 * cols) = 2;
end

function draw_labels(panels, info)
  % The three images, then at each check how far the labels can be from
  % the best labelling: (energy - bound)/energy, on a log scale.
  draw_images(panels, [0.005 0.05 0.2 0.8; 0.21 0.05 0.2 0.8; 0.415 0.05 0.2 0.8]);
  axes('position', [0.69 0.17 0.29 0.7]);
  h = info.history;
  gap = (h(:, 5) - h(:, 4)) ./ abs(h(:, 5));
  positive = gap > 0;
  semilogy(h(positive, 1), gap(positive), 'o-');
  grid on;
  xlabel('iterations');
  ylabel('(energy - bound) / energy');
  title(sprintf('certified: within %.1e of the best', info.labelGap));
end

function rgb = colour_scene(rows, cols)
  % Sky from blue to pale at the horizon, a yellow sun, two green hills
  % and a house (red walls, brown roof, blue window).
  [c, r] = meshgrid((1:cols) / cols, (1:rows) / rows);
  rgb = zeros(rows, cols, 3);
  paint = @(img, mask, colour) img .* ~mask + reshape(colour, 1, 1, 3) .* mask;
  sky = cat(3, 0.35 + 0.5 * r, 0.55 + 0.35 * r, 0.95 - 0.1 * r);
  rgb = sky;
  rgb = paint(rgb, (c - 0.78).^2 + (r - 0.2).^2 < 0.08^2, [1.0 0.85 0.2]);
  far = r > 0.55 + 0.08 * sin(6 * c);
  rgb = paint(rgb, far, [0.3 0.6 0.3]);
  near = r > 0.7 + 0.06 * cos(4 * c + 1);
  rgb = paint(rgb, near, [0.15 0.45 0.15]);
  walls = c > 0.2 & c < 0.42 & r > 0.5 & r < 0.82;
  rgb = paint(rgb, walls, [0.75 0.2 0.15]);
  roof = r <= 0.5 & r > 0.32 & abs(c - 0.31) < (r - 0.32) * 0.7;
  rgb = paint(rgb, roof, [0.45 0.28 0.12]);
  window = c > 0.26 & c < 0.33 & r > 0.58 & r < 0.68;
  rgb = paint(rgb, window, [0.6 0.8 1.0]);
end

function seed_random(seed)
  if exist('rng', 'file') || exist('rng', 'builtin')
    rng(seed, 'twister');
  else
    randn('state', seed); %#ok<RAND>
  end
end

function ok = plot_gap(history, EPS, chunk, file, isOctave)
  ok = write_figure(file, isOctave, [], @() draw_gap(history, EPS, chunk));
end

function draw_gap(history, EPS, chunk)
  semilogy(history(:, 1), history(:, 2), 'o-');
  hold on;
  semilogy(history([1 end], 1), [EPS EPS], '--');
  hold off;
  grid on;
  xlabel('iterations');
  ylabel('relative gap');
  title(sprintf('mex_quorvex, calls of %d', chunk), 'interpreter', 'none');
  legend('relative gap after each call', 'EPS');
end

function ok = plot_certified(noisy, denoised, truth, info, file, isOctave)
  % The three images side by side and graph_tv's certified gap at each
  % check against seconds, on a log scale.
  ok = write_figure(file, isOctave, [0 0 1200 360], ...
                    @() draw_certified(noisy, denoised, truth, info));
end

function draw_certified(noisy, denoised, truth, info)
  panels = {noisy, 'noisy'; denoised, 'graph_tv'; truth, 'true'};
  draw_images(panels, [0.01 0.05 0.22 0.8; 0.24 0.05 0.22 0.8; 0.47 0.05 0.22 0.8]);
  % The plot's box leaves room for its title, its tick labels and both
  % axis labels inside the figure.
  axes('position', [0.79 0.17 0.19 0.7]);
  h = info.history;
  positive = h(:, 2) > 0;
  semilogy(h(positive, 3), h(positive, 2), 'o-');
  grid on;
  % Every other tick of the seconds once there are more than five: the
  % narrow plot cannot hold more labels apart.
  ticks = get(gca, 'xtick');
  if numel(ticks) > 5
    set(gca, 'xtick', ticks(1:2:end));
  end
  xlabel('seconds');
  ylabel('certified relative gap');
  title(sprintf('%d iterations, gap %.2g', info.iterations, info.gap));
end

function ok = write_panels(file, isOctave, panels, position)
  % The images of panels(:, 1) side by side, each under its title
  % panels(:, 2), into the PNG file; without a graphics toolkit, the images
  % alone in one strip (imwrite), 4 white columns apart.
  count = size(panels, 1);
  width = 0.96 / count;
  boxes = [0.02 + width * (0:count - 1).', repmat([0.03, width - 0.01, 0.82], count, 1)];
  ok = write_figure(file, isOctave, position, @() draw_images(panels, boxes));
  if ~ok
    gap = ones(size(panels{1, 1}, 1), 4, size(panels{1, 1}, 3));
    strip = [panels(:, 1).'; repmat({gap}, 1, count)];
    imwrite(uint8(round(255 * [strip{1:end - 1}])), file);
    ok = true;
  end
end

function draw_images(panels, boxes)
  % Image k (grey levels or RGB, values in [0, 1]) in the axes box
  % boxes(k, :) (normalised [left bottom width height]), titled panels{k, 2}.
  for k = 1:size(panels, 1)
    axes('position', boxes(k, :));
    if size(panels{k, 1}, 3) == 3
      image(panels{k, 1});
    else
      imagesc(panels{k, 1}, [0 1]);
      colormap(gray(256));
    end
    axis image off;
    title(panels{k, 2}, 'interpreter', 'none');
  end
end

function ok = write_figure(file, isOctave, position, draw)
  % A headless figure drawn by draw() and printed to the PNG file: gnuplot's
  % cairo PNG terminal under Octave, the ordinary PNG printer in MATLAB.
  ok = false;
  try
    if isOctave
      if isempty(available_graphics_toolkits())
        fprintf('no graphics toolkit available (install gnuplot-nox); %s not written\n', file);
        return;
      end
      if any(strcmp(available_graphics_toolkits(), 'gnuplot'))
        warning('off', 'Octave:gnuplot-graphics');
        graphics_toolkit('gnuplot');
      end
      device = '-dpngcairo';
    else
      device = '-dpng';
    end
    if isempty(position)
      f = figure('visible', 'off');
    else
      f = figure('visible', 'off', 'position', position);
    end
    draw();
    print(f, file, device, '-r100');
    close(f);
    ok = true;
  catch err
    fprintf('could not write %s: %s\n', file, err.message);
  end
end
