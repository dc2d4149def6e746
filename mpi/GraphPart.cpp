// ReadGraphPart (GraphPart.h): the part's columns from the block ends every
// process reads a share of, its arrays read at their offsets and checked
// value by value, then the ghosts, the halo, the terms and the fold lists.
#include "GraphPart.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <sstream>

#include "ProblemFiles.h"
#include "core/NodeFold.h"

namespace {

// One below the int32 maximum, so a local count plus one, as in the arrays of nOwn + 1 offsets,
// still fits an int32. The counts of nodes, own entries and terms are held to it in 64 bits before
// they are used as local indices.
constexpr std::int64_t kLocalMost = std::numeric_limits<std::int32_t>::max() - 1;

std::string Number(double v)
{
    std::ostringstream text;
    text.precision(17);
    text << v;
    return text.str();
}

// The offsets col_start[first .. last] checked: within 0..nnz, never
// decreasing, 0 at column 0 and nnz at column n.
void CheckOffsets(const std::string& path, const std::vector<std::int64_t>& at, std::int64_t first,
                  std::int64_t n, std::int64_t nnz)
{
    // The slice at begins at global column first, so m is turned back into a column both for the
    // message and for the two end rules. With n = 0 the single offset is column 0 and column n at
    // once and must satisfy both.
    for (std::size_t m = 0; m < at.size(); ++m) {
        const std::int64_t column = first + static_cast<std::int64_t>(m);
        const std::int64_t v = at[m];
        if (v < 0 || v > nnz)
            throw InputError(ValueAt(path, column, 8) + ": offset " + std::to_string(v) +
                             " is outside 0.." + std::to_string(nnz) + " (nnz)");
        if (m > 0 && v < at[m - 1])
            throw InputError(ValueAt(path, column, 8) + ": offset " + std::to_string(v) +
                             " is below the offset before it, " + std::to_string(at[m - 1]));
        if (column == 0 && v != 0)
            throw InputError(ValueAt(path, column, 8) + ": the first offset must be 0, not " +
                             std::to_string(v));
        if (column == n && v != nnz)
            throw InputError(ValueAt(path, column, 8) + ": the last offset must be nnz = " +
                             std::to_string(nnz) + ", not " + std::to_string(v));
    }
}

// Throws at the first bad value, naming its place in the whole file: first is the file index of
// v[0], not a byte offset.
void CheckFinite(const std::string& path, const std::vector<double>& v, std::int64_t first,
                 const char* what, bool nonNegative)
{
    for (std::size_t m = 0; m < v.size(); ++m) {
        // The finiteness test is needed besides the sign test, because NaN < 0 is false and would
        // pass as a weight. A weight of -0.0 is accepted.
        const bool bad = !std::isfinite(v[m]) || (nonNegative && v[m] < 0);
        if (bad)
            throw InputError(ValueAt(path, first + static_cast<std::int64_t>(m), 8) + ": " + what +
                             " " + Number(v[m]) + (nonNegative ? ": weights must be finite and >= 0"
                                                               : ": values must be finite"));
    }
}

// The last process whose first column is at or below node, which skips processes without columns.
// With columnAt = {0, 4, 4, 8}, node 4 has its upper bound at index 3 and so belongs to process 2,
// not to the empty process 1. The node must lie in 0..n-1, or the result is no process.
int OwnerOf(const std::vector<std::int64_t>& columnAt, std::int64_t node)
{
    return static_cast<int>(std::upper_bound(columnAt.begin(), columnAt.end(), node) -
                            columnAt.begin()) -
           1;
}

// Ghosts, halo, terms and fold lists of a part whose arrays are read.
void BuildExchanges(MPI_Comm comm, GraphPart& part, const std::vector<std::int32_t>& rows)
{
    // The plans and exchanges below are collective, so all processes must run through them in this
    // same order, including one that owns no columns.
    const int size = part.size;
    const int rank = part.rank;
    std::vector<std::int64_t> columnAt(static_cast<std::size_t>(size) + 1);
    // The last block may be partly filled, so its end is cut to n. The product is taken in 64 bits
    // because it can pass n.
    for (int q = 0; q <= size; ++q)
        columnAt[q] = std::min<std::int64_t>(part.n, std::int64_t{part.blockAt[q]} * kPartBlock);
    const std::int32_t c0 = part.c0;
    const std::int32_t c1 = c0 + part.nOwn;

    // Ghosts: the rows outside the own columns, sorted, once each.
    std::vector<std::int32_t>& ghosts = part.ghostGlobal;
    for (const std::int32_t i : rows)
        if (i < c0 || i >= c1)
            ghosts.push_back(i);
    std::sort(ghosts.begin(), ghosts.end());
    ghosts.erase(std::unique(ghosts.begin(), ghosts.end()), ghosts.end());
    ghosts.shrink_to_fit();
    // Local node numbers follow the global order: ghosts below c0, the own nodes, then ghosts
    // above. ownAt is the number of ghosts below. With c0 = 10, nOwn = 5 and ghosts {3, 7, 20},
    // ownAt is 2, nodes 3 and 7 become 0 and 1, nodes 10..14 become 2..6, and node 20 becomes 7.
    const auto below = std::lower_bound(ghosts.begin(), ghosts.end(), c0) - ghosts.begin();
    part.ownAt = static_cast<std::int32_t>(below);
    // Too many local nodes for an int32 is reported as a failed allocation, which the caller turns
    // into AbortRun.
    if (static_cast<std::int64_t>(ghosts.size()) + part.nOwn > kLocalMost)
        throw std::bad_alloc();
    part.nodeCount = static_cast<std::int32_t>(ghosts.size()) + part.nOwn;
    const auto nodeOf = [&](std::int32_t i) -> std::int32_t {
        if (i >= c0 && i < c1)
            return part.ownAt + (i - c0);
        // Expects i to be an own node or a listed ghost; the search does not test whether it found
        // an equal value. A ghost above the own range moves up by nOwn to make room for the own
        // nodes.
        const auto g = static_cast<std::int32_t>(
            std::lower_bound(ghosts.begin(), ghosts.end(), i) - ghosts.begin());
        return g < part.ownAt ? g : g + part.nOwn;
    };
    part.localRow.resize(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k)
        part.localRow[k] = nodeOf(rows[k]);

    // Halo: ask each owner for the ghosts it holds; they land in place.
    std::vector<int> askCount(static_cast<std::size_t>(size), 0);
    for (const std::int32_t g : ghosts)
        ++askCount[OwnerOf(columnAt, g)];
    // The ghosts are sorted and ownership rises with the node number, so they already lie grouped
    // by owner in process order and can be sent without packing. askCount is copied into the plan,
    // since the displacements below still need it.
    ExchangePlan ask = PlanFromSendCounts(comm, askCount);
    part.haloSend.assign(static_cast<std::size_t>(ask.recvDispl[size - 1] + ask.recvCount[size - 1]), 0);
    ExchangeInts(comm, ask, ghosts.data(), part.haloSend.data());
    // From global numbers to 0..nOwn-1, counted from the first own node; users of haloSend add
    // ownAt to reach a place in a node array.
    for (std::int32_t& i : part.haloSend)
        i -= c0;
    // The halo runs against the request: whoever asked for nodes is sent their values, and the
    // owners that were asked send them back.
    part.halo.sendCount = ask.recvCount;
    part.halo.sendDispl = ask.recvDispl;
    part.halo.recvCount = ask.sendCount;
    part.halo.recvDispl.assign(static_cast<std::size_t>(size), 0);
    {
        // Ghosts from lower processes land from 0 on, and at this process's turn the position
        // jumps past its own nodes. With two ghosts below and nOwn = 5, a higher process's values
        // start at 7, where nodeOf puts them.
        std::int32_t at = 0;
        for (int q = 0; q < size; ++q) {
            if (q == rank)
                at = part.ownAt + part.nOwn;
            part.halo.recvDispl[q] = at;
            at += askCount[q];
        }
    }

    // Terms: each entry with a row owned elsewhere, to that owner, in
    // storage order.
    std::vector<int> termCount(static_cast<std::size_t>(size), 0);
    // -1 marks an entry whose row is owned here and which is not sent.
    std::vector<int> ownerOfEntry(rows.size(), -1);
    for (std::size_t k = 0; k < rows.size(); ++k)
        if (rows[k] < c0 || rows[k] >= c1) {
            ownerOfEntry[k] = OwnerOf(columnAt, rows[k]);
            ++termCount[ownerOfEntry[k]];
        }
    part.terms = PlanFromSendCounts(comm, termCount);
    {
        // next holds the write position for each destination. Taking k in ascending order keeps
        // the entries for one destination in storage order, and the receiver's fold order rests on
        // that.
        std::vector<int> next = part.terms.sendDispl;
        part.termSend.assign(static_cast<std::size_t>(part.terms.sendDispl[size - 1] + termCount[size - 1]), 0);
        for (std::size_t k = 0; k < rows.size(); ++k)
            if (ownerOfEntry[k] >= 0)
                part.termSend[next[ownerOfEntry[k]]++] = static_cast<std::int32_t>(k);
    }
    // E holds the terms from lower processes, then all nnzOwn own entries, then the terms from
    // higher ones. As parts follow the column order, each row's terms lie in E in the whole
    // graph's storage order, so the order of a row's sum does not depend on how the columns are
    // split. With 30 terms from below, 100 own and 20 from above, termsAt is 30, the higher terms
    // start at 130 and termCount is 150.
    std::int64_t at = 0;
    for (int q = 0; q < size; ++q) {
        if (q == rank) {
            part.termsAt = static_cast<std::int32_t>(at);
            at += part.nnzOwn;
        }
        part.terms.recvDispl[q] = static_cast<int>(at);
        at += part.terms.recvCount[q];
        // Tested in 64 bits within the same round, so a displacement that was too large for an int
        // is never used.
        if (at > kLocalMost)
            throw std::bad_alloc();
    }
    part.termCount = static_cast<std::int32_t>(at);
    // The row of every received term, at its place in E.
    std::vector<std::int32_t> termRow(static_cast<std::size_t>(part.termCount), -1);
    {
        std::vector<std::int32_t> sentRows(part.termSend.size());
        for (std::size_t m = 0; m < sentRows.size(); ++m)
            sentRows[m] = rows[part.termSend[m]];
        // The rows travel by the same plan and in the same order as the terms will, so each row
        // number lands at the index its term will have.
        ExchangeInts(comm, part.terms, sentRows.data(), termRow.data());
    }
    // Own entries' rows in E, diagonal entries left out (they add no term).
    for (std::int32_t j = 0; j < part.nOwn; ++j)
        for (std::int32_t k = part.colStart[j]; k < part.colStart[j + 1]; ++k)
            if (rows[k] >= c0 && rows[k] < c1 && rows[k] != c0 + j)
                termRow[part.termsAt + k] = rows[k];

    // Fold lists: every own node's row terms, in E's order.
    part.rowStart.assign(static_cast<std::size_t>(part.nOwn) + 1, 0);
    // Counts go one place up so that the running sum turns them into starts: rows with 2, 0 and 3
    // terms give 0, 2, 0, 3 and then 0, 2, 2, 5.
    for (const std::int32_t i : termRow)
        if (i >= 0)
            ++part.rowStart[i - c0 + 1];
    for (std::int32_t i = 0; i < part.nOwn; ++i)
        part.rowStart[i + 1] += part.rowStart[i];
    // The lists end with kFoldPrefetch spare entries, which the fold asks
    // ahead for.
    part.rowTerm.assign(static_cast<std::size_t>(part.rowStart[part.nOwn]) + kFoldPrefetch, 0);
    // A write position per row, kept apart so that rowStart stays intact; ascending e leaves each
    // row's list ascending.
    std::vector<std::int32_t> next(part.rowStart.begin(), part.rowStart.end() - 1);
    for (std::int32_t e = 0; e < part.termCount; ++e)
        if (termRow[e] >= 0)
            part.rowTerm[next[termRow[e] - c0]++] = e;
}

}  // namespace

