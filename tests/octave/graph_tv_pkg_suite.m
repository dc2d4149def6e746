function failed = graph_tv_pkg_suite(tarball, prefix)
%GRAPH_TV_PKG_SUITE  Install the graph-tv package into PREFIX and test graph_tv there.
%   FAILED = GRAPH_TV_PKG_SUITE(TARBALL, PREFIX) points pkg's prefix and
%   both package lists into PREFIX (an empty folder), installs TARBALL,
%   loads it, checks that graph_tv and its plug-in resolve into PREFIX and
%   that its help is installed, runs graph_tv_suite against the installed
%   functions, and returns the number of failures.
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
  for name = {'graph_tv', 'mex_graph_tv'}
    where = which(name{1});
    ok = strncmp(where, prefix, numel(prefix));
    failed = failed + ~ok;
    fprintf('pkg: %s %s resolves into the package (%s)\n', ifelse(ok), name{1}, where);
  end
  ok = ~isempty(strfind(evalc('help graph_tv'), 'info.gap = (P(x) - D(alpha)) / |P(x)| <= Tol'));
  failed = failed + ~ok;
  fprintf('pkg: %s help graph_tv shows the installed help\n', ifelse(ok));
  failed = failed + graph_tv_suite('');
  pkg('unload', 'graph-tv');
end

function word = ifelse(ok)
  if ok
    word = 'ok  ';
  else
    word = 'FAIL';
  end
end
