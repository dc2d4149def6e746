/*
 * Runs two accelerated gradient loops on edge duals. Each round turns the current alpha into node
 * sums, derives the primal x from them, takes a clipped and extrapolated dual step back into
 * alpha, and then tests a relative gap. The constrained loop adds a second dual block, z, kept
 * near the unit simplex by projection. The caller's alpha, and z where present, are updated in
 * place, while X serves as scratch for the node sums until x is copied into it at the end.
 */
#include "StraightFista.h"

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace {

// d = Bᵀalpha, column by column in storage order.
void StraightDivergence(const SparseWeights& W, const double* alpha, double* d)
{
    for (std::int32_t l = 0; l < W.n; ++l)
        d[l] = 0;
    // k runs on across columns and colStart supplies only the lengths, so edge data must start at
    // index 0 and be contiguous.
    std::int32_t k = 0;
    for (std::int32_t j = 0; j < W.n; ++j) {
        const auto count = static_cast<std::int32_t>(W.colStart[j + 1] - W.colStart[j]);
        for (std::int32_t c = 0; c < count; ++c, ++k) {
            // An edge takes from its column node and gives to its row node: a single edge j = 0, i
            // = 1 with alpha 0.3 yields d = (-0.3, 0.3). This sign must match x[i] - x[j] in the
            // dual step.
            d[j] = d[j] - alpha[k];
            const auto i = static_cast<std::int32_t>(W.rowIndex[k]);
            d[i] = alpha[k] + d[i];
        }
    }
}

// Clipped, extrapolated dual step; returns Σ weight·|Bx| before clipping.
double StraightDualStep(const SparseWeights& W, const double* x, double* alpha, double* aNew,
                        const double* aPrev, double stepFactor, double boundMul,
                        double boundDiv, double L, double beta)
{
    double variation = 0;
    std::int32_t k = 0;
    for (std::int32_t j = 0; j < W.n; ++j) {
        const auto count = static_cast<std::int32_t>(W.colStart[j + 1] - W.colStart[j]);
        for (std::int32_t c = 0; c < count; ++c, ++k) {
            const auto i = static_cast<std::int32_t>(W.rowIndex[k]);
            const double diff = x[i] - x[j];
            // Regrouping this arithmetic could change the rounding and break bitwise agreement.
            double a = (stepFactor * diff) / L + alpha[k];
            variation = variation + std::fabs(diff) * W.weight[k];
            // With weight 0.5, boundMul 2 and boundDiv 1 the bound is 1, so a = 1.4 becomes 1.
            const double bound = (W.weight[k] * boundMul) / boundDiv;
            if (a > bound)
                a = bound;
            else if (-bound > a)
                a = -bound;
            aNew[k] = a;
            // Extrapolation can leave the box: a = 1, aPrev = 0.6 and beta = 0.5 give alpha = 1.2.
            // Only aNew is sure to be clipped, and it must not share storage with aPrev.
            alpha[k] = a + (a - aPrev[k]) * beta;
        }
    }
    return variation;
}

struct StraightMomentum {
    double tNext;
    double beta;
};

// From t = 1 this gives tNext ≈ 1.618 and beta 0, so the first round ignores the zero-filled
// previous points. The next call gives tNext ≈ 2.194 and beta ≈ 0.282.
StraightMomentum StraightMomentumStep(double t)
{
    const double tNext = (std::sqrt((t * 4) * t + 1) + 1) * 0.5;
    return {tNext, (t - 1) / tNext};
}

// Projection onto {v >= 0, Σv = k} by active-set passes, one index list per call.
double* StraightProjKSimplex(double* v, std::int32_t n, std::int32_t k, DiagnosticSink sink)
{
    const std::unique_ptr<std::int32_t[]> active(new std::int32_t[n]);
    double sum = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        active[i] = i;
        sum = sum + v[i];
    }
    std::int32_t passes = 0;
    std::int32_t count = n;
    for (;;) {
        std::int32_t survivors = 0;
        double newSum = 0;
        if (count > 0) {
            // For v = (1.5, 1, 0) and k = 1 the first shift is 0.5, leaving (1, 0.5, 0) with two
            // survivors summing to 1.5. The second shift, 0.25, gives (0.75, 0.25, 0) and drops
            // nothing, which ends the loop.
            const double shift = (sum - static_cast<double>(k)) / static_cast<double>(count);
            for (std::int32_t p = 0; p < count; ++p) {
                const std::int32_t i = active[p];
                v[i] = v[i] - shift;
                if (v[i] > 0) {
                    // Compacting in place works because survivors never exceeds p.
                    active[survivors] = i;
                    survivors = survivors + 1;
                    newSum = newSum + v[i];
                } else {
                    v[i] = +0.0;
                }
            }
        }
        if (survivors == count)
            return v;
        passes = passes + 1;
        // Each unfinished pass drops at least one index, so this cap needs n of at least 10000. v
        // is then returned as it stands.
        if (passes == 10000) {
            sink("Bug in Projection: %i, Fval: %i\n", survivors, survivors);
            return v;
        }
        count = survivors;
        sum = newSum;
    }
}

}  // namespace

