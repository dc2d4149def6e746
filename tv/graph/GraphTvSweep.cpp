// The sweeps of GraphTvTeam where the nodes a block of columns holds open
// fit a ring: for every entry k (column j, row i) in storage order,
//   from = p[k], or p[k] + (p[k] - next[k])·betaFrom,
//   a = clip(from + (x[i] - x[j])·step, ±w[k]),  next[k] = a,
// with Σ (a - from)² per block of columns, and {a, p[k]} added into row i's
// pair and taken from column j's: each node's pair {d, dBefore} is then
// {Bᵀ(new p), Bᵀp}, the two divergences its update needs. After each block
// the nodes no later entry touches (below its end less the lag) are updated
// in node order, their sums per block of nodes. Lanes of two or four
// entries do the scalar step's IEEE operations (no contraction, no FMA);
// sums and divergences take the lanes' terms in entry order, so every
// width gives the same doubles. On a team, a member adds terms only into
// the pairs of its own nodes, and of those not into the pairs of nodes
// folded whole (kFolded); the pairs of blocks not updated here are kept
// for FinishDeferred, which also adds the later members' (and the
// outside's) terms onto a kAfter node's pair. In a stencil run (runs_) the
// wide sweep takes four columns at once: the same steps lane by lane, each
// pair's terms added in the order above (its column's own, then the next
// column's near term, then the far one's).
#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "core/AskAhead.h"
#include "core/LaneSums.h"
#include "tv/graph/GraphTvTeam.h"
#include "tv/problem/LaneTerms.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define GRAPH_TV_SWEEP_WIDE 1
#endif

namespace {

// What one member's sweep reads and writes, and the steps both widths share.
template <class Row, bool Uniform, bool FromP, bool Team, bool Sums>
struct RingSweep {
    const std::int32_t* colStart;
    const Row* row;
    const double* weight;
    double w0;
    const double* s;
    const double* p;
    double* next;
    double* x;
    double* pairs;
    std::int32_t mask;
    const unsigned char* shared;
    double* xFromDual;
    double step, betaFrom, betaX;
    // Entries before prefetchEnd ask for the node values of the entry
    // prefetchAhead on (far-flung rows: no ring), the others do not.
    std::int32_t prefetchEnd;
    std::int32_t prefetchAhead;
    // The member's nodes, first .. first + count - 1.
    std::int32_t first, count;
    // On a team, where the terms of the rows the member does not add go
    // (never read), so that no branch decides.
    double* spare;

    // Whether the sweep adds node i's terms into its pair: on a team, the
    // member's own nodes but those whose divergence is folded whole.
    __attribute__((always_inline)) bool Adds(std::int32_t i) const
    {
        return !Team || ((std::uint32_t(i - first) < std::uint32_t(count)) &
                         (shared[i] != GraphTvTeam::kFolded));
    }
    __attribute__((always_inline)) bool AddsColumn(std::int32_t j) const
    {
        return !Team || shared[j] != GraphTvTeam::kFolded;
    }

    // Before column j: asks for the streams up to kEntriesAhead entries
    // past its first and kNodesAhead nodes past it (AskUpTo's cursors).
    __attribute__((always_inline)) void AskStreams(std::int32_t j, std::size_t& entry,
                                                   std::size_t& node) const
    {
        const std::size_t to = std::size_t(colStart[j]) + kEntriesAhead;
        if constexpr (Uniform)
            AskUpTo(entry, to, p, next, row);
        else
            AskUpTo(entry, to, p, next, row, weight);
        AskUpTo(node, std::size_t(j) + kNodesAhead, x, s);
    }

    // The same before a stencil run's column j, its first entry k: rows
    // and column bounds are not read there.
    __attribute__((always_inline)) void AskRunStreams(std::int32_t j, std::int32_t k,
                                                      std::size_t& entry, std::size_t& node) const
    {
        const std::size_t to = std::size_t(k) + kEntriesAhead;
        if constexpr (Uniform)
            AskUpTo(entry, to, p, next);
        else
            AskUpTo(entry, to, p, next, weight);
        AskUpTo(node, std::size_t(j) + kNodesAhead, x, s);
    }

    double* PairOf(std::int32_t i) const
    {
        return pairs + 2 * std::size_t(std::uint32_t(i) & std::uint32_t(mask));
    }

