// The grouped candidate of every check (graph, model, grid): the groups of
// nodes a dual point leaves joined, and x averaged over each group,
//   merged_i = Σ_{j in group} x_j / |group|                 (no model)
//   merged_i = clip(Σ mu_j·x_j / Σ mu_j, lo_i, hi_i)        (a model)
// on the columns cFirst .. cEnd - 1 of x alone, value (i, c) at
// i·nodeStride + c·columnStride. A solution is constant on such groups,
// so near the end the average is often a better primal point than x.
//
// The passes run on a team through over(task), which runs task(q, first,
// last) on every member q for its nodes first .. last - 1 (ranges
// ascending in q, covering every node). The joins are the caller's policy:
//   joins.Own(q, first, last, join)     join(u, v) for member q's joined
//                                       pairs with both ends in its nodes,
//   joins.Across(q, first, last, join)  join(u, v) for its other pairs;
// every group's root is its smallest node whatever the order of the joins
// (tv/solve/SmallestRoots.h). The sums' order is the other policy, block:
//   kNodeOrder  each group's terms in node order from +0 (a member sums the
//               groups within its nodes, the calling thread the others);
//   B > 0       each block of B nodes' terms in node order from +0, the
//               blocks' sums added in block order (members' ranges hold
//               whole blocks);
// either way every value is the one-thread pass's, for any team.
// The model (or null: plain averages) stays borrowed, fixed for the solve;
// storage for n nodes is kept from check to check (the constructor throws
// std::bad_alloc). Point checks nothing.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/WorkArray.h"
#include "tv/GraphTvModel.h"
#include "tv/solve/SmallestRoots.h"

struct GroupedValues {
    const double* x;
    double* merged;
    std::int64_t nodeStride, columnStride;
    std::int64_t cFirst, cEnd;
};

class MergedGroups {
public:
    static constexpr std::int64_t kNodeOrder = 0;

    MergedGroups(std::int64_t n, const GraphTvModel* model)
        : model_(model),
          root_(new std::atomic<std::int32_t>[static_cast<std::size_t>(n)]),
          count_(static_cast<std::size_t>(n)),
          weight_(model ? static_cast<std::size_t>(n) : 0)
    {
    }

    template <class Over, class Joins>
    void Point(int members, const Over& over, const Joins& joins, std::int64_t block,
               const GroupedValues& v);

    // The groups alone, with no values (a partition, tv/solve/Partition.h):
    // passes 1 to 3 below, after which Root(i) is the smallest node of i's
    // group for every node i, whatever the team.
    template <class Over, class Joins>
    void Groups(int members, const Over& over, const Joins& joins);
    std::int32_t Root(std::int64_t i) const { return root_[i].load(std::memory_order_relaxed); }

private:
    // Passes 1 and 2: root_i = i, then every join; firstNode[q] is member
    // q's first node (firstNode[members] the end).
    template <class Over, class Joins>
    void Join(int members, const Over& over, const Joins& joins, std::vector<std::int64_t>& firstNode);
    // Node i's terms onto its group's sums at root r (from +0 at i = r).
    void AddToGroup(const GroupedValues& v, std::int64_t i, std::int64_t r)
    {
        const std::int64_t ns = v.nodeStride;
        const std::int64_t cs = v.columnStride;
        double* const merged = v.merged;
        if (model_) {
            const double mu = model_->mu.At(i);
            if (r == i) {
                weight_[r] = 0;
                for (std::int64_t c = v.cFirst; c < v.cEnd; ++c)
                    merged[r * ns + c * cs] = 0;
            }
            weight_[r] = weight_[r] + mu;
            for (std::int64_t c = v.cFirst; c < v.cEnd; ++c)
                merged[r * ns + c * cs] = merged[r * ns + c * cs] + mu * v.x[i * ns + c * cs];
        } else {
            if (r == i) {
                count_[r] = 0;
                for (std::int64_t c = v.cFirst; c < v.cEnd; ++c)
                    merged[r * ns + c * cs] = 0;
            }
            count_[r] = count_[r] + 1;
            for (std::int64_t c = v.cFirst; c < v.cEnd; ++c)
                merged[r * ns + c * cs] = merged[r * ns + c * cs] + v.x[i * ns + c * cs];
        }
    }
    // Node i's value from that of its group's root r: the average, clipped
    // to i's own bounds with a model.
    void FromRoot(const GroupedValues& v, std::int64_t i, std::int64_t r) const
    {
        const std::int64_t ns = v.nodeStride;
        const std::int64_t cs = v.columnStride;
        double* const merged = v.merged;
        if (model_) {
            const double lo = model_->lower.At(i);
            const double hi = model_->upper.At(i);
            for (std::int64_t c = v.cFirst; c < v.cEnd; ++c)
                merged[i * ns + c * cs] = UpperClip(LowerClip(merged[r * ns + c * cs], lo), hi);
        } else {
            for (std::int64_t c = v.cFirst; c < v.cEnd; ++c)
                merged[i * ns + c * cs] = merged[r * ns + c * cs];
        }
    }
    template <class Over>
    void SumInNodeOrder(int members, const Over& over, const GroupedValues& v,
                        const std::vector<std::int64_t>& firstNode);
    template <class Over>
    void SumByBlocks(int members, const Over& over, std::int64_t block, const GroupedValues& v);

