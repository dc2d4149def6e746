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

Momentum MomentumStep(double t)
{
    const double tNext = (std::sqrt((t * 4) * t + 1) + 1) * 0.5;
    return {tNext, (t - 1) / tNext};
}
