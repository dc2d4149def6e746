// GraphTvModelTeam (GraphTvModelTeam.h): graph_tv's iteration on the
// model's d columns, boxes or balls, and node terms: one thread's sweep (a
// column at a time, or in lanes of four), a team's sweep in lanes and the
// pass that folds its shared nodes, a team's two passes (the edge step, the
// node update), and the passes of the certificate.
#include "tv/graph/GraphTvModelTeam.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/AskAhead.h"
#include "core/EdgeOperators.h"
#include "tv/graph/GraphTvFold.h"
#include "tv/graph/GraphTvGroups.h"
#include "tv/graph/GraphTvLayout.h"
#include "tv/graph/GraphTvTeam.h"
#include "tv/problem/LaneTerms.h"
#include "tv/solve/PowerMethod.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define GRAPH_TV_MODEL_WIDE 1
#endif

namespace {

// How far ahead of a node's list of row entries the fold asks for p (and
// a sweep over far-flung rows for their nodes' values).
constexpr std::int32_t kAhead = kFoldPrefetch;

// Asks for node i's d values (a node's columns side by side), which may
// straddle two cache lines. Always inlined: called from the AVX2 walk's
// steps, an inlined copy of it was left without its prefetches.
__attribute__((always_inline)) inline void AskNode(const double* x, std::int32_t i, std::int32_t d)
{
    AskAhead(x + std::size_t(i) * d, 0);
    AskAhead(x + std::size_t(i) * d, std::size_t(d) - 1);
}

#define GRAPH_TV_WALK ModelWalk
#define GRAPH_TV_WALK_ATTRIBUTES __attribute__((always_inline))
#include "tv/graph/GraphTvRingWalk.h"
#undef GRAPH_TV_WALK
#undef GRAPH_TV_WALK_ATTRIBUTES
#if defined(GRAPH_TV_MODEL_WIDE)
#define GRAPH_TV_WALK ModelWalkWide
#define GRAPH_TV_WALK_ATTRIBUTES __attribute__((always_inline, target("avx2")))
#include "tv/graph/GraphTvRingWalk.h"
#undef GRAPH_TV_WALK
#undef GRAPH_TV_WALK_ATTRIBUTES
#endif

// The ring of open nodes is used up to this many slots.
constexpr std::int64_t kRingMost = std::int64_t{1} << 16;

// The open slots of one member's sweep: the nodes open while it steps the
// block of columns [first, first + kBlock) lie in [first - lag,
// first + kBlock + below), below the largest i - j; a ring of a power of
// two above lag + kBlock + below holds them (mask its size less one),
// unless it would be too large or not much smaller than n (mask -1: one
// slot for every node, all members together).
std::size_t OpenSlots(const GraphTvShape& shape, std::int32_t n, std::int32_t& mask)
{
    const std::int64_t open = std::int64_t{shape.lag} + GraphTvModelTeam::kBlock + shape.below + 1;
    mask = GraphTvRingMask(open, n, kRingMost);
    return mask == -1 ? std::size_t(n) : std::size_t(mask) + 1;
}

}  // namespace

GraphTvModelTeam::GraphTvModelTeam(const SparseWeights& W, const GraphTvModel& model,
                                   const double* s, int threads, bool wide)
    : W_(W), model_(model), team_(std::max(threads, 1)), n_(W.n), nnz_(StoredEntries(W)),
      d_(model.columns), blocks_((W.n + kBlock - 1) / kBlock),
      row_(static_cast<std::size_t>(nnz_)), byRow_(ListEntriesByRow(W, team_)),
      s_(std::size_t(n_) * d_), x_(std::size_t(n_) * d_ + kPad), g_(std::size_t(n_) * d_),
      gy_(std::size_t(n_) * d_), pA_(std::size_t(nnz_) * d_ + kPad),
      pB_(std::size_t(nnz_) * d_ + kPad),
      p_(pA_.data()), predecessor_(pB_.data()), blockMoved_(std::size_t(blocks_)),
      blockDescent_(std::size_t(blocks_)), blockDual_(std::size_t(blocks_) * d_),
      columnDual_(std::size_t(d_)), open_(0), blockDescentOf_(std::size_t(blocks_) * d_),
      groups_(W.n, &model_), unit_(model.mu.IsScalar(1.0) && !model.Bounded())
{
    // Members take whole blocks, about even in entries plus columns.
    const int T = team_.Size();
    blockAt_ = GraphTvMemberBlocks(W.colStart, n_, kBlock, T);
    OverBlocks([&](std::int32_t, std::int32_t first, std::int32_t last) {
        for (auto k = static_cast<std::int32_t>(W.colStart[first]);
             k < static_cast<std::int32_t>(W.colStart[last]); ++k)
            row_[k] = static_cast<std::int32_t>(W.rowIndex[k]);
        for (std::int32_t i = first; i < last; ++i)
            for (std::int32_t c = 0; c < d_; ++c)
                s_[std::size_t(i) * d_ + c] = s[std::size_t(c) * n_ + i];
    });
    // The lag and its mirror, and whether all weights are one value, bit
    // for bit (a radius of -0 and one of +0 box differently).
    const GraphTvShape shape = GraphTvShapeOf(
        W.colStart, [&](std::int64_t k) { return row_[k]; }, W.weight, n_, blockAt_, kBlock, team_);
    uniform_ = shape.uniform;
    for (double* end : {x_.data() + std::size_t(n_) * d_, pA_.data() + std::size_t(nnz_) * d_,
                        pB_.data() + std::size_t(nnz_) * d_})
        std::fill(end, end + kPad, 0.0);
#if defined(GRAPH_TV_MODEL_WIDE)
    wide_ = wide && d_ >= 2 && EdgePassCanWiden();
#else
    (void)wide;
#endif
    LaySweep(shape);
}

