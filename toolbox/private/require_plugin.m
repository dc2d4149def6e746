function require_plugin(caller, plugin)
  % Raises CALLER:missingBinary unless the compiled PLUGIN is on the path.
  if exist(plugin) ~= 3 %#ok<EXIST>
    error([caller ':missingBinary'], '%s: the plug-in %s is missing; run build_graph_mex to build it', ...
          caller, plugin);
  end
end
