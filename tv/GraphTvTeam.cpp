#include "GraphTvTeam.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/EdgeOperators.h"

namespace {

// The ring of open divergences is used up to this many nodes (2 MiB).
constexpr std::int32_t kRingMost = std::int32_t{1} << 18;
// A team keeps 32-bit rows unless its fold lists hold more than this share
// of the entries (then the host's rows serve, and the lists take their place).
constexpr double kFoldShareMost = 0.25;

// One node's update from its divergence d and the last step's dBefore: the
// node sums, s - d, and the next node point.
inline void FinishNode(double d, double dBefore, std::int32_t i, const double* s, double* x,
                       double* xFromDual, double betaX, double& descent, double& squares)
{
    const double fromDual = s[i] - d;
    const double moved = d - (s[i] - x[i]);
    descent = descent + moved * moved;
    squares = squares + fromDual * fromDual;
    if (xFromDual)
        xFromDual[i] = fromDual;
    x[i] = s[i] - ((1 + betaX) * d - betaX * dBefore);
}

std::size_t Count(std::int64_t n)
{
    return static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
}

}  // namespace


GraphTvTeam::GraphTvTeam(const SparseWeights& W, int threads, bool wide)
    : W_(W),
      team_(std::max(threads, 1)),
      n_(W.n),
      blocks_((W.n + kBlock - 1) / kBlock),
      colStart_(Count(W.n) + 1),
      row_(0),
      blockAt_(static_cast<std::size_t>(team_.Size()) + 1, 0),
      edgeSums_(Count(blocks_), 0.0),
      nodeSums_(Count(blocks_), BlockSums{0, 0}),
      x_(Count(W.n)),
      d_(0),
      dBefore_(0),
      ring_(0),
      deferred_(0),
      other_(Count(StoredEntries(W)))
{
    const std::int32_t n = n_;
    const std::int32_t nnz = StoredEntries(W);
    wide_ = wide && EdgePassCanWiden();
    for (std::int32_t j = 0; j <= n; ++j)
        colStart_[j] = static_cast<std::int32_t>(W.colStart[j]);
    uniform_ = true;
    weight0_ = nnz > 0 ? W.weight[0] : 0;
    std::int32_t below = 0;  // largest i - j
    for (std::int32_t j = 0; j < n; ++j)
        for (std::int32_t k = colStart_[j]; k < colStart_[j + 1]; ++k) {
            const auto i = static_cast<std::int32_t>(W.rowIndex[k]);
            lag_ = std::max(lag_, j - i);
            below = std::max(below, i - j);
            // Equal as doubles, and of the same sign of zero: the box then
            // gives the same bits from the one value.
            if (std::memcmp(&W.weight[k], &weight0_, sizeof(double)) != 0)
                uniform_ = false;
        }

    // Whole blocks to each member, about the same entries plus nodes each.
    const int members = team_.Size();
    {
        std::int32_t b = 0;
        const double total = static_cast<double>(nnz) + n;
        for (int q = 1; q < members; ++q) {
            const double target = total * q / members;
            while (b < blocks_) {
                const std::int32_t last = std::min(n, (b + 1) * kBlock);
                if (static_cast<double>(colStart_[last]) + last > target)
                    break;
                ++b;
            }
            blockAt_[q] = b;
        }
        blockAt_[members] = blocks_;
    }

    std::int64_t foldEntries = 0;
    if (members > 1) {
        // The member whose columns hold column j, and the nodes an entry of
        // another member's columns touches.
        std::vector<int> owner(Count(blocks_), 0);
        for (int q = 0; q < members; ++q)
            for (std::int32_t b = blockAt_[q]; b < blockAt_[q + 1]; ++b)
                owner[b] = q;
        shared_.assign(Count(n), 0);
        for (std::int32_t j = 0; j < n; ++j)
            for (std::int32_t k = colStart_[j]; k < colStart_[j + 1]; ++k) {
                const auto i = static_cast<std::int32_t>(W.rowIndex[k]);
                if (owner[i / kBlock] != owner[j / kBlock])
                    shared_[i] = 1;
            }
        inSweep_.assign(Count(blocks_), 1);
        foldStart_.assign(Count(n) + 1, 0);
        for (std::int32_t j = 0; j < n; ++j)
            for (std::int32_t k = colStart_[j]; k < colStart_[j + 1]; ++k) {
                const auto i = static_cast<std::int32_t>(W.rowIndex[k]);
                if (shared_[i])
                    ++foldStart_[i + 1];
            }
        for (std::int32_t i = 0; i < n; ++i) {
            if (shared_[i])
                inSweep_[i / kBlock] = 0;
            foldStart_[i + 1] += foldStart_[i];
        }
        foldEntries = foldStart_[n];
        foldEntry_.resize(Count(foldEntries));
        std::vector<std::int32_t> at(foldStart_.begin(), foldStart_.end() - 1);
        for (std::int32_t j = 0; j < n; ++j)
            for (std::int32_t k = colStart_[j]; k < colStart_[j + 1]; ++k) {
                const auto i = static_cast<std::int32_t>(W.rowIndex[k]);
                if (shared_[i])
                    foldEntry_[at[i]++] = k;
            }
    }
    rows32_ = !(foldEntries > kFoldShareMost * nnz);
    if (rows32_) {
        WorkArray<std::int32_t> rows(Count(nnz));
        for (std::int32_t k = 0; k < nnz; ++k)
            rows[k] = static_cast<std::int32_t>(W.rowIndex[k]);
        row_ = std::move(rows);
    }

    // The nodes open while the sweep is in the block of columns
    // [first, first + kBlock) lie in [first - lag, first + kBlock + below): a
    // ring of more than lag + kBlock + below slots holds them.
    std::int32_t ring = n;
    const std::int64_t open = std::int64_t{lag_} + kBlock + below + 1;
    if (rows32_ && open <= kRingMost) {
        ring = 1;
        while (ring < open)
            ring *= 2;
        mask_ = ring - 1;
    }
    if (mask_ != -1) {
        // Pairs {d, dBefore}: the divergence of the new p and of the p the
        // step starts from (read anyway), so no node array holds the last
        // step's divergence.
        // One ring per member; on a team, the pairs of the nodes of blocks
        // left to FinishDeferred are kept until it runs.
        WorkArray<double> pairs(2 * Count(ring) * Count(members));
        std::fill(pairs.data(), pairs.data() + 2 * std::size_t(ring) * members, 0.0);
        ring_ = std::move(pairs);
        if (members > 1) {
            std::int64_t kept = 0;
            deferredAt_.assign(Count(blocks_), -1);
            for (std::int32_t b = 0; b < blocks_; ++b)
                if (!inSweep_[b]) {
                    deferredAt_[b] = kept;
                    kept += std::min(n, (b + 1) * kBlock) - b * kBlock;
                }
            WorkArray<double> deferred(2 * Count(kept));
            deferredPairs_ = 2.0 * kept;
            deferred_ = std::move(deferred);
        }
    } else {
        WorkArray<double> d(Count(n)), dBefore(Count(n));
        std::fill(d.data(), d.data() + n, 0.0);
        d_ = std::move(d);
        dBefore_ = std::move(dBefore);
    }
}