void GraphTvModelTeam::LaySweep(const GraphTvShape& shape)
{
    // One thread sweeps in any width; a team where it has lanes (else it
    // runs the two passes).
    const int T = team_.Size();
    if (T > 1 && !wide_)
        return;
    lag_ = shape.lag;
    const std::size_t slots = OpenSlots(shape, n_, mask_);
    const std::size_t groups = (std::size_t(d_) + 3) / 4;
    slotValues_ = wide_ ? 8 * groups : 2 * std::size_t(d_);
    // A team's rings lie a ring's length apart. Packed side by side, every
    // member's sweep but the first ran 2 to 3 times slower (measured on a
    // 2048² grid, d = 3, 4 to 15 members; a gap of half a ring still cost a
    // third), as if fetching ahead in one ring took lines of the next.
    ringValues_ = mask_ == -1 ? 0 : (T > 1 ? 2 : 1) * slots * slotValues_;
    const std::size_t values = mask_ == -1 ? slots * slotValues_ : ringValues_ * T;
    // The slots from a cache line's start (a group of lanes within one).
    WorkArray<double> open(values + 8);
    std::fill(open.data(), open.data() + values + 8, 0.0);
    open_ = std::move(open);
    openAt_ = reinterpret_cast<double*>((reinterpret_cast<std::uintptr_t>(open_.data()) + 63) &
                                        ~std::uintptr_t{63});
    if (wide_)
        laneSums_.assign(std::size_t(blocks_) * 8 * groups, 0.0);
    if (T == 1)
        return;
    // Nodes an entry of another member's columns touches are shared: the
    // sweep leaves them out and the second pass folds them, and with them
    // the other nodes of their blocks (the block's sums in node order),
    // whose slots are kept from the ring until then.
    std::vector<int> owner(static_cast<std::size_t>(blocks_));
    for (int m = 0; m < T; ++m)
        for (std::int32_t b = blockAt_[m]; b < blockAt_[m + 1]; ++b)
            owner[b] = m;
    shared_.assign(std::size_t(n_), 0);
    for (std::int32_t j = 0; j < n_; ++j)
        for (auto k = static_cast<std::int32_t>(W_.colStart[j]);
             k < static_cast<std::int32_t>(W_.colStart[j + 1]); ++k)
            if (owner[row_[k] / kBlock] != owner[j / kBlock])
                shared_[row_[k]] = 1;
    // Where more than a quarter of the nodes are shared (rows far from their
    // columns), folding them after the sweep costs more than the two passes.
    std::int64_t sharedCount = 0;
    for (const unsigned char flag : shared_)
        sharedCount += flag;
    if (4 * sharedCount > n_) {
        teamSweeps_ = false;
        shared_.clear();
        WorkArray<double> none(0);
        open_ = std::move(none);
        openAt_ = nullptr;
        return;
    }
    inSweep_.assign(std::size_t(blocks_), 1);
    keptAt_.assign(std::size_t(blocks_), -1);
    std::int64_t kept = 0;
    for (std::int32_t b = 0; b < blocks_; ++b) {
        const std::int32_t first = b * kBlock;
        const std::int32_t last = std::min(n_, first + kBlock);
        for (std::int32_t i = first; i < last; ++i)
            if (shared_[i])
                inSweep_[b] = 0;
        if (!inSweep_[b] && mask_ != -1) {
            keptAt_[b] = kept;
            kept += std::int64_t(last - first) * std::int64_t(slotValues_);
        }
    }
    WorkArray<double> keep(static_cast<std::size_t>(kept));
    kept_ = std::move(keep);
}

template <class PerBlock>
void GraphTvModelTeam::OverBlocks(const PerBlock& perBlock)
{
    team_.Run([&](int member) {
        for (std::int32_t b = blockAt_[member]; b < blockAt_[member + 1]; ++b)
            perBlock(b, b * kBlock, std::min(n_, (b + 1) * kBlock));
    });
}

template <class Task>
void GraphTvModelTeam::OverMembers(const Task& task)
{
    team_.Run([&](int member) {
        task(member, std::min(n_, blockAt_[member] * kBlock), std::min(n_, blockAt_[member + 1] * kBlock));
    });
}

void GraphTvModelTeam::Fold(const double* p, std::size_t stride, std::int32_t j, double* g,
                            std::int32_t columns) const
{
    GraphTvFoldAt(byRow_.entry.data() + byRow_.start[j], byRow_.entry.data() + byRow_.start[j + 1],
                  static_cast<std::int32_t>(W_.colStart[j]), static_cast<std::int32_t>(W_.colStart[j + 1]),
                  p, stride, columns, g);
}

GraphTvModelTeam::StepSums GraphTvModelTeam::Start(const double* alpha, double scale)
{
    scale_ = scale;
    const std::int32_t d = d_;
    const bool coupled = model_.coupled;
    OverBlocks([&](std::int32_t b, std::int32_t first, std::int32_t last) {
        for (std::int32_t j = first; j < last; ++j) {
            for (auto k = static_cast<std::int32_t>(W_.colStart[j]);
                 k < static_cast<std::int32_t>(W_.colStart[j + 1]); ++k) {
                double* pk = p_ + std::size_t(k) * d;
                const bool diagonal = row_[k] == j;
                double n2 = 0;
                for (std::int32_t c = 0; c < d; ++c) {
                    const double a = alpha && !diagonal ? alpha[std::size_t(c) * nnz_ + k] : 0.0;
                    pk[c] = coupled ? a : ClipToBox(a, Radius(k));
                    n2 = n2 + pk[c] * pk[c];
                }
                const double r = Radius(k);
                if (coupled && n2 > r * r) {
                    const double f = r / std::sqrt(n2);
                    for (std::int32_t c = 0; c < d; ++c)
                        pk[c] = pk[c] * f;
                }
                std::copy(pk, pk + d, predecessor_ + std::size_t(k) * d);
            }
        }
        (void)b;
    });
    OverBlocks([&](std::int32_t b, std::int32_t first, std::int32_t last) {
        double* dual = blockDual_.data() + std::size_t(b) * d;
        std::fill(dual, dual + d, 0.0);
        for (std::int32_t j = first; j < last; ++j) {
            const std::size_t at = std::size_t(j) * d;
            Fold(p_, j, g_.data() + at);
            const double mu = model_.mu.At(j);
            const double lo = model_.lower.At(j);
            const double hi = model_.upper.At(j);
            for (std::int32_t c = 0; c < d; ++c) {
                const double g = g_[at + c];
                const double z = ModelPoint(s_[at + c], g, mu, lo, hi);
                dual[c] = dual[c] + ModelDualTerm(s_[at + c], g, mu, z);
                gy_[at + c] = g;
                x_[at + c] = z;
            }
        }
    });
    StepSums sums{0, 0, 0};
    for (std::int32_t c = 0; c < d; ++c) {
        double column = 0;
        for (std::int32_t b = 0; b < blocks_; ++b)
            column = column + blockDual_[std::size_t(b) * d + c];
        columnDual_[c] = column;
        sums.dual = sums.dual + column;
    }
    return sums;
}

