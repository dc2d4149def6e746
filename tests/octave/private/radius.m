function r = radius(P, D, muLeast)
  % ||x - x*|| <= sqrt(2 (P - D)/min mu): P is min(mu)-strongly convex.
  r = sqrt(2 * max(P - D, 0) / muLeast);
end
