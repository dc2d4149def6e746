// How a solve may spread over threads. Every choice gives the same doubles:
// X, alpha, z, rval, niter and the projection's diagnostics do not depend
// on the thread count.
#pragma once

#include <cstdint>

struct FistaOptions {
    // 1: the calling thread alone; 0: one thread per core the process may
    // run on (its CPU affinity); more: at most that many threads, and no
    // more than those cores (unless beyondCores, for tests).
    int threads = 1;
    bool beyondCores = false;
    // When threads pay, as measured: each thread beyond the first must have
    // this many stored entries plus nodes; a team must have at least
    // smallestTeam threads (a split iteration moves more data than the
    // calling thread's own, so two or three threads do not gain on it); and
    // a call must allow at least firstIterations iterations, which pay for
    // the entry lists the threads share. Otherwise the solve runs on the
    // calling thread alone. Tests lower all three so that small graphs and
    // small teams take the parallel paths.
    std::int64_t workPerThread = std::int64_t{1} << 17;
    int smallestTeam = 4;
    int firstIterations = 4;
};

// The cores this process may run on (its CPU affinity), at least 1.
int ThreadsAvailable();

// The threads a solve of work stored entries plus nodes and at most
// MAXITER + 1 iterations runs on under options: at least 1.
int ThreadsFor(const FistaOptions& options, std::int64_t work, std::int32_t MAXITER);