// The edge step on the entries of columns first .. last - 1: the new p
// into the predecessor's array. Returns Σ (a - y)².
template <int D, bool Coupled, bool FromP>
double GraphTvModelTeam::EdgeStep(std::int32_t first, std::int32_t last, double step,
                                  double betaFrom)
{
    const std::int32_t d = D > 0 ? D : d_;
    const double* __restrict const x = x_.data();
    const std::int32_t* __restrict const row = row_.data();
    const double* __restrict const p = p_;
    double* __restrict const next = predecessor_;
    // Σ (a - y)² column by column (chains that do not wait on each other),
    // the columns' sums added in column order at the end; y and the sums in
    // registers where the width is fixed.
    // The node values of far-flung rows are asked for kAhead entries ahead.
    const std::int32_t prefetchEnd = nnz_ - kAhead;
    const auto sweep = [&](double* y, double* movedOf) {
        for (std::int32_t j = first; j < last; ++j) {
            const double* xj = x + std::size_t(j) * d;
            const auto end = static_cast<std::int32_t>(W_.colStart[j + 1]);
            for (auto k = static_cast<std::int32_t>(W_.colStart[j]); k < end; ++k) {
                if (k < prefetchEnd) {
                    AskNode(x, row[k + kAhead], d);
                }
                const std::int32_t i = row[k];
                const double* xi = x + std::size_t(i) * d;
                const double* pk = p + std::size_t(k) * d;
                double* ak = next + std::size_t(k) * d;
                const double r = Radius(k);
                double n2 = 0;
                for (std::int32_t c = 0; c < d; ++c) {
                    y[c] = FromP ? pk[c] : pk[c] + (pk[c] - ak[c]) * betaFrom;
                    const double a = y[c] + step * (xi[c] - xj[c]);
                    ak[c] = Coupled ? a : ClipToBox(a, r);
                    if (Coupled)
                        n2 = n2 + ak[c] * ak[c];
                }
                if (Coupled && n2 > r * r) {
                    const double f = r / std::sqrt(n2);
                    for (std::int32_t c = 0; c < d; ++c)
                        ak[c] = ak[c] * f;
                }
                for (std::int32_t c = 0; c < d; ++c)
                    movedOf[c] = movedOf[c] + (ak[c] - y[c]) * (ak[c] - y[c]);
            }
        }
        double moved = 0;
        for (std::int32_t c = 0; c < d; ++c)
            moved = moved + movedOf[c];
        return moved;
    };
    if constexpr (D > 0) {
        double y[D];
        double movedOf[D] = {};
        return sweep(y, movedOf);
    } else {
        std::vector<double> y(static_cast<std::size_t>(d));
        std::vector<double> movedOf(static_cast<std::size_t>(d), 0.0);
        return sweep(y.data(), movedOf.data());
    }
}

// The node update of nodes first .. last - 1 from g = Bᵀp of the new p,
// folded here; D's terms of each column into dual. Returns the descent
// test's Σ (g - Bᵀy)²/mu.
// Unit: mu = 1 and no bounds, where g/mu = g and the clip into
// [-Inf, Inf] are the identity, left out (the same doubles).
template <int D, bool Unit>
double GraphTvModelTeam::NodeUpdate(std::int32_t first, std::int32_t last, double betaX,
                                    double* dual)
{
    const std::int32_t d = D > 0 ? D : d_;
    double descentFixed[D > 0 ? D : 1] = {};
    std::vector<double> descentWide(D > 0 ? 0 : d, 0.0);
    double* const descentOf = D > 0 ? descentFixed : descentWide.data();
    std::fill(dual, dual + d, 0.0);
    double folded[D > 0 ? D : 1];
    std::vector<double> wide(D > 0 ? 0 : d);
    for (std::int32_t j = first; j < last; ++j) {
        const std::size_t at = std::size_t(j) * d;
        double* const gNew = D > 0 ? folded : wide.data();
        Fold(p_, j, gNew);
        const double mu = Unit ? 1.0 : model_.mu.At(j);
        const double lo = Unit ? 0.0 : model_.lower.At(j);
        const double hi = Unit ? 0.0 : model_.upper.At(j);
        for (std::int32_t c = 0; c < d; ++c) {
            const double g = gNew[c];
            const double s = s_[at + c];
            const double moved = g - gy_[at + c];
            descentOf[c] = descentOf[c] + (Unit ? moved * moved : moved * moved / mu);
            const double z = Unit ? s - g : ModelPoint(s, g, mu, lo, hi);
            if (fromDual_)
                fromDual_[at + c] = z;
            dual[c] = dual[c] + ModelDualTerm(s, g, mu, z);
            const double gy = (1 + betaX) * g - betaX * g_[at + c];
            x_[at + c] = Unit ? s - gy : ModelPoint(s, gy, mu, lo, hi);
            g_[at + c] = g;
            gy_[at + c] = gy;
        }
    }
    double descent = 0;
    for (std::int32_t c = 0; c < d; ++c)
        descent = descent + descentOf[c];
    return descent;
}