    const GraphTvModel* model_;
    std::unique_ptr<std::atomic<std::int32_t>[]> root_;
    WorkArray<std::int32_t> count_;  // a group's nodes (no model)
    WorkArray<double> weight_;       // a group's Σ mu (a model)
};

namespace merged_groups {

constexpr auto kRelaxed = std::memory_order_relaxed;

// The first node in the current block of the groups that reach into it
// from before it: open addressing on the group's root, grown when half
// full; entries of earlier blocks count as empty.
class FirstInBlock {
public:
    void Begin(std::int64_t block)
    {
        block_ = block;
        used_ = 0;
    }

    // The first node of group r in the block; j (and inserted) when r has none yet.
    std::int32_t Find(std::int32_t r, std::int32_t j, bool& inserted)
    {
        if (2 * (used_ + 1) > static_cast<std::int64_t>(slots_.size()))
            Grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = Hash(r) & mask;; at = (at + 1) & mask) {
            Slot& s = slots_[at];
            if (s.block != block_) {
                s = Slot{r, j, block_};
                ++used_;
                inserted = true;
                return j;
            }
            if (s.root == r) {
                inserted = false;
                return s.first;
            }
        }
    }

private:
    struct Slot {
        std::int32_t root, first;
        std::int64_t block;
    };
    static std::size_t Hash(std::int32_t r)
    {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(r)) *
                                         0x9E3779B97F4A7C15ull) >> 20);
    }
    void Grow()
    {
        std::vector<Slot> old(std::max<std::size_t>(1024, 2 * slots_.size()), Slot{0, 0, -1});
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& s : old)
            if (s.block == block_) {
                std::size_t at = Hash(s.root) & mask;
                while (slots_[at].block == block_)
                    at = (at + 1) & mask;
                slots_[at] = s;
            }
    }

    std::vector<Slot> slots_;
    std::int64_t block_ = -1;
    std::int64_t used_ = 0;
};

}  // namespace merged_groups

// The passes, each a run of the team or a step on the calling thread:
//   1. members: root_i = i; the joins within their nodes (plain links);
//   2. members: the other joins (links by compare-and-swap on a team);
//   3. members: root_i = i's root;
//   4. the sums at the roots (SumInNodeOrder, SumByBlocks);
//   5. members: the averages at the roots; then every other node's value
//      from its root's (clipped to its own bounds); then, with a model,
//      the roots' own clipped values (last: the others read the average).
// On one thread 3 and 4 in node order are one pass, and the clipped values
// one pass in reverse node order.
template <class Over, class Joins>
void MergedGroups::Point(int members, const Over& over, const Joins& joins, std::int64_t block,
                         const GroupedValues& v)
{
    using merged_groups::kRelaxed;
    std::atomic<std::int32_t>* const root = root_.get();
    std::vector<std::int64_t> firstNode(static_cast<std::size_t>(members) + 1, 0);

    // 1, 2. The groups.
    Join(members, over, joins, firstNode);

    // 3, 4. Every node's root, then the sums; on one thread in node order
    // in one pass.
    if (members == 1 && block == kNodeOrder) {
        over([&](int, std::int64_t first, std::int64_t last) {
            for (std::int64_t i = first; i < last; ++i) {
                const std::int32_t r = SmallestRoot(root, static_cast<std::int32_t>(i));
                root[i].store(r, kRelaxed);
                AddToGroup(v, i, r);
            }
        });
    } else {
        // Each member stores its own nodes' roots and nothing else, so that
        // every node holds its root when all have returned.
        over([&](int, std::int64_t first, std::int64_t last) {
            for (std::int64_t i = first; i < last; ++i)
                root[i].store(SmallestRootSeen(root, static_cast<std::int32_t>(i)), kRelaxed);
        });
        if (block == kNodeOrder)
            SumInNodeOrder(members, over, v, firstNode);
        else
            SumByBlocks(members, over, block, v);
    }

    // 5. The averages, then every node's value.
    const std::int64_t ns = v.nodeStride;
    const std::int64_t cs = v.columnStride;
    double* const merged = v.merged;
    over([&](int, std::int64_t first, std::int64_t last) {
        for (std::int64_t i = first; i < last; ++i)
            if (root[i].load(kRelaxed) == i) {
                const double total = model_ ? weight_[i] : count_[i];
                for (std::int64_t c = v.cFirst; c < v.cEnd; ++c)
                    merged[i * ns + c * cs] = merged[i * ns + c * cs] / total;
            }
    });
    if (members == 1 && model_) {
        // In reverse node order: a root, its group's first node, keeps the
        // average until every other node has read it.
        for (std::int64_t i = firstNode[1] - 1; i >= 0; --i)
            FromRoot(v, i, root[i].load(kRelaxed));
        return;
    }
    over([&](int, std::int64_t first, std::int64_t last) {
        for (std::int64_t i = first; i < last; ++i) {
            const std::int64_t r = root[i].load(kRelaxed);
            if (r != i)
                FromRoot(v, i, r);
        }
    });
    if (model_)
        over([&](int, std::int64_t first, std::int64_t last) {
            for (std::int64_t i = first; i < last; ++i)
                if (root[i].load(kRelaxed) == i)
                    FromRoot(v, i, i);
        });
}

