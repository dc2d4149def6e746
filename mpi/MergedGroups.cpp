// MergedPoint (MergedGroups.h).
#include "MergedGroups.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tv/solve/SmallestRoots.h"

namespace {

// Union-find whose every root is its group's smallest member, over the
// borrowed root (count values, each its own root to begin with).
struct SmallestRoots {
    // A reference to the caller's vector, so its storage outlives this object and is used again by
    // the next call.
    std::vector<std::int32_t>& root;
    SmallestRoots(std::vector<std::int32_t>& storage, std::size_t count) : root(storage)
    {
        // A vector that is already large enough is not reallocated, but resize leaves the values
        // of the previous call in place, so the loop must reset every element.
        root.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            root[i] = static_cast<std::int32_t>(i);
    }
    std::int32_t Find(std::int32_t i) { return SmallestRoot(root.data(), i); }
    void Join(std::int32_t a, std::int32_t b) { JoinSmallest(root.data(), a, b); }
};

// A group's running sum on its way from process to process.
struct Running {
    std::int64_t root;   // the group's smallest node
    std::int64_t last;   // the last process holding one of its nodes
    std::int64_t count;
    double sum;
};

// Keyed by the group's smallest node. Like Running it travels as raw bytes, so every process must
// use the same layout.
struct Mean {
    std::int64_t root;
    double mean;
};

}  // namespace