// One thread's step as one sweep over the entries, columns in storage
// order: each entry's edge step (as EdgeStep takes it), its terms of
// g = Bᵀa and gBefore = Bᵀp added into its two nodes' slots (the column's
// in registers, a diagonal entry's row terms after its column terms, as
// the fold takes them), and after each block of columns the update (as
// NodeUpdate's) of the nodes no later entry touches, in node order, their
// sums per block of nodes and column, the slots cleared for the next use.
template <int D, bool Coupled, bool FromP, bool Unit>
void GraphTvModelTeam::Sweep(double step, double betaFrom, double betaX)
{
    const std::int32_t d = D > 0 ? D : d_;
    const std::int32_t n = n_;
    const std::int32_t lag = lag_;
    const auto mask = static_cast<std::uint32_t>(mask_);
    double* const x = x_.data();
    const double* __restrict const s = s_.data();
    double* __restrict const gy = gy_.data();
    const std::int32_t* __restrict const row = row_.data();
    const double* __restrict const p = p_;
    double* __restrict const next = predecessor_;
    double* const open = openAt_;
    const auto slot = [=](std::int32_t i) { return open + 2 * std::size_t(d) * (std::uint32_t(i) & mask); };
    const double onePlus = 1 + betaX;

    // Scratch of a column (y, the column's terms) and of a block's sums,
    // in registers where the width is fixed.
    double fixed[D > 0 ? 4 * D : 1];
    std::vector<double> wide(D > 0 ? 0 : 4 * std::size_t(d));
    double* const y = D > 0 ? fixed : wide.data();
    double* const gj = y + d;
    double* const bj = gj + d;
    double* const movedOf = bj + d;

    const auto columns = [&](std::int32_t first, std::int32_t last) {
        for (std::int32_t c = 0; c < d; ++c)
            movedOf[c] = 0;
        for (std::int32_t j = first; j < last; ++j) {
            const double* const xj = x + std::size_t(j) * d;
            double* const sj = slot(j);
            for (std::int32_t c = 0; c < d; ++c) {
                gj[c] = sj[c];
                bj[c] = sj[d + c];
            }
            const auto end = static_cast<std::int32_t>(W_.colStart[j + 1]);
            for (auto k = static_cast<std::int32_t>(W_.colStart[j]); k < end; ++k) {
                const std::int32_t i = row[k];
                const double* const xi = x + std::size_t(i) * d;
                const double* const pk = p + std::size_t(k) * d;
                double* const ak = next + std::size_t(k) * d;
                const double r = Radius(k);
                double n2 = 0;
                for (std::int32_t c = 0; c < d; ++c) {
                    y[c] = FromP ? pk[c] : pk[c] + (pk[c] - ak[c]) * betaFrom;
                    const double a = y[c] + step * (xi[c] - xj[c]);
                    ak[c] = Coupled ? a : ClipToBox(a, r);
                    if (Coupled)
                        n2 = n2 + ak[c] * ak[c];
                }
                if (Coupled && n2 > r * r) {
                    const double f = r / std::sqrt(n2);
                    for (std::int32_t c = 0; c < d; ++c)
                        ak[c] = ak[c] * f;
                }
                for (std::int32_t c = 0; c < d; ++c) {
                    movedOf[c] = movedOf[c] + (ak[c] - y[c]) * (ak[c] - y[c]);
                    gj[c] = gj[c] - ak[c];
                    bj[c] = bj[c] - pk[c];
                }
                if (i == j) {
                    for (std::int32_t c = 0; c < d; ++c) {
                        gj[c] = ak[c] + gj[c];
                        bj[c] = pk[c] + bj[c];
                    }
                } else {
                    double* const si = slot(i);
                    for (std::int32_t c = 0; c < d; ++c) {
                        si[c] = ak[c] + si[c];
                        si[d + c] = pk[c] + si[d + c];
                    }
                }
            }
            for (std::int32_t c = 0; c < d; ++c) {
                sj[c] = gj[c];
                sj[d + c] = bj[c];
            }
        }
        double moved = 0;
        for (std::int32_t c = 0; c < d; ++c)
            moved = moved + movedOf[c];
        return moved;
    };
    // Nodes f .. stop - 1 of block nb.
    const auto nodes = [&](std::int32_t f, std::int32_t stop, std::int32_t nb) {
        double* const descentOf = blockDescentOf_.data() + std::size_t(nb) * d;
        double* const dual = blockDual_.data() + std::size_t(nb) * d;
        if (f == nb * kBlock) {
            std::fill(descentOf, descentOf + d, 0.0);
            std::fill(dual, dual + d, 0.0);
        }
        for (std::int32_t j = f; j < stop; ++j) {
            const std::size_t at = std::size_t(j) * d;
            double* const sj = slot(j);
            const double mu = Unit ? 1.0 : model_.mu.At(j);
            const double lo = Unit ? 0.0 : model_.lower.At(j);
            const double hi = Unit ? 0.0 : model_.upper.At(j);
            for (std::int32_t c = 0; c < d; ++c) {
                const double g = sj[c];
                const double gBefore = sj[d + c];
                sj[c] = 0;
                sj[d + c] = 0;
                const double sc = s[at + c];
                const double moved = g - gy[at + c];
                descentOf[c] = descentOf[c] + (Unit ? moved * moved : moved * moved / mu);
                const double z = Unit ? sc - g : ModelPoint(sc, g, mu, lo, hi);
                if (fromDual_)
                    fromDual_[at + c] = z;
                dual[c] = dual[c] + ModelDualTerm(sc, g, mu, z);
                const double gyNext = onePlus * g - betaX * gBefore;
                x[at + c] = Unit ? sc - gyNext : ModelPoint(sc, gyNext, mu, lo, hi);
                gy[at + c] = gyNext;
            }
        }
    };

    ModelWalk(
        n, lag, 0, blocks_, nullptr, blockMoved_.data(),
        [&](std::int32_t first, std::int32_t last, double& moved) {
            moved = columns(first, last);
            return last;
        },
        nodes, [](std::int32_t, std::int32_t, std::int32_t) {});
    for (std::int32_t b = 0; b < blocks_; ++b) {
        const double* const descentOf = blockDescentOf_.data() + std::size_t(b) * d;
        double descent = 0;
        for (std::int32_t c = 0; c < d; ++c)
            descent = descent + descentOf[c];
        blockDescent_[b] = descent;
    }
    std::swap(p_, predecessor_);
}

#if defined(GRAPH_TV_MODEL_WIDE)
namespace {

// Four lanes held in an array (a vector type as a template argument would
// lose its attributes).
struct Quad {
    __m256d v;
};

// A node's or an entry's columns in lanes of four (AVX2, no FMA): Lanes
// loads four values (the sweep's own slots and sums), LoadLanes and
// StoreLanes a group's lanes alone (the arrays of a node's or an entry's
// columns: nothing beyond them is touched, so members never meet), the
// lanes above them zero.
__attribute__((always_inline, target("avx2"))) inline __m256d Lanes(const double* v)
{
    return _mm256_loadu_pd(v);
}

__attribute__((always_inline, target("avx2"))) inline __m256d LoadLanes(const double* v,
                                                                        std::int32_t lanes)
{
    if (lanes == 4)
        return _mm256_loadu_pd(v);
    const __m128d low = lanes == 1 ? _mm_load_sd(v) : _mm_loadu_pd(v);
    const __m128d high = lanes == 3 ? _mm_load_sd(v + 2) : _mm_setzero_pd();
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(low), high, 1);
}

// A group's values of x or of an entry's duals in the edge step: one thread
// loads all four lanes (past the last node or entry, into the arrays' kPad
// zeros); the lanes above the group's reach only the sweep's own slots,
// never x, p or a sum. A team's member loads the group's lanes alone, as
// the values above them may be another member's to write.
template <bool Team>
__attribute__((always_inline, target("avx2"))) inline __m256d GroupLanes(const double* v,
                                                                         std::int32_t lanes)
{
    return Team ? LoadLanes(v, lanes) : _mm256_loadu_pd(v);
}

__attribute__((always_inline, target("avx2"))) inline void StoreLanes(double* v, __m256d a,
                                                                      std::int32_t lanes)
{
    if (lanes == 4) {
        _mm256_storeu_pd(v, a);
        return;
    }
    const __m128d low = _mm256_castpd256_pd128(a);
    if (lanes == 1) {
        _mm_store_sd(v, low);
        return;
    }
    _mm_storeu_pd(v, low);
    if (lanes == 3)
        _mm_store_sd(v + 2, _mm256_extractf128_pd(a, 1));
}

