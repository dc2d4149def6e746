#include "EdgeOperators.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void Divergence(const SparseWeights& W, const double* alpha, double* d)
{
    for (std::int32_t l = 0; l < W.n; ++l)
        d[l] = 0;
    std::int32_t k = 0;
    for (std::int32_t j = 0; j < W.n; ++j) {
        const auto count = static_cast<std::int32_t>(W.colStart[j + 1] - W.colStart[j]);
        for (std::int32_t c = 0; c < count; ++c, ++k) {
            d[j] = d[j] - alpha[k];
            const auto i = static_cast<std::int32_t>(W.rowIndex[k]);
            d[i] = alpha[k] + d[i];
        }
    }
}

double DualStep(const SparseWeights& W, const double* x, double* alpha,
                double* aNew, const double* aPrev, double stepFactor,
                double boundMul, double boundDiv, double L, double beta)
{
    double variation = 0;
    std::int32_t k = 0;
    for (std::int32_t j = 0; j < W.n; ++j) {
        const auto count = static_cast<std::int32_t>(W.colStart[j + 1] - W.colStart[j]);
        for (std::int32_t c = 0; c < count; ++c, ++k) {
            const auto i = static_cast<std::int32_t>(W.rowIndex[k]);
            const double diff = x[i] - x[j];
            double a = (stepFactor * diff) / L + alpha[k];
            variation = variation + std::fabs(diff) * W.weight[k];
            const double bound = (W.weight[k] * boundMul) / boundDiv;
            if (a > bound)
                a = bound;
            else if (-bound > a)
                a = -bound;
            aNew[k] = a;
            alpha[k] = a + (a - aPrev[k]) * beta;
        }
    }
    return variation;
}

namespace {

// How far ahead the edge passes ask for the node values of a row index:
// enough entries to cover a memory latency on graphs larger than the cache.
constexpr std::int32_t kPrefetchDistance = 64;

inline void PrefetchNode(const NodePair* node)
{
#if defined(__GNUC__)
    __builtin_prefetch(node, 1);
#else
    (void)node;
#endif
}

// a clipped to [-bound, bound]: bound if a > bound, else -bound if
// -bound > a, else a (so a NaN a or bound leaves a). Written as selects, which
// compile without branches: clipping is data-dependent and mispredicts.
inline double Clip(double a, double bound)
{
    const double low = -bound;
    const double clippedLow = low > a ? low : a;
    return a > bound ? bound : clippedLow;
}

// The divergence terms of entry (i, j) with dual value next: dj, the column
// node's running value held in a register, loses next; the row node gains it,
// in place in dj for a diagonal entry.
inline void AddDivergence(NodePair* nodes, std::int32_t i, std::int32_t j, double next, double& dj)
{
    dj = dj - next;
    if (i == j)
        dj = next + dj;
    else
        nodes[i].d = next + nodes[i].d;
}

// The edge pass of DualStepDivergence. With Prefetch it asks ahead for the
// node values of the rows to come. With UnitDivisor (boundDiv = 1, the plain
// solver's) the bound skips its quotient: a quotient by 1 is the dividend,
// bit for bit.
template <bool Prefetch, bool UnitDivisor>
double DualStepDivergencePass(const SparseWeights& W, NodePair* nodes, double* alpha,
                              double* aNew, const double* aPrev, double stepFactor,
                              double boundMul, double boundDiv, double L, double beta)
{
    const std::int32_t nnz = StoredEntries(W);
    const HostIndex* const rowIndex = W.rowIndex;
    const double* const weights = W.weight;
    double variation = 0;
    std::int32_t k = 0;
    for (std::int32_t j = 0; j < W.n; ++j) {
        const auto end = k + static_cast<std::int32_t>(W.colStart[j + 1] - W.colStart[j]);
        const double xj = nodes[j].x;
        double dj = nodes[j].d;
#if defined(__SSE2__)
        // Two entries at a time: every operation of the step is the same
        // IEEE operation on each lane; the variation and the divergence take
        // the two terms one after the other, in entry order.
        const __m128d sign = _mm_set1_pd(-0.0);
        const __m128d xjPair = _mm_set1_pd(xj);
        for (; k + 1 < end; k += 2) {
            if (Prefetch && k + 1 + kPrefetchDistance < nnz) {
                PrefetchNode(nodes + rowIndex[k + kPrefetchDistance]);
                PrefetchNode(nodes + rowIndex[k + 1 + kPrefetchDistance]);
            }
            const auto i0 = static_cast<std::int32_t>(rowIndex[k]);
            const auto i1 = static_cast<std::int32_t>(rowIndex[k + 1]);
            const __m128d diff = _mm_sub_pd(_mm_set_pd(nodes[i1].x, nodes[i0].x), xjPair);
            __m128d a = _mm_add_pd(_mm_div_pd(_mm_mul_pd(_mm_set1_pd(stepFactor), diff), _mm_set1_pd(L)),
                                   _mm_loadu_pd(alpha + k));
            const __m128d weight = _mm_loadu_pd(weights + k);
            const __m128d terms = _mm_mul_pd(_mm_andnot_pd(sign, diff), weight);
            variation = variation + _mm_cvtsd_f64(terms);
            variation = variation + _mm_cvtsd_f64(_mm_unpackhi_pd(terms, terms));
            __m128d bound = _mm_mul_pd(weight, _mm_set1_pd(boundMul));
            if (!UnitDivisor)
                bound = _mm_div_pd(bound, _mm_set1_pd(boundDiv));
            const __m128d low = _mm_xor_pd(bound, sign);
            const __m128d below = _mm_cmplt_pd(a, low);
            const __m128d clippedLow = _mm_or_pd(_mm_and_pd(below, low), _mm_andnot_pd(below, a));
            const __m128d above = _mm_cmpgt_pd(a, bound);
            a = _mm_or_pd(_mm_and_pd(above, bound), _mm_andnot_pd(above, clippedLow));
            _mm_storeu_pd(aNew + k, a);
            const __m128d next = _mm_add_pd(
                a, _mm_mul_pd(_mm_sub_pd(a, _mm_loadu_pd(aPrev + k)), _mm_set1_pd(beta)));
            _mm_storeu_pd(alpha + k, next);
            AddDivergence(nodes, i0, j, _mm_cvtsd_f64(next), dj);
            AddDivergence(nodes, i1, j, _mm_cvtsd_f64(_mm_unpackhi_pd(next, next)), dj);
        }
#endif
        for (; k < end; ++k) {
            if (Prefetch && k + kPrefetchDistance < nnz) {
                const auto ahead = static_cast<std::int32_t>(rowIndex[k + kPrefetchDistance]);
                PrefetchNode(nodes + ahead);
            }
            const auto i = static_cast<std::int32_t>(rowIndex[k]);
            const double diff = nodes[i].x - xj;
            double a = (stepFactor * diff) / L + alpha[k];
            variation = variation + std::fabs(diff) * weights[k];
            const double product = weights[k] * boundMul;
            a = Clip(a, UnitDivisor ? product : product / boundDiv);
            aNew[k] = a;
            const double next = a + (a - aPrev[k]) * beta;
            alpha[k] = next;
            AddDivergence(nodes, i, j, next, dj);
        }
        nodes[j].d = dj;
    }
    return variation;
}

}  // namespace

