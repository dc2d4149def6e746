#include "EdgeOperators.h"
#include "LaneSums.h"
#include "MachineCaches.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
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

// The step's constants. A quotient by L or by boundDiv is taken as a product
// with rL or rDiv where that gives the same double (ScaleL, ScaleBound).
struct StepConstants {
    double stepFactor, boundMul, boundDiv, L, beta;
    double rL, rDiv;
    bool variation;  // whether the pass forms the weighted variation
    const unsigned char* shared;  // kTermsPrivate: the nodes left out
};

// Which divergence terms a pass forms: none (the step alone), or those of
// every entry, with or without looking for entries on the diagonal, or
// those at the nodes not marked shared (every entry tested for the diagonal).
enum Terms { kNoTerms, kTerms, kTermsDiagonal, kTermsPrivate };

// The divergence terms of entry (i, j) with dual value next: dj, the column
// node's running value held in a register, loses next; the row node gains it,
// in place in dj for a diagonal entry. With kTerms (W has no entry on its
// diagonal) that case is not looked for; with kNoTerms nothing is formed.
template <int T>
inline void AddDivergence(NodePair* nodes, std::int32_t i, std::int32_t j, double next, double& dj,
                          const unsigned char* shared)
{
    if (T == kNoTerms)
        return;
    dj = dj - next;
    if ((T == kTermsDiagonal || T == kTermsPrivate) && i == j)
        dj = next + dj;
    else if (T != kTermsPrivate || shared[i] == 0)
        nodes[i].d = next + nodes[i].d;
}

// One entry k of column j, x[j] = xj: the step, its variation term and its
// divergence terms, in the order DualStep and Divergence take them. A null
// aPrev stands for zeros; aPrev[k] is read before aNew[k] is written.
template <bool ScaleL, bool ScaleBound, int T>
inline void StepOne(const HostIndex* rowIndex, const double* weights, NodePair* nodes,
                    const double* alphaIn, double* alpha, double* aNew, const double* aPrev,
                    const StepConstants& c,
                    std::int32_t k, std::int32_t j, double xj, double& dj, double& variation)
{
    const auto i = static_cast<std::int32_t>(rowIndex[k]);
    const double diff = nodes[i].x - xj;
    const double product = c.stepFactor * diff;
    double a = (ScaleL ? product * c.rL : product / c.L) + alphaIn[k];
    if (c.variation)
        variation = variation + std::fabs(diff) * weights[k];
    const double bound = weights[k] * c.boundMul;
    a = Clip(a, ScaleBound ? bound * c.rDiv : bound / c.boundDiv);
    const double prev = aPrev ? aPrev[k] : 0.0;
    aNew[k] = a;
    const double next = a + (a - prev) * c.beta;
    alpha[k] = next;
    AddDivergence<T>(nodes, i, j, next, dj, c.shared);
}

#if defined(__SSE2__)
// Entries k and k + 1 of column j in the two lanes of SSE2: every operation
// of the step is the same IEEE operation on each lane; the variation and the
// divergence take the two terms one after the other, in entry order. The
// clip's inner select (-bound > a ? -bound : a) is exactly maxpd(-bound, a).
template <bool ScaleL, bool ScaleBound, int T>
inline void StepTwo(const HostIndex* rowIndex, const double* weights, NodePair* nodes,
                    const double* alphaIn, double* alpha, double* aNew, const double* aPrev,
                    const StepConstants& c,
                    std::int32_t k, std::int32_t j, __m128d xj, double& dj, double& variation)
{
    const __m128d sign = _mm_set1_pd(-0.0);
    const auto i0 = static_cast<std::int32_t>(rowIndex[k]);
    const auto i1 = static_cast<std::int32_t>(rowIndex[k + 1]);
    const __m128d diff = _mm_sub_pd(_mm_set_pd(nodes[i1].x, nodes[i0].x), xj);
    const __m128d product = _mm_mul_pd(_mm_set1_pd(c.stepFactor), diff);
    __m128d a = _mm_add_pd(ScaleL ? _mm_mul_pd(product, _mm_set1_pd(c.rL))
                                  : _mm_div_pd(product, _mm_set1_pd(c.L)),
                           _mm_loadu_pd(alphaIn + k));
    const __m128d weight = _mm_loadu_pd(weights + k);
    if (c.variation) {
        variation = AddLanes(variation, _mm_mul_pd(_mm_andnot_pd(sign, diff), weight));
    }
    const __m128d scaled = _mm_mul_pd(weight, _mm_set1_pd(c.boundMul));
    const __m128d bound = ScaleBound ? _mm_mul_pd(scaled, _mm_set1_pd(c.rDiv))
                                     : _mm_div_pd(scaled, _mm_set1_pd(c.boundDiv));
    const __m128d clippedLow = _mm_max_pd(_mm_xor_pd(bound, sign), a);
    const __m128d above = _mm_cmpgt_pd(a, bound);
    a = _mm_or_pd(_mm_and_pd(above, bound), _mm_andnot_pd(above, clippedLow));
    const __m128d prev = aPrev ? _mm_loadu_pd(aPrev + k) : _mm_setzero_pd();
    _mm_storeu_pd(aNew + k, a);
    const __m128d next = _mm_add_pd(a, _mm_mul_pd(_mm_sub_pd(a, prev), _mm_set1_pd(c.beta)));
    _mm_storeu_pd(alpha + k, next);
    AddDivergence<T>(nodes, i0, j, _mm_cvtsd_f64(next), dj, c.shared);
    AddDivergence<T>(nodes, i1, j, _mm_cvtsd_f64(_mm_unpackhi_pd(next, next)), dj, c.shared);
}
#endif

