function write_replay_file(file, calls)
%WRITE_REPLAY_FILE  Plug-in calls, inputs and outputs, for replay_on_standin.
%   WRITE_REPLAY_FILE(FILE, CALLS) writes CALLS, one row {plug-in name,
%   inputs cell, outputs cell} per call (as graph_mex_suite's fixed_calls
%   gives them), to FILE. tests/octave/ReplayOnStandin.cpp makes the same
%   calls through the stand-in MEX host and compares the outputs bit for bit.
%
%   Layout, every integer and double little-endian:
%     file   = "GTVREPLAY1" (10 bytes), uint32 number of calls, call ...
%     call   = uint32 name length, name (ASCII), uint32 number of inputs,
%              uint32 number of outputs (the nargout of the call),
%              input array ..., output array ...
%     array  = uint8 kind, uint64 m, uint64 n, then
%              kind 0 (full real double): m*n doubles, column-major;
%              kind 1 (sparse real double): uint64 nnz, n+1 uint64 column
%              starts (jc), nnz uint64 row indices (ir, 0-based), nnz doubles
%              (pr).
%   Scalars and empty arrays are full arrays. Only real double arrays are
%   accepted; anything else is an error, never a silent conversion.

  fid = fopen(file, 'w', 'ieee-le');
  if fid < 0
    error('write_replay_file: cannot open %s', file);
  end
  cleanup = onCleanup(@() fclose(fid));
  fwrite(fid, 'GTVREPLAY1', 'char');
  put(fid, size(calls, 1), 'uint32');
  for c = 1:size(calls, 1)
    [name, inputs, outputs] = calls{c, :};
    put(fid, numel(name), 'uint32');
    fwrite(fid, name, 'char');
    put(fid, numel(inputs), 'uint32');
    put(fid, numel(outputs), 'uint32');
    for k = 1:numel(inputs)
      put_array(fid, inputs{k}, sprintf('call %d input %d', c, k));
    end
    for k = 1:numel(outputs)
      if issparse(outputs{k})
        error('write_replay_file: call %d output %d is sparse', c, k);
      end
      put_array(fid, outputs{k}, sprintf('call %d output %d', c, k));
    end
  end
end

function put_array(fid, x, what)
  if ~isa(x, 'double') || ~isreal(x) || ndims(x) ~= 2
    error('write_replay_file: %s is not a real double matrix (%s)', what, class(x));
  end
  [m, n] = size(x);
  if issparse(x)
    % find lists the stored entries in column order, rows ascending within a
    % column: exactly the compressed-column storage.
    [i, j, v] = find(x);
    if numel(v) ~= nnz(x)
      error('write_replay_file: %s: find and nnz disagree', what);
    end
    jc = [0; cumsum(full(sum(x ~= 0, 1)).')];
    if jc(end) ~= numel(v) || any(diff(j(:)) < 0)
      error('write_replay_file: %s: entries not in column order', what);
    end
    put(fid, 1, 'uint8');
    put(fid, [m; n; numel(v)], 'uint64');
    put(fid, jc, 'uint64');
    put(fid, i(:) - 1, 'uint64');
    put(fid, v(:), 'double');
  else
    put(fid, 0, 'uint8');
    put(fid, [m; n], 'uint64');
    put(fid, x(:), 'double');
  end
end

function put(fid, values, precision)
  count = fwrite(fid, values, precision);
  if count ~= numel(values)
    error('write_replay_file: short write');
  end
end
