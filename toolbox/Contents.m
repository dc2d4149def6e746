% Graph total-variation plug-ins for MATLAB and GNU Octave
%
% Solver to a certified duality gap (calls the plug-in mex_graph_tv)
%   graph_tv        - Weighted graph total-variation denoising in one call, certified.
%   graph_tv_grid   - The same on a signal, image or volume (channels, isotropic), no graph stored.
%
% Segmentation into L labels with a certified lower bound (mex_graph_tv_labels)
%   graph_tv_labels      - Labels of small Potts energy on a graph, and how far from the best.
%   graph_tv_grid_labels - The same on an image or volume.
%
% Problems on disk for graph_tv_mpi (graph_tv on the processes of an MPI job)
%   graph_tv_write  - Write a graph_tv problem folder for graph_tv_mpi.
%   graph_tv_read   - Read the solution folder graph_tv_mpi wrote.
%
% Solvers (compiled MEX plug-ins; these names carry the help)
%   mex_quorvex     - Weighted graph total-variation denoising, dual FISTA.
%   mex_tarnaq      - Simplex-constrained graph total-variation problem.
%   mex_quorvex_threads - mex_quorvex on several threads, the same doubles.
%   mex_tarnaq_threads  - mex_tarnaq on several threads, the same doubles.
%
% Building
%   build_graph_mex - Compile the plug-ins for the running MATLAB or Octave.
%
% Demonstration
%   graph_tv_demo   - Denoise an image on a grid graph; a two-cluster mex_tarnaq run.