template <class Over, class Joins>
void MergedGroups::Join(int members, const Over& over, const Joins& joins,
                        std::vector<std::int64_t>& firstNode)
{
    using merged_groups::kRelaxed;
    std::atomic<std::int32_t>* const root = root_.get();
    const auto alone = [root](std::int64_t a, std::int64_t b) {
        JoinSmallestAlone(root, static_cast<std::int32_t>(a), static_cast<std::int32_t>(b));
    };
    const auto shared = [root](std::int64_t a, std::int64_t b) {
        JoinSmallest(root, static_cast<std::int32_t>(a), static_cast<std::int32_t>(b));
    };
    over([&](int q, std::int64_t first, std::int64_t last) {
        firstNode[q] = first;
        if (q + 1 == members)
            firstNode[members] = last;
        for (std::int64_t i = first; i < last; ++i)
            root[i].store(static_cast<std::int32_t>(i), kRelaxed);
        joins.Own(q, first, last, alone);
        if (members == 1)
            joins.Across(q, first, last, alone);
    });
    if (members > 1)
        over([&](int q, std::int64_t first, std::int64_t last) { joins.Across(q, first, last, shared); });
}

template <class Over, class Joins>
void MergedGroups::Groups(int members, const Over& over, const Joins& joins)
{
    using merged_groups::kRelaxed;
    std::atomic<std::int32_t>* const root = root_.get();
    std::vector<std::int64_t> firstNode(static_cast<std::size_t>(members) + 1, 0);
    Join(members, over, joins, firstNode);
    // As Point's pass 3: each member stores its own nodes' roots alone.
    over([&](int, std::int64_t first, std::int64_t last) {
        for (std::int64_t i = first; i < last; ++i)
            root[i].store(SmallestRootSeen(root, static_cast<std::int32_t>(i)), kRelaxed);
    });
}

// Each group's sum in node order from +0 at its root, the first node met:
//   a. members: the roots of groups over several members marked (-1 - r);
//   b. members: the groups within the member summed; a node of a group
//      over several members left marked (root_i = -1 - r);
//   c. caller: those nodes summed in node order, their roots restored.
template <class Over>
void MergedGroups::SumInNodeOrder(int members, const Over& over, const GroupedValues& v,
                                  const std::vector<std::int64_t>& firstNode)
{
    using merged_groups::kRelaxed;
    std::atomic<std::int32_t>* const root = root_.get();
    std::vector<char> spanned(static_cast<std::size_t>(members), 0);
    over([&](int, std::int64_t first, std::int64_t last) {
        for (std::int64_t i = first; i < last; ++i) {
            const std::int32_t r = root[i].load(kRelaxed);
            if (r >= 0 && r < first)
                root[r].store(-1 - r, kRelaxed);
        }
    });
    over([&](int q, std::int64_t first, std::int64_t last) {
        bool any = false;
        for (std::int64_t i = first; i < last; ++i) {
            const std::int32_t r = root[i].load(kRelaxed);
            if (r < 0 || r < first || root[r].load(kRelaxed) < 0) {
                if (r >= 0)
                    root[i].store(-1 - r, kRelaxed);
                any = true;
            } else {
                AddToGroup(v, i, r);
            }
        }
        spanned[q] = any;
    });
    for (int q = 0; q < members; ++q)
        if (spanned[q])
            for (std::int64_t i = firstNode[q]; i < firstNode[q + 1]; ++i) {
                const std::int32_t marked = root[i].load(kRelaxed);
                if (marked < 0) {
                    root[i].store(-1 - marked, kRelaxed);
                    AddToGroup(v, i, -1 - marked);
                }
            }
}

