function [x, info] = graph_tv_read(path)
%GRAPH_TV_READ  Read the solution graph_tv_mpi wrote.
%   [x, info] = graph_tv_read(PATH)
%
%   x is the n-by-1 primal point; info holds graph_tv's fields: gap, primal,
%   dual, iterations, time, stop, alpha (nnz-by-1, in find(W)'s order), L,
%   threads (over all processes) and history (one row per check:
%   [iteration, gap, seconds]), and processes.
%
%   Layout (every array raw little-endian, one file each):
%     PATH/header.txt   'graph_tv solution 1', then 'key value' lines: n, nnz,
%                       processes, threads (per process), gap, primal, dual,
%                       iterations, time, stop, L, checks (doubles in 17
%                       digits, which read back as the same doubles)
%     PATH/x.bin        float64, n values
%     PATH/alpha.bin    float64, nnz values
%     PATH/history.bin  float64, checks rows of [iteration, gap, seconds]
%   graph_tv_mpi writes PATH.partial and renames it PATH when complete.
%
%   Errors (identifier graph_tv_read:...):
%     graph_tv_read:nargin  no input
%     graph_tv_read:io      a file missing, of the wrong size or not a solution
%
%   See also graph_tv_write, graph_tv.

  if nargin < 1 || ~ischar(path)
    error('graph_tv_read:nargin', 'graph_tv_read: usage [x, info] = graph_tv_read(path)');
  end
  header = fullfile(path, 'header.txt');
  text = fileread_checked(header);
  lines = strsplit(strtrim(text), char(10));
  if ~strcmp(strtrim(lines{1}), 'graph_tv solution 1')
    error('graph_tv_read:io', 'graph_tv_read: %s: line 1 is not ''graph_tv solution 1''', header);
  end
  fields = struct();
  for k = 2:numel(lines)
    parts = strsplit(strtrim(lines{k}), ' ');
    if numel(parts) == 2
      fields.(parts{1}) = parts{2};
    end
  end
  need = {'n', 'nnz', 'processes', 'threads', 'gap', 'primal', 'dual', 'iterations', ...
          'time', 'stop', 'L', 'checks'};
  for k = 1:numel(need)
    if ~isfield(fields, need{k})
      error('graph_tv_read:io', 'graph_tv_read: %s: no ''%s'' line', header, need{k});
    end
  end
  number = @(name) str2double(fields.(name));
  n = number('n');
  nnz_w = number('nnz');
  checks = number('checks');
  x = read_array(fullfile(path, 'x.bin'), n);
  if nargout > 1
    info = struct('gap', number('gap'), 'primal', number('primal'), 'dual', number('dual'), ...
                  'iterations', number('iterations'), 'time', number('time'), ...
                  'stop', fields.stop, 'alpha', read_array(fullfile(path, 'alpha.bin'), nnz_w), ...
                  'L', number('L'), 'threads', number('processes') * number('threads'), ...
                  'history', reshape(read_array(fullfile(path, 'history.bin'), 3 * checks), ...
                                     3, checks).', ...
                  'processes', number('processes'));
  end
end

function text = fileread_checked(name)
  fid = fopen(name, 'r');
  if fid < 0
    error('graph_tv_read:io', 'graph_tv_read: cannot open %s', name);
  end
  text = fread(fid, Inf, 'char=>char').';
  fclose(fid);
end

function v = read_array(name, count)
  fid = fopen(name, 'r', 'ieee-le');
  if fid < 0
    error('graph_tv_read:io', 'graph_tv_read: cannot open %s', name);
  end
  v = fread(fid, Inf, 'double=>double', 0, 'ieee-le');
  fclose(fid);
  if numel(v) ~= count
    error('graph_tv_read:io', 'graph_tv_read: %s holds %d values, expected %d', name, ...
          numel(v), count);
  end
end
