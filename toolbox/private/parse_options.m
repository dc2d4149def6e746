function [opt, given] = parse_options(caller, opt, args)
  % The name-value pairs ARGS (an even number of values, the caller checks)
  % set over the defaults OPT, a struct whose fields are the option names,
  % matched case-insensitively; GIVEN lists the field of each pair, in call
  % order. A name that is not one character row or not one of OPT's fields
  % raises CALLER:unknownOption, its message led by CALLER.
  names = fieldnames(opt);
  given = cell(1, 0);
  for k = 1:2:numel(args)
    name = args{k};
    if ~ischar(name) || size(name, 1) ~= 1
      error([caller ':unknownOption'], '%s: option names must be character strings', caller);
    end
    hit = find(strcmpi(name, names));
    if isempty(hit)
      error([caller ':unknownOption'], '%s: unknown option ''%s''', caller, name);
    end
    opt.(names{hit}) = args{k + 1};
    given{end + 1} = names{hit}; %#ok<AGROW>
  end
end
