// GridTeam (GridTeam.h): the two-pass step (x = s - Kᵀy over blocks, then
// the projected step of every edge over blocks), the fused sweep of the
// 4-neighbour image (one pass over the lines, each array read and written
// once), and the certificate's passes.
#include "tv/grid/GridTeam.h"


// Square roots without errno, so that the loops holding them vectorize
// (their arguments are sums of squares: never negative, the results the
// same correctly rounded doubles).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "core/AskAhead.h"
#include "tv/graph/GraphTvTeam.h"  // ClipToBox

namespace {

// The radius of a ball of m values shrunk so that values scaled onto it
// with rounding stay inside the true ball (GridTeam.h).
double Shrunk(double radius, std::int64_t m)
{
    return radius * (1 - 2.0 * static_cast<double>(m + 4) * std::ldexp(1.0, -52));
}

// The model's values mu, lo, hi on one line: each array's own, or a line
// of a scalar's copies (ModelCopies).
struct LineModel {
    const double* mu;
    const double* lo;
    const double* hi;
};

// n0 copies each of the model's scalar mu, lo and hi (those it holds as
// scalars) in copies, 3·n0 values.
void ModelCopies(const GraphTvModel& m, std::int64_t n0, double* copies)
{
    const NodeValues* values[3] = {&m.mu, &m.lower, &m.upper};
    for (int v = 0; v < 3; ++v)
        if (!values[v]->values)
            std::fill(copies + v * n0, copies + (v + 1) * n0, values[v]->scalar);
}

// The model's values on the line of nodes j0 .. j0 + n0 - 1.
LineModel ModelOnLine(const GraphTvModel& m, std::int64_t j0, std::int64_t n0, const double* copies)
{
    const auto line = [&](const NodeValues& v, int at) {
        return v.values ? v.values + j0 : copies + at * n0;
    };
    return {line(m.mu, 0), line(m.lower, 1), line(m.upper, 2)};
}

// x = s - d on one line of the 4-neighbour image, d from +0 with the terms
// of class 0 (in-edge, out-edge) then class 1 (the in-edge's y from the
// line before, the out-edge's from this one), as LinesFromDual forms them;
// with a model (m not null), x = ModelPoint(s, d, mu, lo, hi).
template <bool In1, bool Out1>
void LineX2D(std::int64_t n0, const double* s, const double* y0, const double* y1Before,
             const double* y1, double sigma0, double sigma1, double* x, const LineModel* m)
{
    const auto node = [&](std::int64_t i, bool left, bool right) {
        double d = 0;
        if (left)
            d = d + sigma0 * y0[i - 1];
        if (right)
            d = d - sigma0 * y0[i];
        if (In1)
            d = d + sigma1 * y1Before[i];
        if (Out1)
            d = d - sigma1 * y1[i];
        if (m)
            x[i] = ModelPoint(s[i], d, m->mu[i], m->lo[i], m->hi[i]);
        else
            x[i] = s[i] - d;
    };
    if (n0 == 1) {
        node(0, false, false);
        return;
    }
    node(0, false, true);
    for (std::int64_t i = 1; i < n0 - 1; ++i)
        node(i, true, true);
    node(n0 - 1, true, false);
}

void LineX2D(std::int64_t n0, const double* s, const double* y0, const double* y1Before,
             const double* y1, double sigma0, double sigma1, double* x, const LineModel* m)
{
    if (y1Before && y1)
        LineX2D<true, true>(n0, s, y0, y1Before, y1, sigma0, sigma1, x, m);
    else if (y1Before)
        LineX2D<true, false>(n0, s, y0, y1Before, y1, sigma0, sigma1, x, m);
    else if (y1)
        LineX2D<false, true>(n0, s, y0, y1Before, y1, sigma0, sigma1, x, m);
    else
        LineX2D<false, false>(n0, s, y0, y1Before, y1, sigma0, sigma1, x, m);
}

// f = r/sqrt(n2) where n2 > r², else 1, on lo .. hi - 1 (below).
void BallFactors(std::int64_t lo, std::int64_t hi, const double* n2, double r, double* f);

// Nodes of a line taken together by the fused sweep (a few kilobytes per array).
constexpr std::int64_t kChunkNodes = 256;

// Whether this processor runs the fused sweep in AVX2 (below).
bool SweepCanWiden();

// y = a + beta·(a - b) on n values.
inline void Extrapolated(std::int64_t n, const double* a, const double* b, double beta, double* y)
{
    for (std::int64_t i = 0; i < n; ++i)
        y[i] = a[i] + beta * (a[i] - b[i]);
}

// Nodes lo .. hi - 1 of one line of the 4-neighbour image in one loop: y0 = a0 + beta·(a0 - b0),
// y1 likewise, and x = s - d as LineX2D forms it, the class-0 in-edge's
// y0[i - 1] formed again from a0 and b0 (the same doubles), y1Before that
// of the line before (null: none), out1 whether the line has class-1 edges.
#if defined(__GNUC__)
#define GRID_KERNEL __attribute__((always_inline)) inline
#else
#define GRID_KERNEL inline
#endif

// One node of SweepLine: left and right whether its class-0 in-edge and
// out-edge are in the grid. With Model, x = ModelPoint(s, d, mu, lo, hi)
// from the line's values (LineModel) instead of s - d.
template <bool In1, bool Out1, bool Model>
GRID_KERNEL void SweepNode(std::int64_t i, bool left, bool right, const double* s, const double* a0,
                           const double* b0, const double* a1, const double* b1,
                           const double* y1Before, double beta, double sigma0, double sigma1,
                           double* y0, double* y1, double* x, const double* mu, const double* lo,
                           const double* hi)
{
    const double y0i = a0[i] + beta * (a0[i] - b0[i]);
    const double y1i = a1[i] + beta * (a1[i] - b1[i]);
    double d = 0;
    if (left) {
        const double y0Left = a0[i - 1] + beta * (a0[i - 1] - b0[i - 1]);
        d = d + sigma0 * y0Left;
    }
    if (right)
        d = d - sigma0 * y0i;
    if (In1)
        d = d + sigma1 * y1Before[i];
    if (Out1)
        d = d - sigma1 * y1i;
    y0[i] = y0i;
    y1[i] = y1i;
    if (Model)
        x[i] = ModelPoint(s[i], d, mu[i], lo[i], hi[i]);
    else
        x[i] = s[i] - d;
}

// SweepNode on the inner nodes lo .. end - 1 (both class-0 edges in the
// grid), through unaliased arrays so that it vectorizes, a cache line at a
// time. Each line first asks for the five streamed arrays one
// chunk ahead, so that memory stays busy while the chunk's steps run from
// cache (the processor's own prefetch leaves it idle there: one thread then
// reached about two thirds of its stream). Two loops over the same steps:
// tight, lines of exactly 8 nodes; paced, lines of up to 8 nodes whose
// count is known only at run time, whose overhead spaces the asks to
// memory's pace where the tight loop asks faster than memory answers.
// Which wins depends on the machine and its load (on one thread of a
// 15-core EPYC: tight 1.3 times faster on a 512² image, 1.05 on 2048²,
// paced 1.1 times faster on 4096²; the crossover moved between days), so
// each solve tries both on its first steps (GridTeam::Step, LoopTrial).
template <bool In1, bool Out1, bool Model>
GRID_KERNEL void SweepInner(bool paced, std::int64_t lo, std::int64_t end, const double* __restrict s,
                            const double* __restrict a0, const double* __restrict b0,
                            const double* __restrict a1, const double* __restrict b1,
                            const double* __restrict y1Before, double beta, double sigma0,
                            double sigma1, double* __restrict y0, double* __restrict y1,
                            double* __restrict x, const double* __restrict mu,
                            const double* __restrict low, const double* __restrict high)
{
    const auto askAhead = [&](std::int64_t at) {
        const auto ahead = static_cast<std::size_t>(at + kChunkNodes);
        AskAhead(s, ahead);
        AskAhead(a0, ahead);
        AskAhead(b0, ahead);
        AskAhead(a1, ahead);
        AskAhead(b1, ahead);
    };
    if (paced) {
        for (std::int64_t at = lo; at < end; at += 8) {
            askAhead(at);
            const std::int64_t stop = std::min(end, at + 8);
            for (std::int64_t i = at; i < stop; ++i)
                SweepNode<In1, Out1, Model>(i, true, true, s, a0, b0, a1, b1, y1Before, beta, sigma0,
                                            sigma1, y0, y1, x, mu, low, high);
        }
        return;
    }
    std::int64_t at = lo;
    for (; at + 8 <= end; at += 8) {
        askAhead(at);
        for (std::int64_t u = 0; u < 8; ++u)
            SweepNode<In1, Out1, Model>(at + u, true, true, s, a0, b0, a1, b1, y1Before, beta, sigma0,
                                        sigma1, y0, y1, x, mu, low, high);
    }
    for (; at < end; ++at)
        SweepNode<In1, Out1, Model>(at, true, true, s, a0, b0, a1, b1, y1Before, beta, sigma0, sigma1,
                                    y0, y1, x, mu, low, high);
}

template <bool In1, bool Out1, bool Model>
GRID_KERNEL void SweepLine(bool paced, std::int64_t lo, std::int64_t hi, std::int64_t n0, const double* s,
                           const double* a0, const double* b0, const double* a1, const double* b1,
                           const double* y1Before, double beta, double sigma0, double sigma1,
                           double* y0, double* y1, double* x, LineModel m)
{
    std::int64_t i = lo;
    if (i == 0 && i < hi) {
        SweepNode<In1, Out1, Model>(0, false, n0 > 1, s, a0, b0, a1, b1, y1Before, beta, sigma0, sigma1,
                                    y0, y1, x, m.mu, m.lo, m.hi);
        ++i;
    }
    const std::int64_t end = std::min(hi, n0 - 1);
    if (i < end) {
        SweepInner<In1, Out1, Model>(paced, i, end, s, a0, b0, a1, b1, y1Before, beta, sigma0, sigma1,
                                     y0, y1, x, m.mu, m.lo, m.hi);
        i = end;
    }
    if (i < hi)
        SweepNode<In1, Out1, Model>(i, true, false, s, a0, b0, a1, b1, y1Before, beta, sigma0, sigma1,
                                    y0, y1, x, m.mu, m.lo, m.hi);
}

// The anisotropic step of a line's class-0 edges lo .. hi - 1 (b0, from
// their y0 and x; hi <= n0 - 1) and, with Before, of the line before's
// class-1 edges lo1 .. hi1 - 1 (b1Before, from their y1Before and the two
// lines' x), each clipped to its box.
template <bool Before>
GRID_KERNEL void ClipLine(std::int64_t lo, std::int64_t hi, std::int64_t lo1, std::int64_t hi1,
                          const double* __restrict y0, const double* __restrict x,
                          const double* __restrict y1Before, const double* __restrict xBefore,
                          double c0, double c1, double r0, double r1, double* __restrict b0,
                          double* __restrict b1Before)
{
    for (std::int64_t i = lo; i < hi; ++i)
        b0[i] = ClipToBox(y0[i] + c0 * (x[i + 1] - x[i]), r0);
    if (Before)
        for (std::int64_t i = lo1; i < hi1; ++i)
            b1Before[i] = ClipToBox(y1Before[i] + c1 * (x[i] - xBefore[i]), r1);
}

// The isotropic step of nodes lo .. hi - 1 of one line of the 4-neighbour image: v0 from
// the line's own x (class 0), v1 from the next line's (class 1, when
// there is one), both into the ball of radius r, written to b0 and b1.
template <bool Next>
GRID_KERNEL void IsoNode(std::int64_t i, bool right, const double* y0, const double* y1,
                         const double* x, const double* xNext, double c0, double c1, double r,
                         double r2, double* b0, double* b1)
{
    double n2 = 0;
    double v0 = 0;
    double v1 = 0;
    if (right) {
        v0 = y0[i] + c0 * (x[i + 1] - x[i]);
        n2 = n2 + v0 * v0;
    }
    if (Next) {
        v1 = y1[i] + c1 * (xNext[i] - x[i]);
        n2 = n2 + v1 * v1;
    }
    const double scaled = r / std::sqrt(n2);  // taken only where n2 > r2
    const double f = n2 > r2 ? scaled : 1.0;
    if (right)
        b0[i] = v0 * f;
    if (Next)
        b1[i] = v1 * f;
}

// IsoNode on the nodes lo .. end - 1 with their class-0 edge in the grid.
// The square root and the quotient are taken in vector lanes (a plain
// loop would not vectorize: std::sqrt may set errno), then selected where
// n2 > r2: the same IEEE operations, the same doubles.
template <bool Next>
void IsoInner(std::int64_t lo, std::int64_t end, const double* __restrict y0,
              const double* __restrict y1, const double* __restrict x,
              const double* __restrict xNext, double c0, double c1, double r, double r2,
              double* __restrict b0, double* __restrict b1)
{
    std::int64_t i = lo;
#if defined(__SSE2__)
    const __m128d C0 = _mm_set1_pd(c0), C1 = _mm_set1_pd(c1), R = _mm_set1_pd(r),
                  R2 = _mm_set1_pd(r2), one = _mm_set1_pd(1.0);
    for (; i + 2 <= end; i += 2) {
        const __m128d xi = _mm_loadu_pd(x + i);
        const __m128d v0 =
            _mm_add_pd(_mm_loadu_pd(y0 + i), _mm_mul_pd(C0, _mm_sub_pd(_mm_loadu_pd(x + i + 1), xi)));
        __m128d n2 = _mm_add_pd(_mm_setzero_pd(), _mm_mul_pd(v0, v0));
        __m128d v1 = _mm_setzero_pd();
        if (Next) {
            v1 = _mm_add_pd(_mm_loadu_pd(y1 + i), _mm_mul_pd(C1, _mm_sub_pd(_mm_loadu_pd(xNext + i), xi)));
            n2 = _mm_add_pd(n2, _mm_mul_pd(v1, v1));
        }
        const __m128d out = _mm_cmpgt_pd(n2, R2);
        if (_mm_movemask_pd(out) == 0) {
            // Both inside their balls: v itself (v·1 is v).
            _mm_storeu_pd(b0 + i, v0);
            if (Next)
                _mm_storeu_pd(b1 + i, v1);
            continue;
        }
        const __m128d scaled = _mm_div_pd(R, _mm_sqrt_pd(n2));
        const __m128d f = _mm_or_pd(_mm_and_pd(out, scaled), _mm_andnot_pd(out, one));
        _mm_storeu_pd(b0 + i, _mm_mul_pd(v0, f));
        if (Next)
            _mm_storeu_pd(b1 + i, _mm_mul_pd(v1, f));
    }
#endif
    for (; i < end; ++i)
        IsoNode<Next>(i, true, y0, y1, x, xNext, c0, c1, r, r2, b0, b1);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define GRID_ISO_WIDE 1
// IsoInner four lanes at a time in AVX2 (the same IEEE operations; the
// target adds AVX2 only, not FMA).
template <bool Next>
__attribute__((target("avx2"))) void IsoInnerWide(std::int64_t lo, std::int64_t end,
                                                  const double* __restrict y0,
                                                  const double* __restrict y1,
                                                  const double* __restrict x,
                                                  const double* __restrict xNext, double c0,
                                                  double c1, double r, double r2,
                                                  double* __restrict b0, double* __restrict b1)
{
    std::int64_t i = lo;
    const __m256d C0 = _mm256_set1_pd(c0), C1 = _mm256_set1_pd(c1), R = _mm256_set1_pd(r),
                  R2 = _mm256_set1_pd(r2), one = _mm256_set1_pd(1.0);
    for (; i + 4 <= end; i += 4) {
        const __m256d xi = _mm256_loadu_pd(x + i);
        const __m256d v0 = _mm256_add_pd(
            _mm256_loadu_pd(y0 + i), _mm256_mul_pd(C0, _mm256_sub_pd(_mm256_loadu_pd(x + i + 1), xi)));
        __m256d n2 = _mm256_add_pd(_mm256_setzero_pd(), _mm256_mul_pd(v0, v0));
        __m256d v1 = _mm256_setzero_pd();
        if (Next) {
            v1 = _mm256_add_pd(_mm256_loadu_pd(y1 + i),
                               _mm256_mul_pd(C1, _mm256_sub_pd(_mm256_loadu_pd(xNext + i), xi)));
            n2 = _mm256_add_pd(n2, _mm256_mul_pd(v1, v1));
        }
        const __m256d out = _mm256_cmp_pd(n2, R2, _CMP_GT_OQ);
        if (_mm256_movemask_pd(out) == 0) {
            // All four inside their balls: v itself (v·1 is v).
            _mm256_storeu_pd(b0 + i, v0);
            if (Next)
                _mm256_storeu_pd(b1 + i, v1);
            continue;
        }
        const __m256d scaled = _mm256_div_pd(R, _mm256_sqrt_pd(n2));
        const __m256d f = _mm256_blendv_pd(one, scaled, out);
        _mm256_storeu_pd(b0 + i, _mm256_mul_pd(v0, f));
        if (Next)
            _mm256_storeu_pd(b1 + i, _mm256_mul_pd(v1, f));
    }
    for (; i < end; ++i)
        IsoNode<Next>(i, true, y0, y1, x, xNext, c0, c1, r, r2, b0, b1);
}
#endif

template <bool Next>
GRID_KERNEL void IsoLine2D(bool wide, std::int64_t lo, std::int64_t hi, std::int64_t n0,
                           const double* y0, const double* y1, const double* x,
                           const double* xNext, double c0, double c1, double r, double* b0,
                           double* b1)
{
    const double r2 = r * r;
    const std::int64_t end = std::min(hi, n0 - 1);
    std::int64_t i = lo;
    if (i < end) {
#if defined(GRID_ISO_WIDE)
        if (wide)
            IsoInnerWide<Next>(i, end, y0, y1, x, xNext, c0, c1, r, r2, b0, b1);
        else
#endif
            IsoInner<Next>(i, end, y0, y1, x, xNext, c0, c1, r, r2, b0, b1);
        (void)wide;
        i = end;
    }
    if (i < hi)
        IsoNode<Next>(i, false, y0, y1, x, xNext, c0, c1, r, r2, b0, b1);
}

}  // namespace

namespace {

// The fused sweep's scratch of one member before its model's copies: 6
// lines and 2 chunks per channel, and 2 chunks.
std::int64_t FusedScratch(std::int64_t n0, std::int64_t C)
{
    return (6 * n0 + 2 * kChunkNodes) * C + 2 * kChunkNodes;
}

}  // namespace

GridTeam::GridTeam(const GridStencil& g, int threads, bool fused, bool wide,
                   const GraphTvModel* model)
    : g_(g),
      model_(model),
      team_([&] {
          const std::int64_t per = std::max<std::int64_t>(
              1, (kBlockNodes + std::max<std::int64_t>(g.n[0], 1) - 1) /
                     std::max<std::int64_t>(g.n[0], 1));
          const std::int64_t blocks = (g.lines + per - 1) / per;
          return static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(threads, blocks)));
      }()),
      wide_(wide && SweepCanWiden()),
      fused_(fused && g.dims == 2 && g.classes.size() == 2 && g.nodes > 0),
      linesPerBlock_(std::max<std::int64_t>(
          1, (kBlockNodes + std::max<std::int64_t>(g.n[0], 1) - 1) / std::max<std::int64_t>(g.n[0], 1))),
      blocks_((g.lines + linesPerBlock_ - 1) / linesPerBlock_),
      blockAt_(static_cast<std::size_t>(team_.Size()) + 1, 0),
      blockSums_(static_cast<std::size_t>(blocks_), Sums{0, 0})
{
    const int members = team_.Size();
    for (int q = 0; q <= members; ++q)
        blockAt_[q] = blocks_ * q / members;
    const std::int64_t K = static_cast<std::int64_t>(g.classes.size());
    // The two passes' K·C + 3 lines; the fused sweep's (FusedScratch) and
    // its model's copies.
    const std::size_t scratch = static_cast<std::size_t>(
        std::max((K * g.channels + 8) * g.n[0], FusedScratch(g.n[0], g.channels) + 3 * g.n[0]));
    scratch_.assign(static_cast<std::size_t>(members), std::vector<double>(scratch));
    halo_.assign(static_cast<std::size_t>(members * g.channels * g.n[0]), 0.0);
    for (const GridClass& c : g.classes) {
        if (g.norm == GridNorm::Isotropic)
            shrunk_.push_back(Shrunk(c.radius, g.Separate() ? K : K * g.channels));
        else if (g.channels > 1 && !g.Separate())
            shrunk_.push_back(Shrunk(c.radius, g.channels));
        else
            shrunk_.push_back(c.radius);  // the clip is exact (each channel's, if separate)
    }
}

