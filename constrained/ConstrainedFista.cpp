#include "ConstrainedFista.h"
#include "ConstrainedFistaThreads.h"
#include "ConstrainedGap.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/EdgeOperators.h"
#include "core/WorkArray.h"

FistaResult ConstrainedFista(const SparseWeights& W, const double* s, double* alpha,
                             std::int32_t m, std::int32_t MAXITER, double EPS, double L,
                             const double* b, double* z, double gamma, double delta,
                             DiagnosticSink sink, double* X, const double* alphaStart,
                             const FistaOptions& options)
{
    const int threads = ThreadsFor(options, std::int64_t{StoredEntries(W)} + W.n, MAXITER);
    if (threads > 1)
        return ConstrainedFistaThreads(W, s, alpha, m, MAXITER, EPS, L, b, z, gamma, delta, sink,
                                       X, alphaStart, threads);
    // alpha's values before each step: the start, then alpha itself.
    const double* alphaIn = alphaStart ? alphaStart : alpha;
    const std::int32_t n = W.n;
    // x and the divergence d side by side.
    WorkArray<NodePair> nodes(n);
    // y projected onto the simplex: in X, which receives x only at the end.
    double* const yProj = X;
    // The clipped values of the last step, overwritten by the next step's as
    // it reads them. A call of one iteration needs none of them (its step
    // writes them into alpha, just before the extrapolated value that
    // replaces them there), nor a second z point (the first extrapolates
    // from zeros), nor b/gamma + s/gamma kept (it is needed once): its z
    // point is projected in z itself.
    const bool oneStep = MAXITER == 0;
    const std::int32_t kept = oneStep ? 0 : n;
    WorkArray<double> clipped(oneStep ? 0 : m);
    double* const aNew = oneStep ? alpha : clipped.data();
    WorkArray<double> zProjA(kept), zProjB(kept);
    WorkArray<double> data(kept);         // b/gamma + s/gamma, the same in every iteration
    WorkArray<std::int32_t> active(n);    // the projections' working list
    double* zProj = oneStep ? z : zProjA.data();
    double* zProjPrev = zProjB.data();
    const double* aPrev = nullptr;  // the first step extrapolates from zeros
    std::fill(zProjPrev, zProjPrev + kept, 0.0);
    const double rDelta = ExactReciprocal(delta);
    const double rL = ExactReciprocal(L);
    // With EPS = ±0 (or NaN) the gap test can never stop the loop on its own
    // (a negative gap comes only with gamma * xNorm <= 0, which ends the loop
    // anyway): the variation, total and range are then not formed at all.
    const bool gapCanStop = EPS > 0 || EPS < 0;
    EdgePass pass = ChooseEdgePass(W);
    pass.variation = gapCanStop;
    pass.divergence = !oneStep;

    double xNorm = EPS + 1;
    IterationCount counter = 0;
    if (MAXITER >= 0 && gamma * xNorm > EPS) {
        for (std::int32_t l = 0; l < kept; ++l)
            data[l] = b[l] / gamma + s[l] / gamma;
        const auto dataAt = [&](std::int32_t l) {
            return oneStep ? b[l] / gamma + s[l] / gamma : data[l];
        };
        // The first divergence is that of the start (W's diagonal entries
        // are listed on the way); each dual step then forms the divergence
        // of the alpha it leaves, which the next iteration starts from.
        pass.diagonalAt = NodeDivergence(W, alphaIn, nodes.data(), pass.prefetch, !oneStep);
        double t = 1;
        // The z extrapolation of an iteration that goes on is not stored:
        // the next iteration's node passes form it where they read it,
        // z = zProj + (zProj - zProjPrev) * zBeta with the pair exchanged
        // (zAt), and z itself is written when the loop ends.
        bool zPending = false;
        double zBeta = 0;
        for (;;) {
            const auto zAt = [&](std::int32_t l) {
                return zPending ? zProjPrev[l] + (zProjPrev[l] - zProj[l]) * zBeta : z[l];
            };
            // The sums the projections start from are formed as their
            // vectors are written, in the same order.
            double ySum = 0;
            for (std::int32_t l = 0; l < n; ++l) {
                const double d = nodes[l].d;
                const double y = (dataAt(l) + zAt(l)) - (rDelta != 0 ? d * rDelta : d / delta);
                nodes[l].x = y;
                yProj[l] = y;
                ySum = ySum + y;
            }
            ProjKSimplex(yProj, n, 1, ySum, sink, active.data());
            // x = y - P(y), its squared norm, and the z step from the z of
            // this iteration's start.
            double sumSquares = 0;
            double zSum = 0;
            for (std::int32_t l = 0; l < n; ++l) {
                const double x = nodes[l].x - yProj[l];
                nodes[l].x = x;
                nodes[l].d = 0;  // the edge pass adds into it
                sumSquares = sumSquares + x * x;
                const double step = zAt(l) - (rL != 0 ? (x + x) * rL : (x + x) / L);
                zProj[l] = step;
                zSum = zSum + step;
            }
            xNorm = std::sqrt(sumSquares);
            const Momentum momentum = MomentumStep(t);
            const double variation =
                DualStepDivergence(W, nodes.data(), alphaIn, alpha, aNew, aPrev,
                                   2 / delta, delta, gamma, L, momentum.beta, pass);
            ProjKSimplex(zProj, n, 1, zSum, sink, active.data());

            bool stop = false;
            if (L >= 1 / EPS) {
                stop = true;
            } else if (gapCanStop && n > 0) {
                // Φ(x) accumulated as variation - <x,s> - <x,b>, one product at
                // a time in node order; the range of x.
                double total = variation;
                double xMax = nodes[0].x;
                double xMin = xMax;
                for (std::int32_t l = 0; l < n; ++l) {
                    const double x = nodes[l].x;
                    total = total - x * s[l];
                    if (x < xMin)
                        xMin = x;
                    if (x > xMax)
                        xMax = x;
                }
                for (std::int32_t l = 0; l < n; ++l)
                    total = total - nodes[l].x * b[l];
                stop = EPS > ConstrainedGap(total, xMax, xMin, xNorm, gamma);
            }
            counter = counter + 1;
            if (counter > MAXITER || !(gamma * xNorm > EPS) || stop) {
                for (std::int32_t l = 0; l < n; ++l)
                    z[l] = zProj[l] + (zProj[l] - (oneStep ? 0.0 : zProjPrev[l])) * momentum.beta;
                break;
            }
            alphaIn = alpha;
            aPrev = aNew;
            std::swap(zProj, zProjPrev);
            zPending = true;
            zBeta = momentum.beta;
            t = momentum.tNext;
        }
    }
    if (alphaStart) {
        // What no step wrote: the values beyond nnz, or all when none ran.
        const std::int32_t stepped = counter > 0 ? StoredEntries(W) : 0;
        std::copy(alphaStart + stepped, alphaStart + m, alpha + stepped);
    }
    for (std::int32_t l = 0; l < n; ++l)
        X[l] = counter > 0 ? nodes[l].x : 0;
    return {xNorm * gamma, counter};
}
