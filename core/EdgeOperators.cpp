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

// The edge pass of DualStepDivergence. With Prefetch it asks ahead for the
// node values of the rows to come, which pays off only when x and d do not
// fit in the cache. With UnitDivisor (boundDiv = 1, the plain solver's) the
// bound skips its quotient: a quotient by 1 is the dividend, bit for bit.
template <bool Prefetch, bool UnitDivisor>
double DualStepDivergencePass(const SparseWeights& W, NodePair* nodes, double* alpha,
                              double* aNew, const double* aPrev, double stepFactor,
                              double boundMul, double boundDiv, double L, double beta)
{
    const std::int32_t nnz = StoredEntries(W);
    double variation = 0;
    std::int32_t k = 0;
    for (std::int32_t j = 0; j < W.n; ++j) {
        const auto end = k + static_cast<std::int32_t>(W.colStart[j + 1] - W.colStart[j]);
        const double xj = nodes[j].x;
        // d[j] gathers its column's terms in a register, in the same order
        // as the entries; a diagonal entry adds its term to it in place.
        double dj = nodes[j].d;
        for (; k < end; ++k) {
            if (Prefetch && k + kPrefetchDistance < nnz) {
                const auto ahead = static_cast<std::int32_t>(W.rowIndex[k + kPrefetchDistance]);
                PrefetchNode(nodes + ahead);
            }
            const auto i = static_cast<std::int32_t>(W.rowIndex[k]);
            const double diff = nodes[i].x - xj;
            double a = (stepFactor * diff) / L + alpha[k];
            variation = variation + std::fabs(diff) * W.weight[k];
            const double product = W.weight[k] * boundMul;
            a = Clip(a, UnitDivisor ? product : product / boundDiv);
            aNew[k] = a;
            const double next = a + (a - aPrev[k]) * beta;
            alpha[k] = next;
            dj = dj - next;
            if (i == j)
                dj = next + dj;
            else
                nodes[i].d = next + nodes[i].d;
        }
        nodes[j].d = dj;
    }
    return variation;
}

// Node pairs up to this many stay in the cache between edge passes.
constexpr std::int32_t kCachedNodes = 1 << 17;

}  // namespace

double DualStepDivergence(const SparseWeights& W, NodePair* nodes, double* alpha,
                          double* aNew, const double* aPrev, double stepFactor,
                          double boundMul, double boundDiv, double L, double beta)
{
    for (std::int32_t l = 0; l < W.n; ++l)
        nodes[l].d = 0;
    const bool cached = W.n <= kCachedNodes;
    const auto pass = boundDiv == 1 ? (cached ? DualStepDivergencePass<false, true>
                                              : DualStepDivergencePass<true, true>)
                                    : (cached ? DualStepDivergencePass<false, false>
                                              : DualStepDivergencePass<true, false>);
    return pass(W, nodes, alpha, aNew, aPrev, stepFactor, boundMul, boundDiv, L, beta);
}

Momentum MomentumStep(double t)
{
    const double tNext = (std::sqrt((t * 4) * t + 1) + 1) * 0.5;
    return {tNext, (t - 1) / tNext};
}