void GridTeam::OverLines(const std::function<void(int, std::int64_t, std::int64_t)>& task)
{
    const std::int64_t lines = g_.lines;
    const std::int64_t per = linesPerBlock_;
    team_.Run([&](int member) {
        task(member, std::min(lines, blockAt_[member] * per), std::min(lines, blockAt_[member + 1] * per));
    });
}

template <class PerBlock>
GridTeam::Sums GridTeam::OverBlocks(const PerBlock& perBlock)
{
    const std::int64_t lines = g_.lines;
    const std::int64_t per = linesPerBlock_;
    team_.Run([&](int member) {
        for (std::int64_t b = blockAt_[member]; b < blockAt_[member + 1]; ++b)
            blockSums_[b] = perBlock(member, b * per, std::min(lines, (b + 1) * per));
    });
    Sums sums{0, 0};
    for (const Sums& block : blockSums_) {
        sums.first = sums.first + block.first;
        sums.second = sums.second + block.second;
    }
    return sums;
}

template <class PerBlock>
void GridTeam::OverBlocksMany(std::int64_t m, double* sums, const PerBlock& perBlock)
{
    const std::int64_t lines = g_.lines;
    const std::int64_t per = linesPerBlock_;
    blockMany_.assign(static_cast<std::size_t>(blocks_ * m), 0.0);
    team_.Run([&](int member) {
        for (std::int64_t b = blockAt_[member]; b < blockAt_[member + 1]; ++b)
            perBlock(member, b * per, std::min(lines, (b + 1) * per), blockMany_.data() + b * m);
    });
    for (std::int64_t slot = 0; slot < m; ++slot)
        sums[slot] = 0;
    for (std::int64_t b = 0; b < blocks_; ++b)
        for (std::int64_t slot = 0; slot < m; ++slot)
            sums[slot] = sums[slot] + blockMany_[b * m + slot];
}

