function names = stop_names()
  % What the gateways' stop codes 0, 1, 2, 3 stand for: names{code + 1}.
  names = {'tol', 'maxiter', 'maxtime', 'interrupted'};
end
