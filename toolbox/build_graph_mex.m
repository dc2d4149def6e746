function built = build_graph_mex(outdir, srcroot)
%BUILD_GRAPH_MEX  Compile mex_quorvex, mex_tarnaq and mex_graph_tv for the running host.
%   BUILD_GRAPH_MEX builds the plug-ins into the folder of this file.
%   BUILD_GRAPH_MEX(OUTDIR) writes them into OUTDIR (created if missing).
%   BUILD_GRAPH_MEX(OUTDIR, SRCROOT) takes the C++ sources from SRCROOT, the
%   folder holding plain/, constrained/, core/ and host/. Without SRCROOT the
%   folders above this file are searched for it.
%   BUILT = BUILD_GRAPH_MEX(...) returns the full names of the binaries.
%
%   In GNU Octave the plug-ins are built with mkoctfile --mex against
%   Octave's own MEX interface (mex_quorvex.mex, mex_quorvex_threads.mex,
%   mex_tarnaq.mex, mex_tarnaq_threads.mex, ...); in MATLAB
%   with mex -largeArrayDims (extension mexext()). Both builds use C++17 and
%   forbid contraction into fused multiply-add (-ffp-contract=off), so every
%   host computes the same doubles.
%
%   See also mex_quorvex, mex_quorvex_threads, mex_tarnaq, mex_tarnaq_threads, graph_tv.

  here = fileparts(mfilename('fullpath'));
  if nargin < 1 || isempty(outdir)
    outdir = here;
  end
  if nargin < 2 || isempty(srcroot)
    srcroot = find_sources(here);
  end
  if ~exist(fullfile(srcroot, 'plain', 'mex_quorvex.cpp'), 'file')
    error('build_graph_mex: no plug-in sources under %s', srcroot);
  end
  if ~exist(outdir, 'dir')
    mkdir(outdir);
  end

  core = dir(fullfile(srcroot, 'core', '*.cpp'));
  host = dir(fullfile(srcroot, 'host', '*.cpp'));
  shared = [strcat('core/', {core.name}), strcat('host/', {host.name})];
  % Each solver folder: every source but the gateways (mex_*.cpp), which go
  % into their own plug-in.
  plain = solver_sources(srcroot, 'plain');
  constrained = solver_sources(srcroot, 'constrained');
  % What graph_tv and graph_tv_grid share beyond the plain problem.
  family = {'tv/GraphTvModel.cpp', 'tv/GraphTvPath.cpp'};
  plugins = {'mex_quorvex', [{'plain/mex_quorvex.cpp'}, plain];
             'mex_quorvex_threads', [{'plain/mex_quorvex_threads.cpp'}, plain];
             'mex_tarnaq',  [{'constrained/mex_tarnaq.cpp'}, constrained];
             'mex_tarnaq_threads', [{'constrained/mex_tarnaq_threads.cpp'}, constrained];
             'mex_graph_tv_grid', [{'tv/mex_graph_tv_grid.cpp', 'tv/GraphTvGrid.cpp', ...
                                    'tv/GridGroups.cpp', 'tv/GridStencil.cpp', 'tv/GridTeam.cpp'}, family];
             'mex_graph_tv', [{'tv/mex_graph_tv.cpp', 'tv/GraphTv.cpp', 'tv/GraphTvGroups.cpp', 'tv/GraphTvTeam.cpp', ...
                               'tv/GraphTvSweep.cpp', 'tv/GraphTvSolve.cpp', ...
                               'tv/GraphTvModelTeam.cpp'}, family]};
  exportMap = fullfile(srcroot, 'host', 'mexFunction.map');

  built = cell(1, size(plugins, 1));
  if exist('OCTAVE_VERSION', 'builtin')
    % Octave: its own mex.h, signed 64-bit sparse indices, only mexFunction
    % exported, every symbol resolved at link time.
    cxxflags = [strtrim(mkoctfile('-p', 'CXXFLAGS')), ...
                ' -std=c++17 -Wall -Wextra -ffp-contract=off'];
    saved = getenv('CXXFLAGS');
    setenv('CXXFLAGS', cxxflags);
    restore = onCleanup(@() setenv('CXXFLAGS', saved));
    libdir = __octave_config_info__('octlibdir');
    for p = 1:size(plugins, 1)
      target = fullfile(outdir, [plugins{p, 1}, '.mex']);
      sources = cellfun(@(f) fullfile(srcroot, f), [plugins{p, 2}, shared], ...
                        'UniformOutput', false);
      args = [{'--mex', '-DHOST_OCTAVE', '-DHOST_INDEX_INT64', ['-I', srcroot], ...
               ['-Wl,--version-script=', exportMap], '-Wl,--no-undefined', ...
               ['-L', libdir], '-loctinterp', '-o', target}, sources];
      [output, status] = mkoctfile(args{:});
      if ~isempty(output)
        fprintf('%s', output);
      end
      if status ~= 0
        error('build_graph_mex: building %s failed', target);
      end
      built{p} = target;
    end
    clear restore;
  else
    % MATLAB: the large-array interface of host/MatlabMex.h; MATLAB's own
    % export list stays in force.
    if ispc
      flags = {'COMPFLAGS=$COMPFLAGS /std:c++17'};
    else
      flags = {'CXXFLAGS=$CXXFLAGS -std=c++17 -Wall -Wextra -ffp-contract=off'};
    end
    for p = 1:size(plugins, 1)
      sources = cellfun(@(f) fullfile(srcroot, f), [plugins{p, 2}, shared], ...
                        'UniformOutput', false);
      mex('-largeArrayDims', ['-I', srcroot], flags{:}, ...
          '-outdir', outdir, '-output', plugins{p, 1}, sources{:});
      built{p} = fullfile(outdir, [plugins{p, 1}, '.', mexext()]);
    end
  end
  if nargout == 0
    fprintf('built %s\n', built{:});
    clear built;
  end
end

function files = solver_sources(srcroot, folder)
  % The sources of FOLDER, relative to SRCROOT, other than its gateways.
  found = dir(fullfile(srcroot, folder, '*.cpp'));
  names = {found.name};
  names = names(~strncmp(names, 'mex_', 4));
  files = strcat([folder '/'], names);
end

function root = find_sources(start)
  % The nearest folder at or above start that holds the plug-in sources,
  % either directly or in src/ (the layout of the Octave package).
  root = start;
  while true
    for candidate = {root, fullfile(root, 'src')}
      if exist(fullfile(candidate{1}, 'plain', 'mex_quorvex.cpp'), 'file')
        root = candidate{1};
        return;
      end
    end
    parent = fileparts(root);
    if isempty(parent) || strcmp(parent, root)
      error('build_graph_mex: plug-in sources not found; pass SRCROOT');
    end
    root = parent;
  end
end