// sum + a[0] + ... + a[lanes - 1], in that order.
__attribute__((always_inline, target("avx2"))) inline double AddLanes(double sum, __m256d a,
                                                                      std::int32_t lanes)
{
    alignas(32) double v[4];
    _mm256_store_pd(v, a);
    for (std::int32_t l = 0; l < lanes; ++l)
        sum = sum + v[l];
    return sum;
}

// One node's update in lanes (as Sweep's, column by column): from g and
// gBefore, the descent's and D's terms into their lanes, and x and Bᵀy;
// the point of the new p into fromDual where it is not null.
template <bool Unit>
__attribute__((always_inline, target("avx2"))) inline void UpdateLanes(
    __m256d gv, __m256d before, const double* s, double* gy, double* x, double* fromDual,
    double muValue, double loValue, double hiValue, double betaX, std::int32_t lanes,
    __m256d& descent, __m256d& dual)
{
    const Lanes4 sv = LoadLanes(s, lanes);
    const Lanes4 g = gv;
    const Lanes4 mu(Unit ? 1.0 : muValue);
    const Lanes4 lo(loValue);
    const Lanes4 hi(hiValue);
    const Lanes4 movedNode = g - Lanes4(LoadLanes(gy, lanes));
    const Lanes4 m2 = movedNode * movedNode;
    descent = (Lanes4(descent) + (Unit ? m2 : m2 / mu)).v;
    const Lanes4 z = Unit ? sv - g : ModelPoint(sv, g, mu, lo, hi);
    if (fromDual)
        StoreLanes(fromDual, z.v, lanes);
    dual = (Lanes4(dual) + ModelDualTerm(sv, g, mu, z)).v;
    const Lanes4 gyNext = Lanes4(1 + betaX) * g - Lanes4(betaX) * Lanes4(before);
    const Lanes4 xNext = Unit ? sv - gyNext : ModelPoint(sv, gyNext, mu, lo, hi);
    StoreLanes(x, xNext.v, lanes);
    StoreLanes(gy, gyNext.v, lanes);
}

}  // namespace

