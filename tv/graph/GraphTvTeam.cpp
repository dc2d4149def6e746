#include "tv/graph/GraphTvTeam.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/EdgeOperators.h"
#include "core/NodeFold.h"
#include "tv/graph/GraphTvFold.h"
#include "tv/graph/GraphTvLayout.h"
#include "tv/solve/PowerMethod.h"

namespace {

// The ring of open divergences is used up to this many nodes (2 MiB).
constexpr std::int32_t kRingMost = std::int32_t{1} << 18;
// A team keeps 32-bit rows unless its fold lists hold more than this share
// of the entries (then the host's rows serve, and the lists take their place).
constexpr double kFoldShareMost = 0.25;
// Lists of at least this many row entries are filled member by member (Lay).
constexpr std::int32_t kHeavyList = 4096;

std::size_t Count(std::int64_t n)
{
    return static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
}

}  // namespace


GraphTvTeam::GraphTvTeam(const SparseWeights& W, int threads, bool wide)
    : W_(W),
      ownTeam_(std::make_unique<ThreadTeam>(std::max(threads, 1))),
      team_(*ownTeam_),
      n_(W.n),
      nnz_(StoredEntries(W)),
      blocks_((W.n + kBlock - 1) / kBlock),
      colStart_(Count(W.n) + 1),
      row_(0),
      edgeSums_(Count(blocks_), 0.0),
      nodeSums_(Count(blocks_), BlockSums{0, 0}),
      x_(Count(W.n)),
      ring_(0),
      deferred_(0),
      other_(Count(StoredEntries(W)))
{
    for (std::int32_t j = 0; j <= n_; ++j)
        colStart_[j] = static_cast<std::int32_t>(W.colStart[j]);
    Lay(wide, [&W](std::int32_t k) { return static_cast<std::int32_t>(W.rowIndex[k]); }, nullptr);
}

GraphTvTeam::GraphTvTeam(const GraphTvPart& part, ThreadTeam& team, bool wide)
    : W_{part.n, nullptr, nullptr, part.weight},
      team_(team),
      n_(part.n),
      nnz_(part.colStart[part.n]),
      below_(part.below),
      termsBelow_(part.termsBelow),
      blocks_((part.n + kBlock - 1) / kBlock),
      colStart_(part.colStart, part.colStart + Count(part.n) + 1),
      row_(0),
      edgeSums_(Count(blocks_), 0.0),
      nodeSums_(Count(blocks_), BlockSums{0, 0}),
      x_(Count(std::int64_t{part.below} + part.n + part.above)),
      ring_(0),
      deferred_(0),
      other_(Count(std::int64_t{part.termsBelow} + part.colStart[part.n] + part.termsAbove))
{
    std::fill(x_.data(), x_.data() + Count(std::int64_t{part.below} + part.n + part.above), 0.0);
    const std::int32_t* const row = part.row;
    Lay(wide, [row](std::int32_t k) { return row[k]; }, &part);
}