bool EdgePassPrefetches(const SparseWeights& W)
{
    // Node pairs up to this many stay in the cache between edge passes; on
    // larger graphs, rows within this many nodes of their column still do.
    constexpr std::int32_t kCachedNodes = 1 << 17;
    constexpr std::int64_t kNear = (std::int64_t{256} << 10) / sizeof(NodePair);
    constexpr std::int32_t kSamples = 256;
    if (W.n <= kCachedNodes)
        return false;
    const std::int32_t nnz = StoredEntries(W);
    std::int32_t far = 0;
    for (std::int32_t q = 0; q < kSamples && nnz > 0; ++q) {
        const auto k = static_cast<std::int32_t>(std::int64_t{nnz} * q / kSamples);
        const HostIndex* after = std::upper_bound(W.colStart, W.colStart + W.n + 1, HostIndex(k));
        const std::int64_t j = (after - W.colStart) - 1;
        const auto i = static_cast<std::int64_t>(W.rowIndex[k]);
        far += (i - j > kNear || j - i > kNear) ? 1 : 0;
    }
    return far * 4 >= kSamples;
}

double DualStepDivergence(const SparseWeights& W, NodePair* nodes, double* alpha,
                          double* aNew, const double* aPrev, double stepFactor,
                          double boundMul, double boundDiv, double L, double beta,
                          bool prefetch)
{
    for (std::int32_t l = 0; l < W.n; ++l)
        nodes[l].d = 0;
    const auto pass = boundDiv == 1 ? (prefetch ? DualStepDivergencePass<true, true>
                                                : DualStepDivergencePass<false, true>)
                                    : (prefetch ? DualStepDivergencePass<true, false>
                                                : DualStepDivergencePass<false, false>);
    return pass(W, nodes, alpha, aNew, aPrev, stepFactor, boundMul, boundDiv, L, beta);
}

Momentum MomentumStep(double t)
{
    const double tNext = (std::sqrt((t * 4) * t + 1) + 1) * 0.5;
    return {tNext, (t - 1) / tNext};
}