// Sweep with the columns in lanes of four: every lane does Sweep's IEEE
// operations on its column in Sweep's order, and the sums over columns
// take the lanes in column order, so the doubles are Sweep's. D: 2 to 4
// (one group of lanes), or 0 (d columns in groups, the last one partly).
// On a team (Team), member's blocks with its own ring: shared nodes take
// no terms here, and the blocks holding one are left to FinishWide (their
// slots kept where a ring would reuse them). The caller swaps p.
template <int D, bool Coupled, bool FromP, bool Unit, bool Team>
__attribute__((target("avx2"))) void GraphTvModelTeam::SweepWide(int member, double step,
                                                                 double betaFrom, double betaX)
{
    constexpr std::int32_t kMaxFixed = 1;
    const std::int32_t d = D > 0 ? D : d_;
    const std::int32_t G = D > 0 ? 1 : (d + 3) / 4;   // groups of four lanes
    const std::int32_t rest = d - 4 * (G - 1);        // lanes of the last group
    const std::int32_t n = n_;
    const std::int32_t lag = lag_;
    const auto mask = static_cast<std::uint32_t>(mask_);
    const std::size_t stride = 8 * std::size_t(G);    // a slot: G groups of g, G of gBefore
    double* const x = x_.data();
    const double* __restrict const s = s_.data();
    double* __restrict const gy = gy_.data();
    const std::int32_t* __restrict const row = row_.data();
    const double* __restrict const p = p_;
    double* __restrict const next = predecessor_;
    double* const open = openAt_ + ringValues_ * std::size_t(member);
    // All weights one value: the sweep reads weight[0] and streams none.
    const double* const weight = W_.weight;
    const std::int32_t weightMask = uniform_ ? 0 : -1;
    const HostIndex* const colStart = W_.colStart;
    const unsigned char* const shared = Team ? shared_.data() : nullptr;
    const double scale = scale_;
    const auto slot = [=](std::int32_t i) { return open + stride * (std::uint32_t(i) & mask); };
    const std::int32_t prefetchEnd = mask_ == -1 ? std::max(nnz_ - kAhead, 0) : 0;

    const __m256d step4 = _mm256_set1_pd(step);
    const __m256d beta4 = _mm256_set1_pd(betaFrom);
    const __m256d zero4 = _mm256_setzero_pd();

    // Per group: y, a, the column's x and terms, the block's sums.
    Quad fixed[D > 0 ? 6 * kMaxFixed : 1];
    std::vector<double> wide(D > 0 ? 0 : 24 * std::size_t(G) + 4);  // aligned to 32 below
    Quad* const yv = D > 0 ? fixed
                           : reinterpret_cast<Quad*>(
                                 (reinterpret_cast<std::uintptr_t>(wide.data()) + 31) &
                                 ~std::uintptr_t{31});
    Quad* const av = yv + G;
    Quad* const xjv = av + G;
    Quad* const gjv = xjv + G;
    Quad* const bjv = gjv + G;
    Quad* const movedv = bjv + G;
    const auto lanesOf = [=](std::int32_t g) { return g + 1 == G ? rest : 4; };

    const std::int32_t firstBlock = blockAt_[member];
    const std::int32_t lastBlock = blockAt_[member + 1];
    const std::int32_t from = std::min(n, firstBlock * kBlock);
    // Where the asking for the streams has reached: values of p, entries, node values.
    std::size_t askedEntry = std::size_t(colStart[from]);
    std::size_t askedValue = askedEntry * d;
    std::size_t askedNode = std::size_t(from) * d;
    ModelWalkWide(
        n, lag, firstBlock, lastBlock, Team ? inSweep_.data() : nullptr, blockMoved_.data(),
        [&](std::int32_t first, std::int32_t last, double& moved) __attribute__((always_inline, target("avx2"))) {
            for (std::int32_t g = 0; g < G; ++g)
                movedv[g].v = zero4;
            for (std::int32_t j = first; j < last; ++j) {
                // The streams ahead (core/AskAhead.h): d values per entry and node.
                const std::size_t entriesTo = std::size_t(colStart[j]) + kEntriesAhead;
                AskUpTo(askedValue, entriesTo * d, p, next);
                if (uniform_)
                    AskUpTo(askedEntry, entriesTo, row);
                else
                    AskUpTo(askedEntry, entriesTo, weight, row);
                AskUpTo(askedNode, (std::size_t(j) + kNodesAhead) * d, x, s, gy);
                double* const sj = slot(j);
                for (std::int32_t g = 0; g < G; ++g) {
                    xjv[g].v = GroupLanes<Team>(x + std::size_t(j) * d + 4 * g, lanesOf(g));
                    gjv[g].v = Lanes(sj + 4 * g);
                    bjv[g].v = Lanes(sj + 4 * (G + g));
                }
                const auto columnEnd = static_cast<std::int32_t>(colStart[j + 1]);
                for (auto k = static_cast<std::int32_t>(colStart[j]); k < columnEnd; ++k) {
                    if (k < prefetchEnd) {
                        const std::int32_t ahead = row[k + kAhead];
                        AskNode(x, ahead, d);
                        AskAhead(slot(ahead), 0);
                    }
                    const std::int32_t i = row[k];
                    const double* const xi = x + std::size_t(i) * d;
                    const double* const pk = p + std::size_t(k) * d;
                    double* const ak = next + std::size_t(k) * d;
                    const double r = scale * weight[k & weightMask];
                    const __m256d r4 = _mm256_set1_pd(r);
                    const __m256d low4 = _mm256_set1_pd(-r);
                    double n2 = 0;
                    for (std::int32_t g = 0; g < G; ++g) {
                        const __m256d pg = GroupLanes<Team>(pk + 4 * g, lanesOf(g));
                        const __m256d before = FromP ? pg : GroupLanes<Team>(ak + 4 * g, lanesOf(g));
                        yv[g].v = FromP ? pg
                                        : _mm256_add_pd(pg, _mm256_mul_pd(_mm256_sub_pd(pg, before), beta4));
                        const __m256d xig = GroupLanes<Team>(xi + 4 * g, lanesOf(g));
                        const __m256d a =
                            _mm256_add_pd(yv[g].v, _mm256_mul_pd(step4, _mm256_sub_pd(xig, xjv[g].v)));
                        av[g].v = Coupled ? a : ClipToBox(Lanes4(a), Lanes4(low4), Lanes4(r4)).v;
                        if (Coupled)
                            n2 = AddLanes(n2, _mm256_mul_pd(av[g].v, av[g].v), lanesOf(g));
                    }
                    if (Coupled && n2 > r * r) {
                        const __m256d f4 = _mm256_set1_pd(r / std::sqrt(n2));
                        for (std::int32_t g = 0; g < G; ++g)
                            av[g].v = _mm256_mul_pd(av[g].v, f4);
                    }
                    const bool own = i == j;
                    const bool rowTerms = !own && (!Team || !shared[i]);
                    double* const si = slot(i);
                    for (std::int32_t g = 0; g < G; ++g) {
                        const __m256d a = av[g].v;
                        const __m256d pg = GroupLanes<Team>(pk + 4 * g, lanesOf(g));
                        StoreLanes(ak + 4 * g, a, lanesOf(g));
                        const __m256d t = _mm256_sub_pd(a, yv[g].v);
                        movedv[g].v = _mm256_add_pd(movedv[g].v, _mm256_mul_pd(t, t));
                        gjv[g].v = _mm256_sub_pd(gjv[g].v, a);
                        bjv[g].v = _mm256_sub_pd(bjv[g].v, pg);
                        if (own) {
                            gjv[g].v = _mm256_add_pd(a, gjv[g].v);
                            bjv[g].v = _mm256_add_pd(pg, bjv[g].v);
                        } else if (rowTerms) {
                            _mm256_storeu_pd(si + 4 * g, _mm256_add_pd(a, Lanes(si + 4 * g)));
                            _mm256_storeu_pd(si + 4 * (G + g),
                                             _mm256_add_pd(pg, Lanes(si + 4 * (G + g))));
                        }
                    }
                }
                if (!Team || !shared[j])
                    for (std::int32_t g = 0; g < G; ++g) {
                        _mm256_storeu_pd(sj + 4 * g, gjv[g].v);
                        _mm256_storeu_pd(sj + 4 * (G + g), bjv[g].v);
                    }
            }
            for (std::int32_t g = 0; g < G; ++g)
                moved = AddLanes(moved, movedv[g].v, lanesOf(g));
            return last;
        },
        [&](std::int32_t f, std::int32_t stop, std::int32_t nb) __attribute__((always_inline, target("avx2"))) {
            // The block's sums by lane: G groups of descent, G of dual.
            double* const sums = laneSums_.data() + stride * std::size_t(nb);
            if (f == nb * kBlock)
                std::fill(sums, sums + stride, 0.0);
            for (std::int32_t g = 0; g < G; ++g) {
                __m256d descent = Lanes(sums + 4 * g);
                __m256d dual = Lanes(sums + 4 * (G + g));
                const std::int32_t lanes = lanesOf(g);
                for (std::int32_t q = f; q < stop; ++q) {
                    const std::size_t at = std::size_t(q) * d + 4 * g;
                    double* const sq = slot(q);
                    const __m256d gv = Lanes(sq + 4 * g);
                    const __m256d before = Lanes(sq + 4 * (G + g));
                    _mm256_storeu_pd(sq + 4 * g, zero4);
                    _mm256_storeu_pd(sq + 4 * (G + g), zero4);
                    UpdateLanes<Unit>(gv, before, s + at, gy + at, x + at,
                                      fromDual_ ? fromDual_ + at : nullptr,
                                      Unit ? 1.0 : model_.mu.At(q), Unit ? 0.0 : model_.lower.At(q),
                                      Unit ? 0.0 : model_.upper.At(q), betaX, lanes, descent, dual);
                }
                _mm256_storeu_pd(sums + 4 * g, descent);
                _mm256_storeu_pd(sums + 4 * (G + g), dual);
            }
        },
        [&](std::int32_t f, std::int32_t stop, std::int32_t nb) __attribute__((always_inline, target("avx2"))) {
            // Kept for FinishWide and the ring's slots cleared, or (a slot
            // for every node) left where they are.
            if (mask_ != -1) {
                double* const kept =
                    kept_.data() + keptAt_[nb] + std::size_t(f - nb * kBlock) * stride;
                for (std::int32_t q = f; q < stop; ++q) {
                    double* const sq = slot(q);
                    std::copy(sq, sq + stride, kept + std::size_t(q - f) * stride);
                    std::fill(sq, sq + stride, 0.0);
                }
            }
        });
}

