function failed = compare_graph_mex_dumps(first, second)
%COMPARE_GRAPH_MEX_DUMPS  Bit-for-bit comparison of two graph_mex_suite dumps.
%   FAILED = COMPARE_GRAPH_MEX_DUMPS(FIRST, SECOND) loads the outputs saved
%   by graph_mex_suite(..., DUMPFILE) on two hosts, prints one line per
%   output that differs in any bit, size or class, and a closing
%   "N passed, M failed"; returns M.
  a = load(first);
  b = load(second);
  names = union(fieldnames(a.dump), fieldnames(b.dump));
  passed = 0;
  failed = 0;
  for k = 1:numel(names)
    f = names{k};
    ok = isfield(a.dump, f) && isfield(b.dump, f);
    if ok
      x = a.dump.(f);
      y = b.dump.(f);
      ok = strcmp(class(x), class(y)) && isequal(size(x), size(y)) && ...
           isequal(typecast(x(:), 'uint64'), typecast(y(:), 'uint64'));
    end
    if ok
      passed = passed + 1;
    else
      failed = failed + 1;
      fprintf('FAIL: output %s differs between %s and %s\n', f, first, second);
    end
  end
  fprintf('%d passed, %d failed\n', passed, failed);
end
