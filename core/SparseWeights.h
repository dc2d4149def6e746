// Read-only compressed-column view of the weight matrix W: stored entry k
// of column j is the edge between node rowIndex[k] and node j, of weight
// weight[k]; its difference on a node vector x is x[rowIndex[k]] - x[j].
// The view borrows the host's arrays at the host's index width and copies
// nothing. Well formed: colStart[0] = 0, colStart non-decreasing, every row
// index below n, n and nnz = colStart[n] below 2^31. Nothing here checks it.
#pragma once

#include <cstddef>
#include <cstdint>

// Index width of the host's sparse arrays, fixed per build: MATLAB's is the
// pointer-sized unsigned integer, Octave's a signed 64-bit integer.
#if defined(HOST_INDEX_INT64)
using HostIndex = std::int64_t;
#else
using HostIndex = std::size_t;
#endif

struct SparseWeights {
    std::int32_t n;
    const HostIndex* colStart;   // n + 1 offsets
    const HostIndex* rowIndex;   // nnz row indices
    const double* weight;        // nnz weights
};

// Number of stored entries, colStart[n].
inline std::int32_t StoredEntries(const SparseWeights& W)
{
    return static_cast<std::int32_t>(W.colStart[W.n]);
}