    __attribute__((always_inline)) void Prefetch(std::int32_t k) const
    {
        if (k < prefetchEnd) {
            const auto i = static_cast<std::int32_t>(row[k + prefetchAhead]);
            __builtin_prefetch(x + i);
            __builtin_prefetch(PairOf(i), 1);
        }
    }

#if defined(__SSE2__)
    // {a, p} of an entry into its row node's pair, and off its column's dj.
    __attribute__((always_inline)) void AddTerms(std::int32_t i, __m128d terms, __m128d& dj) const
    {
        double* const r = Adds(i) ? PairOf(i) : spare;
        _mm_store_pd(r, _mm_add_pd(_mm_load_pd(r), terms));
        dj = _mm_sub_pd(dj, terms);
    }

    // Entries k and k + 1 of one column.
    __attribute__((always_inline)) void Pair(std::int32_t k, __m128d xj2, __m128d& dj,
                                             double& moved) const
    {
        const __m128d step2 = _mm_set1_pd(step);
        const __m128d sign = _mm_set1_pd(-0.0);
        Prefetch(k);
        Prefetch(k + 1);
        const auto i0 = static_cast<std::int32_t>(row[k]);
        const auto i1 = static_cast<std::int32_t>(row[k + 1]);
        const __m128d xi = _mm_loadh_pd(_mm_load_sd(x + i0), x + i1);
        const __m128d pk = _mm_loadu_pd(p + k);
        const __m128d from =
            FromP ? pk
                  : _mm_add_pd(pk, _mm_mul_pd(_mm_sub_pd(pk, _mm_loadu_pd(next + k)),
                                              _mm_set1_pd(betaFrom)));
        const __m128d w = Uniform ? _mm_set1_pd(w0) : _mm_loadu_pd(weight + k);
        const __m128d raw = _mm_add_pd(from, _mm_mul_pd(_mm_sub_pd(xi, xj2), step2));
        // The box's low end -w as the sign flip held in a register.
        const __m128d a = ClipToBox(Lanes2(raw), Lanes2(_mm_xor_pd(w, sign)), Lanes2(w)).v;
        if constexpr (Sums) {
            const __m128d t = _mm_sub_pd(a, from);
            moved = AddLanes(moved, _mm_mul_pd(t, t));
        }
        _mm_storeu_pd(next + k, a);
        AddTerms(i0, _mm_unpacklo_pd(a, pk), dj);
        AddTerms(i1, _mm_unpackhi_pd(a, pk), dj);
    }

    // Entry k alone, in the low lane.
    __attribute__((always_inline)) void Single(std::int32_t k, __m128d xj2, __m128d& dj,
                                               double& moved) const
    {
        Prefetch(k);
        const auto i = static_cast<std::int32_t>(row[k]);
        const __m128d pk = _mm_load_sd(p + k);
        const __m128d from =
            FromP ? pk
                  : _mm_add_sd(pk, _mm_mul_sd(_mm_sub_sd(pk, _mm_load_sd(next + k)),
                                              _mm_set1_pd(betaFrom)));
        const __m128d w = Uniform ? _mm_set1_pd(w0) : _mm_load_sd(weight + k);
        const __m128d raw = _mm_add_sd(
            from, _mm_mul_sd(_mm_sub_sd(_mm_load_sd(x + i), xj2), _mm_set1_pd(step)));
        const __m128d a = _mm_min_sd(w, _mm_max_sd(_mm_xor_pd(w, _mm_set1_pd(-0.0)), raw));
        if constexpr (Sums) {
            __m128d t = _mm_sub_sd(a, from);
            t = _mm_mul_sd(t, t);
            moved = moved + _mm_cvtsd_f64(t);
        }
        _mm_store_sd(next + k, a);
        AddTerms(i, _mm_unpacklo_pd(a, pk), dj);
    }