template <class RowOf>
void GraphTvTeam::Lay(bool wide, const RowOf& rowOf, const GraphTvPart* part)
{
    const std::int32_t n = n_;
    const std::int32_t nnz = nnz_;
    wide_ = wide && EdgePassCanWiden();
    weight0_ = nnz > 0 ? W_.weight[0] : 0;

    // Whole blocks to each member, about the same entries plus nodes each.
    const int members = team_.Size();
    blockAt_ = GraphTvMemberBlocks(colStart_.data(), n, kBlock, members);
    // Every pass below runs on the team (OverColumns), each member over its
    // own columns (which are its nodes); what members write into other
    // members' nodes goes through atomic operations, and what depends on
    // order is put in order afterwards, so the layout is the one-thread pass's.

    // The lag, its mirror and whether all weights are one value (a part's
    // halo rows take no terms in the sweep: they set no lag).
    const GraphTvShape shape = GraphTvShapeOf(colStart_.data(), rowOf, W_.weight, n, blockAt_, kBlock, team_);
    lag_ = shape.lag;
    const std::int32_t below = shape.below;
    uniform_ = shape.uniform;

    // A part's halo, and its nodes that outside entries touch, are shared.
    const bool outsideParts =
        part && (part->below > 0 || part->above > 0 || part->outsideStart[n] > 0);
    folds_ = members > 1 || outsideParts;
    std::int64_t foldEntries = 0;
    if (folds_) {
        // The member whose columns hold column j.
        std::vector<int> owner(Count(blocks_), 0);
        for (int q = 0; q < members; ++q)
            for (std::int32_t b = blockAt_[q]; b < blockAt_[q + 1]; ++b)
                owner[b] = q;
        const auto ownerEnd = [&](std::int32_t i) {
            return colStart_[std::min(n, blockAt_[owner[i / kBlock] + 1] * kBlock)];
        };
        const std::int32_t above = part ? part->above : 0;
        shared_.assign(Count(std::int64_t{below_} + n + above), 0);
        unsigned char* const shared = shared_.data() + below_;
        std::fill(shared_.data(), shared, 1);
        std::fill(shared + n, shared + n + above, 1);
        // The first entry of another member's columns (or from outside the
        // part) touching each node: such a node is shared, and where all of
        // those terms come after its owner's entries, kAfter (the owner's
        // pair holds the first terms).
        constexpr std::int32_t kNone = std::numeric_limits<std::int32_t>::max();
        std::vector<std::int32_t> firstElsewhere(Count(n), kNone);
        std::int32_t* const elsewhere = firstElsewhere.data();
        if (members > 1)
            OverColumns([&](int, std::int32_t first, std::int32_t last) {
                for (std::int32_t k = colStart_[first], j = first; j < last; ++j)
                    for (; k < colStart_[j + 1]; ++k) {
                        const std::int32_t i = rowOf(k);
                        if (i >= 0 && i < n && owner[i / kBlock] != owner[j / kBlock]) {
                            std::int32_t seen = __atomic_load_n(elsewhere + i, __ATOMIC_RELAXED);
                            while (k < seen && !__atomic_compare_exchange_n(
                                                   elsewhere + i, &seen, k, false,
                                                   __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
                            }
                        }
                    }
            });
        inSweep_.assign(Count(blocks_), 1);
        OverColumns([&](int, std::int32_t first, std::int32_t last) {
            for (std::int32_t i = first; i < last; ++i) {
                if (part && part->outsideStart[i + 1] > part->outsideStart[i])
                    elsewhere[i] = std::min(elsewhere[i], part->outside[part->outsideStart[i]]);
                if (elsewhere[i] != kNone) {
                    shared[i] = elsewhere[i] >= ownerEnd(i) ? kAfter : kFolded;
                    inSweep_[Count(i / kBlock)] = 0;
                }
            }
        });

        // The shared nodes' lists: the row entries touching each, counted,
        // placed, then put in storage order. A part's node lists its outside
        // entries before its own (negative positions) and after them.
        foldStart_.assign(Count(n) + 1, 0);
        std::int32_t* const start = foldStart_.data();
        OverColumns([&](int, std::int32_t first, std::int32_t last) {
            for (std::int32_t k = colStart_[first], j = first; j < last; ++j)
                for (; k < colStart_[j + 1]; ++k) {
                    const std::int32_t i = rowOf(k);
                    if (i >= 0 && i < n && shared[i])
                        __atomic_fetch_add(start + i + 1, 1, __ATOMIC_RELAXED);
                }
        });
        if (part)
            for (std::int32_t i = 0; i < n; ++i)
                start[i + 1] += part->outsideStart[i + 1] - part->outsideStart[i];
        for (std::int32_t i = 0; i < n; ++i)
            start[i + 1] += start[i];
        foldEntries = start[n];
        // Every place of the lists is written below.
        WorkArray<std::int32_t> lists(Count(foldEntries));
        std::int32_t* const entry = lists.data();
        // The next free place of each list, past its outside entries below.
        std::vector<std::int32_t>& at = firstElsewhere;
        OverColumns([&](int, std::int32_t first, std::int32_t last) {
            for (std::int32_t i = first; i < last; ++i) {
                at[Count(i)] = start[i];
                if (part)
                    for (std::int32_t m = part->outsideStart[i];
                         m < part->outsideStart[i + 1] && part->outside[m] < 0; ++m)
                        entry[at[Count(i)]++] = part->outside[m];
            }
        });
        std::int32_t* const next = at.data();
        // Lists of kHeavyList entries or more (hubs) are filled without a
        // shared cursor: each member counts its entries into each such list,
        // then writes them from its own place, in storage order already.
        // heavy: each such list's node and its first free place.
        std::vector<std::pair<std::int32_t, std::int32_t>> heavy;
        for (std::int32_t i = 0; i < n; ++i)
            if (start[i + 1] - start[i] >= kHeavyList) {
                heavy.emplace_back(i, next[i]);
                next[i] = -1 - static_cast<std::int32_t>(heavy.size() - 1);
            }
        const std::size_t H = heavy.size();
        std::vector<std::int32_t> heavyAt(Count(members) * H, 0);  // [member][list]
        if (H > 0) {
            OverColumns([&](int q, std::int32_t first, std::int32_t last) {
                std::int32_t* const count = heavyAt.data() + Count(q) * H;
                for (std::int32_t k = colStart_[first]; k < colStart_[last]; ++k) {
                    const std::int32_t i = rowOf(k);
                    if (i >= 0 && i < n && next[i] < 0)
                        ++count[Count(-1 - next[i])];
                }
            });
            for (std::size_t h = 0; h < H; ++h) {
                std::int32_t place = heavy[h].second;
                for (int q = 0; q < members; ++q) {
                    const std::int32_t count = heavyAt[Count(q) * H + h];
                    heavyAt[Count(q) * H + h] = place;
                    place += count;
                }
            }
        }
        OverColumns([&](int q, std::int32_t first, std::int32_t last) {
            std::int32_t* const place = heavyAt.data() + Count(q) * H;
            for (std::int32_t k = colStart_[first], j = first; j < last; ++j)
                for (; k < colStart_[j + 1]; ++k) {
                    const std::int32_t i = rowOf(k);
                    if (i >= 0 && i < n && shared[i]) {
                        const std::int32_t cursor = __atomic_load_n(next + i, __ATOMIC_RELAXED);
                        entry[cursor >= 0 ? __atomic_fetch_add(next + i, 1, __ATOMIC_RELAXED)
                                          : place[Count(-1 - cursor)]++] = k;
                    }
                }
        });
        for (std::size_t h = 0; h < H; ++h)
            next[heavy[h].first] = heavyAt[Count(members - 1) * H + h];
        // The own entries in storage order, the later outside ones after
        // them; and how many of a kAfter node's entries come after its
        // owner's columns (the end of its list). A node with more than a
        // count's byte holds is folded instead.
        afterCount_.assign(Count(n), 0);
        OverColumns([&](int, std::int32_t first, std::int32_t last) {
            for (std::int32_t i = first; i < last; ++i) {
                if (!shared[i])
                    continue;
                std::int32_t* const own = entry + start[i];
                std::int32_t ownFirst = 0;
                while (own + ownFirst < entry + next[i] && own[ownFirst] < 0)
                    ++ownFirst;
                if (!std::is_sorted(own + ownFirst, entry + next[i]))
                    std::sort(own + ownFirst, entry + next[i]);
                if (part)
                    for (std::int32_t m = part->outsideStart[i]; m < part->outsideStart[i + 1]; ++m)
                        if (part->outside[m] >= 0)
                            entry[next[i]++] = part->outside[m];
                if (shared[i] == kAfter) {
                    const std::int32_t end = ownerEnd(i);
                    std::int32_t m = start[i + 1];
                    while (m > start[i] && entry[m - 1] >= end)
                        --m;
                    if (start[i + 1] - m <= kAfterMost)
                        afterCount_[Count(i)] = static_cast<unsigned char>(start[i + 1] - m);
                    else
                        shared[i] = kFolded;
                }
            }
        });
        // Each block's first later entry, then the lists, block by block.
        afterAt_.assign(Count(blocks_) + 1, 0);
        OverColumns([&](int, std::int32_t first, std::int32_t last) {
            for (std::int32_t i = first; i < last; ++i)
                afterAt_[Count(i / kBlock) + 1] += afterCount_[Count(i)];
        });
        for (std::int32_t b = 0; b < blocks_; ++b)
            afterAt_[Count(b) + 1] += afterAt_[Count(b)];
        afterEntry_.assign(Count(afterAt_[Count(blocks_)]) + kFoldPrefetch, 0);
        OverColumns([&](int, std::int32_t first, std::int32_t last) {
            std::int32_t* to = afterEntry_.data() + (first < last ? afterAt_[Count(first / kBlock)] : 0);
            for (std::int32_t i = first; i < last; ++i) {
                const std::int32_t count = afterCount_[Count(i)];
                to = std::copy(entry + start[i + 1] - count, entry + start[i + 1], to);
            }
        });
        // From here on the lists serve the kFolded nodes alone: the others'
        // are dropped, and the kAfter nodes' d places counted block by block.
        std::vector<std::int32_t> foldedStart(Count(n) + 1, 0);
        afterNodeAt_.assign(Count(blocks_) + 1, 0);
        for (std::int32_t i = 0; i < n; ++i) {
            const bool folded = shared[i] == kFolded;
            foldedStart[Count(i) + 1] = foldedStart[Count(i)] + (folded ? start[i + 1] - start[i] : 0);
            afterNodeAt_[Count(i / kBlock) + 1] += shared[i] == kAfter;
        }
        for (std::int32_t b = 0; b < blocks_; ++b)
            afterNodeAt_[Count(b) + 1] += afterNodeAt_[Count(b)];
        // The lists end with kFoldPrefetch spare entries for FoldPrefetch.
        const std::int32_t foldedEntries = foldedStart[Count(n)];
        WorkArray<std::int32_t> folded(Count(foldedEntries) + kFoldPrefetch);
        std::fill(folded.data() + foldedEntries, folded.data() + foldedEntries + kFoldPrefetch, 0);
        OverColumns([&](int, std::int32_t first, std::int32_t last) {
            for (std::int32_t i = first; i < last; ++i)
                if (shared[i] == kFolded)
                    std::copy(entry + start[i], entry + start[i + 1], folded.data() + foldedStart[Count(i)]);
        });
        foldStart_ = std::move(foldedStart);
        foldEntry_ = std::move(folded);
        afterD_ = WorkArray<double>(Count(afterNodeAt_[Count(blocks_)]));
    }
    if (part) {
        // A part's rows are 32 bits already, and stay borrowed.
        rows_ = part->row;
    } else {
        rows32_ = !(foldEntries > kFoldShareMost * nnz);
        if (rows32_) {
            WorkArray<std::int32_t> rows(Count(nnz));
            std::int32_t* const to = rows.data();
            OverColumns([&](int, std::int32_t first, std::int32_t last) {
                for (std::int32_t k = colStart_[first]; k < colStart_[last]; ++k)
                    to[k] = rowOf(k);
            });
            row_ = std::move(rows);
            rows_ = row_.data();
        }
    }

    // The stencil runs (runs_), member by member, cut to whole steps of
    // four columns.
    {
        const unsigned char* const shared = folds_ ? Shared() : nullptr;
        std::vector<std::vector<StencilRun>> runsOf(Count(members));
        OverColumns([&](int q, std::int32_t first, std::int32_t last) {
            const auto adds = [&](std::int32_t i) {
                return !shared || (i >= first && i < last && shared[i] != kFolded);
            };
            std::vector<StencilRun>& runs = runsOf[Count(q)];
            for (std::int32_t j = first; j < last; ++j) {
                const std::int32_t k = colStart_[j];
                if (colStart_[j + 1] - k != 2)
                    continue;
                // Rows j + far and j - 1, or j + 1 and j + far.
                const bool up = rowOf(k) == j + 1;
                const std::int32_t far = up ? rowOf(k + 1) - j : rowOf(k) - j;
                if (!((up ? far >= 8 : far <= -8 && rowOf(k + 1) == j - 1) && adds(j + far) &&
                      adds(up ? j + 1 : j - 1) && (!shared || shared[j] != kFolded)))
                    continue;
                if (!runs.empty() && runs.back().last == j && runs.back().far == far)
                    runs.back().last = j + 1;
                else
                    runs.push_back({j, j + 1, far});
            }
            for (StencilRun& run : runs) {
                run.first = static_cast<std::int32_t>((std::int64_t{run.first} + 3) & ~std::int64_t{3});
                run.last &= ~3;
            }
            runs.erase(std::remove_if(runs.begin(), runs.end(),
                                      [](const StencilRun& run) { return run.first >= run.last; }),
                       runs.end());
        });
        runAt_.assign(Count(members) + 1, 0);
        runs_.clear();
        for (int q = 0; q < members; ++q) {
            runs_.insert(runs_.end(), runsOf[Count(q)].begin(), runsOf[Count(q)].end());
            runAt_[Count(q) + 1] = runs_.size();
        }
    }

    // The nodes open while the sweep is in the block of columns
    // [first, first + kBlock) lie in [first - lag, first + kBlock + below): a
    // ring of more than lag + kBlock + below slots holds them, one for each
    // member. Where that is too large, or not much smaller than the nodes,
    // one array holds every node's pair (mask_ -1) and nodes are updated
    // where the lag lets them.
    const std::int64_t open = std::int64_t{lag_} + kBlock + below + 1;
    std::int64_t pairCount = std::max(n, 1);
    mask_ = GraphTvRingMask(open, n, kRingMost);
    if (mask_ != -1) {
        const std::int32_t ring = mask_ + 1;
        ringStride_ = 2 * std::size_t(ring);
        pairCount = std::int64_t{ring} * members;
    }
    // Four entries per step pay for stencil runs and for rows near their
    // columns; where rows are far-flung and columns short, the remainders'
    // branches cost more than the wider steps save (a planted partition of
    // about 10 entries per column, one thread: 6% faster two at a time;
    // 40 per column: 1% slower), so the narrow sweep serves there.
    if (mask_ == -1 && runs_.empty())
        wide_ = false;
    // Pairs {d, dBefore}: the divergence of the new p and of the p the
    // step starts from (read anyway), so no node array holds the last
    // step's divergence.
    WorkArray<double> pairs(2 * Count(pairCount));
    // Each member clears the pairs it will use: its ring, or its nodes'
    // (the last member also the one pair of an empty graph).
    OverColumns([&](int q, std::int32_t first, std::int32_t last) {
        const std::int64_t from = mask_ == -1 ? first : (mask_ + std::int64_t{1}) * q;
        const std::int64_t to = mask_ == -1 ? (q + 1 == members ? pairCount : last)
                                            : (mask_ + std::int64_t{1}) * (q + 1);
        std::fill(pairs.data() + 2 * from, pairs.data() + 2 * to, 0.0);
    });
    ring_ = std::move(pairs);
    if (folds_ && mask_ != -1) {
        // The pairs of the nodes of blocks left to FinishDeferred, kept
        // from the ring until it runs.
        std::int64_t kept = 0;
        deferredAt_.assign(Count(blocks_), -1);
        for (std::int32_t b = 0; b < blocks_; ++b)
            if (!inSweep_[b]) {
                deferredAt_[b] = kept;
                kept += std::min(n, (b + 1) * kBlock) - b * kBlock;
            }
        WorkArray<double> deferred(2 * Count(kept));
        deferred_ = std::move(deferred);
    }
    // The blocks left to FinishDeferred go to the members in block order,
    // about the same work each (a node, plus its fold's entries, or a kAfter
    // node's later entries): on a graph of far-flung entries the first
    // members' nodes take most of the later members' terms. The finish of a
    // block touches its own nodes alone, so any member may run it.
    finishAt_.assign(Count(members) + 1, blocks_);
    finishAt_[0] = 0;
    if (folds_) {
        const unsigned char* const shared = Shared();
        const double folds = mask_ == -1 ? 1.0 : 2.0;  // a ring folds dBefore too
        std::vector<double> work(Count(blocks_), 0.0);
        OverColumns([&](int, std::int32_t first, std::int32_t last) {
            for (std::int32_t i = first; i < last; ++i)
                if (!inSweep_[Count(i / kBlock)])
                    work[Count(i / kBlock)] +=
                        1.0 + (shared[i] == kFolded ? folds * (foldStart_[Count(i) + 1] - foldStart_[Count(i)])
                                                    : afterCount_[Count(i)]);
        });
        double total = 0;
        for (const double w : work)
            total += w;
        double sum = 0;
        std::int32_t b = 0;
        for (int q = 1; q < members; ++q) {
            const double target = total * q / members;
            while (b < blocks_ && sum + work[Count(b)] <= target)
                sum += work[Count(b++)];
            finishAt_[Count(q)] = b;
        }
    }
}

double GraphTvTeam::StepBytes() const
{
    const double nnz = nnz_;
    // Rows, weights, p read, its predecessor read and overwritten; column
    // bounds, s, x read and written; without a ring also the pairs read and
    // written; the lists and values of the kFolded nodes' folds (both dual
    // points) and of the kAfter nodes' later terms (the new one), and those
    // nodes' last d read and written.
    const double entries = (rows32_ ? 4.0 : 8.0) + (uniform_ ? 0.0 : 8.0) + 24.0;
    const double nodes = 4.0 + 8.0 + 16.0 + (mask_ == -1 ? 32.0 : 0.0);
    double folded = 0;
    for (std::size_t i = 0; i + 1 < foldStart_.size(); ++i)
        if (shared_[below_ + i] == kFolded)
            folded += foldStart_[i + 1] - foldStart_[i];
    const double after = afterEntry_.empty() ? 0.0 : double(afterEntry_.size() - kFoldPrefetch);
    // The stencil runs read neither rows nor column bounds.
    double runColumns = 0;
    for (const StencilRun& run : runs_)
        runColumns += run.last - run.first;
    const double afterNodes = afterNodeAt_.empty() ? 0.0 : afterNodeAt_.back();
    return entries * nnz + nodes * n_ + 12.0 * folded + 12.0 * after + 16.0 * afterNodes -
           runColumns * (2 * (rows32_ ? 4.0 : 8.0) + 4.0);
}

void GraphTvTeam::OverColumns(const std::function<void(int, std::int32_t, std::int32_t)>& task)
{
    const std::int32_t n = n_;
    team_.Run([&](int member) {
        task(member, std::min(n, blockAt_[member] * kBlock), std::min(n, blockAt_[member + 1] * kBlock));
    });
}

template <class PerBlock>
GraphTvTeam::BlockSums GraphTvTeam::OverBlocks(const PerBlock& perBlock)
{
    const std::int32_t n = n_;
    team_.Run([&](int member) {
        for (std::int32_t b = blockAt_[member]; b < blockAt_[member + 1]; ++b)
            nodeSums_[b] = perBlock(b * kBlock, std::min(n, (b + 1) * kBlock));
    });
    BlockSums sums{0, 0};
    for (const BlockSums& block : nodeSums_) {
        sums.first = sums.first + block.first;
        sums.second = sums.second + block.second;
    }
    return sums;
}

GraphTvTeam::StepSums GraphTvTeam::SumBlocks() const
{
    return AddBlockSums(StepSums{0, {0, 0}});
}

GraphTvTeam::StepSums GraphTvTeam::AddBlockSums(StepSums sums) const
{
    for (std::int32_t b = 0; b < blocks_; ++b) {
        sums.moved = sums.moved + edgeSums_[b];
        sums.nodes.descent = sums.nodes.descent + nodeSums_[b].first;
        sums.nodes.dual = sums.nodes.dual + nodeSums_[b].second;
    }
    return sums;
}

double GraphTvTeam::FoldAt(const double* v, std::int32_t j) const
{
    double d;
    GraphTvFoldAt(foldEntry_.data() + foldStart_[j], foldEntry_.data() + foldStart_[j + 1],
                  colStart_[j], colStart_[j + 1], v, 1, 1, &d);
    return d;
}

void GraphTvTeam::Divergence(const double* g, double* u)
{
    OverColumns([&](int, std::int32_t first, std::int32_t last) { std::fill(u + first, u + last, 0.0); });
    DivergenceOf([g](std::int32_t k, std::int32_t, std::int32_t) { return g[k]; }, g, u);
}

template <class TermOf>
void GraphTvTeam::DivergenceOf(const TermOf& termOf, const double* g, double* u)
{
    const bool team = folds_;
    const unsigned char* const shared = Shared();
    // Every node but the kFolded ones (a kAfter node: its own member's
    // terms), as the sweep adds them; then the kFolded nodes from their
    // lists, and onto the kAfter nodes their later terms.
    OverColumns([&](int, std::int32_t first, std::int32_t last) {
        const auto adds = [&](std::int32_t i) {
            return !team || !shared[i] || (shared[i] == kAfter && i >= first && i < last);
        };
        for (std::int32_t j = first; j < last; ++j) {
            double dj = u[j];
            for (std::int32_t k = colStart_[j]; k < colStart_[j + 1]; ++k) {
                const auto i = rows32_ ? rows_[k] : static_cast<std::int32_t>(W_.rowIndex[k]);
                const double gk = termOf(k, i, j);
                if (adds(i))
                    u[i] = u[i] + gk;
                dj = dj - gk;
            }
            if (adds(j))
                u[j] = dj;
        }
    });
    if (team)
        OverColumns([&](int, std::int32_t first, std::int32_t last) {
            const std::int32_t* after =
                afterEntry_.data() + (first < last ? afterAt_[Count(first / kBlock)] : 0);
            for (std::int32_t j = first; j < last; ++j)
                if (shared[j] == kFolded) {
                    u[j] = FoldAt(g, j);
                } else if (shared[j] == kAfter) {
                    double d = u[j];
                    const std::int32_t* const end = after + afterCount_[Count(j)];
                    for (; after < end; ++after) {
                        FoldPrefetch(g, after);
                        d = d + g[*after];
                    }
                    u[j] = d;
                }
        });
}

std::string GraphTvTeam::Schedule() const
{
    std::string text = wide_ ? "sweep of four entries a step (AVX2)" : "sweep of two entries a step";
    if (mask_ != -1) {
        text += ", open nodes in a ring";
    } else {
        text += ", a pair for every node, rows' values asked for ";
        text += prefetchTrial_.Settled()
                    ? std::to_string(kPrefetchAheads[prefetchTrial_.Best()]) + " entries ahead"
                    : "ahead (still trying distances)";
    }
    text += rows32_ ? ", 32-bit rows" : ", the host's rows";
    return text;
}

GraphTvTeam::NodeSums GraphTvTeam::Start(const double* s, double* p, double* xFromDual)
{
    p_ = p;
    predecessor_ = other_.data() + termsBelow_;
    double* const x = X();
    const unsigned char* const shared = Shared();
    // d = Bᵀp, held in x until each node takes its x; a shared node's pair
    // keeps it where every node has a pair (FinishDeferred).
    double* const dBefore = x;
    const bool keepShared = folds_ && mask_ == -1;  // of kFolded nodes
    Divergence(p, dBefore);
    const BlockSums sums = OverBlocks([&](std::int32_t first, std::int32_t last) {
        double descent = 0;
        double dual = 0;
        double* afterD = folds_ ? afterD_.data() + afterNodeAt_[Count(first / kBlock)] : nullptr;
        for (std::int32_t i = first; i < last; ++i) {
            // From x = s and no step before: x = s - d, dBefore = d.
            const double d = dBefore[i];
            if (keepShared && shared[i] == kFolded)
                ring_[2 * std::size_t(i) + 1] = d;
            if (folds_ && shared[i] == kAfter)
                *afterD++ = d;
            const double fromDual = s[i] - d;
            const double moved = d - (s[i] - s[i]);
            descent = descent + moved * moved;
            dual = dual + GraphTvDualTerm(s[i], d);
            if (xFromDual)
                xFromDual[i] = fromDual;
            x[i] = s[i] - (d - 0.0);
        }
        return BlockSums{descent, dual};
    });
    return {sums.first, sums.second};
}

void GraphTvTeam::FinishDeferred(const Sweep& sweep, int member)
{
    const std::int32_t n = n_;
    double* const x = X();
    const unsigned char* const shared = Shared();
    for (std::int32_t b = finishAt_[member]; b < finishAt_[member + 1]; ++b) {
        if (inSweep_[b])
            continue;
        double descent = 0, dual = 0;
        const std::int32_t* after = afterEntry_.data() + afterAt_[Count(b)];  // the next kAfter node's
        double* afterD = afterD_.data() + afterNodeAt_[Count(b)];
        for (std::int32_t i = b * kBlock; i < std::min(n, (b + 1) * kBlock); ++i) {
            // The pair the sweep kept (or left in place). A kFolded node's d
            // is folded; its dBefore is folded too where the ring is, and
            // where a pair for every node is, the pair keeps it from the last
            // step (the sweep leaves a kFolded node's pair alone). A kAfter
            // node's pair holds its owner's terms of d, and its dBefore is
            // the d it had at the last step.
            double* const kept = mask_ == -1
                                     ? ring_.data() + 2 * std::size_t(i)
                                     : deferred_.data() + 2 * (deferredAt_[b] + (i - b * kBlock));
            const bool folded = shared[i] == kFolded;
            double di = folded ? FoldAt(sweep.next, i) : kept[0];
            double before = folded && mask_ != -1 ? FoldAt(sweep.p, i) : kept[1];
            if (shared[i] == kAfter) {
                // The owner's terms are in the pair; the later ones add on.
                const std::int32_t* const last = after + afterCount_[Count(i)];
                for (const std::int32_t* q = after; q < last; ++q) {
                    FoldPrefetch(sweep.next, q);
                    di = di + sweep.next[*q];
                }
                after = last;
                before = *afterD;
                *afterD++ = di;
            }
            kept[0] = 0;
            kept[1] = folded && mask_ == -1 ? di : 0;
            GraphTvNodeUpdate(di, before, i, sweep.s, x, sweep.xFromDual, sweep.betaX, descent,
                              dual);
        }
        nodeSums_[b] = {descent, dual};
    }
}

GraphTvTeam::StepSums GraphTvTeam::Step(const double* s, double step, bool fromP,
                                        double betaFrom, double betaX, double* xFromDual,
                                        bool sums)
{
    if (mask_ != -1) {
        BeginStep(s, step, fromP, betaFrom, betaX, xFromDual, sums);
        return FinishStep();
    }
    StepSums stepped{};
    prefetchTrial_.Run([&](int choice) {
        prefetchAhead_ = kPrefetchAheads[choice];
        BeginStep(s, step, fromP, betaFrom, betaX, xFromDual, sums);
        stepped = FinishStep();
    });
    return stepped;
}

void GraphTvTeam::BeginStep(const double* s, double step, bool fromP, double betaFrom,
                            double betaX, double* xFromDual, bool sums)
{
    sweep_ = Sweep{s, step, betaFrom, betaX, xFromDual, p_, predecessor_};
    const Sweep& sweep = sweep_;
    const bool team = folds_;
    using Member = void (GraphTvTeam::*)(const Sweep&, int);
    // The sweep for this solve's layout and processor, chosen once per step.
#define GRAPH_TV_SUMS(NAME, ROW, U, F, T) \
    {&GraphTvTeam::NAME<ROW, U, F, T, false>, &GraphTvTeam::NAME<ROW, U, F, T, true>}
#define GRAPH_TV_SWEEPS(NAME, ROW)                                                          \
    {{{GRAPH_TV_SUMS(NAME, ROW, false, false, false), GRAPH_TV_SUMS(NAME, ROW, false, false, true)}, \
      {GRAPH_TV_SUMS(NAME, ROW, false, true, false), GRAPH_TV_SUMS(NAME, ROW, false, true, true)}},  \
     {{GRAPH_TV_SUMS(NAME, ROW, true, false, false), GRAPH_TV_SUMS(NAME, ROW, true, false, true)},   \
      {GRAPH_TV_SUMS(NAME, ROW, true, true, false), GRAPH_TV_SUMS(NAME, ROW, true, true, true)}}}
    static constexpr Member kSweeps[2][2][2][2][2][2] = {
        {GRAPH_TV_SWEEPS(SweepRing, HostIndex), GRAPH_TV_SWEEPS(SweepRing, std::int32_t)},
        {GRAPH_TV_SWEEPS(SweepRingWide, HostIndex), GRAPH_TV_SWEEPS(SweepRingWide, std::int32_t)}};
#undef GRAPH_TV_SWEEPS
#undef GRAPH_TV_SUMS
    const Member sweepOf = kSweeps[wide_][rows32_][uniform_][fromP][team][sums];
    if (team)
        team_.Run([&](int q) { (this->*sweepOf)(sweep, q); });
    else
        (this->*sweepOf)(sweep, 0);
}

GraphTvTeam::StepSums GraphTvTeam::FinishStep()
{
    if (folds_)
        team_.Run([&](int q) { FinishDeferred(sweep_, q); });
    std::swap(p_, predecessor_);
    return SumBlocks();
}

template <class Row>
double GraphTvTeam::VariationOf(const Row* row, const double* x, std::int32_t first,
                                std::int32_t last) const
{
    double sum = 0;
    for (std::int32_t j = first; j < last; ++j) {
        const double xj = x[j];
        for (std::int32_t k = colStart_[j]; k < colStart_[j + 1]; ++k)
            sum = sum + W_.weight[k] * std::fabs(x[static_cast<std::int32_t>(row[k])] - xj);
    }
    return sum;
}

double GraphTvTeam::Variation(const double* x)
{
    return OverBlocks([&](std::int32_t first, std::int32_t last) {
               const double sum = rows32_ ? VariationOf(row_.data(), x, first, last)
                                          : VariationOf(W_.rowIndex, x, first, last);
               return BlockSums{sum, 0};
           })
        .first;
}

double GraphTvTeam::SumOfSquares(const double* v)
{
    return OverBlocks([&](std::int32_t first, std::int32_t last) {
               double sum = 0;
               for (std::int32_t i = first; i < last; ++i)
                   sum = sum + v[i] * v[i];
               return BlockSums{sum, 0};
           })
        .first;
}

double GraphTvTeam::DistanceSquared(const double* u, const double* v)
{
    return OverBlocks([&](std::int32_t first, std::int32_t last) {
               double sum = 0;
               for (std::int32_t i = first; i < last; ++i) {
                   const double e = u[i] - v[i];
                   sum = sum + e * e;
               }
               return BlockSums{sum, 0};
           })
        .first;
}

double GraphTvTeam::PowerEstimate(int steps, double* v, double* g)
{
    // u: node storage the iteration has not begun to use.
    double* const u = x_.data();
    const auto start = [&] {
        return OverBlocks([&](std::int32_t first, std::int32_t last) {
                   double sum = 0;
                   for (std::int32_t i = first; i < last; ++i) {
                       v[i] = GraphTvPowerStart(i);
                       sum = sum + v[i] * v[i];
                   }
                   return BlockSums{sum, 0};
               }).first;
    };
    // g = B(v/‖v‖) and u = Bᵀg in one pass (g kept where a team's shared
    // nodes read it back), then v = u with the quotient and the next ‖v‖².
    const auto apply = [&](double norm) {
        OverColumns([&, norm](int, std::int32_t first, std::int32_t last) {
            for (std::int32_t i = first; i < last; ++i) {
                v[i] = v[i] / norm;
                u[i] = 0;
            }
        });
        if (folds_)
            DivergenceOf(
                [v, g](std::int32_t k, std::int32_t i, std::int32_t j) { return g[k] = v[i] - v[j]; },
                g, u);
        else
            DivergenceOf([v](std::int32_t, std::int32_t i, std::int32_t j) { return v[i] - v[j]; }, g, u);
        const BlockSums sums = OverBlocks([&](std::int32_t first, std::int32_t last) {
            double product = 0;
            double sum = 0;
            for (std::int32_t i = first; i < last; ++i) {
                const double ui = u[i];
                product = product + ui * v[i];
                v[i] = ui;
                sum = sum + ui * ui;
            }
            return BlockSums{product, sum};
        });
        return GraphTvPowerSums{sums.first, sums.second};
    };
    return GraphTvPowerMethod(steps, start, apply);
}