// Each block's sums of each group at the group's first node in the block
// (a group's first node in its root's block is the root), then, on the
// calling thread, the later blocks' sums added onto the roots in node
// order of those first nodes, which is block order for every group. A run
// of consecutive nodes of one group keeps its sums in registers (the same
// additions in the same order) until another group's node or the block's
// end.
template <class Over>
void MergedGroups::SumByBlocks(int members, const Over& over, std::int64_t block,
                               const GroupedValues& v)
{
    using merged_groups::kRelaxed;
    std::atomic<std::int32_t>* const root = root_.get();
    const std::int64_t ns = v.nodeStride;
    const std::int64_t cs = v.columnStride;
    const std::int64_t cFirst = v.cFirst;
    const std::int64_t width = v.cEnd - v.cFirst;
    double* const merged = v.merged;
    const GraphTvModel* const model = model_;
    const std::int64_t stride = (width + 7) / 8 * 8 + 8;  // members' sums a cache line apart
    std::vector<double> runSums(static_cast<std::size_t>(members * stride));
    std::vector<merged_groups::FirstInBlock> firsts(static_cast<std::size_t>(members));
    std::vector<std::vector<std::int32_t>> later(static_cast<std::size_t>(members));
    struct Run {
        std::int32_t group = -1;
        std::int32_t first = -1;  // where the block's sums are kept
        std::int32_t count = 0;
        double weight = 0;
        double* sums;  // width values
    };
    const auto flush = [&](Run& run) {
        if (run.group < 0)
            return;
        if (model)
            weight_[run.first] = run.weight;
        else
            count_[run.first] = run.count;
        for (std::int64_t c = 0; c < width; ++c)
            merged[run.first * ns + (cFirst + c) * cs] = run.sums[c];
        run.group = -1;
    };
    over([&](int q, std::int64_t first, std::int64_t last) {
        Run run;
        run.sums = runSums.data() + q * stride;
        for (std::int64_t blockFirst = first; blockFirst < last; blockFirst += block) {
            const std::int64_t blockEnd = std::min(last, blockFirst + block);
            firsts[q].Begin(blockFirst);
            for (std::int64_t j = blockFirst; j < blockEnd; ++j) {
                const std::int32_t r = root[j].load(kRelaxed);
                if (r != run.group) {
                    flush(run);
                    std::int32_t at = r;
                    bool inserted = false;
                    if (r < blockFirst) {
                        at = firsts[q].Find(r, static_cast<std::int32_t>(j), inserted);
                        if (inserted)
                            later[q].push_back(at);
                    }
                    run.group = r;
                    run.first = at;
                    const bool fresh = at == j;
                    run.count = fresh || model ? 0 : count_[at];
                    run.weight = fresh || !model ? 0.0 : weight_[at];
                    for (std::int64_t c = 0; c < width; ++c)
                        run.sums[c] = fresh ? 0.0 : merged[at * ns + (cFirst + c) * cs];
                }
                if (model) {
                    const double mu = model->mu.At(j);
                    run.weight = run.weight + mu;
                    for (std::int64_t c = 0; c < width; ++c)
                        run.sums[c] = run.sums[c] + mu * v.x[j * ns + (cFirst + c) * cs];
                } else {
                    run.count = run.count + 1;
                    for (std::int64_t c = 0; c < width; ++c)
                        run.sums[c] = run.sums[c] + v.x[j * ns + (cFirst + c) * cs];
                }
            }
            flush(run);
        }
    });
    for (int q = 0; q < members; ++q)
        for (const std::int32_t at : later[q]) {
            const std::int64_t r = root[at].load(kRelaxed);
            if (model)
                weight_[r] = weight_[r] + weight_[at];
            else
                count_[r] = count_[r] + count_[at];
            for (std::int64_t c = 0; c < width; ++c)
                merged[r * ns + (cFirst + c) * cs] =
                    merged[r * ns + (cFirst + c) * cs] + merged[at * ns + (cFirst + c) * cs];
        }
}
