function check_choice(caller, v, choices, id, what)
  % Raises CALLER:ID ("WHAT must be 'a' or 'b'", a and b the two CHOICES in
  % their order) unless V is a character string matching one of them,
  % case-insensitively.
  if ~ischar(v) || ~any(strcmpi(v, choices))
    error([caller ':' id], '%s: %s must be ''%s'' or ''%s''', caller, what, choices{1}, choices{2});
  end
end
