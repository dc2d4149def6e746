// A node's divergence folded from its lists, as both graph teams'
// (GraphTvTeam.h, GraphTvModelTeam.h) sweeps add it, for a node whose
// terms come from other members' columns:
//   GraphTvFoldAt(rows, rowsEnd, begin, end, v, stride, columns, g)
//       g[c] = (Bᵀv)[j, c] for c < columns, from +0: the terms of j's row
//       entries stored before column j's (rows .. rowsEnd - 1, ascending
//       positions, the list followed by kFoldPrefetch readable spares),
//       then column j's own entries begin .. end - 1 (row terms + v,
//       column terms - v; a diagonal entry, listed in both, adds nothing),
//       then the row entries stored after them. Entry k's values are
//       v[k·stride + c] (k may be negative: a part's values below its
//       own); the row entries to come are asked for ahead.
// Adding a diagonal's held zero and taking it away again would give the
// same doubles (a fold from +0 never holds -0); it is left out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/AskAhead.h"
#include "core/NodeFold.h"

__attribute__((always_inline)) inline void GraphTvFoldAt(const std::int32_t* rows,
                                                        const std::int32_t* rowsEnd,
                                                        std::int32_t begin, std::int32_t end,
                                                        const double* v, std::size_t stride,
                                                        std::int32_t columns, double* g)
{
    for (std::int32_t c = 0; c < columns; ++c)
        g[c] = 0;
    const auto rowTerms = [&](const std::int32_t* e) {
        AskAhead(v, std::size_t(std::ptrdiff_t(e[kFoldPrefetch]) * std::ptrdiff_t(stride)));
        const double* const ve = v + std::ptrdiff_t(*e) * std::ptrdiff_t(stride);
        for (std::int32_t c = 0; c < columns; ++c)
            g[c] = g[c] + ve[c];
    };
    const std::int32_t* e = rows;
    for (; e < rowsEnd && *e < begin; ++e)
        rowTerms(e);
    for (std::int32_t k = begin; k < end; ++k) {
        if (e < rowsEnd && *e == k) {
            ++e;
            continue;
        }
        const double* const vk = v + std::size_t(k) * stride;
        for (std::int32_t c = 0; c < columns; ++c)
            g[c] = g[c] - vk[c];
    }
    for (; e < rowsEnd; ++e)
        rowTerms(e);
}
