#include "PlainFista.h"

#include <cmath>
#include <utility>
#include <vector>

#include "core/EdgeOperators.h"

FistaResult PlainFista(const SparseWeights& W, const double* s, double* alpha, std::int32_t m,
                       std::int32_t MAXITER, double EPS, double L, double lambda, double* X)
{
    const std::int32_t n = W.n;
    std::vector<double> x(n), aNewA(m), aNewB(m);
    double* aNew = aNewA.data();
    double* aPrev = aNewB.data();
    double* d = X;
    const double stepFactor = 2 / lambda;

    double rval = EPS + 1;
    IterationCount niter = 0;
    if (MAXITER >= 0 && rval > EPS) {
        // Each dual step also forms the divergence of the alpha it leaves,
        // which the next iteration starts from.
        Divergence(W, alpha, d);
        double t = 1;
        for (;;) {
            double sumSquares = 0;
            for (std::int32_t i = 0; i < n; ++i) {
                x[i] = s[i] - (d[i] / lambda);
                sumSquares = sumSquares + x[i] * x[i];
            }
            const Momentum momentum = MomentumStep(t);
            const double variation = DualStepDivergence(W, x.data(), alpha, aNew, aPrev,
                                                        stepFactor, lambda, 1, L, momentum.beta, d);
            rval = std::sqrt(sumSquares);
            double total = variation;
            for (std::int32_t i = 0; i < n; ++i)
                total = total - (x[i] * s[i]);

            bool stop;
            if (L >= 1 / EPS) {
                stop = true;
            } else {
                double q = total / std::sqrt(sumSquares);
                q = q + rval;
                q = std::fabs(q);
                stop = EPS > q / rval;
            }
            niter = niter + 1;
            if (MAXITER < niter || !(rval > EPS) || stop)
                break;
            std::swap(aNew, aPrev);
            t = momentum.tNext;
        }
    }
    for (std::int32_t i = 0; i < n; ++i)
        X[i] = x[i];
    return {rval, niter};
}
