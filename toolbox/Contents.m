% Graph total-variation plug-ins for MATLAB and GNU Octave
%
% Solvers (compiled MEX plug-ins; these names carry the help)
%   mex_quorvex     - Weighted graph total-variation denoising, dual FISTA.
%   mex_tarnaq      - Simplex-constrained graph total-variation problem.
%
% Building
%   build_graph_mex - Compile both plug-ins for the running MATLAB or Octave.
%
% Demonstration
%   graph_tv_demo   - Denoise an image on a grid graph; a two-cluster mex_tarnaq run.
