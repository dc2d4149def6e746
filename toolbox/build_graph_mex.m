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

  % Each plug-in from the files mk/sources.list names for it.
  lists = read_source_lists(fullfile(srcroot, 'mk', 'sources.list'));
  names = lists.PLUGINS;
  plugins = [names(:), cellfun(@(name) list_files(lists, name), names(:), 'UniformOutput', false)];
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
      sources = cellfun(@(f) fullfile(srcroot, f), plugins{p, 2}, ...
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
      sources = cellfun(@(f) fullfile(srcroot, f), plugins{p, 2}, ...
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

function lists = read_source_lists(file)
  % The lists of mk/sources.list: a struct of cell arrays of words.
  text = fileread(file);
  lines = regexp(text, '^(SOURCES_)?(\w+) *= *([^\n]*)$', 'tokens', 'lineanchors');
  lists = struct();
  for k = 1:numel(lines)
    lists.(lines{k}{end - 1}) = strsplit(strtrim(lines{k}{end}));
  end
end

function files = list_files(lists, name)
  % Every file of list NAME, its lists' files included, each once.
  if ~isfield(lists, name)
    error('build_graph_mex: mk/sources.list has no list %s', name);
  end
  files = {};
  for w = lists.(name)
    if any(w{1} == '/')
      files{end + 1} = w{1};
    else
      files = [files, list_files(lists, w{1})];
    end
  end
  files = unique(files);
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