    // Column j's entries from k on, two at a time.
    __attribute__((always_inline)) void Column(std::int32_t j, std::int32_t k, double& moved) const
    {
        const std::int32_t kEnd = colStart[j + 1];
        const __m128d xj2 = _mm_set1_pd(x[j]);
        double* const pj = PairOf(j);
        __m128d dj = _mm_load_pd(pj);
        for (; kEnd - k >= 2; k += 2)
            Pair(k, xj2, dj, moved);
        if (k < kEnd)
            Single(k, xj2, dj, moved);
        if (AddsColumn(j))
            _mm_store_pd(pj, dj);
    }
#else
    void Column(std::int32_t j, std::int32_t k, double& moved) const
    {
        const std::int32_t kEnd = colStart[j + 1];
        const double xj = x[j];
        double* const pj = PairOf(j);
        double dja = pj[0];
        double djp = pj[1];
        for (; k < kEnd; ++k) {
            const auto i = static_cast<std::int32_t>(row[k]);
            const double pk = p[k];
            const double from = FromP ? pk : pk + (pk - next[k]) * betaFrom;
            const double a = ClipToBox(from + (x[i] - xj) * step, Uniform ? w0 : weight[k]);
            if constexpr (Sums)
                moved = moved + (a - from) * (a - from);
            next[k] = a;
            double* const r = PairOf(i);
            if (Adds(i)) {
                r[0] = r[0] + a;
                r[1] = r[1] + pk;
            }
            dja = dja - a;
            djp = djp - pk;
        }
        if (AddsColumn(j)) {
            pj[0] = dja;
            pj[1] = djp;
        }
    }
#endif

    // Node f's update from its pair, which is cleared for the ring's next use.
    __attribute__((always_inline)) void Finish(std::int32_t f, double& descent,
                                               double& dualSum) const
    {
        double* const r = PairOf(f);
        const double d = r[0];
        const double dBefore = r[1];
        r[0] = 0;
        r[1] = 0;
        GraphTvNodeUpdate<Sums>(d, dBefore, f, s, x, xFromDual, betaX, descent, dualSum);
    }
};

}  // namespace

namespace {

#define GRAPH_TV_WALK WalkRing
#define GRAPH_TV_WALK_ATTRIBUTES __attribute__((always_inline))
#include "tv/graph/GraphTvRingWalk.h"
#undef GRAPH_TV_WALK
#undef GRAPH_TV_WALK_ATTRIBUTES
#if defined(GRAPH_TV_SWEEP_WIDE)
#define GRAPH_TV_WALK WalkRingWide
#define GRAPH_TV_WALK_ATTRIBUTES __attribute__((always_inline, target("avx2")))
#include "tv/graph/GraphTvRingWalk.h"
#undef GRAPH_TV_WALK
#undef GRAPH_TV_WALK_ATTRIBUTES
#endif

}  // namespace

template <class Row>
const Row* GraphTvTeam::RowsOf() const
{
    if constexpr (std::is_same_v<Row, std::int32_t>)
        return rows_;
    else
        return W_.rowIndex;
}

#define GRAPH_TV_RING_SWEEP                                                                     \
    alignas(64) double spareTerms[8] = {};                                                      \
    const RingSweep<Row, Uniform, FromP, Team, Sums> r{                                               \
        colStart_.data(), RowsOf<Row>(),    W_.weight,  weight0_,  sweep.s,                     \
        sweep.p,          sweep.next,       X(),                                                \
        ring_.data() + ringStride_ * member,                                                    \
        mask_,            Shared(),         sweep.xFromDual, sweep.step, sweep.betaFrom,        \
        sweep.betaX,                                                                            \
        mask_ == -1 ? std::max(nnz_ - prefetchAhead_, 0) : 0, prefetchAhead_,                   \
        blockAt_[member] * kBlock,                                                              \
        std::min(n_, blockAt_[member + 1] * kBlock) - blockAt_[member] * kBlock, spareTerms};   \
    double(*const nodeSums)[2] = reinterpret_cast<double(*)[2]>(nodeSums_.data());              \
    std::size_t askedNode = std::size_t(std::min(n_, blockAt_[member] * kBlock));              \
    std::size_t askedEntry = std::size_t(r.colStart[askedNode]);

template <class Row, bool Uniform, bool FromP, bool Team, bool Sums>
void GraphTvTeam::SweepRing(const Sweep& sweep, int member)
{
    GRAPH_TV_RING_SWEEP
    WalkRing(
        n_, lag_, blockAt_[member], blockAt_[member + 1], Team ? inSweep_.data() : nullptr,
        edgeSums_.data(), nodeSums, mask_ == -1 ? nullptr : deferred_.data(), deferredAt_.data(),
        r.pairs, r.mask,
        [&](std::int32_t j, std::int32_t, double& moved) {
            r.AskStreams(j, askedEntry, askedNode);
            r.Column(j, r.colStart[j], moved);
            return j + 1;
        },
        [&](std::int32_t f, std::int32_t stop, double& descent, double& dualSum) {
            for (; f < stop; ++f)
                r.Finish(f, descent, dualSum);
        });
}

