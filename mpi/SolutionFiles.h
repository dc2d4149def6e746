// The solution folder (layout in ProblemFiles.h), written by all processes
// under OUT.partial and renamed to OUT by process 0 once every byte is
// written and synced: a run that stops early never leaves OUT.
#pragma once

#include <mpi.h>

#include <string>

#include "DistributedGraphTv.h"
#include "GraphPart.h"

// The folder name a run writes into before the rename.
std::string PartialName(const std::string& out);

// Collective; a failure on any process stops every process (AgreeOrStop)
// with OUT left absent.
void WriteSolution(MPI_Comm comm, const GraphPart& part, const DistributedResult& result,
                   const std::string& out);