// The blocks of member's that SweepWide left (a team's), after the new p
// has taken p_'s place: each node's g and gBefore folded from p_ and the
// predecessor where it is shared, else from its kept slot; then the
// update of SweepWide, node by node in order, with the block's sums.
template <int D, bool Unit>
__attribute__((target("avx2"))) void GraphTvModelTeam::FinishWide(int member, double betaX)
{
    const std::int32_t d = D > 0 ? D : d_;
    const std::int32_t G = D > 0 ? 1 : (d + 3) / 4;
    const std::int32_t rest = d - 4 * (G - 1);
    const std::size_t stride = 8 * std::size_t(G);
    std::vector<double> folded(stride + 4, 0.0);
    for (std::int32_t b = blockAt_[member]; b < blockAt_[member + 1]; ++b) {
        if (inSweep_[b])
            continue;
        const std::int32_t first = b * kBlock;
        const std::int32_t last = std::min(n_, first + kBlock);
        double* const sums = laneSums_.data() + stride * std::size_t(b);
        std::fill(sums, sums + stride, 0.0);
        for (std::int32_t q = first; q < last; ++q) {
            double* from;
            if (shared_[q]) {
                Fold(p_, q, folded.data());
                Fold(predecessor_, q, folded.data() + 4 * G);
                from = folded.data();
            } else {
                from = mask_ == -1 ? openAt_ + stride * std::size_t(q)
                                   : kept_.data() + keptAt_[b] + std::size_t(q - first) * stride;
            }
            const std::size_t at = std::size_t(q) * d;
            for (std::int32_t g = 0; g < G; ++g) {
                __m256d descent = Lanes(sums + 4 * g);
                __m256d dual = Lanes(sums + 4 * (G + g));
                UpdateLanes<Unit>(Lanes(from + 4 * g), Lanes(from + 4 * (G + g)), s_.data() + at + 4 * g,
                                  gy_.data() + at + 4 * g, x_.data() + at + 4 * g,
                                  fromDual_ ? fromDual_ + at + 4 * g : nullptr,
                                  Unit ? 1.0 : model_.mu.At(q), Unit ? 0.0 : model_.lower.At(q),
                                  Unit ? 0.0 : model_.upper.At(q), betaX, g + 1 == G ? rest : 4,
                                  descent, dual);
                _mm256_storeu_pd(sums + 4 * g, descent);
                _mm256_storeu_pd(sums + 4 * (G + g), dual);
            }
            if (!shared_[q] && mask_ == -1)
                std::fill(from, from + stride, 0.0);
        }
    }
}
#else
template <int D, bool Coupled, bool FromP, bool Unit, bool Team>
void GraphTvModelTeam::SweepWide(int, double step, double betaFrom, double betaX)
{
    Sweep<D, Coupled, FromP, Unit>(step, betaFrom, betaX);
}

template <int D, bool Unit>
void GraphTvModelTeam::FinishWide(int, double)
{
}
#endif

// The sums of the lanes of every block: blockDescent_ and blockDual_.
void GraphTvModelTeam::AddLaneSums()
{
    const std::int32_t d = d_;
    const std::int32_t G = (d + 3) / 4;
    const std::size_t stride = 8 * std::size_t(G);
    for (std::int32_t b = 0; b < blocks_; ++b) {
        const double* const sums = laneSums_.data() + stride * std::size_t(b);
        double descent = 0;
        for (std::int32_t c = 0; c < d; ++c)
            descent = descent + sums[c];
        blockDescent_[b] = descent;
        for (std::int32_t c = 0; c < d; ++c)
            blockDual_[std::size_t(b) * d + c] = sums[4 * G + c];
    }
}

template <int D, bool Coupled, bool FromP>
void GraphTvModelTeam::StepOf(double step, double betaFrom, double betaX)
{
    if constexpr (D != 1) {
        if (wide_ && (team_.Size() == 1 || teamSweeps_)) {
            if (team_.Size() == 1) {
                unit_ ? SweepWide<D, Coupled, FromP, true, false>(0, step, betaFrom, betaX)
                      : SweepWide<D, Coupled, FromP, false, false>(0, step, betaFrom, betaX);
                std::swap(p_, predecessor_);
            } else {
                team_.Run([&](int member) {
                    unit_ ? SweepWide<D, Coupled, FromP, true, true>(member, step, betaFrom, betaX)
                          : SweepWide<D, Coupled, FromP, false, true>(member, step, betaFrom, betaX);
                });
                std::swap(p_, predecessor_);
                team_.Run([&](int member) {
                    unit_ ? FinishWide<D, true>(member, betaX) : FinishWide<D, false>(member, betaX);
                });
            }
            AddLaneSums();
            return;
        }
    }
    if (team_.Size() == 1) {
        unit_ ? Sweep<D, Coupled, FromP, true>(step, betaFrom, betaX)
              : Sweep<D, Coupled, FromP, false>(step, betaFrom, betaX);
        return;
    }
    OverBlocks([&](std::int32_t b, std::int32_t first, std::int32_t last) {
        blockMoved_[b] = EdgeStep<D, Coupled, FromP>(first, last, step, betaFrom);
    });
    std::swap(p_, predecessor_);
    OverBlocks([&](std::int32_t b, std::int32_t first, std::int32_t last) {
        double* const dual = blockDual_.data() + std::size_t(b) * d_;
        blockDescent_[b] = unit_ ? NodeUpdate<D, true>(first, last, betaX, dual)
                                 : NodeUpdate<D, false>(first, last, betaX, dual);
    });
}

template <int D>
void GraphTvModelTeam::StepOfWidth(double step, bool fromP, double betaFrom, double betaX)
{
    if (model_.coupled)
        fromP ? StepOf<D, true, true>(step, betaFrom, betaX)
              : StepOf<D, true, false>(step, betaFrom, betaX);
    else
        fromP ? StepOf<D, false, true>(step, betaFrom, betaX)
              : StepOf<D, false, false>(step, betaFrom, betaX);
}

GraphTvModelTeam::StepSums GraphTvModelTeam::Step(double step, bool fromP, double betaFrom,
                                                  double betaX, double* fromDual)
{
    fromDual_ = fromDual;
    switch (d_) {
    case 1: StepOfWidth<1>(step, fromP, betaFrom, betaX); break;
    case 2: StepOfWidth<2>(step, fromP, betaFrom, betaX); break;
    case 3: StepOfWidth<3>(step, fromP, betaFrom, betaX); break;
    case 4: StepOfWidth<4>(step, fromP, betaFrom, betaX); break;
    default: StepOfWidth<0>(step, fromP, betaFrom, betaX); break;
    }
    fromDual_ = nullptr;
    const std::int32_t d = d_;
    StepSums sums{0, 0, 0};
    for (std::int32_t b = 0; b < blocks_; ++b) {
        sums.moved = sums.moved + blockMoved_[b];
        sums.descent = sums.descent + blockDescent_[b];
    }
    for (std::int32_t c = 0; c < d; ++c) {
        double column = 0;
        for (std::int32_t b = 0; b < blocks_; ++b)
            column = column + blockDual_[std::size_t(b) * d + c];
        columnDual_[c] = column;
        sums.dual = sums.dual + column;
    }
    return sums;
}

