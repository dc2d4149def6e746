function ok = expect_messages(f, name, cases)
  % Each row {inputs, identifier, message} of CASES: f(inputs{:}) must raise
  % that identifier with exactly that message. One result per row.
  ok = zeros(1, 0);
  for c = 1:size(cases, 1)
    id = '';
    message = '';
    try
      f(cases{c, 1}{:});
    catch err
      id = err.identifier;
      message = err.message;
    end
    ok(end+1) = check(strcmp(id, cases{c, 2}) && strcmp(message, cases{c, 3}), ...
                      sprintf('%s case %d: %s "%s" (got %s "%s")', name, c, cases{c, 2}, ...
                              cases{c, 3}, id, message)); %#ok<AGROW>
  end
end