// Collective: all processes call it with the same directories. Input errors are kept in a string
// until the next AgreeOrStop instead of leaving the function at once, since a process that left
// alone would keep the others waiting in a collective call.
GraphPart ReadGraphPart(MPI_Comm comm, const std::string& dir, const std::string& alphaDir)
{
    GraphPart part;
    MPI_Comm_rank(comm, &part.rank);
    MPI_Comm_size(comm, &part.size);
    const int rank = part.rank;
    const int size = part.size;
    const std::string colPath = dir + "/col_start.bin";
    std::string error;

    ProblemHeader header;
    try {
        header = ReadProblemHeader(dir);
        if (!alphaDir.empty()) {
            const std::int64_t entries = ReadSolutionEntries(alphaDir);
            if (entries != header.nnz)
                throw InputError(alphaDir + "/header.txt: nnz " + std::to_string(entries) +
                                 " is not the problem's " + std::to_string(header.nnz));
        }
    } catch (const InputError& e) {
        error = e.what();
    }
    AgreeOrStop(comm, error);
    part.n = header.n;
    part.nnz = header.nnz;
    // Rounded up, so 2·kPartBlock + 1 columns make three blocks and no columns make none.
    part.blocks = static_cast<std::int32_t>((header.n + kPartBlock - 1) / kPartBlock);
    const std::int32_t blocks = part.blocks;

    // Each process reads an even share of the block ends of col_start.
    const auto shareBlock = [&](int q) {
        // Consecutive shares that cover all blocks and differ by at most one: 10 blocks on 4
        // processes start at 0, 2, 5 and 7. The 64-bit product cannot overflow.
        return static_cast<std::int32_t>(std::int64_t{blocks} * q / size);
    };
    const std::int32_t bLo = shareBlock(rank), bHi = shareBlock(rank + 1);
    std::vector<std::int64_t> myEnds;
    try {
        const std::int64_t first = std::int64_t{bLo} * kPartBlock;
        const std::int64_t last = std::min<std::int64_t>(header.n, std::int64_t{bHi} * kPartBlock);
        // A process without blocks reads nothing. In a problem without columns, process 0 still
        // reads the one offset, so that it is checked.
        if (bHi > bLo || (rank == 0 && blocks == 0)) {
            // Both ends are read, so neighbouring shares have one offset in common. That carries
            // the never-decreasing check across the seam between two processes.
            std::vector<std::int64_t> at(static_cast<std::size_t>(last - first + 1));
            ReadValues(colPath, first, static_cast<std::int64_t>(at.size()), 8, at.data());
            CheckOffsets(colPath, at, first, header.n, header.nnz);
            for (std::int32_t b = bLo; b < bHi; ++b)
                myEnds.push_back(at[static_cast<std::size_t>(
                    std::min<std::int64_t>(header.n, std::int64_t{b + 1} * kPartBlock) - first)]);
        }
    } catch (const InputError& e) {
        error = e.what();
    } catch (const std::bad_alloc&) {
        error = "process " + std::to_string(rank) + ": out of memory reading " + colPath;
    }
    // Must come before the gather: a process whose read failed has fewer ends than the count the
    // others expect from it.
    AgreeOrStop(comm, error);
    std::vector<std::int64_t> ends(static_cast<std::size_t>(blocks));
    {
        std::vector<int> count(static_cast<std::size_t>(size)), displ(static_cast<std::size_t>(size));
        for (int q = 0; q < size; ++q) {
            count[q] = shareBlock(q + 1) - shareBlock(q);
            displ[q] = shareBlock(q);
        }
        MPI_Allgatherv(myEnds.data(), count[rank], MPI_INT64_T, ends.data(), count.data(),
                       displ.data(), MPI_INT64_T, comm);
    }

    // Parts of whole blocks, even in entries plus columns.
    const auto startOf = [&](std::int32_t b) -> std::int64_t {
        // The work before block b, its entries plus its columns, so that columns without entries
        // also count. startOf(blocks) is nnz + n.
        return b == 0 ? 0 : ends[b - 1] + std::min<std::int64_t>(header.n, std::int64_t{b} * kPartBlock);
    };
    part.blockAt.assign(static_cast<std::size_t>(size) + 1, blocks);
    part.blockAt[0] = 0;
    {
        const double total = static_cast<double>(startOf(blocks));
        std::int32_t b = 0;
        // Each cut is the first block whose start reaches the target, and b never goes back, so
        // the cuts do not decrease and a part may be empty. Starts of 0, 10, 40 and 50 on two
        // processes give the target 25 and the cut at block 2. Each process finds the same cuts
        // from the gathered ends, with no further message.
        for (int q = 1; q < size; ++q) {
            const double target = total * q / size;
            while (b < blocks && static_cast<double>(startOf(b)) < target)
                ++b;
            part.blockAt[q] = b;
        }
    }
    part.firstBlock = part.blockAt[rank];
    part.partBlocks = part.blockAt[rank + 1] - part.firstBlock;
    const std::int64_t c0 = std::min<std::int64_t>(header.n, std::int64_t{part.firstBlock} * kPartBlock);
    const std::int64_t c1 = std::min<std::int64_t>(header.n, std::int64_t{part.blockAt[rank + 1]} * kPartBlock);
    const auto entryAt = [&](std::int32_t b) { return b == 0 ? std::int64_t{0} : ends[b - 1]; };
    part.c0 = static_cast<std::int32_t>(c0);
    part.nOwn = static_cast<std::int32_t>(c1 - c0);
    part.e0 = entryAt(part.firstBlock);
    const std::int64_t e1 = entryAt(part.blockAt[rank + 1]);

    // The part's arrays, checked value by value.
    std::vector<std::int32_t> rows;
    try {
        // Tested before the count is narrowed to 32 bits, and raised as an input error so that the
        // processes can still agree and end with a message.
        if (e1 - part.e0 > kLocalMost)
            throw InputError(dir + ": process " + std::to_string(rank) + "'s part holds " +
                             std::to_string(e1 - part.e0) +
                             " entries; start more processes (at most 2^31 - 2 each)");
        part.nnzOwn = static_cast<std::int32_t>(e1 - part.e0);
        // The part's columns need not be those of the share read above, so their offsets are read
        // here. An empty part still reads one offset.
        std::vector<std::int64_t> at(static_cast<std::size_t>(part.nOwn) + 1);
        ReadValues(colPath, c0, part.nOwn + 1, 8, at.data());
        CheckOffsets(colPath, at, c0, header.n, header.nnz);
        part.colStart.resize(at.size());
        // Offsets become relative to the part's first entry, so they index the local arrays and
        // fit 32 bits even when nnz does not.
        for (std::size_t m = 0; m < at.size(); ++m)
            part.colStart[m] = static_cast<std::int32_t>(at[m] - part.e0);
        const std::string rowPath = dir + "/row_index.bin";
        rows.resize(static_cast<std::size_t>(part.nnzOwn));
        ReadValues(rowPath, part.e0, part.nnzOwn, 4, rows.data());
        for (std::int32_t j = 0; j < part.nOwn; ++j)
            for (std::int32_t k = part.colStart[j]; k < part.colStart[j + 1]; ++k) {
                const std::int32_t i = rows[k];
                const std::string where = ValueAt(rowPath, part.e0 + k, 4) + ": row " +
                                          std::to_string(i) + " of column " + std::to_string(c0 + j);
                // Must hold before BuildExchanges, where OwnerOf turns a row into an index of the
                // count arrays.
                if (i < 0 || i >= header.n)
                    throw InputError(where + " is outside 0.." + std::to_string(header.n - 1));
                // The first entry of a column has no predecessor to compare with. The test is
                // strict, so a repeated row is refused as well.
                if (k > part.colStart[j] && i <= rows[k - 1])
                    throw InputError(where + " follows row " + std::to_string(rows[k - 1]) +
                                     ": rows must increase within a column");
            }
        const std::string weightPath = dir + "/weight.bin";
        part.weight.resize(static_cast<std::size_t>(part.nnzOwn));
        ReadValues(weightPath, part.e0, part.nnzOwn, 8, part.weight.data());
        CheckFinite(weightPath, part.weight, part.e0, "weight", true);
        const std::string sPath = dir + "/s.bin";
        part.s.resize(static_cast<std::size_t>(part.nOwn));
        ReadValues(sPath, c0, part.nOwn, 8, part.s.data());
        CheckFinite(sPath, part.s, c0, "s", false);
        // A given alphaDir takes precedence over the problem's own alpha. With neither, alphaStart
        // stays empty and the solve starts from zeros.
        const std::string alphaPath = !alphaDir.empty() ? alphaDir + "/alpha.bin"
                                      : header.hasAlpha ? dir + "/alpha.bin"
                                                        : std::string();
        if (!alphaPath.empty()) {
            part.alphaStart.resize(static_cast<std::size_t>(part.nnzOwn));
            ReadValues(alphaPath, part.e0, part.nnzOwn, 8, part.alphaStart.data());
            // Only finiteness is asked: alpha may be negative, and a value beyond its weight is
            // clipped when the solve starts.
            CheckFinite(alphaPath, part.alphaStart, part.e0, "alpha", false);
        }
    } catch (const InputError& e) {
        error = e.what();
    } catch (const std::bad_alloc&) {
        error = "process " + std::to_string(rank) + ": out of memory reading its part of " + dir;
    }
    AgreeOrStop(comm, error);

    // Running out of memory here cannot be settled by AgreeOrStop, because the other processes may
    // already be waiting in one of the exchanges; the whole job is ended instead.
    try {
        BuildExchanges(comm, part, rows);
    } catch (const std::bad_alloc&) {
        AbortRun(comm, "process " + std::to_string(rank) +
                           ": out of memory building its part's exchanges");
    }
    return part;
}
