function failed = graph_mex_pkg_test(tarball, prefix)
%GRAPH_MEX_PKG_TEST  Install the graph-tv package into PREFIX and test it.
%   FAILED = GRAPH_MEX_PKG_TEST(TARBALL, PREFIX) points pkg's prefix and both
%   package lists into PREFIX (an empty folder), installs TARBALL, loads it,
%   checks the installed help and where the functions resolve, runs
%   graph_mex_suite against the installed functions, and returns the number
%   of failures of both (the suite prints its own closing line).
  if ~exist(prefix, 'dir')
    mkdir(prefix);
  end
  prefix = make_absolute_filename(prefix);
  pkg('prefix', fullfile(prefix, 'share'), fullfile(prefix, 'arch'));
  pkg('local_list', fullfile(prefix, 'octave_packages'));
  pkg('global_list', fullfile(prefix, 'octave_global_packages'));
  pkg('install', '-local', '-nodeps', tarball);
  pkg('load', 'graph-tv');

  failed = 0;
  installed = pkg('list');
  names = cellfun(@(p) p.name, installed, 'UniformOutput', false);
  failed = failed + report(isequal(names, {'graph-tv'}), 'pkg list shows graph-tv only');
  for name = {'mex_quorvex', 'mex_tarnaq', 'mex_quorvex_threads', 'mex_tarnaq_threads'}
    where = which(name{1});
    [~, ~, ext] = fileparts(where);
    failed = failed + report(strcmp(ext, '.mex') && strncmp(where, prefix, numel(prefix)), ...
                             sprintf('%s resolves to the installed plug-in (%s)', name{1}, where));
  end
  text = evalc('help mex_quorvex');
  failed = failed + report(~isempty(strfind(text, 'mex_quorvex(W, s, alpha, MAXITER, EPS, L, lambda)')) && ...
                           ~isempty(strfind(text, 'Lipschitz constant has to be positive')), ...
                           'help mex_quorvex shows the installed help');
  text = evalc('help mex_tarnaq');
  failed = failed + report(~isempty(strfind(text, 'mex_tarnaq(W, s, alpha, MAXITER, EPS, L, b, z, gamma, delta, any)')), ...
                           'help mex_tarnaq shows the installed help');
  text = evalc('help mex_quorvex_threads');
  failed = failed + report(~isempty(strfind(text, 'mex_quorvex_threads(W, s, alpha, MAXITER, EPS, L, lambda, threads)')) && ...
                           ~isempty(strfind(text, 'threads must be a whole number from 0 to 2147483647')), ...
                           'help mex_quorvex_threads shows the installed help');
  text = evalc('help mex_tarnaq_threads');
  failed = failed + report(~isempty(strfind(text, 'mex_tarnaq_threads(W, s, alpha, MAXITER, EPS, L, b, z, gamma, delta, any, threads)')), ...
                           'help mex_tarnaq_threads shows the installed help');
  failed = failed + report(exist('build_graph_mex', 'file') == 2 && exist('graph_tv_demo', 'file') == 2, ...
                           'build script and demo installed');

  failed = failed + graph_mex_suite('');
  pkg('unload', 'graph-tv');
end

function bad = report(ok, name)
  bad = double(~ok);
  if ok
    fprintf('pkg: ok   %s\n', name);
  else
    fprintf('pkg: FAIL %s\n', name);
  end
end
