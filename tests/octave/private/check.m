function ok = check(ok, name)
  % A suite's test result: OK as given, with a line "FAIL NAME" when false.
  if ~ok
    fprintf('FAIL %s\n', name);
  end
end