FistaResult StraightPlainFista(const SparseWeights& W, const double* s, double* alpha,
                               std::int32_t m, std::int32_t MAXITER, double EPS, double L,
                               double lambda, double* X)
{
    const std::int32_t n = W.n;
    std::vector<double> x(n), aNewA(m), aNewB(m);
    double* aNew = aNewA.data();
    double* aPrev = aNewB.data();
    double* d = X;
    const double stepFactor = 2 / lambda;

    double rval = EPS + 1;
    IterationCount niter = 0;
    // A negative MAXITER skips the loop, leaving X zero and niter 0.
    if (MAXITER >= 0 && rval > EPS) {
        double t = 1;
        for (;;) {
            StraightDivergence(W, alpha, d);
            double sumSquares = 0;
            for (std::int32_t i = 0; i < n; ++i) {
                x[i] = s[i] - (d[i] / lambda);
                sumSquares = sumSquares + x[i] * x[i];
            }
            const StraightMomentum momentum = StraightMomentumStep(t);
            const double variation = StraightDualStep(W, x.data(), alpha, aNew, aPrev,
                                                      stepFactor, lambda, 1, L, momentum.beta);
            rval = std::sqrt(sumSquares);
            double total = variation;
            for (std::int32_t i = 0; i < n; ++i)
                total = total - (x[i] * s[i]);

            bool stop;
            if (L >= 1 / EPS) {
                stop = true;
            } else {
                // When x is all zero this is 0/0, the NaN leaves stop false, and the rval test
                // below ends the loop for nonnegative EPS.
                double q = total / std::sqrt(sumSquares);
                q = q + rval;
                q = std::fabs(q);
                stop = EPS > q / rval;
            }
            niter = niter + 1;
            // Counting precedes the test, so MAXITER 0 still runs one round and MAXITER 5 at most
            // six. The negated comparison also stops on a NaN norm.
            if (MAXITER < niter || !(rval > EPS) || stop)
                break;
            // This round's clipped point becomes the previous one, and the older buffer is free to
            // overwrite.
            std::swap(aNew, aPrev);
            t = momentum.tNext;
        }
    }
    // x comes from the alpha that entered the last round, not the one left in the caller's array.
    for (std::int32_t i = 0; i < n; ++i)
        X[i] = x[i];
    return {rval, niter};
}

FistaResult StraightConstrainedFista(const SparseWeights& W, const double* s, double* alpha,
                                     std::int32_t m, std::int32_t MAXITER, double EPS, double L,
                                     const double* b, double* z, double gamma, double delta,
                                     DiagnosticSink sink, double* X)
{
    const std::int32_t n = W.n;
    std::vector<double> x(n), yProj(n), zProjA(n), zProjB(n), aNewA(m), aNewB(m);
    double* zProj = zProjA.data();
    double* zProjPrev = zProjB.data();
    double* aNew = aNewA.data();
    double* aPrev = aNewB.data();
    double* d = X;

    double xNorm = EPS + 1;
    IterationCount counter = 0;
    // A small gamma can skip the loop: EPS 0.001 and gamma 0.0005 give about 0.0005, so X is
    // returned as zeros.
    if (MAXITER >= 0 && gamma * xNorm > EPS) {
        double t = 1;
        for (;;) {
            StraightDivergence(W, alpha, d);
            for (std::int32_t l = 0; l < n; ++l) {
                const double y = ((b[l] / gamma + s[l] / gamma) + z[l]) - d[l] / delta;
                // y is stored twice because the projection overwrites its input, and x becomes
                // what the projection removed: y = (1.5, 1, 0) gives x = (0.75, 0.75, 0).
                x[l] = y;
                yProj[l] = y;
            }
            StraightProjKSimplex(yProj.data(), n, 1, sink);
            double sumSquares = 0;
            for (std::int32_t l = 0; l < n; ++l) {
                x[l] = x[l] - yProj[l];
                sumSquares = sumSquares + x[l] * x[l];
            }
            const StraightMomentum momentum = StraightMomentumStep(t);
            const double variation = StraightDualStep(W, x.data(), alpha, aNew, aPrev,
                                                      2 / delta, delta, gamma, L, momentum.beta);
            // Reads z before the extrapolation below replaces it. As with alpha, the extrapolated
            // z may leave the simplex while zProj stays on it.
            for (std::int32_t l = 0; l < n; ++l)
                zProj[l] = z[l] - (x[l] + x[l]) / L;
            StraightProjKSimplex(zProj, n, 1, sink);
            for (std::int32_t l = 0; l < n; ++l)
                z[l] = zProj[l] + (zProj[l] - zProjPrev[l]) * momentum.beta;
            xNorm = std::sqrt(sumSquares);

            double total = variation;
            for (std::int32_t l = 0; l < n; ++l)
                total = total - x[l] * s[l];
            for (std::int32_t l = 0; l < n; ++l)
                total = total - x[l] * b[l];

            bool stop = false;
            if (L >= 1 / EPS) {
                stop = true;
            } else if (n > 0) {
                // Over the unit simplex a linear form peaks at its largest entry and bottoms at
                // its smallest, so one scan gives both extremes.
                double xMax = x[0];
                double xMin = x[0];
                for (std::int32_t l = 1; l < n; ++l) {
                    if (x[l] < xMin)
                        xMin = x[l];
                    if (x[l] > xMax)
                        xMax = x[l];
                }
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
    // The norm is returned scaled by gamma, the same quantity the loop compares with EPS.
    return {xNorm * gamma, counter};
}
