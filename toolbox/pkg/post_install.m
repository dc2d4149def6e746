function post_install(desc)
  % Octave shows the help of a compiled function only from an .m file in
  % the plug-in's own folder; pkg puts the plug-ins into the architecture
  % folder and the .m files elsewhere, so the help files follow the plug-ins.
  roots = {desc.dir};
  if isfield(desc, 'archprefix')
    roots{end+1} = desc.archprefix;
  end
  for name = {'mex_quorvex', 'mex_tarnaq', 'mex_quorvex_threads', 'mex_tarnaq_threads'}
    help = fullfile(desc.dir, [name{1} '.m']);
    for r = 1:numel(roots)
      found = glob(fullfile(roots{r}, '*', [name{1} '.mex']));
      for k = 1:numel(found)
        copyfile(help, fileparts(found{k}));
      end
    end
  end
end