#if defined(GRAPH_TV_SWEEP_WIDE)
// Four entries per step: a column's entries four at a time, and two
// neighbouring columns of two entries each (a grid stored once) as one
// step; the nodes four at a time. Where the processor has AVX2 (chosen at
// run time); the target adds AVX2 only, not FMA.
template <class Row, bool Uniform, bool FromP, bool Team, bool Sums>
__attribute__((target("avx2"))) void GraphTvTeam::SweepRingWide(const Sweep& sweep, int member)
{
    GRAPH_TV_RING_SWEEP
    const __m256d step4 = _mm256_set1_pd(r.step);
    const __m256d beta4 = _mm256_set1_pd(r.betaFrom);
    const __m256d sign4 = _mm256_set1_pd(-0.0);
    const __m256d w4 = _mm256_set1_pd(r.w0);
    // The step of entries k .. k + 3 from their node values xi (rows) and
    // xj (columns); {a, p} of each entry.
    struct Duals {
        __m256d a, p;  // the new values and the step's own
    };
    const auto dual = [&](std::int32_t k, __m256d xi, __m256d xj,
                          double& moved) __attribute__((always_inline, target("avx2"))) {
        const __m256d pk = _mm256_loadu_pd(r.p + k);
        const __m256d from =
            FromP ? pk
                  : _mm256_add_pd(pk, _mm256_mul_pd(_mm256_sub_pd(pk, _mm256_loadu_pd(r.next + k)),
                                                    beta4));
        const __m256d w = Uniform ? w4 : _mm256_loadu_pd(r.weight + k);
        const __m256d raw = _mm256_add_pd(from, _mm256_mul_pd(_mm256_sub_pd(xi, xj), step4));
        // The box's low end -w as the sign flip held in a register.
        const __m256d a = ClipToBox(Lanes4(raw), Lanes4(_mm256_xor_pd(w, sign4)), Lanes4(w)).v;
        if constexpr (Sums) {
            const __m256d t = _mm256_sub_pd(a, from);
            moved = AddLanes(moved, _mm256_mul_pd(t, t));
        }
        _mm256_storeu_pd(r.next + k, a);
        return Duals{a, pk};
    };
    // The step of entries k .. k + 3 from their x of columns; returns their
    // {a, p} pairs in entry order.
    const auto four = [&](std::int32_t k, __m256d xj, double& moved,
                          __m128d terms[4]) __attribute__((always_inline, target("avx2"))) {
        for (int lane = 0; lane < 4; ++lane)
            r.Prefetch(k + lane);
        const __m256d xi = _mm256_set_pd(r.x[r.row[k + 3]], r.x[r.row[k + 2]],
                                         r.x[r.row[k + 1]], r.x[r.row[k]]);
        const auto [a, pk] = dual(k, xi, xj, moved);
        const __m256d lo = _mm256_unpacklo_pd(a, pk);  // {a0, p0}, {a2, p2}
        const __m256d hi = _mm256_unpackhi_pd(a, pk);  // {a1, p1}, {a3, p3}
        terms[0] = _mm256_castpd256_pd128(lo);
        terms[1] = _mm256_castpd256_pd128(hi);
        terms[2] = _mm256_extractf128_pd(lo, 1);
        terms[3] = _mm256_extractf128_pd(hi, 1);
    };
    // The far terms of four columns into the pairs of rows i .. i + 3, one
    // by one where they wrap around the ring.
    const auto addFar = [&](std::int32_t i, __m256d far01,
                            __m256d far23) __attribute__((always_inline, target("avx2"))) {
        const std::uint32_t f = std::uint32_t(i) & std::uint32_t(r.mask);
        if (f <= std::uint32_t(r.mask) - 3) {
            double* const q = r.pairs + 2 * std::size_t(f);
            _mm256_storeu_pd(q, _mm256_add_pd(_mm256_loadu_pd(q), far01));
            _mm256_storeu_pd(q + 4, _mm256_add_pd(_mm256_loadu_pd(q + 4), far23));
        } else {
            const __m128d terms[4] = {_mm256_castpd256_pd128(far01), _mm256_extractf128_pd(far01, 1),
                                      _mm256_castpd256_pd128(far23), _mm256_extractf128_pd(far23, 1)};
            for (int lane = 0; lane < 4; ++lane) {
                double* const q = r.PairOf(i + lane);
                _mm_store_pd(q, _mm_add_pd(_mm_load_pd(q), terms[lane]));
            }
        }
    };
    // The steps of four stencil columns j .. j + 3 from entry k, their first
    // entries' rows at j + first, their second's at j + second: each
    // column's {a, p} terms of its first entry (first01: columns j, j + 1;
    // first23: j + 2, j + 3) and of its second.
    struct ColumnTerms {
        __m256d first01, first23, second01, second23;
    };
    const auto fourColumns = [&](std::int32_t j, std::int32_t k, std::int32_t first,
                                 std::int32_t second, double& moved)
        __attribute__((always_inline, target("avx2"))) {
        r.AskRunStreams(j, k, askedEntry, askedNode);
        const __m256d xj = _mm256_loadu_pd(r.x + j);
        const __m256d u = _mm256_loadu_pd(r.x + j + first);
        const __m256d v = _mm256_loadu_pd(r.x + j + second);
        const __m256d uv02 = _mm256_unpacklo_pd(u, v);  // u0 v0 u2 v2
        const __m256d uv13 = _mm256_unpackhi_pd(u, v);  // u1 v1 u3 v3
        const auto [a01, p01] = dual(k, _mm256_permute2f128_pd(uv02, uv13, 0x20),
                                     _mm256_permute4x64_pd(xj, 0x50), moved);
        const auto [a23, p23] = dual(k + 4, _mm256_permute2f128_pd(uv02, uv13, 0x31),
                                     _mm256_permute4x64_pd(xj, 0xFA), moved);
        return ColumnTerms{_mm256_unpacklo_pd(a01, p01), _mm256_unpacklo_pd(a23, p23),
                           _mm256_unpackhi_pd(a01, p01), _mm256_unpackhi_pd(a23, p23)};
    };
    // A stencil run's columns j .. stop - 1 (j and stop multiples of 4):
    // four columns' eight entries, the node values of their rows and
    // columns and the pairs of their columns and far rows each read in a
    // row. Column j's pair takes its own terms, then the near term of
    // column j + 1 (row j); the last column's pair waits in `open` for the
    // next step's near term.
    const auto stencil = [&](std::int32_t j, std::int32_t stop, std::int32_t far,
                             double& moved) __attribute__((always_inline, target("avx2"))) {
        __m128d open = _mm_load_pd(r.PairOf(j - 1));
        for (std::int32_t k = r.colStart[j]; j < stop; j += 4, k += 8) {
            const auto [far01, far23, near01, near23] = fourColumns(j, k, far, -1, moved);
            double* const pj = r.PairOf(j);
            const __m256d own01 = _mm256_sub_pd(_mm256_sub_pd(_mm256_loadu_pd(pj), far01), near01);
            const __m256d own23 =
                _mm256_sub_pd(_mm256_sub_pd(_mm256_loadu_pd(pj + 4), far23), near23);
            _mm_store_pd(r.PairOf(j - 1), _mm_add_pd(open, _mm256_castpd256_pd128(near01)));
            _mm256_storeu_pd(pj, _mm256_add_pd(own01, _mm256_permute2f128_pd(near01, near23, 0x21)));
            _mm_store_pd(pj + 4, _mm_add_pd(_mm256_castpd256_pd128(own23),
                                            _mm256_extractf128_pd(near23, 1)));
            open = _mm256_extractf128_pd(own23, 1);
            addFar(j + far, far01, far23);
        }
        _mm_store_pd(r.PairOf(stop - 1), open);
    };
    // The same for a run of rows j + 1 and j + far (far > 0): column j's
    // pair takes the near term of column j - 1 first (the step before's, in
    // `below`, or already in place at the run's first step), then its own;
    // the last column's near term is added to the next pair at the end.
    const auto stencilUp = [&](std::int32_t j, std::int32_t stop, std::int32_t far,
                               double& moved) __attribute__((always_inline, target("avx2"))) {
        __m256d below = _mm256_setzero_pd();  // its high half: the last column's near term
        const std::int32_t begin = j;
        for (std::int32_t k = r.colStart[j]; j < stop; j += 4, k += 8) {
            const auto [near01, near23, far01, far23] = fourColumns(j, k, 1, far, moved);
            double* const pj = r.PairOf(j);
            __m256d in01 = _mm256_loadu_pd(pj);
            const __m256d with01 = _mm256_add_pd(in01, _mm256_permute2f128_pd(below, near01, 0x21));
            in01 = j == begin ? _mm256_blend_pd(with01, in01, 0x3) : with01;
            const __m256d in23 =
                _mm256_add_pd(_mm256_loadu_pd(pj + 4), _mm256_permute2f128_pd(near01, near23, 0x21));
            _mm256_storeu_pd(pj, _mm256_sub_pd(_mm256_sub_pd(in01, near01), far01));
            _mm256_storeu_pd(pj + 4, _mm256_sub_pd(_mm256_sub_pd(in23, near23), far23));
            below = near23;
            addFar(j + far, far01, far23);
        }
        double* const next = r.PairOf(stop);
        _mm_store_pd(next, _mm_add_pd(_mm_load_pd(next), _mm256_extractf128_pd(below, 1)));
    };
    const StencilRun* run = runs_.data() + runAt_[member];
    const StencilRun* const runsEnd = runs_.data() + runAt_[member + 1];
    const double onePlusBeta = 1 + r.betaX;
    WalkRingWide(
        n_, lag_, blockAt_[member], blockAt_[member + 1], Team ? inSweep_.data() : nullptr,
        edgeSums_.data(), nodeSums, mask_ == -1 ? nullptr : deferred_.data(), deferredAt_.data(),
        r.pairs, r.mask,
        [&](std::int32_t j, std::int32_t last, double& moved) __attribute__((always_inline, target("avx2"))) {
            if (run != runsEnd) {
                while (run != runsEnd && run->last <= j)
                    ++run;
                if (run != runsEnd && j >= run->first) {
                    // Both ends are multiples of 4, and so are the blocks'.
                    const std::int32_t stop = std::min(run->last, last);
                    if (run->far > 0)
                        stencilUp(j, stop, run->far, moved);
                    else
                        stencil(j, stop, run->far, moved);
                    return stop;
                }
                if (run != runsEnd && j + 1 == run->first) {
                    // Alone, so that a step of two columns does not take
                    // the run's first.
                    r.AskStreams(j, askedEntry, askedNode);
                    r.Column(j, r.colStart[j], moved);
                    return j + 1;
                }
            }
            r.AskStreams(j, askedEntry, askedNode);
            const std::int32_t k = r.colStart[j];
            const std::int32_t kEnd = r.colStart[j + 1];
            __m128d terms[4];
            if (kEnd - k == 2 && j + 1 < last && r.colStart[j + 2] - kEnd == 2) {
                // Columns j and j + 1: column j's pair is stored before
                // column j + 1's terms are added (a row of j + 1 may be j).
                const __m128d xjs = _mm_loadu_pd(r.x + j);
                four(k, _mm256_permute4x64_pd(_mm256_castpd128_pd256(xjs), 0x50), moved, terms);
                double* const pj = r.PairOf(j);
                __m128d dj = _mm_load_pd(pj);
                r.AddTerms(static_cast<std::int32_t>(r.row[k]), terms[0], dj);
                r.AddTerms(static_cast<std::int32_t>(r.row[k + 1]), terms[1], dj);
                if (r.AddsColumn(j))
                    _mm_store_pd(pj, dj);
                double* const pj1 = r.PairOf(j + 1);
                __m128d dj1 = _mm_load_pd(pj1);
                r.AddTerms(static_cast<std::int32_t>(r.row[k + 2]), terms[2], dj1);
                r.AddTerms(static_cast<std::int32_t>(r.row[k + 3]), terms[3], dj1);
                if (r.AddsColumn(j + 1))
                    _mm_store_pd(pj1, dj1);
                return j + 2;
            }
            std::int32_t q = k;
            if (kEnd - k >= 4) {
                const __m256d xj = _mm256_set1_pd(r.x[j]);
                double* const pj = r.PairOf(j);
                __m128d dj = _mm_load_pd(pj);
                for (; kEnd - q >= 4; q += 4) {
                    four(q, xj, moved, terms);
                    for (int lane = 0; lane < 4; ++lane)
                        r.AddTerms(static_cast<std::int32_t>(r.row[q + lane]), terms[lane], dj);
                }
                // The pair holds the column's terms so far; the rest add on.
                if (r.AddsColumn(j))
                    _mm_store_pd(pj, dj);
            }
            r.Column(j, q, moved);
            return j + 1;
        },
        [&](std::int32_t f, std::int32_t stop, double& descent,
            double& dualSum) __attribute__((always_inline, target("avx2"))) {
            for (; f < stop && (f & 3) != 0; ++f)
                r.Finish(f, descent, dualSum);
            const __m256d beta = _mm256_set1_pd(r.betaX);
            const __m256d onePlus = _mm256_set1_pd(onePlusBeta);
            const __m256d zero = _mm256_setzero_pd();
            for (; stop - f >= 4; f += 4) {
                double* const pr = r.PairOf(f);  // four pairs in a row: f is a multiple of 4
                const __m256d first = _mm256_loadu_pd(pr);       // d0 b0 d1 b1
                const __m256d second = _mm256_loadu_pd(pr + 4);  // d2 b2 d3 b3
                _mm256_storeu_pd(pr, zero);
                _mm256_storeu_pd(pr + 4, zero);
                const __m256d d = _mm256_permute4x64_pd(_mm256_unpacklo_pd(first, second), 0xD8);
                const __m256d dBefore =
                    _mm256_permute4x64_pd(_mm256_unpackhi_pd(first, second), 0xD8);
                const __m256d sv = _mm256_loadu_pd(r.s + f);
                const __m256d fromDual = _mm256_sub_pd(sv, d);
                if constexpr (Sums) {
                    const __m256d mv = _mm256_sub_pd(d, _mm256_sub_pd(sv, _mm256_loadu_pd(r.x + f)));
                    descent = AddLanes(descent, _mm256_mul_pd(mv, mv));
                    if (r.xFromDual) {
                        const __m256d half = _mm256_set1_pd(0.5);
                        dualSum = AddLanes(
                            dualSum, _mm256_mul_pd(_mm256_sub_pd(sv, _mm256_mul_pd(half, d)), d));
                    }
                }
                if (r.xFromDual)
                    _mm256_storeu_pd(r.xFromDual + f, fromDual);
                _mm256_storeu_pd(r.x + f,
                                 _mm256_sub_pd(sv, _mm256_sub_pd(_mm256_mul_pd(onePlus, d),
                                                                 _mm256_mul_pd(beta, dBefore))));
            }
            for (; f < stop; ++f)
                r.Finish(f, descent, dualSum);
        });
}
#else
template <class Row, bool Uniform, bool FromP, bool Team, bool Sums>
void GraphTvTeam::SweepRingWide(const Sweep& sweep, int member)
{
    SweepRing<Row, Uniform, FromP, Team, Sums>(sweep, member);
}
#endif

