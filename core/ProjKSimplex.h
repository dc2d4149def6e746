// In-place Euclidean projection of v (n values) onto {x >= 0, Σx = k} by
// active-set passes: each pass shifts the active entries by (sum - k)/count
// and retires those no longer strictly positive (they become +0); the first
// pass that retires nothing ends it. After 10000 retiring passes it reports
// "Bug in Projection: %i, Fval: %i\n" through sink once and stops there.
// Takes one list of n indices; an allocation failure throws std::bad_alloc
// before v is touched. Requires n >= 0. Returns v.
#pragma once

#include <cstdint>

// printf-style text output; receives the format and its %i arguments.
using DiagnosticSink = int (*)(const char* format, ...);

double* ProjKSimplex(double* v, std::int32_t n, std::int32_t k, DiagnosticSink sink);

// The same passes on a working list of n indices the caller provides, so
// that an iteration can keep one list for all the projections of a solve,
// given sum = v[0] + v[1] + ... + v[n-1] summed in that order from 0, as the
// caller may form it while writing v.
double* ProjKSimplex(double* v, std::int32_t n, std::int32_t k, double sum, DiagnosticSink sink,
                     std::int32_t* active);
