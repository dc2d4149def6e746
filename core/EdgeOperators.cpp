#include "EdgeOperators.h"

#include <cmath>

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
constexpr std::int32_t kPrefetchDistance = 32;

inline void PrefetchNode(const double* x, const double* d)
{
#if defined(__GNUC__)
    __builtin_prefetch(x);
    __builtin_prefetch(d, 1);
#else
    (void)x;
    (void)d;
#endif
}

// (weight × boundMul) / boundDiv. A quotient by 1 is the dividend itself,
// bit for bit, so the plain solver's bounds skip the division.
inline double Bound(double weight, double boundMul, double boundDiv)
{
    const double product = weight * boundMul;
    return boundDiv == 1 ? product : product / boundDiv;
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

}  // namespace

double DualStepDivergence(const SparseWeights& W, const double* x, double* alpha,
                          double* aNew, const double* aPrev, double stepFactor,
                          double boundMul, double boundDiv, double L, double beta,
                          double* d)
{
    for (std::int32_t l = 0; l < W.n; ++l)
        d[l] = 0;
    const std::int32_t nnz = StoredEntries(W);
    double variation = 0;
    std::int32_t k = 0;
    for (std::int32_t j = 0; j < W.n; ++j) {
        const auto end = k + static_cast<std::int32_t>(W.colStart[j + 1] - W.colStart[j]);
        const double xj = x[j];
        // d[j] gathers its column's terms in a register, in the same order
        // as the entries; a diagonal entry adds its term to it in place.
        double dj = d[j];
        for (; k < end; ++k) {
            if (k + kPrefetchDistance < nnz) {
                const auto ahead = static_cast<std::int32_t>(W.rowIndex[k + kPrefetchDistance]);
                PrefetchNode(x + ahead, d + ahead);
            }
            const auto i = static_cast<std::int32_t>(W.rowIndex[k]);
            const double diff = x[i] - xj;
            double a = (stepFactor * diff) / L + alpha[k];
            variation = variation + std::fabs(diff) * W.weight[k];
            a = Clip(a, Bound(W.weight[k], boundMul, boundDiv));
            aNew[k] = a;
            const double next = a + (a - aPrev[k]) * beta;
            alpha[k] = next;
            dj = dj - next;
            if (i == j)
                dj = next + dj;
            else
                d[i] = next + d[i];
        }
        d[j] = dj;
    }
    return variation;
}

Momentum MomentumStep(double t)
{
    const double tNext = (std::sqrt((t * 4) * t + 1) + 1) * 0.5;
    return {tNext, (t - 1) / tNext};
}