void GraphTvModelTeam::PointFromDual(double* x) const
{
    // g = Bᵀp folded (the sweep keeps no node array of it), into x first.
    const std::int32_t d = d_;
    const_cast<GraphTvModelTeam*>(this)->OverBlocks(
        [&](std::int32_t, std::int32_t first, std::int32_t last) {
            for (std::int32_t j = first; j < last; ++j) {
                const std::size_t at = std::size_t(j) * d;
                Fold(p_, j, x + at);
                const double mu = model_.mu.At(j);
                const double lo = model_.lower.At(j);
                const double hi = model_.upper.At(j);
                for (std::int32_t c = 0; c < d; ++c)
                    x[at + c] = ModelPoint(s_[at + c], x[at + c], mu, lo, hi);
            }
        });
}

GraphTvModelTeam::Objective GraphTvModelTeam::Primal(const double* x)
{
    const std::int32_t d = d_;
    const bool coupled = model_.coupled;
    // Per block and column: the fidelity of the block's nodes and the
    // variation of its columns' entries (coupled: the variation in slot 0).
    std::vector<double> fidelity(std::size_t(blocks_) * d);
    std::vector<double> variation(std::size_t(blocks_) * d);
    OverBlocks([&](std::int32_t b, std::int32_t first, std::int32_t last) {
        double* f = fidelity.data() + std::size_t(b) * d;
        double* v = variation.data() + std::size_t(b) * d;
        std::fill(f, f + d, 0.0);
        std::fill(v, v + d, 0.0);
        for (std::int32_t j = first; j < last; ++j) {
            const std::size_t at = std::size_t(j) * d;
            const double mu = model_.mu.At(j);
            for (std::int32_t c = 0; c < d; ++c)
                f[c] = f[c] + ModelFidelityTerm(s_[at + c], x[at + c], mu);
        }
        for (std::int32_t j = first; j < last; ++j) {
            const double* xj = x + std::size_t(j) * d;
            for (auto k = static_cast<std::int32_t>(W_.colStart[j]);
                 k < static_cast<std::int32_t>(W_.colStart[j + 1]); ++k) {
                const double* xi = x + std::size_t(row_[k]) * d;
                const double r = Radius(k);
                if (coupled) {
                    double n2 = 0;
                    for (std::int32_t c = 0; c < d; ++c)
                        n2 = n2 + (xi[c] - xj[c]) * (xi[c] - xj[c]);
                    v[0] = v[0] + r * std::sqrt(n2);
                } else {
                    for (std::int32_t c = 0; c < d; ++c)
                        v[c] = v[c] + r * std::fabs(xi[c] - xj[c]);
                }
            }
        }
    });
    Objective objective{0, std::vector<double>(std::size_t(d))};
    double fidelitySum = 0;
    double variationSum = 0;
    for (std::int32_t c = 0; c < d; ++c) {
        double fc = 0;
        double vc = 0;
        for (std::int32_t b = 0; b < blocks_; ++b) {
            fc = fc + fidelity[std::size_t(b) * d + c];
            vc = vc + variation[std::size_t(b) * d + c];
        }
        objective.column[c] = fc + vc;
        fidelitySum = fidelitySum + fc;
        variationSum = variationSum + vc;
    }
    if (coupled) {
        objective.whole = fidelitySum + variationSum;
        std::fill(objective.column.begin(), objective.column.end(), objective.whole);
    } else {
        for (std::int32_t c = 0; c < d; ++c)
            objective.whole = objective.whole + objective.column[c];
    }
    return objective;
}

void GraphTvModelTeam::MergedPoint(const double* x, double* merged)
{
    // Independent columns each join their own groups; coupled ones share.
    const auto over = [this](const auto& task) {
        OverMembers([&task](int q, std::int32_t first, std::int32_t last) { task(q, first, last); });
    };
    const auto point = [&](std::int32_t column, std::int64_t cFirst, std::int64_t cEnd) {
        groups_.Point(team_.Size(), over,
                      EntryJoins<std::int32_t>{W_.colStart, row_.data(), p_, W_.weight, scale_, d_, column},
                      MergedGroups::kNodeOrder, GroupedValues{x, merged, d_, 1, cFirst, cEnd});
    };
    if (model_.coupled)
        point(-1, 0, d_);
    else
        for (std::int32_t c = 0; c < d_; ++c)
            point(c, c, c + 1);
}

void GraphTvModelTeam::DualPoint(double* alpha) const
{
    for (std::int32_t c = 0; c < d_; ++c)
        for (std::int32_t k = 0; k < nnz_; ++k)
            alpha[std::size_t(c) * nnz_ + k] = p_[std::size_t(k) * d_ + c];
}

double GraphTvModelTeam::PowerEstimate(int steps)
{
    // One column, held compact in the solve's storage (Start writes it
    // all): v in x_, Bv in predecessor_.
    double* const v = x_.data();
    double* const bv = predecessor_;
    std::vector<double> first(static_cast<std::size_t>(blocks_));
    std::vector<double> second(static_cast<std::size_t>(blocks_));
    const auto inBlockOrder = [&](const std::vector<double>& sums) {
        double total = 0;
        for (std::int32_t b = 0; b < blocks_; ++b)
            total = total + sums[b];
        return total;
    };
    const auto start = [&] {
        OverBlocks([&](std::int32_t b, std::int32_t firstNode, std::int32_t last) {
            double sum = 0;
            for (std::int32_t i = firstNode; i < last; ++i) {
                v[i] = GraphTvPowerStart(i);
                sum = sum + v[i] * v[i];
            }
            first[b] = sum;
        });
        return inBlockOrder(first);
    };
    const auto apply = [&](double norm) {
        OverBlocks([&](std::int32_t, std::int32_t firstNode, std::int32_t last) {
            for (std::int32_t i = firstNode; i < last; ++i)
                v[i] = v[i] / norm;
        });
        OverBlocks([&](std::int32_t, std::int32_t firstNode, std::int32_t last) {
            for (std::int32_t j = firstNode; j < last; ++j) {
                const double vj = v[j];
                for (auto k = static_cast<std::int32_t>(W_.colStart[j]);
                     k < static_cast<std::int32_t>(W_.colStart[j + 1]); ++k)
                    bv[k] = v[row_[k]] - vj;
            }
        });
        OverBlocks([&](std::int32_t b, std::int32_t firstNode, std::int32_t last) {
            double product = 0;
            double squares = 0;
            for (std::int32_t j = firstNode; j < last; ++j) {
                double u;
                Fold(bv, 1, j, &u, 1);
                product = product + u * v[j];
                v[j] = u;
                squares = squares + u * u;
            }
            first[b] = product;
            second[b] = squares;
        });
        return GraphTvPowerSums{inBlockOrder(first), inBlockOrder(second)};
    };
    return GraphTvPowerMethod(steps, start, apply);
}
