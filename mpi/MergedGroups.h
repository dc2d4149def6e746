// graph_tv's second candidate for x (MergedPoint in tv/GraphTv.cpp) over
// all the parts: the entries whose dual value lies strictly inside its box
// (|p[k]| < weight[k]) join their two nodes, and merged is x averaged over
// each group so joined, the group's sum formed from 0 over its nodes in
// node order and divided by its count, as graph_tv forms it.
// Groups are found by each process on its own entries (nodes and ghosts),
// joined across processes on process 0 from what each process's ghosts and
// shared nodes are joined to, and a group that spans processes has its sum
// carried from process to process in node order (process q before q + 1).
// Reads p (nnzOwn), x (nOwn own values); writes merged (nOwn own values).
// work: node storage kept from check to check of one solve (its first use
// sizes it). Collective; throws std::bad_alloc.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <vector>

#include "GraphPart.h"

struct MergedWork {
    std::vector<std::int32_t> root, members, slotOf;  // per node of the part's arrays
    std::vector<std::int64_t> count;                 // per own node
    std::vector<unsigned char> seen;                 // per own node
};

void MergedPoint(MPI_Comm comm, const GraphPart& part, const double* p, const double* x,
                 double* merged, MergedWork& work);