double GraphTvTeam::StepBytes() const
{
    const double nnz = StoredEntries(W_);
    // Rows, weights, p read, its predecessor read and overwritten; column
    // bounds, s, x read and written; without a ring also d and dBefore read
    // and written; the fold's lists and values.
    const double entries = (rows32_ ? 4.0 : 8.0) + (uniform_ ? 0.0 : 8.0) + 24.0;
    const double nodes = 4.0 + 8.0 + 16.0 + (mask_ == -1 ? 32.0 : 0.0);
    return entries * nnz + nodes * n_ + 12.0 * foldEntry_.size();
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
    StepSums sums{0, {0, 0}};
    for (std::int32_t b = 0; b < blocks_; ++b) {
        sums.moved = sums.moved + edgeSums_[b];
        sums.nodes.descent = sums.nodes.descent + nodeSums_[b].first;
        sums.nodes.squares = sums.nodes.squares + nodeSums_[b].second;
    }
    return sums;
}

double GraphTvTeam::FoldAt(const double* v, std::int32_t j) const
{
    const std::int32_t* p = foldEntry_.data() + foldStart_[j];
    const std::int32_t* const last = foldEntry_.data() + foldStart_[j + 1];
    const std::int32_t begin = colStart_[j];
    const std::int32_t end = colStart_[j + 1];
    double d = 0;
    // Row entries of earlier columns, column j's own, then those of later
    // columns: the order the sweep adds them.
    for (; p < last && *p < begin; ++p)
        d = d + v[*p];
    for (std::int32_t k = begin; k < end; ++k) {
        if (p < last && *p == k)
            ++p;  // a diagonal entry: no term
        else
            d = d - v[k];
    }
    for (; p < last; ++p)
        d = d + v[*p];
    return d;
}

