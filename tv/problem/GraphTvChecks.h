// The checks every graph_tv family makes of its options, as it throws them
// (std::invalid_argument "<function>:<id>: <text>", e.g.
// "graph_tv_grid:badOption: Tol must be >= 0"): Tol >= 0, MaxIter >= 0,
// MaxTime > 0, Threads >= 0, CheckEvery >= 0, and the alphaCount values of
// options.alphaStart (when given) finite.
#pragma once

#include <cstdint>

#include "tv/GraphTv.h"

void CheckGraphTvOptions(const GraphTvOptions& options, std::int64_t alphaCount,
                         const char* function);