// The entries of column j from k up to end, two per step where SSE2 is
// there, then one. With Prefetch it asks ahead for the node values of the
// rows to come.
template <bool Prefetch, bool ScaleL, bool ScaleBound, int T>
__attribute__((always_inline)) inline void ColumnTail(
    const HostIndex* rowIndex, const double* weights, NodePair* nodes, const double* alphaIn,
    double* alpha, double* aNew, const double* aPrev, const StepConstants& c, std::int32_t nnz,
    std::int32_t j, std::int32_t& k, std::int32_t end, double xj, double& dj, double& variation)
{
#if defined(__SSE2__)
    for (; k + 1 < end; k += 2) {
        if (Prefetch && k + 1 + kPrefetchDistance < nnz) {
            PrefetchNode(nodes + rowIndex[k + kPrefetchDistance]);
            PrefetchNode(nodes + rowIndex[k + 1 + kPrefetchDistance]);
        }
        StepTwo<ScaleL, ScaleBound, T>(rowIndex, weights, nodes, alphaIn, alpha, aNew, aPrev,
                                              c, k, j, _mm_set1_pd(xj), dj, variation);
    }
#endif
    for (; k < end; ++k) {
        if (Prefetch && k + kPrefetchDistance < nnz)
            PrefetchNode(nodes + rowIndex[k + kPrefetchDistance]);
        StepOne<ScaleL, ScaleBound, T>(rowIndex, weights, nodes, alphaIn, alpha, aNew, aPrev,
                                              c, k, j, xj, dj, variation);
    }
}

// A column holding an entry on the diagonal, diagonalAt at the first listed
// position not yet passed: pairs and single entries that look for it; moves
// diagonalAt past the column.
template <bool Prefetch, bool ScaleL, bool ScaleBound>
__attribute__((always_inline)) inline void ColumnWithDiagonal(
    const HostIndex* rowIndex, const double* weights, NodePair* nodes, const double* alphaIn,
    double* alpha, double* aNew, const double* aPrev, const StepConstants& c, std::int32_t nnz,
    std::int32_t j, std::int32_t& k, std::int32_t end, double xj, double& dj, double& variation,
    const std::int32_t*& diagonalAt)
{
    ColumnTail<Prefetch, ScaleL, ScaleBound, kTermsDiagonal>(rowIndex, weights, nodes, alphaIn, alpha, aNew,
                                                   aPrev, c, nnz, j, k, end, xj, dj, variation);
    while (*diagonalAt < end)
        ++diagonalAt;
}