#define GRAPH_TV_RING_INSTANCES(R, U, F, T)                                          \
    template void GraphTvTeam::SweepRing<R, U, F, T, false>(const Sweep&, int);     \
    template void GraphTvTeam::SweepRing<R, U, F, T, true>(const Sweep&, int);      \
    template void GraphTvTeam::SweepRingWide<R, U, F, T, false>(const Sweep&, int); \
    template void GraphTvTeam::SweepRingWide<R, U, F, T, true>(const Sweep&, int);
#define GRAPH_TV_RING_ROWS(R)                  \
    GRAPH_TV_RING_INSTANCES(R, false, false, false) \
    GRAPH_TV_RING_INSTANCES(R, false, false, true)  \
    GRAPH_TV_RING_INSTANCES(R, false, true, false)  \
    GRAPH_TV_RING_INSTANCES(R, false, true, true)   \
    GRAPH_TV_RING_INSTANCES(R, true, false, false)  \
    GRAPH_TV_RING_INSTANCES(R, true, false, true)   \
    GRAPH_TV_RING_INSTANCES(R, true, true, false)   \
    GRAPH_TV_RING_INSTANCES(R, true, true, true)
GRAPH_TV_RING_ROWS(std::int32_t)
GRAPH_TV_RING_ROWS(HostIndex)