template <bool Extrapolate, bool Model>
void GridTeam::LinesFromDual(std::int64_t first, std::int64_t last, const double* s,
                             const double* a, const double* b, double beta, double* x,
                             double* d, const GraphTvModel* model, double* sums) const
{
    const GridStencil& g = g_;
    const std::int64_t n0 = g.n[0];
    const std::int64_t N = g.nodes;
    const std::int64_t C = g.channels;
    const auto y = [=](std::int64_t at) {
        return Extrapolate ? a[at] + beta * (a[at] - b[at]) : a[at];
    };
    for (std::int64_t line = first; line < last; ++line) {
        for (std::int64_t c = 0; c < C; ++c) {
            for (std::int64_t i = 0; i < n0; ++i)
                d[i] = 0;
            for (std::size_t k = 0; k < g.classes.size(); ++k) {
                const GridClass& e = g.classes[k];
                const std::int64_t off = (static_cast<std::int64_t>(k) * C + c) * N + line * n0;
                const double sigma = e.scale;
                if (g.LineHasIn(e, line))
                    for (std::int64_t i = e.inFirst; i < e.inEnd; ++i)
                        d[i] = d[i] + sigma * y(off - e.stride + i);
                if (g.LineHasOut(e, line))
                    for (std::int64_t i = e.outFirst; i < e.outEnd; ++i)
                        d[i] = d[i] - sigma * y(off + i);
            }
            const std::int64_t base = c * N + line * n0;
            if (!Model) {
                for (std::int64_t i = 0; i < n0; ++i)
                    x[base + i] = s[base + i] - d[i];
                // D(p)'s terms (s - ½d)·d, where sums are asked for.
                if (sums) {
                    double dual = sums[0];
                    for (std::int64_t i = 0; i < n0; ++i)
                        dual = dual + (s[base + i] - 0.5 * d[i]) * d[i];
                    sums[0] = dual;
                }
                continue;
            }
            // The model's node update (and certificate terms).
            const GraphTvModel& m = model ? *model : *model_;
            for (std::int64_t i = 0; i < n0; ++i) {
                const std::int64_t j = line * n0 + i;
                const double mu = m.mu.At(j);
                const double z = ModelPoint(s[base + i], d[i], mu, m.lower.At(j), m.upper.At(j));
                x[base + i] = z;
                if (sums) {
                    sums[c] = sums[c] + ModelDualTerm(s[base + i], d[i], mu, z);
                    sums[C + c] = sums[C + c] + ModelFidelityTerm(s[base + i], z, mu);
                }
            }
        }
    }
}