void GraphTvTeam::Divergence(const double* g, double* u)
{
    const std::int32_t n = n_;
    const bool team = team_.Size() > 1;
    team_.Run([&](int member) {
        const std::int32_t first = blockAt_[member] * kBlock;
        const std::int32_t last = std::min(n, blockAt_[member + 1] * kBlock);
        std::fill(u + first, u + last, 0.0);
    });
    team_.Run([&](int member) {
        const std::int32_t first = blockAt_[member] * kBlock;
        const std::int32_t last = std::min(n, blockAt_[member + 1] * kBlock);
        for (std::int32_t j = first; j < last; ++j) {
            double dj = u[j];
            for (std::int32_t k = colStart_[j]; k < colStart_[j + 1]; ++k) {
                const auto i = static_cast<std::int32_t>(W_.rowIndex[k]);
                if (!team || !shared_[i])
                    u[i] = u[i] + g[k];
                dj = dj - g[k];
            }
            if (!team || !shared_[j])
                u[j] = dj;
        }
    });
    if (team)
        team_.Run([&](int member) {
            const std::int32_t first = blockAt_[member] * kBlock;
            const std::int32_t last = std::min(n, blockAt_[member + 1] * kBlock);
            for (std::int32_t j = first; j < last; ++j)
                if (shared_[j])
                    u[j] = FoldAt(g, j);
        });
}

GraphTvTeam::NodeSums GraphTvTeam::Start(const double* s, double* p, double* xFromDual)
{
    p_ = p;
    predecessor_ = other_.data();
    double* const x = x_.data();
    // d = Bᵀp, in the ring's case held in x until each node takes its x.
    const bool ring = mask_ != -1;
    double* const dBefore = ring ? x : dBefore_.data();
    Divergence(p, dBefore);
    const BlockSums sums = OverBlocks([&](std::int32_t first, std::int32_t last) {
        double descent = 0;
        double squares = 0;
        for (std::int32_t i = first; i < last; ++i) {
            // From x = s and no step before: x = s - d, dBefore = d.
            const double d = dBefore[i];
            const double fromDual = s[i] - d;
            const double moved = d - (s[i] - s[i]);
            descent = descent + moved * moved;
            squares = squares + fromDual * fromDual;
            if (xFromDual)
                xFromDual[i] = fromDual;
            x[i] = s[i] - (d - 0.0);
            if (!ring)
                dBefore[i] = d;
        }
        return BlockSums{descent, squares};
    });
    return {sums.first, sums.second};
}

