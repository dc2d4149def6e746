// What both iterations return beside their arrays. niter counts up to
// MAXITER + 1, which is 2^31 for the largest MAXITER: it is held in 64 bits.
#pragma once

#include <cstdint>

using IterationCount = std::int64_t;

struct FistaResult {
    double rval;
    IterationCount niter;
};
