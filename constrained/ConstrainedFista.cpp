#include "ConstrainedFista.h"

#include <cmath>
#include <utility>
#include <vector>

#include "core/EdgeOperators.h"

FistaResult ConstrainedFista(const SparseWeights& W, const double* s, double* alpha,
                             std::int32_t m, std::int32_t MAXITER, double EPS, double L,
                             const double* b, double* z, double gamma, double delta,
                             DiagnosticSink sink, double* X)
{
    const std::int32_t n = W.n;
    std::vector<double> x(n), yProj(n), zProjA(n), zProjB(n), aNewA(m), aNewB(m);
    std::vector<double> data(n);            // b/gamma + s/gamma, the same in every iteration
    std::vector<std::int32_t> active(n);    // the projections' working list
    double* zProj = zProjA.data();
    double* zProjPrev = zProjB.data();
    double* aNew = aNewA.data();
    double* aPrev = aNewB.data();
    double* d = X;

    double xNorm = EPS + 1;
    IterationCount counter = 0;
    if (MAXITER >= 0 && gamma * xNorm > EPS) {
        for (std::int32_t l = 0; l < n; ++l)
            data[l] = b[l] / gamma + s[l] / gamma;
        // Each dual step also forms the divergence of the alpha it leaves,
        // which the next iteration starts from.
        Divergence(W, alpha, d);
        double t = 1;
        for (;;) {
            for (std::int32_t l = 0; l < n; ++l) {
                const double y = (data[l] + z[l]) - d[l] / delta;
                x[l] = y;
                yProj[l] = y;
            }
            ProjKSimplex(yProj.data(), n, 1, sink, active.data());
            // x = y - P(y), its squared norm, and the z step from the z of
            // this iteration's start.
            double sumSquares = 0;
            for (std::int32_t l = 0; l < n; ++l) {
                x[l] = x[l] - yProj[l];
                sumSquares = sumSquares + x[l] * x[l];
                zProj[l] = z[l] - (x[l] + x[l]) / L;
            }
            xNorm = std::sqrt(sumSquares);
            const Momentum momentum = MomentumStep(t);
            const double variation = DualStepDivergence(W, x.data(), alpha, aNew, aPrev,
                                                        2 / delta, delta, gamma, L,
                                                        momentum.beta, d);
            ProjKSimplex(zProj, n, 1, sink, active.data());

            // z extrapolated; Φ(x) accumulated as variation - <x,s> - <x,b>,
            // one product at a time in node order; the range of x.
            double total = variation;
            double xMax = n > 0 ? x[0] : 0;
            double xMin = xMax;
            for (std::int32_t l = 0; l < n; ++l) {
                z[l] = zProj[l] + (zProj[l] - zProjPrev[l]) * momentum.beta;
                total = total - x[l] * s[l];
                if (x[l] < xMin)
                    xMin = x[l];
                if (x[l] > xMax)
                    xMax = x[l];
            }
            for (std::int32_t l = 0; l < n; ++l)
                total = total - x[l] * b[l];

            bool stop = false;
            if (L >= 1 / EPS) {
                stop = true;
            } else if (n > 0) {
                const double gap =
                    std::fabs(((xMax * gamma + total) + xMin * (-gamma)) / xNorm + gamma * xNorm) /
                    (gamma * xNorm);
                stop = EPS > gap;
            }
            counter = counter + 1;
            if (counter > MAXITER || !(gamma * xNorm > EPS) || stop)
                break;
            std::swap(aNew, aPrev);
            std::swap(zProj, zProjPrev);
            t = momentum.tNext;
        }
    }
    for (std::int32_t l = 0; l < n; ++l)
        X[l] = x[l];
    return {xNorm * gamma, counter};
}