// The sweep of one member over its blocks of columns. Team: shared nodes'
// terms are left out (FinishDeferred folds them), and only blocks wholly in
// the sweep have their nodes finished here.
template <class Row, bool Uniform, bool FromP, bool Team>
void GraphTvTeam::SweepMember(const Sweep& sweep, int member)
{
    const std::int32_t n = n_;
    const std::int32_t* const colStart = colStart_.data();
    const Row* const row = [this] {
        if constexpr (std::is_same_v<Row, std::int32_t>)
            return row_.data();
        else
            return W_.rowIndex;
    }();
    const double* const weight = W_.weight;
    const double w0 = weight0_;
    const double* const s = sweep.s;
    const double* const p = sweep.p;
    double* const next = sweep.next;
    double* const x = x_.data();
    double* const d = d_.data();
    double* const dBefore = dBefore_.data();
    double* const xFromDual = sweep.xFromDual;
    const unsigned char* const shared = shared_.data();
    const double step = sweep.step, betaFrom = sweep.betaFrom, betaX = sweep.betaX;
    const std::int32_t mask = mask_, lag = lag_;

    const std::int32_t firstBlock = blockAt_[member], lastBlock = blockAt_[member + 1];
    const std::int32_t end = std::min(n, lastBlock * kBlock);
    // The next node to finish, and the sums of its block so far.
    std::int32_t f = firstBlock * kBlock;
    double descent = 0, squares = 0;
    const auto finishUpTo = [&](std::int32_t limit) {
        while (f < limit) {
            const std::int32_t b = f / kBlock;
            const std::int32_t blockEnd = std::min(n, (b + 1) * kBlock);
            if (Team && !inSweep_[b]) {
                f = blockEnd;
                continue;
            }
            const std::int32_t upTo = std::min(limit, blockEnd);
            for (; f < upTo; ++f) {
                double& slot = d[f & mask];
                const double df = slot;
                slot = 0;
                FinishNode(df, dBefore[f], f, s, x, xFromDual, betaX, descent, squares);
                dBefore[f] = df;
            }
            if (f == blockEnd) {
                nodeSums_[b] = {descent, squares};
                descent = 0;
                squares = 0;
            }
        }
    };

    for (std::int32_t b = firstBlock; b < lastBlock; ++b) {
        const std::int32_t first = b * kBlock;
        const std::int32_t last = std::min(n, first + kBlock);
        double moved = 0;
        for (std::int32_t j = first; j < last; ++j) {
            std::int32_t k = colStart[j];
            const std::int32_t kEnd = colStart[j + 1];
            if (k != kEnd) {
                const double xj = x[j];
                double dj = d[j & mask];
                for (; k < kEnd; ++k) {
                    const auto i = static_cast<std::int32_t>(row[k]);
                    const double pk = p[k];
                    const double from = FromP ? pk : pk + (pk - next[k]) * betaFrom;
                    const double a = ClipToBox(from + (x[i] - xj) * step, Uniform ? w0 : weight[k]);
                    moved = moved + (a - from) * (a - from);
                    next[k] = a;
                    // A diagonal entry adds 0 here and takes 0 from dj,
                    // which is stored over it below.
                    if (!Team || !shared[i])
                        d[i & mask] = d[i & mask] + a;
                    dj = dj - a;
                }
                if (!Team || !shared[j])
                    d[j & mask] = dj;
            }
        }
        edgeSums_[b] = moved;
        // Every entry touching the nodes below last - lag has been stepped.
        finishUpTo(std::min(end, last - lag));
    }
    finishUpTo(end);
}

void GraphTvTeam::FinishDeferred(const Sweep& sweep, int member)
{
    const std::int32_t n = n_;
    double* const x = x_.data();
    double* const d = d_.data();
    double* const dBefore = dBefore_.data();
    for (std::int32_t b = blockAt_[member]; b < blockAt_[member + 1]; ++b) {
        if (inSweep_[b])
            continue;
        double descent = 0, squares = 0;
        for (std::int32_t i = b * kBlock; i < std::min(n, (b + 1) * kBlock); ++i) {
            if (mask_ != -1) {
                // The pairs the sweep kept, or the fold of both points.
                const double* const kept = deferred_.data() + 2 * (deferredAt_[b] + (i - b * kBlock));
                const double di = shared_[i] ? FoldAt(sweep.next, i) : kept[0];
                const double before = shared_[i] ? FoldAt(sweep.p, i) : kept[1];
                FinishNode(di, before, i, sweep.s, x, sweep.xFromDual, sweep.betaX, descent,
                           squares);
                continue;
            }
            double di;
            if (shared_[i]) {
                di = FoldAt(sweep.next, i);
            } else {
                di = d[i];
                d[i] = 0;
            }
            FinishNode(di, dBefore[i], i, sweep.s, x, sweep.xFromDual, sweep.betaX, descent,
                       squares);
            dBefore[i] = di;
        }
        nodeSums_[b] = {descent, squares};
    }
}