// The additions happen in the order of a single pass over the whole graph because process q's
// nodes all precede those of q + 1 and each process walks its own nodes upward. Every process must
// call this together, since the exchanges below pair up by their order.
void MergedPoint(MPI_Comm comm, const GraphPart& part, const double* p, const double* x,
                 double* merged, MergedWork& work)
{
    const int rank = part.rank;
    const int size = part.size;
    const std::int32_t own = part.ownAt;
    const std::int32_t nOwn = part.nOwn;

    // Groups on the own entries, over the part's node arrays (global order).
    SmallestRoots local(work.root, static_cast<std::size_t>(part.nodeCount));
    // The comparison is strict: with weight 0.5, p = 0.49 joins the two nodes while p = 0.5 or
    // -0.5 does not, and an entry of weight 0 never joins.
    for (std::int32_t j = 0; j < nOwn; ++j)
        for (std::int32_t k = part.colStart[j]; k < part.colStart[j + 1]; ++k)
            if (std::fabs(p[k]) < part.weight[k])
                local.Join(part.localRow[k], own + j);
    std::vector<std::int32_t>& members = work.members;
    members.assign(static_cast<std::size_t>(part.nodeCount), 0);
    // Afterwards root[i] is the root itself, so the code below reads it without Find. members
    // counts ghosts as well as own nodes.
    for (std::int32_t i = 0; i < part.nodeCount; ++i) {
        local.root[i] = local.Find(i);
        ++members[local.root[i]];
    }

    // What each ghost (in a group with an own node) and each node others see
    // is joined to, as pairs of global nodes, to process 0.
    std::vector<std::int32_t> pairs;    // node, its local root's node
    std::vector<std::int32_t> pairRoot; // the local root, per pair
    const auto emit = [&](std::int32_t i) {
        // The pair travels in global numbers, which mean the same on every process; pairRoot keeps
        // the local index so that the answer can be tied back to the local group.
        pairs.push_back(static_cast<std::int32_t>(part.GlobalNode(i)));
        pairs.push_back(static_cast<std::int32_t>(part.GlobalNode(local.root[i])));
        pairRoot.push_back(local.root[i]);
    };
    // Every join has an own column on one side, so a ghost in a group of two or more is joined to
    // an own node. A ghost alone in its group links nothing and is left out.
    for (std::int32_t i = 0; i < part.nodeCount; ++i)
        if ((i < own || i >= own + nOwn) && members[local.root[i]] > 1)
            emit(i);
    {
        // haloSend can name a node once for each process that receives it; seen makes it one pair.
        // The node is sent even when it is alone here, because another process may have joined it
        // through its ghost.
        std::vector<unsigned char>& seen = work.seen;
        seen.assign(static_cast<std::size_t>(nOwn), 0);
        for (const std::int32_t i : part.haloSend)
            if (!seen[i]) {
                seen[i] = 1;
                emit(own + i);
            }
    }
    // Counts and displacements are in integers, two per pair, so three pairs count as 6.
    std::vector<int> pairCount(static_cast<std::size_t>(size), 0), pairDispl(pairCount);
    const int mine = static_cast<int>(pairs.size());
    MPI_Gather(&mine, 1, MPI_INT, pairCount.data(), 1, MPI_INT, 0, comm);
    std::vector<std::int32_t> allPairs;
    if (rank == 0) {
        int at = 0;
        for (int q = 0; q < size; ++q) {
            pairDispl[q] = at;
            at += pairCount[q];
        }
        allPairs.resize(static_cast<std::size_t>(at));
    }
    MPI_Gatherv(pairs.data(), mine, MPI_INT, allPairs.data(), pairCount.data(), pairDispl.data(),
                MPI_INT, 0, comm);
    // Process 0 joins them: each pair's answer is its group's smallest node
    // and the last process that sent a pair of it (a process with one of its
    // nodes).
    std::vector<std::int32_t> answers;
    if (rank == 0) {
        // Sorting keeps the global order in the dense numbers, so the smallest dense root is also
        // the smallest node: nodes 5, 900 and 1030 become 0, 1 and 2.
        std::vector<std::int32_t> nodes(allPairs);
        std::sort(nodes.begin(), nodes.end());
        nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
        const auto dense = [&](std::int32_t g) {
            return static_cast<std::int32_t>(std::lower_bound(nodes.begin(), nodes.end(), g) -
                                             nodes.begin());
        };
        std::vector<std::int32_t> joinedRoots;
        SmallestRoots joined(joinedRoots, nodes.size());
        for (std::size_t m = 0; m < allPairs.size(); m += 2)
            joined.Join(dense(allPairs[m]), dense(allPairs[m + 1]));
        // Filled only after all joins, when the roots no longer change. A spanning group crosses
        // into each of its processes through a ghost or a shared node, so each of them has sent a
        // pair and the maximum misses none.
        std::vector<std::int32_t> last(nodes.size(), 0);
        for (int q = 0; q < size; ++q)
            for (int m = pairDispl[q]; m < pairDispl[q] + pairCount[q]; m += 2) {
                const std::int32_t r = joined.Find(dense(allPairs[m]));
                last[r] = std::max(last[r], q);
            }
        answers.resize(allPairs.size());
        for (std::size_t m = 0; m < allPairs.size(); m += 2) {
            const std::int32_t r = joined.Find(dense(allPairs[m]));
            answers[m] = nodes[r];
            answers[m + 1] = last[r];
        }
    }
    // Answers have the layout of the pairs, so the same counts and displacements serve the way
    // back: the smallest node at 2m, the last process at 2m + 1.
    std::vector<std::int32_t> myAnswers(pairs.size());
    MPI_Scatterv(answers.data(), pairCount.data(), pairDispl.data(), MPI_INT, myAnswers.data(),
                 mine, MPI_INT, 0, comm);

    // The groups spanning processes that hold own nodes here: slots.
    std::vector<std::int32_t>& slotOf = work.slotOf;
    // Indexed by a group's local root; -1 marks a group that lies wholly within this process.
    slotOf.assign(static_cast<std::size_t>(part.nodeCount), -1);
    std::vector<Running> slots;
    {
        std::vector<std::pair<std::int64_t, std::int64_t>> groups;
        for (std::size_t m = 0; m < pairRoot.size(); ++m)
            groups.emplace_back(myAnswers[2 * m], myAnswers[2 * m + 1]);
        // Local groups that are separate here may be joined elsewhere: if roots 3 and 8 are both
        // answered with 3, they share one slot. Equal roots carry equal last processes, so one
        // entry per root remains, sorted for the binary searches.
        std::sort(groups.begin(), groups.end());
        groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
        for (const auto& g : groups)
            slots.push_back({g.first, g.second, 0, 0.0});
        for (std::size_t m = 0; m < pairRoot.size(); ++m) {
            const std::int64_t g = myAnswers[2 * m];
            slotOf[pairRoot[m]] = static_cast<std::int32_t>(
                std::lower_bound(slots.begin(), slots.end(), g,
                                 [](const Running& a, std::int64_t b) { return a.root < b; }) -
                slots.begin());
        }
    }

    // Groups of own nodes alone: sums in node order from their roots.
    std::vector<std::int64_t>& count = work.count;
    count.assign(static_cast<std::size_t>(nOwn), 0);
    for (std::int32_t i = 0; i < nOwn; ++i) {
        const std::int32_t r = local.root[own + i];
        if (slotOf[r] >= 0)
            continue;
        // A group holding a ghost has a slot, so r is an own node here and m is not negative. The
        // root is the group's smallest node and comes first, so its sum is zeroed before anything
        // is added. merged must not overlap x, which is read after that zeroing.
        const std::int32_t m = r - own;
        if (m == i) {
            merged[m] = 0;
            count[m] = 0;
        }
        merged[m] = merged[m] + x[i];
        count[m] = count[m] + 1;
    }

    // Groups spanning processes: their sums from the process before, the own
    // nodes added in order, on to the next.
    std::vector<Running> incoming;
    if (rank > 0) {
        MPI_Status status;
        // The number of groups carried is not known here, so the message is probed for its length
        // first. The previous process sends even an empty list, so the wait ends.
        MPI_Probe(rank - 1, 0, comm, &status);
        int bytes = 0;
        MPI_Get_count(&status, MPI_BYTE, &bytes);
        incoming.resize(static_cast<std::size_t>(bytes) / sizeof(Running));
        MPI_Recv(incoming.data(), bytes, MPI_BYTE, rank - 1, 0, comm, MPI_STATUS_IGNORE);
    }
    std::vector<Running> onward;
    for (const Running& g : incoming) {
        const auto at = std::lower_bound(slots.begin(), slots.end(), g.root,
                                         [](const Running& a, std::int64_t b) { return a.root < b; });
        // The carried sum replaces the slot's zeros, so this must precede the adding of own nodes.
        // A group without own nodes here is passed on untouched while a later process still needs
        // it.
        if (at != slots.end() && at->root == g.root) {
            at->sum = g.sum;
            at->count = g.count;
        } else if (g.last > rank) {
            onward.push_back(g);
        }
    }
    for (std::int32_t i = 0; i < nOwn; ++i) {
        const std::int32_t slot = slotOf[local.root[own + i]];
        if (slot >= 0) {
            slots[slot].sum = slots[slot].sum + x[i];
            slots[slot].count = slots[slot].count + 1;
        }
    }
    std::vector<Mean> finished;
    for (const Running& g : slots) {
        // Only the group's last process divides, so each mean is formed once. Each slot has at
        // least one own node, so the count is not zero.
        if (g.last > rank)
            onward.push_back(g);
        else
            finished.push_back({g.root, g.sum / static_cast<double>(g.count)});
    }
    if (rank + 1 < size)
        MPI_Send(onward.data(), static_cast<int>(onward.size() * sizeof(Running)), MPI_BYTE,
                 rank + 1, 0, comm);

    // Every group's mean to every process.
    std::vector<int> meanCount(static_cast<std::size_t>(size), 0), meanDispl(meanCount);
    const int myMeans = static_cast<int>(finished.size() * sizeof(Mean));
    MPI_Allgather(&myMeans, 1, MPI_INT, meanCount.data(), 1, MPI_INT, comm);
    int total = 0;
    for (int q = 0; q < size; ++q) {
        meanDispl[q] = total;
        total += meanCount[q];
    }
    std::vector<Mean> means(static_cast<std::size_t>(total) / sizeof(Mean));
    MPI_Allgatherv(finished.data(), myMeans, MPI_BYTE, means.data(), meanCount.data(),
                   meanDispl.data(), MPI_BYTE, comm);
    // Means arrive in the order of the processes that finished them, not by root; the lookup below
    // needs them by root.
    std::sort(means.begin(), means.end(),
              [](const Mean& a, const Mean& b) { return a.root < b.root; });

    // Only a local root's element holds a sum at this point. It becomes a mean here, and the next
    // loop copies it to the other nodes of the group.
    for (std::int32_t i = 0; i < nOwn; ++i) {
        const std::int32_t r = local.root[own + i];
        if (slotOf[r] < 0 && r - own == i)
            merged[i] = merged[i] / static_cast<double>(count[i]);
    }
    for (std::int32_t i = 0; i < nOwn; ++i) {
        const std::int32_t r = local.root[own + i];
        const std::int32_t slot = slotOf[r];
        if (slot < 0) {
            merged[i] = merged[r - own];
        } else {
            const std::int64_t g = slots[slot].root;
            // The result is dereferenced without a test for the end: each slot's group was
            // finished by its last process, so its mean is in the list.
            merged[i] = std::lower_bound(means.begin(), means.end(), g,
                                         [](const Mean& a, std::int64_t b) { return a.root < b; })
                            ->mean;
        }
    }
}
