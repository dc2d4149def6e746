// graph_tv (tv/GraphTv.h) over the parts of a problem on several processes:
//   minimise over x:  P(x) = ½‖x - s‖² + Σ_k weight[k]·|x[i] - x[j]|,
// by the same dual FISTA with adaptive restart, the same step constant
// (1.05 times a 20-step power estimate of ‖B‖², or the Gershgorin bound
// GraphTvStepBound, the first step failing the descent test switching to
// it), the same checks (every checkEvery iterations, or 40 + 80·n/nnz at
// most 200), candidates and stop rules, on the passes of PartPasses: x,
// alpha, every sum and so every decision are graph_tv's doubles in one
// process, for any number of processes and threads per process.
// Collective over comm; each process gets its own nodes' x and its own
// entries' alpha; the scalars are the same on every process, the history's
// seconds process 0's. Storage that cannot be had ends the job (AbortRun).
#pragma once

#include <mpi.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "GraphPart.h"
#include "tv/GraphTv.h"

struct DistributedOptions {
    double tol = 1e-6;
    std::int64_t maxIter = 100000;
    double maxTime = std::numeric_limits<double>::infinity();
    int threads = 1;              // per process
    std::int64_t checkEvery = 0;  // 0: graph_tv's choice
    bool progress = true;         // a line per check from process 0, on stdout
};

struct DistributedResult {
    std::vector<double> x;      // nOwn values
    std::vector<double> alpha;  // nnzOwn values
    double gap = 0, primal = 0, dual = 0;
    std::int64_t iterations = 0;
    double time = 0;
    GraphTvStop stop = GraphTvStop::MaxIter;  // Tol, MaxIter or MaxTime
    double L = 0;
    int threads = 1;                // per process
    std::vector<GraphTvCheck> history;  // one row per check
    double exchangeSeconds = 0;     // time in the iterations' exchanges
};

DistributedResult SolveGraphTv(MPI_Comm comm, const GraphPart& part,
                               const DistributedOptions& options);

// graph_tv's step bound over all parts: twice the largest number of stored
// off-diagonal entries touching one node (at least 1). Collective.
double DistributedStepBound(MPI_Comm comm, const GraphPart& part);