GraphTvTeam::StepSums GraphTvTeam::Step(const double* s, double step, bool fromP,
                                        double betaFrom, double betaX, double* xFromDual)
{
    const Sweep sweep{s, step, betaFrom, betaX, xFromDual, p_, predecessor_};
    const bool team = team_.Size() > 1;
    using Member = void (GraphTvTeam::*)(const Sweep&, int);
    // The sweep for this solve's layout, chosen once per step.
    static constexpr Member kSweeps[2][2][2][2] = {
        {{{&GraphTvTeam::SweepMember<HostIndex, false, false, false>,
           &GraphTvTeam::SweepMember<HostIndex, false, false, true>},
          {&GraphTvTeam::SweepMember<HostIndex, false, true, false>,
           &GraphTvTeam::SweepMember<HostIndex, false, true, true>}},
         {{&GraphTvTeam::SweepMember<HostIndex, true, false, false>,
           &GraphTvTeam::SweepMember<HostIndex, true, false, true>},
          {&GraphTvTeam::SweepMember<HostIndex, true, true, false>,
           &GraphTvTeam::SweepMember<HostIndex, true, true, true>}}},
        {{{&GraphTvTeam::SweepMember<std::int32_t, false, false, false>,
           &GraphTvTeam::SweepMember<std::int32_t, false, false, true>},
          {&GraphTvTeam::SweepMember<std::int32_t, false, true, false>,
           &GraphTvTeam::SweepMember<std::int32_t, false, true, true>}},
         {{&GraphTvTeam::SweepMember<std::int32_t, true, false, false>,
           &GraphTvTeam::SweepMember<std::int32_t, true, false, true>},
          {&GraphTvTeam::SweepMember<std::int32_t, true, true, false>,
           &GraphTvTeam::SweepMember<std::int32_t, true, true, true>}}}};
    const Member member = kSweeps[rows32_][uniform_][fromP][team];
    static constexpr Member kRings[2][2][2] = {
        {{&GraphTvTeam::SweepRing<false, false, false>, &GraphTvTeam::SweepRing<false, false, true>},
         {&GraphTvTeam::SweepRing<false, true, false>, &GraphTvTeam::SweepRing<false, true, true>}},
        {{&GraphTvTeam::SweepRing<true, false, false>, &GraphTvTeam::SweepRing<true, false, true>},
         {&GraphTvTeam::SweepRing<true, true, false>, &GraphTvTeam::SweepRing<true, true, true>}}};
    static constexpr Member kRingsWide[2][2][2] = {
        {{&GraphTvTeam::SweepRingWide<false, false, false>,
          &GraphTvTeam::SweepRingWide<false, false, true>},
         {&GraphTvTeam::SweepRingWide<false, true, false>,
          &GraphTvTeam::SweepRingWide<false, true, true>}},
        {{&GraphTvTeam::SweepRingWide<true, false, false>,
          &GraphTvTeam::SweepRingWide<true, false, true>},
         {&GraphTvTeam::SweepRingWide<true, true, false>,
          &GraphTvTeam::SweepRingWide<true, true, true>}}};
    const Member sweepOf = mask_ == -1 ? member
                           : wide_     ? kRingsWide[uniform_][fromP][team]
                                       : kRings[uniform_][fromP][team];
    if (team) {
        team_.Run([&](int q) { (this->*sweepOf)(sweep, q); });
        team_.Run([&](int q) { FinishDeferred(sweep, q); });
    } else {
        (this->*sweepOf)(sweep, 0);
    }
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
    const SparseWeights& W = W_;
    // u: node storage the iteration has not begun to use.
    double* const u = x_.data();
    // A fixed spread of values in [-0.5, 0.5), from integer arithmetic alone
    // so that every build starts from the same doubles.
    double squares = OverBlocks([&](std::int32_t first, std::int32_t last) {
                         double sum = 0;
                         for (std::int32_t i = first; i < last; ++i) {
                             v[i] = static_cast<double>((static_cast<std::uint32_t>(i) *
                                                         2654435761u) >> 8) /
                                        16777216.0 -
                                    0.5;
                             sum = sum + v[i] * v[i];
                         }
                         return BlockSums{sum, 0};
                     }).first;
    double quotient = 0;
    for (int step = 0; step < steps; ++step) {
        const double norm = std::sqrt(squares);
        if (!(norm > 0))
            return 0;
        // g = B(v/‖v‖), then v = Bᵀg with the quotient and the next ‖v‖².
        OverBlocks([&, norm](std::int32_t first, std::int32_t last) {
            for (std::int32_t i = first; i < last; ++i)
                v[i] = v[i] / norm;
            return BlockSums{0, 0};
        });
        OverBlocks([&](std::int32_t first, std::int32_t last) {
            for (std::int32_t j = first; j < last; ++j) {
                const double vj = v[j];
                const auto end = static_cast<std::int32_t>(W.colStart[j + 1]);
                for (auto k = static_cast<std::int32_t>(W.colStart[j]); k < end; ++k)
                    g[k] = v[static_cast<std::int32_t>(W.rowIndex[k])] - vj;
            }
            return BlockSums{0, 0};
        });
        Divergence(g, u);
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
        quotient = sums.first;
        squares = sums.second;
    }
    return quotient;
}
