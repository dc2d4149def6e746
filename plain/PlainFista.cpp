#include "PlainFista.h"
#include "PlainFistaThreads.h"
#include "PlainGap.h"

#include <algorithm>
#include <cmath>

#include "core/EdgeOperators.h"
#include "core/WorkArray.h"

FistaResult PlainFista(const SparseWeights& W, const double* s, double* alpha, std::int32_t m,
                       std::int32_t MAXITER, double EPS, double L, double lambda, double* X,
                       const double* alphaStart, const FistaOptions& options)
{
    const std::int32_t n = W.n;
    const int threads = ThreadsFor(options, std::int64_t{StoredEntries(W)} + n, MAXITER);
    if (threads > 1)
        return PlainFistaThreads(W, s, alpha, m, MAXITER, EPS, L, lambda, X, alphaStart, threads);
    // alpha's values before each step: the start, then alpha itself.
    const double* alphaIn = alphaStart ? alphaStart : alpha;
    // x and the divergence d side by side.
    WorkArray<NodePair> nodes(n);
    // The clipped values of the last step, overwritten by the next step's as
    // it reads them. A call of one iteration needs none of them: its step
    // writes them into alpha, just before the extrapolated value that
    // replaces them there.
    const bool oneStep = MAXITER == 0;
    WorkArray<double> clipped(oneStep ? 0 : m);
    double* const aNew = oneStep ? alpha : clipped.data();
    const double* aPrev = nullptr;  // the first step extrapolates from zeros
    const double stepFactor = 2 / lambda;
    const double rLambda = ExactReciprocal(lambda);
    // With EPS <= 0 (or NaN) the gap test can never hold: the variation and
    // the gap are then not formed at all.
    const bool gapCanStop = EPS > 0;
    EdgePass pass = ChooseEdgePass(W);
    pass.variation = gapCanStop;
    pass.divergence = !oneStep;

    double rval = EPS + 1;
    IterationCount niter = 0;
    if (MAXITER >= 0 && rval > EPS) {
        // The first divergence is that of the start (W's diagonal entries
        // are listed on the way); each dual step then forms the divergence
        // of the alpha it leaves, which the next iteration starts from.
        pass.diagonalAt = NodeDivergence(W, alphaIn, nodes.data(), pass.prefetch, !oneStep);
        double t = 1;
        for (;;) {
            double sumSquares = 0;
            for (std::int32_t i = 0; i < n; ++i) {
                const double d = nodes[i].d;
                const double x = s[i] - (rLambda != 0 ? d * rLambda : d / lambda);
                nodes[i].x = x;
                nodes[i].d = 0;  // the edge pass adds into it
                sumSquares = sumSquares + x * x;
            }
            const Momentum momentum = MomentumStep(t);
            const double variation =
                DualStepDivergence(W, nodes.data(), alphaIn, alpha, aNew, aPrev,
                                   stepFactor, lambda, 1, L, momentum.beta, pass);
            rval = std::sqrt(sumSquares);

            bool stop = false;
            if (L >= 1 / EPS) {
                stop = true;
            } else if (gapCanStop) {
                double total = variation;
                for (std::int32_t i = 0; i < n; ++i)
                    total = total - (nodes[i].x * s[i]);
                stop = EPS > PlainGap(total, sumSquares);
            }
            niter = niter + 1;
            if (MAXITER < niter || !(rval > EPS) || stop)
                break;
            alphaIn = alpha;
            aPrev = aNew;
            t = momentum.tNext;
        }
    }
    if (alphaStart) {
        // What no step wrote: the values beyond nnz, or all when none ran.
        const std::int32_t stepped = niter > 0 ? StoredEntries(W) : 0;
        std::copy(alphaStart + stepped, alphaStart + m, alpha + stepped);
    }
    for (std::int32_t i = 0; i < n; ++i)
        X[i] = niter > 0 ? nodes[i].x : 0;
    return {rval, niter};
}
