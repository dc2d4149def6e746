function graph_tv_write(path, W, s, alpha)
%GRAPH_TV_WRITE  Write a graph_tv problem to disk for graph_tv_mpi.
%   graph_tv_write(PATH, W, s)
%   graph_tv_write(PATH, W, s, alpha)
%
%   Makes the folder PATH (if missing) holding the problem graph_tv(W, s)
%   solves, with alpha (nnz(W) values, optional) as the starting dual point,
%   for
%
%       mpirun -n P graph_tv_mpi --problem PATH --out RESULT
%
%   whose processes each read only their own part; [x, info] =
%   graph_tv_read(RESULT) then reads the solution. The entries are W's
%   stored entries in the order of find(W) (column by column, rows
%   ascending), as alpha and info.alpha are in graph_tv.
%
%   Layout (every array raw little-endian, one file each):
%     PATH/header.txt     'graph_tv problem 1', then the lines 'n <n>',
%                         'nnz <nnz>', 'alpha 0|1'
%     PATH/col_start.bin  int64,   n + 1 values: column offsets (0-based)
%     PATH/row_index.bin  int32,   nnz values: rows (0-based), increasing
%                         within a column
%     PATH/weight.bin     float64, nnz values: weights, finite and >= 0
%     PATH/s.bin          float64, n values
%     PATH/alpha.bin      float64, nnz values, when 'alpha 1'
%   The header is written last.
%
%   Errors (identifier graph_tv_write:...), raised before anything is written:
%     graph_tv_write:nargin   fewer than 3 inputs
%     graph_tv_write:badPath  PATH not a character string
%     graph_tv_write:badW     W not a square real double sparse matrix, a
%                             weight negative or not finite, n >= 2^31 - 1
%     graph_tv_write:badS     s not n finite real doubles
%     graph_tv_write:badAlpha alpha not nnz(W) finite real doubles
%     graph_tv_write:io       a file that cannot be written
%
%   See also graph_tv_read, graph_tv.

  if nargin < 3
    error('graph_tv_write:nargin', 'graph_tv_write: usage graph_tv_write(path, W, s[, alpha])');
  end
  if ~ischar(path) || size(path, 1) ~= 1
    error('graph_tv_write:badPath', 'graph_tv_write: path must be a character string');
  end
  n = size(W, 1);
  if ~issparse(W) || ndims(W) ~= 2 || size(W, 2) ~= n || ~isa(W, 'double') || ~isreal(W)
    error('graph_tv_write:badW', 'graph_tv_write: W must be a square real double sparse matrix');
  end
  if n >= 2^31 - 1
    error('graph_tv_write:badW', 'graph_tv_write: n must stay below 2^31 - 1');
  end
  [i, j, w] = find(W);
  if ~all(isfinite(w)) || any(w < 0)
    error('graph_tv_write:badW', 'graph_tv_write: the weights must be finite and >= 0');
  end
  if ~isa(s, 'double') || ~isreal(s) || issparse(s) || numel(s) ~= n || ~all(isfinite(s(:)))
    error('graph_tv_write:badS', 'graph_tv_write: s must hold n = %d finite real doubles', n);
  end
  have_alpha = nargin > 3 && ~isempty(alpha);
  if have_alpha && (~isa(alpha, 'double') || ~isreal(alpha) || issparse(alpha) || ...
                    numel(alpha) ~= numel(w) || ~all(isfinite(alpha(:))))
    error('graph_tv_write:badAlpha', ...
          'graph_tv_write: alpha must hold nnz(W) = %d finite real doubles', numel(w));
  end

  if ~exist(path, 'dir') && ~mkdir(path)
    error('graph_tv_write:io', 'graph_tv_write: cannot make the folder %s', path);
  end
  header = fullfile(path, 'header.txt');
  if exist(header, 'file')
    delete(header);
  end
  col_start = [0; cumsum(accumarray(j(:), 1, [n 1]))];
  write_array(fullfile(path, 'col_start.bin'), col_start, 'int64');
  write_array(fullfile(path, 'row_index.bin'), i(:) - 1, 'int32');
  write_array(fullfile(path, 'weight.bin'), w(:), 'double');
  write_array(fullfile(path, 's.bin'), s(:), 'double');
  alpha_file = fullfile(path, 'alpha.bin');
  if have_alpha
    write_array(alpha_file, alpha(:), 'double');
  elseif exist(alpha_file, 'file')
    delete(alpha_file);
  end
  fid = fopen(header, 'w');
  if fid < 0
    error('graph_tv_write:io', 'graph_tv_write: cannot write %s', header);
  end
  fprintf(fid, 'graph_tv problem 1\nn %d\nnnz %d\nalpha %d\n', n, numel(w), have_alpha);
  fclose(fid);
end

function write_array(name, values, type)
  fid = fopen(name, 'w', 'ieee-le');
  if fid < 0
    error('graph_tv_write:io', 'graph_tv_write: cannot write %s', name);
  end
  count = fwrite(fid, values, type, 0, 'ieee-le');
  fclose(fid);
  if count ~= numel(values)
    error('graph_tv_write:io', 'graph_tv_write: cannot write %s', name);
  end
end
