function check_solve_options(caller, opt)
  % The options every certified solve takes, checked in this order with
  % check_scalar: Tol >= 0, MaxIter a whole number >= 0, MaxTime > 0,
  % Threads a whole number in [0, 1e6), Verbose 0 or 1, CheckEvery a finite
  % whole number >= 0.
  check_scalar(caller, opt.Tol, 'Tol', @(v) v >= 0);
  check_scalar(caller, opt.MaxIter, 'MaxIter', @(v) v >= 0 && v == fix(v));
  check_scalar(caller, opt.MaxTime, 'MaxTime', @(v) v > 0);
  check_scalar(caller, opt.Threads, 'Threads', @(v) v >= 0 && v == fix(v) && v < 1e6);
  check_scalar(caller, opt.Verbose, 'Verbose', @(v) v == 0 || v == 1);
  check_scalar(caller, opt.CheckEvery, 'CheckEvery', @(v) v >= 0 && v == fix(v) && isfinite(v));
end
