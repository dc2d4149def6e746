// One process's part of a graph_tv problem on disk (ProblemFiles.h): the
// columns of whole blocks of kBlock columns, contiguous, process q before
// q + 1, balanced by stored entries plus columns. The process owns its
// columns' entries and their nodes (node j is owned with column j), and
// knows what each iteration exchanges:
//   - node values: its entries' rows owned elsewhere (ghosts) come from
//     their owners (halo);
//   - divergence terms: the dual value of each of its entries whose row is
//     owned elsewhere goes to that owner (terms).
// Node arrays of the part are laid out [ghosts below | own | ghosts above],
// in global order, so a received halo lands in place. The term array E is
// [terms from processes below | own entries | terms from processes above]:
// E's order is the global storage order of the entries, and every own
// node's row terms are listed (rowTerm) in E's order, so the fold of
// (Bᵀp)[j] adds them in storage order as graph_tv does.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Collective.h"

constexpr std::int32_t kPartBlock = 1024;  // graph_tv's blocks of columns and nodes

struct GraphPart {
    int rank = 0, size = 1;
    std::int64_t n = 0, nnz = 0;        // the whole graph's
    std::int32_t blocks = 0;            // the whole graph's blocks
    std::vector<std::int32_t> blockAt;  // size + 1 bounds of the parts, in blocks
    std::int32_t firstBlock = 0, partBlocks = 0;
    std::int32_t c0 = 0, nOwn = 0;      // own columns (nodes) c0 .. c0 + nOwn - 1
    std::int64_t e0 = 0;                // own entries e0 .. e0 + nnzOwn - 1
    std::int32_t nnzOwn = 0;
    std::vector<std::int32_t> colStart;  // nOwn + 1 offsets into the own entries
    std::vector<std::int32_t> localRow;  // nnzOwn: each entry's row in the node arrays
    std::vector<double> weight;          // nnzOwn
    std::vector<double> s;               // nOwn
    std::vector<double> alphaStart;      // nnzOwn values, or none

    std::int32_t ownAt = 0;      // ghosts below the own nodes
    std::int32_t nodeCount = 0;  // node arrays' length
    std::vector<std::int32_t> ghostGlobal;  // the ghosts' global nodes, below then above

    ExchangePlan halo;                  // into the node arrays
    std::vector<std::int32_t> haloSend; // own nodes (0-based) in send order
    ExchangePlan terms;                 // into E
    std::vector<std::int32_t> termSend; // own entries in send order
    std::int32_t termsAt = 0;           // own entries' offset in E
    std::int32_t termCount = 0;         // E's length
    std::vector<std::int32_t> rowStart; // nOwn + 1
    std::vector<std::int32_t> rowTerm;  // positions in E, ascending per node, then kFoldPrefetch spares

    std::int64_t GlobalNode(std::int32_t i) const
    {
        return i < ownAt ? ghostGlobal[i]
               : i < ownAt + nOwn ? std::int64_t{c0} + (i - ownAt)
                                  : ghostGlobal[i - nOwn];
    }
};

// Collective: reads and checks this process's part of the problem in dir
// (alpha from alphaDir's alpha.bin when not empty, else the problem's own
// when it has one) and builds the exchanges. Bad input or storage that
// cannot be had stops every process (AgreeOrStop) with the first failing
// process's message, naming the file and the position.
GraphPart ReadGraphPart(MPI_Comm comm, const std::string& dir, const std::string& alphaDir);