void GridTeam::LinesStep(std::int64_t first, std::int64_t last, const double* a, double* b,
                         double beta, double step, const double* x, double* scratch) const
{
    const GridStencil& g = g_;
    const std::int64_t n0 = g.n[0];
    const std::int64_t N = g.nodes;
    const std::int64_t C = g.channels;
    const std::int64_t K = static_cast<std::int64_t>(g.classes.size());
    const bool isotropic = g.norm == GridNorm::Isotropic;
    const bool separate = g.Separate();
    double* v = scratch;                 // K·C·n0
    double* n2 = scratch + K * C * n0;   // n0
    double* f = n2 + n0;                 // n0
    for (std::int64_t line = first; line < last; ++line) {
        const std::int64_t base = line * n0;
        if (isotropic && separate) {
            // Each channel's values of a node, every class, into its ball.
            const double r = K > 0 ? shrunk_[0] : 1.0;
            for (std::int64_t c = 0; c < C; ++c) {
                for (std::int64_t i = 0; i < n0; ++i)
                    n2[i] = 0;
                const double* xc = x + c * N + base;
                for (std::int64_t k = 0; k < K; ++k) {
                    const GridClass& e = g.classes[k];
                    if (!g.LineHasOut(e, line))
                        continue;
                    const double ck = step * e.scale;
                    const std::int64_t off = (k * C + c) * N + base;
                    double* vk = v + k * n0;
                    for (std::int64_t i = e.outFirst; i < e.outEnd; ++i) {
                        const double y = a[off + i] + beta * (a[off + i] - b[off + i]);
                        const double value = y + ck * (xc[i + e.stride] - xc[i]);
                        vk[i] = value;
                        n2[i] = n2[i] + value * value;
                    }
                }
                BallFactors(0, n0, n2, r, f);
                for (std::int64_t k = 0; k < K; ++k) {
                    const GridClass& e = g.classes[k];
                    if (!g.LineHasOut(e, line))
                        continue;
                    const std::int64_t off = (k * C + c) * N + base;
                    const double* vk = v + k * n0;
                    for (std::int64_t i = e.outFirst; i < e.outEnd; ++i)
                        b[off + i] = vk[i] * f[i];
                }
            }
            continue;
        }
        if (isotropic)
            for (std::int64_t i = 0; i < n0; ++i)
                n2[i] = 0;
        for (std::int64_t k = 0; k < K; ++k) {
            const GridClass& e = g.classes[k];
            if (!g.LineHasOut(e, line))
                continue;
            const double ck = step * e.scale;
            if (!isotropic && (C == 1 || separate)) {
                // Each value clipped to its box (channel by channel, if separate).
                const double w = shrunk_[k];
                for (std::int64_t c = 0; c < C; ++c) {
                    const std::int64_t off = (k * C + c) * N + base;
                    const double* xc = x + c * N + base;
                    for (std::int64_t i = e.outFirst; i < e.outEnd; ++i) {
                        const double y = a[off + i] + beta * (a[off + i] - b[off + i]);
                        b[off + i] = ClipToBox(y + ck * (xc[i + e.stride] - xc[i]), w);
                    }
                }
                continue;
            }
            if (!isotropic)
                for (std::int64_t i = e.outFirst; i < e.outEnd; ++i)
                    n2[i] = 0;
            for (std::int64_t c = 0; c < C; ++c) {
                const std::int64_t off = (k * C + c) * N + base;
                const double* xc = x + c * N + base;
                double* vk = v + (k * C + c) * n0;
                for (std::int64_t i = e.outFirst; i < e.outEnd; ++i) {
                    const double y = a[off + i] + beta * (a[off + i] - b[off + i]);
                    const double value = y + ck * (xc[i + e.stride] - xc[i]);
                    vk[i] = value;
                    n2[i] = n2[i] + value * value;
                }
            }
            if (isotropic)
                continue;
            // One edge's channels into the ball of w_k.
            const double r = shrunk_[k];
            const double r2 = r * r;
            for (std::int64_t i = e.outFirst; i < e.outEnd; ++i)
                f[i] = n2[i] > r2 ? r / std::sqrt(n2[i]) : 1.0;
            for (std::int64_t c = 0; c < C; ++c) {
                const std::int64_t off = (k * C + c) * N + base;
                const double* vk = v + (k * C + c) * n0;
                for (std::int64_t i = e.outFirst; i < e.outEnd; ++i)
                    b[off + i] = vk[i] * f[i];
            }
        }
        if (!isotropic)
            continue;
        // One node's values, every class and channel, into the ball of 1.
        const double r = K > 0 ? shrunk_[0] : 1.0;
        const double r2 = r * r;
        for (std::int64_t i = 0; i < n0; ++i)
            f[i] = n2[i] > r2 ? r / std::sqrt(n2[i]) : 1.0;
        for (std::int64_t k = 0; k < K; ++k) {
            const GridClass& e = g.classes[k];
            if (!g.LineHasOut(e, line))
                continue;
            for (std::int64_t c = 0; c < C; ++c) {
                const std::int64_t off = (k * C + c) * N + base;
                const double* vk = v + (k * C + c) * n0;
                for (std::int64_t i = e.outFirst; i < e.outEnd; ++i)
                    b[off + i] = vk[i] * f[i];
            }
        }
    }
}