// The edge pass of DualStepDivergence over columns jBegin .. jEnd - 1, two
// entries per step where SSE2 is there. With kTermsDiagonal, diagonalAt
// lists the stored positions of W's diagonal entries in ascending order,
// then nnz: a column holding none of them is run without looking for one.
// With kTerms, W has none; with kNoTerms the d of nodes is left alone.
template <bool Prefetch, bool ScaleL, bool ScaleBound, int T>
double PassTwo(const SparseWeights& W, NodePair* nodes, const double* alphaIn, double* alpha,
               double* aNew, const double* aPrev, const StepConstants& c,
               const std::int32_t* diagonalAt, std::int32_t jBegin, std::int32_t jEnd)
{
    constexpr int kColumnTerms = T == kNoTerms || T == kTermsPrivate ? T : kTerms;
    const std::int32_t nnz = StoredEntries(W);
    const HostIndex* const rowIndex = W.rowIndex;
    const double* const weights = W.weight;
    double variation = 0;
    auto k = static_cast<std::int32_t>(W.colStart[jBegin]);
    for (std::int32_t j = jBegin; j < jEnd; ++j) {
        const auto end = k + static_cast<std::int32_t>(W.colStart[j + 1] - W.colStart[j]);
        const double xj = nodes[j].x;
        double dj = nodes[j].d;
        if (T == kTermsDiagonal && *diagonalAt < end)
            ColumnWithDiagonal<Prefetch, ScaleL, ScaleBound>(rowIndex, weights, nodes, alphaIn,
                                                             alpha, aNew, aPrev, c, nnz, j, k, end,
                                                             xj, dj, variation, diagonalAt);
        else
            ColumnTail<Prefetch, ScaleL, ScaleBound, kColumnTerms>(rowIndex, weights, nodes,
                                                                   alphaIn, alpha, aNew, aPrev, c,
                                                                   nnz, j, k, end, xj, dj,
                                                                   variation);
        if (T == kTerms || T == kTermsDiagonal || (T == kTermsPrivate && c.shared[j] == 0))
            nodes[j].d = dj;
    }
    return variation;
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define EDGE_PASS_FOUR 1
// The same pass with four entries per step in AVX2 where the processor has
// it (chosen at run time), then pairs and single entries for the rest of a
// column. The lanes do the same IEEE operations as StepTwo's, the variation
// and divergence take the four terms in entry order, and nothing is fused
// (the target adds AVX2 only, not FMA).
template <bool Prefetch, bool ScaleL, bool ScaleBound, int T>
__attribute__((target("avx2"))) double PassFour(const SparseWeights& W, NodePair* nodes,
                                                const double* alphaIn, double* alpha,
                                                double* aNew, const double* aPrev,
                                                const StepConstants& c,
                                                const std::int32_t* diagonalAt,
                                                std::int32_t jBegin, std::int32_t jEnd)
{
    constexpr int kColumnTerms = T == kNoTerms || T == kTermsPrivate ? T : kTerms;
    const std::int32_t nnz = StoredEntries(W);
    const HostIndex* const colStart = W.colStart;
    const HostIndex* const rowIndex = W.rowIndex;
    const double* const weights = W.weight;
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d stepFactor = _mm256_set1_pd(c.stepFactor);
    const __m256d stepDivisor = _mm256_set1_pd(ScaleL ? c.rL : c.L);
    const __m256d boundMul = _mm256_set1_pd(c.boundMul);
    const __m256d boundDivisor = _mm256_set1_pd(ScaleBound ? c.rDiv : c.boundDiv);
    const __m256d beta = _mm256_set1_pd(c.beta);
    const bool withVariation = c.variation;
    double variation = 0;
    auto k = static_cast<std::int32_t>(colStart[jBegin]);
    for (std::int32_t j = jBegin; j < jEnd; ++j) {
        const auto end = k + static_cast<std::int32_t>(colStart[j + 1] - colStart[j]);
        const double xj = nodes[j].x;
        double dj = nodes[j].d;
        if (T == kTermsDiagonal && *diagonalAt < end) {
            ColumnWithDiagonal<Prefetch, ScaleL, ScaleBound>(rowIndex, weights, nodes, alphaIn,
                                                             alpha, aNew, aPrev, c, nnz, j, k, end,
                                                             xj, dj, variation, diagonalAt);
            nodes[j].d = dj;
            continue;
        }
        const __m256d xjFour = _mm256_set1_pd(xj);
        for (; k + 3 < end; k += 4) {
            if (Prefetch && k + 3 + kPrefetchDistance < nnz) {
                for (std::int32_t q = 0; q < 4; ++q)
                    PrefetchNode(nodes + rowIndex[k + q + kPrefetchDistance]);
            }
            const auto i0 = static_cast<std::int32_t>(rowIndex[k]);
            const auto i1 = static_cast<std::int32_t>(rowIndex[k + 1]);
            const auto i2 = static_cast<std::int32_t>(rowIndex[k + 2]);
            const auto i3 = static_cast<std::int32_t>(rowIndex[k + 3]);
            const __m256d xi = _mm256_set_pd(nodes[i3].x, nodes[i2].x, nodes[i1].x, nodes[i0].x);
            const __m256d diff = _mm256_sub_pd(xi, xjFour);
            const __m256d product = _mm256_mul_pd(stepFactor, diff);
            __m256d a = _mm256_add_pd(ScaleL ? _mm256_mul_pd(product, stepDivisor)
                                             : _mm256_div_pd(product, stepDivisor),
                                      _mm256_loadu_pd(alphaIn + k));
            const __m256d weight = _mm256_loadu_pd(weights + k);
            if (withVariation) {
                variation = AddLanes(variation, _mm256_mul_pd(_mm256_andnot_pd(sign, diff), weight));
            }
            const __m256d scaled = _mm256_mul_pd(weight, boundMul);
            const __m256d bound = ScaleBound ? _mm256_mul_pd(scaled, boundDivisor)
                                             : _mm256_div_pd(scaled, boundDivisor);
            const __m256d clippedLow = _mm256_max_pd(_mm256_xor_pd(bound, sign), a);
            a = _mm256_blendv_pd(clippedLow, bound, _mm256_cmp_pd(a, bound, _CMP_GT_OQ));
            const __m256d prev = aPrev ? _mm256_loadu_pd(aPrev + k) : _mm256_setzero_pd();
            _mm256_storeu_pd(aNew + k, a);
            const __m256d next = _mm256_add_pd(a, _mm256_mul_pd(_mm256_sub_pd(a, prev), beta));
            _mm256_storeu_pd(alpha + k, next);
            const __m128d nextLow = _mm256_castpd256_pd128(next);
            const __m128d nextHigh = _mm256_extractf128_pd(next, 1);
            const unsigned char* const shared = c.shared;
            AddDivergence<kColumnTerms>(nodes, i0, j, _mm_cvtsd_f64(nextLow), dj, shared);
            AddDivergence<kColumnTerms>(nodes, i1, j,
                                        _mm_cvtsd_f64(_mm_unpackhi_pd(nextLow, nextLow)), dj,
                                        shared);
            AddDivergence<kColumnTerms>(nodes, i2, j, _mm_cvtsd_f64(nextHigh), dj, shared);
            AddDivergence<kColumnTerms>(nodes, i3, j,
                                        _mm_cvtsd_f64(_mm_unpackhi_pd(nextHigh, nextHigh)), dj,
                                        shared);
        }
        ColumnTail<Prefetch, ScaleL, ScaleBound, kColumnTerms>(rowIndex, weights, nodes, alphaIn,
                                                               alpha, aNew, aPrev, c, nnz, j, k,
                                                               end, xj, dj, variation);
        if (T == kTerms || T == kTermsDiagonal || (T == kTermsPrivate && c.shared[j] == 0))
            nodes[j].d = dj;
    }
    return variation;
}
#endif

using PassFunction = double (*)(const SparseWeights&, NodePair*, const double*, double*, double*,
                                const double*, const StepConstants&, const std::int32_t*,
                                std::int32_t, std::int32_t);

template <bool Prefetch, bool ScaleL, bool ScaleBound, int T>
PassFunction PassWith(bool wide)
{
#if defined(EDGE_PASS_FOUR)
    if (wide)
        return PassFour<Prefetch, ScaleL, ScaleBound, T>;
#endif
    (void)wide;
    return PassTwo<Prefetch, ScaleL, ScaleBound, T>;
}

// The pass for the options chosen so far (Chosen) and those still to
// choose, the divergence terms last.
template <bool... Chosen>
PassFunction PassFor(bool wide, Terms terms)
{
    switch (terms) {
    case kNoTerms:
        return PassWith<Chosen..., kNoTerms>(wide);
    case kTerms:
        return PassWith<Chosen..., kTerms>(wide);
    case kTermsPrivate:
        return PassWith<Chosen..., kTermsPrivate>(wide);
    default:
        return PassWith<Chosen..., kTermsDiagonal>(wide);
    }
}

template <bool... Chosen, class... Rest>
PassFunction PassFor(bool wide, bool option, Rest... rest)
{
    return option ? PassFor<Chosen..., true>(wide, rest...)
                  : PassFor<Chosen..., false>(wide, rest...);
}

// Divergence into the d of nodes, which hold +0, listing the stored
// positions of the diagonal entries met (each adds in place in dj) in at.
template <bool Prefetch>
void NodeDivergencePass(const SparseWeights& W, const double* alpha, NodePair* nodes,
                        std::vector<std::int32_t>& at)
{
    const std::int32_t nnz = StoredEntries(W);
    const HostIndex* const colStart = W.colStart;
    const HostIndex* const rowIndex = W.rowIndex;
    std::int32_t k = 0;
    for (std::int32_t j = 0; j < W.n; ++j) {
        const auto end = k + static_cast<std::int32_t>(colStart[j + 1] - colStart[j]);
        double dj = nodes[j].d;
        for (; k < end; ++k) {
            if (Prefetch && k + kPrefetchDistance < nnz)
                PrefetchNode(nodes + rowIndex[k + kPrefetchDistance]);
            const auto i = static_cast<std::int32_t>(rowIndex[k]);
            if (i == j)
                at.push_back(k);
            AddDivergence<kTermsDiagonal>(nodes, i, j, alpha[k], dj, nullptr);
        }
        nodes[j].d = dj;
    }
}

// Whether every one of the count values is ±0 (a == 0): a value is ±0
// exactly when its bits, sign bit shifted out, are all zero. The bits are
// gathered a block at a time, without a branch within the block.
bool AllZero(const double* a, std::int32_t count)
{
    constexpr std::int32_t kBlock = 512;
    for (std::int32_t p = 0, end = 0; p < count; p = end) {
        end = count - p < kBlock ? count : p + kBlock;
        std::uint64_t magnitudeBits = 0;
        for (std::int32_t q = p; q < end; ++q) {
            std::uint64_t bits;
            std::memcpy(&bits, a + q, sizeof bits);
            magnitudeBits |= bits << 1;
        }
        if (magnitudeBits != 0)
            return false;
    }
    return true;
}

}  // namespace