void GridTeam::FusedLineX(std::int64_t line, const double* s, const double* a, const double* b,
                          double beta, double* x, double* scratch) const
{
    const std::int64_t n0 = g_.n[0];
    const std::int64_t N = g_.nodes;
    const std::int64_t C = g_.channels;
    double* y0 = scratch;
    double* y1 = scratch + n0;
    double* y1Before = scratch + 2 * n0;
    // The model's values of a node serve every channel.
    LineModel m{};
    if (model_) {
        double* copies = scratch + 3 * n0;
        ModelCopies(*model_, n0, copies);
        m = ModelOnLine(*model_, line * n0, n0, copies);
    }
    for (std::int64_t c = 0; c < C; ++c) {
        const std::int64_t j0 = c * N + line * n0;        // s and class 0 of channel c
        const std::int64_t d1 = (C + c) * N + line * n0;  // class 1 of channel c
        Extrapolated(n0, a + j0, b + j0, beta, y0);
        Extrapolated(n0, a + d1, b + d1, beta, y1);
        if (line >= 1)
            Extrapolated(n0, a + d1 - n0, b + d1 - n0, beta, y1Before);
        LineX2D(n0, s + j0, y0, line >= 1 ? y1Before : nullptr, line + 1 < g_.lines ? y1 : nullptr,
                g_.classes[0].scale, g_.classes[1].scale, x + c * n0, model_ ? &m : nullptr);
    }
}