std::vector<std::int32_t> NodeDivergence(const SparseWeights& W, const double* alpha,
                                         NodePair* nodes, bool prefetch, bool listDiagonal)
{
    for (std::int32_t l = 0; l < W.n; ++l)
        nodes[l].d = 0;
    // From +0, each term of ±0 leaves +0 (+0 - ±0 and ±0 + +0 are +0): a
    // start from zeros leaves d as it is.
    const std::int32_t nnz = StoredEntries(W);
    if (AllZero(alpha, nnz))
        return listDiagonal ? DiagonalEntries(W) : std::vector<std::int32_t>();
    std::vector<std::int32_t> at;
    prefetch ? NodeDivergencePass<true>(W, alpha, nodes, at)
             : NodeDivergencePass<false>(W, alpha, nodes, at);
    at.push_back(nnz);
    return at;
}

bool EdgePassCanWiden()
{
#if defined(EDGE_PASS_FOUR)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

std::vector<std::int32_t> DiagonalEntries(const SparseWeights& W)
{
    // Each column is first looked through without a branch; only one that
    // holds a diagonal entry is looked through again to list it.
    std::vector<std::int32_t> at;
    const HostIndex* const colStart = W.colStart;
    const HostIndex* const rowIndex = W.rowIndex;
    for (std::int32_t j = 0; j < W.n; ++j) {
        const HostIndex begin = colStart[j];
        const HostIndex end = colStart[j + 1];
        bool holds = false;
        for (HostIndex k = begin; k < end; ++k)
            holds |= rowIndex[k] == HostIndex(j);
        if (holds)
            for (HostIndex k = begin; k < end; ++k)
                if (rowIndex[k] == HostIndex(j))
                    at.push_back(static_cast<std::int32_t>(k));
    }
    at.push_back(StoredEntries(W));
    return at;
}

EdgePass ChooseEdgePass(const SparseWeights& W)
{
    // Node pairs that fill a core's own (level-2) cache stay there between
    // edge passes; on larger graphs, rows within half of it from their
    // column still do. Beyond it even a hit in the shared cache costs more
    // than the prefetch. (Measured where that cache held 512 KiB.)
    const std::int64_t ownCache = TheMachineCaches().l2;
    const std::int64_t cachedNodes = ownCache / static_cast<std::int64_t>(sizeof(NodePair));
    const std::int64_t nearNodes = cachedNodes / 2;
    constexpr std::int32_t kSamples = 256;
    EdgePass pass;
    pass.wide = EdgePassCanWiden();
    if (W.n <= cachedNodes)
        return pass;
    const std::int32_t nnz = StoredEntries(W);
    std::int32_t far = 0;
    for (std::int32_t q = 0; q < kSamples && nnz > 0; ++q) {
        const auto k = static_cast<std::int32_t>(std::int64_t{nnz} * q / kSamples);
        const HostIndex* after = std::upper_bound(W.colStart, W.colStart + W.n + 1, HostIndex(k));
        const std::int64_t j = (after - W.colStart) - 1;
        const auto i = static_cast<std::int64_t>(W.rowIndex[k]);
        far += (i - j > nearNodes || j - i > nearNodes) ? 1 : 0;
    }
    // A few far rows in a hundred already cost more in missed node values
    // than the prefetches do.
    pass.prefetch = far * 64 >= kSamples;
    return pass;
}

namespace {

// Runs the pass of the given terms over columns jBegin .. jEnd - 1.
double RunPass(const SparseWeights& W, NodePair* nodes, const double* alphaIn, double* alpha,
               double* aNew, const double* aPrev, double stepFactor, double boundMul,
               double boundDiv, double L, double beta, const EdgePass& pass, Terms terms,
               const std::int32_t* diagonalAt, std::int32_t jBegin, std::int32_t jEnd,
               const unsigned char* shared)
{
    const StepConstants c{stepFactor, boundMul, boundDiv, L, beta,
                          ExactReciprocal(L), ExactReciprocal(boundDiv), pass.variation, shared};
    const bool wide = pass.wide && EdgePassCanWiden();
    const PassFunction run = PassFor(wide, pass.prefetch, c.rL != 0, c.rDiv != 0, terms);
    return run(W, nodes, alphaIn, alpha, aNew, aPrev, c, diagonalAt, jBegin, jEnd);
}

}  // namespace

double DualStepDivergence(const SparseWeights& W, NodePair* nodes, const double* alphaIn,
                          double* alpha, double* aNew, const double* aPrev, double stepFactor,
                          double boundMul, double boundDiv, double L, double beta,
                          const EdgePass& pass)
{
    if (!pass.divergence)
        return RunPass(W, nodes, alphaIn, alpha, aNew, aPrev, stepFactor, boundMul, boundDiv, L,
                       beta, pass, kNoTerms, nullptr, 0, W.n, nullptr);
    const std::vector<std::int32_t> found =
        pass.diagonalAt.empty() ? DiagonalEntries(W) : std::vector<std::int32_t>();
    const std::vector<std::int32_t>& diagonalAt = pass.diagonalAt.empty() ? found : pass.diagonalAt;
    return RunPass(W, nodes, alphaIn, alpha, aNew, aPrev, stepFactor, boundMul, boundDiv, L, beta,
                   pass, diagonalAt.size() > 1 ? kTermsDiagonal : kTerms, diagonalAt.data(), 0,
                   W.n, nullptr);
}

double DualStepColumns(const SparseWeights& W, NodePair* nodes, const double* alphaIn,
                       double* alpha, double* aNew, const double* aPrev, double stepFactor,
                       double boundMul, double boundDiv, double L, double beta,
                       const EdgePass& pass, std::int32_t jBegin, std::int32_t jEnd,
                       const unsigned char* shared)
{
    return RunPass(W, nodes, alphaIn, alpha, aNew, aPrev, stepFactor, boundMul, boundDiv, L, beta,
                   pass, shared ? kTermsPrivate : kNoTerms, nullptr, jBegin, jEnd, shared);
}

double WeightedVariation(const SparseWeights& W, const NodePair* nodes)
{
    double variation = 0;
    std::int32_t k = 0;
    for (std::int32_t j = 0; j < W.n; ++j) {
        const auto count = static_cast<std::int32_t>(W.colStart[j + 1] - W.colStart[j]);
        const double xj = nodes[j].x;
        for (std::int32_t c = 0; c < count; ++c, ++k)
            variation = variation + std::fabs(nodes[W.rowIndex[k]].x - xj) * W.weight[k];
    }
    return variation;
}

double ExactReciprocal(double x)
{
    int e = 0;
    if (!std::isfinite(x) || std::fabs(std::frexp(x, &e)) != 0.5)
        return 0;
    const double r = 1 / x;
    return std::isfinite(r) && std::fabs(std::frexp(r, &e)) == 0.5 ? r : 0;
}

Momentum MomentumStep(double t)
{
    const double tNext = (std::sqrt((t * 4) * t + 1) + 1) * 0.5;
    return {tNext, (t - 1) / tNext};
}