namespace {

// What one member's fused sweep reads and writes (FusedSweep). N: the
// nodes; for one channel, the offset of class 1's duals from class 0's
// (C·N for one of C separate channels).
struct Sweep {
    std::int64_t n0, N, lines, first, last;
    double sigma0, sigma1, c0, c1, r0, r1, beta;
    bool isotropic;
    bool wide;  // the isotropic lanes in AVX2
    bool paced;  // the streamed arrays come from memory, not cache (SweepInner)
    std::int64_t C;  // channels
    const double* s;
    const double* a;
    double* b;
    const double* xFirst;
    const double* xAfter;
    double* scratch;
    const GraphTvModel* model;  // or null: x = s - Kᵀy
    double* modelCopies;        // 3·n0 values (ModelCopies)
};

constexpr std::int64_t kChunk = kChunkNodes;

template <bool Model>
GRID_KERNEL void SweepLines(const Sweep& w)
{
    const std::int64_t n0 = w.n0;
    const std::int64_t N = w.N;
    if (Model)
        ModelCopies(*w.model, n0, w.modelCopies);
    double* y0 = w.scratch;
    double* y1 = w.scratch + n0;
    double* y1Before = w.scratch + 2 * n0;
    double* y0Before = w.scratch + 3 * n0;
    double* x = w.scratch + 4 * n0;
    double* xBefore = w.scratch + 5 * n0;
    const double* a = w.a;
    double* b = w.b;
    for (std::int64_t line = w.first; line < w.last; ++line) {
        const std::int64_t j0 = line * n0;
        double* b0 = b + j0;
        double* b1 = b + N + j0;
        const bool before = line > w.first;
        if (line == w.first && w.xFirst) {
            Extrapolated(n0, a + j0, b0, w.beta, y0);
            Extrapolated(n0, a + N + j0, b1, w.beta, y1);
            std::copy(w.xFirst, w.xFirst + n0, x);
            if (!w.isotropic)
                ClipLine<false>(0, n0 - 1, 0, 0, y0, x, y1Before, xBefore, w.c0, w.c1, w.r0, w.r1,
                                b0, b1 - n0);
        } else {
            const double* s = w.s + j0;
            const double* a0 = a + j0;
            const double* a1 = a + N + j0;
            const bool in1 = line >= 1;
            const bool out1 = line + 1 < w.lines;
            const LineModel m = Model ? ModelOnLine(*w.model, j0, n0, w.modelCopies) : LineModel{};
            // Chunks small enough for the first-level cache: each chunk's x,
            // then the steps that need no x beyond it (class-0 edges one
            // node behind).
            for (std::int64_t lo = 0; lo < n0; lo += kChunk) {
                const std::int64_t hi = std::min(n0, lo + kChunk);
                if (in1 && out1)
                    SweepLine<true, true, Model>(w.paced, lo, hi, n0, s, a0, b0, a1, b1, y1Before, w.beta, w.sigma0, w.sigma1, y0, y1, x, m);
                else if (in1)
                    SweepLine<true, false, Model>(w.paced, lo, hi, n0, s, a0, b0, a1, b1, y1Before, w.beta, w.sigma0, w.sigma1, y0, y1, x, m);
                else if (out1)
                    SweepLine<false, true, Model>(w.paced, lo, hi, n0, s, a0, b0, a1, b1, y1Before, w.beta, w.sigma0, w.sigma1, y0, y1, x, m);
                else
                    SweepLine<false, false, Model>(w.paced, lo, hi, n0, s, a0, b0, a1, b1, y1Before, w.beta, w.sigma0, w.sigma1, y0, y1, x, m);
                if (w.isotropic) {
                    if (before)
                        IsoLine2D<true>(w.wide, lo, hi, n0, y0Before, y1Before, xBefore, x, w.c0, w.c1, w.r0,
                                        b0 - n0, b1 - n0);
                    continue;
                }
                const std::int64_t first0 = lo > 0 ? lo - 1 : 0;
                const std::int64_t end0 = std::min(hi, n0) - 1;
                if (before)
                    ClipLine<true>(first0, end0, lo, hi, y0, x, y1Before, xBefore, w.c0, w.c1, w.r0,
                                   w.r1, b0, b1 - n0);
                else
                    ClipLine<false>(first0, end0, lo, hi, y0, x, y1Before, xBefore, w.c0, w.c1, w.r0,
                                    w.r1, b0, b1 - n0);
            }
        }
        std::swap(x, xBefore);
        std::swap(y1, y1Before);
        std::swap(y0, y0Before);
    }
    if (w.last <= w.first)
        return;
    // The last line's edges toward the next line, if it is in the grid.
    const std::int64_t j0 = (w.last - 1) * n0;
    double* b0 = b + j0;
    double* b1 = b + N + j0;
    if (w.isotropic) {
        if (w.xAfter)
            IsoLine2D<true>(w.wide, 0, n0, n0, y0Before, y1Before, xBefore, w.xAfter, w.c0, w.c1, w.r0, b0, b1);
        else
            IsoLine2D<false>(w.wide, 0, n0, n0, y0Before, y1Before, xBefore, nullptr, w.c0, w.c1, w.r0, b0, b1);
    } else if (w.xAfter) {
        for (std::int64_t i = 0; i < n0; ++i)
            b1[i] = ClipToBox(y1Before[i] + w.c1 * (w.xAfter[i] - xBefore[i]), w.r1);
    }
}

// v = y + c·(xTo - xFrom) on lo .. hi - 1, n2 += v², v kept.
GRID_KERNEL void StepSquares(std::int64_t lo, std::int64_t hi, const double* __restrict y,
                             const double* __restrict xTo, const double* __restrict xFrom,
                             double c, double* __restrict v, double* __restrict n2)
{
    for (std::int64_t i = lo; i < hi; ++i) {
        const double value = y[i] + c * (xTo[i] - xFrom[i]);
        v[i] = value;
        n2[i] = n2[i] + value * value;
    }
}

// out = v·f on lo .. hi - 1.
GRID_KERNEL void Scaled(std::int64_t lo, std::int64_t hi, const double* __restrict v,
                        const double* __restrict f, double* __restrict out)
{
    for (std::int64_t i = lo; i < hi; ++i)
        out[i] = v[i] * f[i];
}

// f = r/sqrt(n2) where n2 > r², else 1, on lo .. hi - 1.
void BallFactors(std::int64_t lo, std::int64_t hi, const double* n2, double r, double* f)
{
    const double r2 = r * r;
    for (std::int64_t i = lo; i < hi; ++i)
        f[i] = n2[i] > r2 ? r / std::sqrt(n2[i]) : 1.0;
}

// The fused sweep of an image with C > 1 channels: each chunk's y and x
// channel by channel (SweepLine), then the projections of the edges
// (anisotropic, each edge's channels into its ball) or of the line
// before's nodes (isotropic, every class and channel of a node) whose x
// are known, with LinesStep's sums (class by class, channel by channel).
// Channel c's buffers hold y0, y1 and x of this line and of the one
// before (by the line's parity), then the chunk's values v and its sums;
// the halo lines hold channel c at c·n0.
template <bool Model>
void SweepLinesChannels(const Sweep& w)
{
    const std::int64_t n0 = w.n0;
    const std::int64_t N = w.N;
    const std::int64_t C = w.C;
    const double* a = w.a;
    double* b = w.b;
    if (Model)
        ModelCopies(*w.model, n0, w.modelCopies);
    double* v0 = w.scratch + 6 * C * n0;      // C chunks
    double* v1 = v0 + C * kChunk;             // C chunks
    double* n2 = v1 + C * kChunk;             // one chunk
    double* f = n2 + kChunk;                  // one chunk
    const auto buffer = [&](std::int64_t c, int which, std::int64_t line) {
        return w.scratch + (c * 6 + which * 2 + (line & 1)) * n0;  // which: 0 y0, 1 y1, 2 x
    };
    const auto dual = [&](std::int64_t k, std::int64_t c, std::int64_t line) {
        return b + (k * C + c) * N + line * n0;
    };
    // Chunk-relative buffers: v of channel c at c·kChunk, index i - lo.
    // The class-0 edges lo .. hi - 1 of `line` (anisotropic).
    const auto edges0 = [&](std::int64_t line, std::int64_t lo, std::int64_t hi) {
        if (hi <= lo)
            return;
        std::fill(n2, n2 + (hi - lo), 0.0);
        for (std::int64_t c = 0; c < C; ++c) {
            const double* x = buffer(c, 2, line) + lo;
            StepSquares(0, hi - lo, buffer(c, 0, line) + lo, x + 1, x, w.c0, v0 + c * kChunk, n2);
        }
        BallFactors(0, hi - lo, n2, w.r0, f);
        for (std::int64_t c = 0; c < C; ++c)
            Scaled(0, hi - lo, v0 + c * kChunk, f, dual(0, c, line) + lo);
    };
    // The class-1 edges lo .. hi - 1 of `line` toward the next line (x of
    // channel c: xNext + c·stride) (anisotropic).
    const auto edges1 = [&](std::int64_t line, std::int64_t lo, std::int64_t hi, const double* xNext,
                            std::int64_t stride) {
        std::fill(n2, n2 + (hi - lo), 0.0);
        for (std::int64_t c = 0; c < C; ++c)
            StepSquares(0, hi - lo, buffer(c, 1, line) + lo, xNext + c * stride + lo,
                        buffer(c, 2, line) + lo, w.c1, v1 + c * kChunk, n2);
        BallFactors(0, hi - lo, n2, w.r1, f);
        for (std::int64_t c = 0; c < C; ++c)
            Scaled(0, hi - lo, v1 + c * kChunk, f, dual(1, c, line) + lo);
    };
    // The nodes lo .. hi - 1 of `line` (isotropic), class 1 toward xNext
    // when there is a next line.
    const auto nodes = [&](std::int64_t line, std::int64_t lo, std::int64_t hi, const double* xNext,
                           std::int64_t stride) {
        const std::int64_t end0 = std::min(hi, n0 - 1);  // nodes with a class-0 edge
        std::fill(n2, n2 + (hi - lo), 0.0);
        for (std::int64_t c = 0; c < C; ++c) {
            const double* x = buffer(c, 2, line) + lo;
            StepSquares(0, end0 - lo, buffer(c, 0, line) + lo, x + 1, x, w.c0, v0 + c * kChunk, n2);
        }
        if (xNext)
            for (std::int64_t c = 0; c < C; ++c)
                StepSquares(0, hi - lo, buffer(c, 1, line) + lo, xNext + c * stride + lo,
                            buffer(c, 2, line) + lo, w.c1, v1 + c * kChunk, n2);
        BallFactors(0, hi - lo, n2, w.r0, f);
        for (std::int64_t c = 0; c < C; ++c) {
            Scaled(0, end0 - lo, v0 + c * kChunk, f, dual(0, c, line) + lo);
            if (xNext)
                Scaled(0, hi - lo, v1 + c * kChunk, f, dual(1, c, line) + lo);
        }
    };
    for (std::int64_t line = w.first; line < w.last; ++line) {
        const bool before = line > w.first;
        if (line == w.first && w.xFirst) {
            for (std::int64_t c = 0; c < C; ++c) {
                const std::int64_t d0 = c * N + line * n0, d1 = (C + c) * N + line * n0;
                Extrapolated(n0, a + d0, b + d0, w.beta, buffer(c, 0, line));
                Extrapolated(n0, a + d1, b + d1, w.beta, buffer(c, 1, line));
                std::copy(w.xFirst + c * n0, w.xFirst + (c + 1) * n0, buffer(c, 2, line));
            }
            if (!w.isotropic)
                for (std::int64_t lo = 0; lo + 1 < n0; lo += kChunk)
                    edges0(line, lo, std::min(n0 - 1, lo + kChunk));
            continue;
        }
        const bool in1 = line >= 1;
        const bool out1 = line + 1 < w.lines;
        // The model's values of a node serve every channel.
        const LineModel m = Model ? ModelOnLine(*w.model, line * n0, n0, w.modelCopies) : LineModel{};
        for (std::int64_t lo = 0; lo < n0; lo += kChunk) {
            const std::int64_t hi = std::min(n0, lo + kChunk);
            for (std::int64_t c = 0; c < C; ++c) {
                const double* s = w.s + c * N + line * n0;
                const double* a0 = a + c * N + line * n0;
                const double* a1 = a + (C + c) * N + line * n0;
                const double* b0 = b + c * N + line * n0;
                const double* b1 = b + (C + c) * N + line * n0;
                const double* y1Before = buffer(c, 1, line - 1);
                double* y0 = buffer(c, 0, line);
                double* y1 = buffer(c, 1, line);
                double* x = buffer(c, 2, line);
                if (in1 && out1)
                    SweepLine<true, true, Model>(w.paced, lo, hi, n0, s, a0, b0, a1, b1, y1Before, w.beta, w.sigma0, w.sigma1, y0, y1, x, m);
                else if (in1)
                    SweepLine<true, false, Model>(w.paced, lo, hi, n0, s, a0, b0, a1, b1, y1Before, w.beta, w.sigma0, w.sigma1, y0, y1, x, m);
                else if (out1)
                    SweepLine<false, true, Model>(w.paced, lo, hi, n0, s, a0, b0, a1, b1, y1Before, w.beta, w.sigma0, w.sigma1, y0, y1, x, m);
                else
                    SweepLine<false, false, Model>(w.paced, lo, hi, n0, s, a0, b0, a1, b1, y1Before, w.beta, w.sigma0, w.sigma1, y0, y1, x, m);
            }
            // The x of this line's channels are 6·n0 apart from channel 0's.
            const double* xThis = buffer(0, 2, line);
            if (w.isotropic) {
                if (before)
                    nodes(line - 1, lo, hi, xThis, 6 * n0);
                continue;
            }
            edges0(line, lo > 0 ? lo - 1 : 0, hi - 1);
            if (before)
                edges1(line - 1, lo, hi, xThis, 6 * n0);
        }
    }
    if (w.last <= w.first)
        return;
    // The last line's edges toward the next line, if it is in the grid.
    const std::int64_t line = w.last - 1;
    for (std::int64_t lo = 0; lo < n0; lo += kChunk) {
        const std::int64_t hi = std::min(n0, lo + kChunk);
        if (w.isotropic)
            nodes(line, lo, hi, w.xAfter, n0);
        else if (w.xAfter)
            edges1(line, lo, hi, w.xAfter, n0);
    }
}

void SweepLinesNarrow(const Sweep& w)
{
    if (w.model)
        SweepLines<true>(w);
    else
        SweepLines<false>(w);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define GRID_SWEEP_WIDE 1
// The same sweep compiled for AVX2 where the processor has it (chosen at
// run time): the same IEEE operations in wider lanes, nothing fused (the
// target adds AVX2 only, not FMA), so the same doubles.
__attribute__((target("avx2"))) void SweepLinesWide(const Sweep& w)
{
    if (w.model)
        SweepLines<true>(w);
    else
        SweepLines<false>(w);
}
#endif

bool SweepCanWiden()
{
#if defined(GRID_SWEEP_WIDE)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace

void GridTeam::FusedSweep(std::int64_t first, std::int64_t last, const double* s, const double* a,
                          double* b, double beta, double step, const double* xFirst,
                          const double* xAfter, double* scratch) const
{
    const std::int64_t n0 = g_.n[0];
    const std::int64_t N = g_.nodes;
    const std::int64_t C = g_.channels;
    // Separate channels: each channel its own one-channel sweep, its
    // class 1 C·N values past its class 0.
    const bool separate = g_.Separate();
    for (std::int64_t c = 0; c < (separate ? C : 1); ++c) {
        const std::int64_t at = separate ? c * N : 0;
        const std::int64_t halo = separate ? c * n0 : 0;
        const Sweep w{n0, separate ? C * N : N, g_.lines, first, last,
                      g_.classes[0].scale, g_.classes[1].scale,
                      step * g_.classes[0].scale, step * g_.classes[1].scale,
                      shrunk_[0], shrunk_[1], beta, g_.norm == GridNorm::Isotropic, wide_,
                      paced_,
                      separate ? 1 : C, s + at, a + at, b + at,
                      xFirst ? xFirst + halo : nullptr, xAfter ? xAfter + halo : nullptr, scratch,
                      model_, scratch + FusedScratch(n0, C)};
        if (w.C > 1) {
            if (model_)
                SweepLinesChannels<true>(w);
            else
                SweepLinesChannels<false>(w);
            continue;
        }
#if defined(GRID_SWEEP_WIDE)
        if (wide_) {
            SweepLinesWide(w);
            continue;
        }
#endif
        SweepLinesNarrow(w);
    }
}

std::string GridTeam::Schedule() const
{
    if (!fused_)
        return "two passes";
    std::string text = wide_ ? "fused sweep, AVX2" : "fused sweep, SSE2";
    if (!trial_.Settled())
        return text + ", trying both loops";
    char times[96];
    std::snprintf(times, sizeof times, " (best steps: tight %.3g ms, paced %.3g ms)",
                  1e3 * trial_.Shortest(0), 1e3 * trial_.Shortest(1));
    return text + (trial_.Best() == 1 ? ", paced loop" : ", tight loop") + times;
}

void GridTeam::FusedStep(const double* s, const double* a, double* b, double beta, double step)
{
    const std::int64_t per = linesPerBlock_;
    const std::int64_t lines = g_.lines;
    const std::int64_t n0 = g_.n[0];
    const std::int64_t C = g_.channels;
    if (team_.Size() == 1) {
        FusedSweep(0, lines, s, a, b, beta, step, nullptr, nullptr, scratch_[0].data());
        return;
    }
    // Each member's first line's x, before any member writes b.
    team_.Run([&](int q) {
        const std::int64_t first = std::min(lines, blockAt_[q] * per);
        if (q > 0 && first < lines)
            FusedLineX(first, s, a, b, beta, halo_.data() + q * C * n0, scratch_[q].data());
    });
    const int members = team_.Size();
    team_.Run([&](int q) {
        const std::int64_t first = std::min(lines, blockAt_[q] * per);
        const std::int64_t last = std::min(lines, blockAt_[q + 1] * per);
        if (first >= last)
            return;
        const double* xFirst = q > 0 ? halo_.data() + q * C * n0 : nullptr;
        const double* xAfter =
            q + 1 < members && last < lines ? halo_.data() + (q + 1) * C * n0 : nullptr;
        FusedSweep(first, last, s, a, b, beta, step, xFirst, xAfter, scratch_[q].data());
    });
}

void GridTeam::Step(const double* s, const double* a, double* b, double beta, double step, double* x)
{
    if (g_.nodes == 0)
        return;
    if (fused_) {
        trial_.Run([&](int loop) {
            paced_ = loop == 1;
            FusedStep(s, a, b, beta, step);
        });
        return;
    }
    OverBlocks([&](int member, std::int64_t first, std::int64_t last) {
        if (model_)
            LinesFromDual<true, true>(first, last, s, a, b, beta, x, scratch_[member].data());
        else
            LinesFromDual<true, false>(first, last, s, a, b, beta, x, scratch_[member].data());
        return Sums{0, 0};
    });
    OverBlocks([&](int member, std::int64_t first, std::int64_t last) {
        LinesStep(first, last, a, b, beta, step, x, scratch_[member].data());
        return Sums{0, 0};
    });
}

void GridTeam::Project(const double* from, double* to, const double* s)
{
    const std::int64_t count = g_.DualCount();
    for (std::int64_t k = 0; k < count; ++k)
        to[k] = 0;
    // The step from `from` with no extrapolation and step 0: y = from,
    // v = y + 0·(a finite difference), projected.
    OverBlocks([&](int member, std::int64_t first, std::int64_t last) {
        LinesStep(first, last, from, to, 0.0, 0.0, s, scratch_[member].data());
        return Sums{0, 0};
    });
}

GridTeam::Sums GridTeam::FromDual(const double* s, const double* p, double* x)
{
    const std::int64_t n0 = g_.n[0];
    const std::int64_t N = g_.nodes;
    const std::int64_t C = g_.channels;
    return OverBlocks([&](int member, std::int64_t first, std::int64_t last) {
        Sums sums{0, 0};
        LinesFromDual<false, false>(first, last, s, p, nullptr, 0.0, x, scratch_[member].data(),
                                    nullptr, &sums.second);
        for (std::int64_t c = 0; c < C; ++c)
            for (std::int64_t j = c * N + first * n0; j < c * N + last * n0; ++j) {
                const double e = x[j] - s[j];
                sums.first = sums.first + e * e;
            }
        return sums;
    });
}

double GridTeam::Variation(const double* x)
{
    const GridStencil& g = g_;
    const std::int64_t n0 = g.n[0];
    const std::int64_t N = g.nodes;
    const std::int64_t C = g.channels;
    const std::int64_t K = static_cast<std::int64_t>(g.classes.size());
    const bool isotropic = g.norm == GridNorm::Isotropic;
    const double r = K > 0 ? g.classes[0].radius : 1.0;  // isotropic: the balls' radius
    return OverBlocks([&](int member, std::int64_t first, std::int64_t last) {
               double* n2 = scratch_[member].data();
               double sum = 0;
               for (std::int64_t line = first; line < last; ++line) {
                   const std::int64_t base = line * n0;
                   if (isotropic)
                       for (std::int64_t i = 0; i < n0; ++i)
                           n2[i] = 0;
                   for (std::int64_t k = 0; k < K; ++k) {
                       const GridClass& e = g.classes[k];
                       if (!g.LineHasOut(e, line))
                           continue;
                       if (!isotropic && C == 1) {
                           for (std::int64_t i = e.outFirst; i < e.outEnd; ++i)
                               sum = sum + e.weight * std::fabs(x[base + i + e.stride] - x[base + i]);
                           continue;
                       }
                       if (!isotropic)
                           for (std::int64_t i = e.outFirst; i < e.outEnd; ++i)
                               n2[i] = 0;
                       for (std::int64_t c = 0; c < C; ++c) {
                           const double* xc = x + c * N + base;
                           for (std::int64_t i = e.outFirst; i < e.outEnd; ++i) {
                               const double diff = e.scale * (xc[i + e.stride] - xc[i]);
                               n2[i] = n2[i] + diff * diff;
                           }
                       }
                       if (!isotropic)
                           for (std::int64_t i = e.outFirst; i < e.outEnd; ++i)
                               sum = sum + e.weight * std::sqrt(n2[i]);
                   }
                   if (isotropic)
                       for (std::int64_t i = 0; i < n0; ++i)
                           sum = sum + r * std::sqrt(n2[i]);
               }
               return Sums{sum, 0};
           })
        .first;
}

double GridTeam::DistanceSquared(const double* u, const double* v)
{
    const std::int64_t n0 = g_.n[0];
    const std::int64_t N = g_.nodes;
    const std::int64_t C = g_.channels;
    return OverBlocks([&](int, std::int64_t first, std::int64_t last) {
               double sum = 0;
               for (std::int64_t c = 0; c < C; ++c)
                   for (std::int64_t j = c * N + first * n0; j < c * N + last * n0; ++j) {
                       const double e = u[j] - v[j];
                       sum = sum + e * e;
                   }
               return Sums{sum, 0};
           })
        .first;
}

double GridTeam::SumOfSquares(const double* v)
{
    const std::int64_t n0 = g_.n[0];
    const std::int64_t N = g_.nodes;
    const std::int64_t C = g_.channels;
    return OverBlocks([&](int, std::int64_t first, std::int64_t last) {
               double sum = 0;
               for (std::int64_t c = 0; c < C; ++c)
                   for (std::int64_t j = c * N + first * n0; j < c * N + last * n0; ++j)
                       sum = sum + v[j] * v[j];
               return Sums{sum, 0};
           })
        .first;
}

void GridTeam::ModelFromDual(const GraphTvModel& model, const double* s, const double* p,
                             double* x, double* sums)
{
    const std::int64_t C = g_.channels;
    OverBlocksMany(2 * C, sums, [&](int member, std::int64_t first, std::int64_t last, double* out) {
        for (std::int64_t slot = 0; slot < 2 * C; ++slot)
            out[slot] = 0;
        LinesFromDual<false, true>(first, last, s, p, nullptr, 0.0, x, scratch_[member].data(),
                                   &model, out);
    });
}

void GridTeam::ModelFidelity(const GraphTvModel& model, const double* s, const double* x,
                             double* sums)
{
    const std::int64_t n0 = g_.n[0];
    const std::int64_t N = g_.nodes;
    const std::int64_t C = g_.channels;
    OverBlocksMany(C, sums, [&](int, std::int64_t first, std::int64_t last, double* out) {
        for (std::int64_t c = 0; c < C; ++c) {
            double sum = 0;
            for (std::int64_t j = first * n0; j < last * n0; ++j)
                sum = sum + ModelFidelityTerm(s[c * N + j], x[c * N + j], model.mu.At(j));
            out[c] = sum;
        }
    });
}

void GridTeam::ChannelVariation(const double* x, double* sums)
{
    const GridStencil& g = g_;
    const std::int64_t n0 = g.n[0];
    const std::int64_t N = g.nodes;
    const std::int64_t C = g.channels;
    const std::int64_t K = static_cast<std::int64_t>(g.classes.size());
    const bool isotropic = g.norm == GridNorm::Isotropic;
    const double r = K > 0 ? g.classes[0].radius : 1.0;
    OverBlocksMany(C, sums, [&](int member, std::int64_t first, std::int64_t last, double* out) {
        double* n2 = scratch_[member].data();
        for (std::int64_t c = 0; c < C; ++c) {
            double sum = 0;
            for (std::int64_t line = first; line < last; ++line) {
                const std::int64_t base = line * n0;
                const double* xc = x + c * N + base;
                if (isotropic)
                    for (std::int64_t i = 0; i < n0; ++i)
                        n2[i] = 0;
                for (std::int64_t k = 0; k < K; ++k) {
                    const GridClass& e = g.classes[k];
                    if (!g.LineHasOut(e, line))
                        continue;
                    for (std::int64_t i = e.outFirst; i < e.outEnd; ++i) {
                        if (isotropic) {
                            const double diff = e.scale * (xc[i + e.stride] - xc[i]);
                            n2[i] = n2[i] + diff * diff;
                        } else {
                            sum = sum + e.weight * std::fabs(xc[i + e.stride] - xc[i]);
                        }
                    }
                }
                if (isotropic)
                    for (std::int64_t i = 0; i < n0; ++i)
                        sum = sum + r * std::sqrt(n2[i]);
            }
            out[c] = sum;
        }
    });
}
