/*
 * Runs the dual iteration as a sequence of team passes whose results do not depend on how the work
 * is split. Loops over nodes are divided by nodeAt and the dual step by edgeAt, while sums whose
 * rounding depends on order stay on member 0. In an iteration, y is formed and projected, x and
 * the z step follow, then the edge step runs beside the z projection, and the stop test comes
 * last. Sums regrouped by part serve only the gap verdict, which turns to a serial sum when they
 * cannot settle it.
 */
#include "ConstrainedFistaThreads.h"
#include "ConstrainedGap.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/EdgeOperators.h"
#include "core/NodeFold.h"
#include "core/SumEnclosure.h"
#include "core/ThreadTeam.h"
#include "core/WorkArray.h"

namespace {

// What one part of the second node pass and of the edge pass sums.
struct alignas(64) PartSums {
    // The alignment gives each part its own 64-byte block, so members storing their sums do not
    // contend for one cache line.
    double xsb = 0;           // Σ x·s + Σ x·b over the part's nodes
    double xsbMagnitude = 0;  // Σ |x·s| + Σ |x·b|
    double variation = 0;     // Σ weight·|Bx| over the part's entries
};

// EPS > gap for gap = |((xMax·gamma + total) + xMin·(-gamma))/xNorm + gamma·xNorm|/(gamma·xNorm),
// total in the enclosure t, every step rounded as the solver rounds it.
Verdict ConstrainedGapBelow(double EPS, Enclosure t, double xMax, double xMin, double xNorm,
                            double gamma)
{
    const double scale = gamma * xNorm;
    // The interval argument needs finite ends and a positive norm, since dividing by xNorm must
    // keep the order; the negated test also catches a NaN norm.
    if (!std::isfinite(t.lo) || !std::isfinite(t.hi) || !(xNorm > 0) || !std::isfinite(scale) ||
        scale == 0)
        return Verdict::kOpen;
    // Up to the absolute value every step is monotone increasing in total.
    const double fLo = ConstrainedGapInner(t.lo, xMax, xMin, xNorm, gamma);
    const double fHi = ConstrainedGapInner(t.hi, xMax, xMin, xNorm, gamma);
    if (!std::isfinite(fLo) || !std::isfinite(fHi))
        return Verdict::kOpen;
    // The smallest absolute value over [fLo, fHi] is 0 when the interval spans zero: [-2, 3] gives
    // aLo 0 and aHi 3, while [-3, -2] gives 2 and 3.
    const double aLo = fLo >= 0 ? fLo : fHi <= 0 ? -fHi : 0;
    const double aHi = std::max(std::fabs(fLo), std::fabs(fHi));
    // A negative gamma makes scale negative and swaps the ends: aLo 2 and aHi 3 over scale -2 give
    // gapLo -1.5 and gapHi -1.
    const double gapLo = scale > 0 ? aLo / scale : aHi / scale;
    const double gapHi = scale > 0 ? aHi / scale : aLo / scale;
    // The verdict is certain only if both ends of the gap's range fall on the same side of EPS.
    if (EPS > gapHi)
        return Verdict::kTrue;
    if (!(EPS > gapLo))
        return Verdict::kFalse;
    return Verdict::kOpen;
}

}  // namespace

FistaResult ConstrainedFistaThreads(const SparseWeights& W, const double* s, double* alpha,
                                    std::int32_t m, std::int32_t MAXITER, double EPS, double L,
                                    const double* b, double* z, double gamma, double delta,
                                    DiagnosticSink sink, double* X, const double* alphaStart,
                                    int threads)
{
    const double* alphaIn = alphaStart ? alphaStart : alpha;
    const std::int32_t n = W.n;
    const std::int32_t nnz = StoredEntries(W);
    WorkArray<NodePair> nodes(n);
    WorkArray<double> yProj(n), zProjA(n), zProjB(n);
    WorkArray<double> clipped(m);
    WorkArray<double> data(n);
    WorkArray<std::int32_t> active(n);
    double* zProj = zProjA.data();
    double* zProjPrev = zProjB.data();
    const double* aPrev = nullptr;
    std::fill(zProjPrev, zProjPrev + n, 0.0);
    // A zero reciprocal means that multiplying could round differently, so the loops divide
    // instead: delta 4 gives 0.25, delta 3 gives 0.
    const double rDelta = ExactReciprocal(delta);
    const double rL = ExactReciprocal(L);
    const bool gapCanStop = EPS > 0 || EPS < 0;
    EdgePass pass = ChooseEdgePass(W);
    pass.variation = gapCanStop;

    // This start value decides whether any iteration runs, and is returned if none does: EPS 0.5
    // and gamma 0.25 give 0.375, not above EPS, so rval is 0.375 and niter 0.
    double xNorm = EPS + 1;
    IterationCount counter = 0;
    if (MAXITER >= 0 && gamma * xNorm > EPS) {
        ThreadTeam team(threads);
        const int members = team.Size();
        // The calling thread (member 0) runs the z projection while the
        // others step the entries; alone, it steps them after.
        const int edgeParts = std::max(members - 1, 1);
        // With 4 members, members 1 to 3 take edge parts 0 to 2; with one member, member 0 takes
        // part 0.
        const int firstEdgeMember = members > 1 ? 1 : 0;
        const GraphParts split = SplitGraph(W, team, members, edgeParts);
        const std::vector<std::int32_t>& nodeAt = split.nodeAt;
        const std::vector<std::int32_t>& edgeAt = split.edgeAt;
        const unsigned char* const shared = split.shared.data();
        const bool fewShared = split.edgesFold;
        // No edge pass has run before the first iteration, so every node's divergence is then
        // folded from alphaIn.
        bool fromEdgePass = false;
        const bool variationIsMagnitude = NoNegativeWeight(W);
        std::vector<PartSums> sums(members);
        team.Run([&](int part) {
            for (std::int32_t l = nodeAt[part]; l < nodeAt[part + 1]; ++l)
                data[l] = b[l] / gamma + s[l] / gamma;
        });
        double t = 1;
        bool zPending = false;
        double zBeta = 0;
        for (;;) {
            // After the swap zProjPrev holds the newest projection and zProj the one before. The z
            // step overwrites zProj[l], so zAt(l) must be read before that write, and by the part
            // that owns l.
            const auto zAt = [&](std::int32_t l) {
                return zPending ? zProjPrev[l] + (zProjPrev[l] - zProj[l]) * zBeta : z[l];
            };
            team.Run([&](int part) {
                for (std::int32_t l = nodeAt[part]; l < nodeAt[part + 1]; ++l) {
                    // The edge pass leaves out nodes marked shared, so their divergence is folded
                    // from the finished alpha instead.
                    const double d = fromEdgePass && shared[l] == 0
                                         ? nodes[l].d
                                         : NodeDivergenceAt(W, split.byRow, alphaIn, l);
                    const double y =
                        (data[l] + zAt(l)) - (rDelta != 0 ? d * rDelta : d / delta);
                    nodes[l].x = y;
                    yProj[l] = y;
                }
            });
            // Added in node order by one thread, because partial sums per part would round
            // differently and change the projection.
            double ySum = 0;
            for (std::int32_t l = 0; l < n; ++l)
                ySum = ySum + yProj[l];
            ProjKSimplex(yProj.data(), n, 1, ySum, sink, active.data());
            team.Run([&](int part) {
                PartSums own;
                for (std::int32_t l = nodeAt[part]; l < nodeAt[part + 1]; ++l) {
                    const double x = nodes[l].x - yProj[l];
                    nodes[l].x = x;
                    nodes[l].d = 0;  // the edge pass adds into it
                    zProj[l] = zAt(l) - (rL != 0 ? (x + x) * rL : (x + x) / L);
                    const double xs = x * s[l], xb = x * b[l];
                    own.xsb = (own.xsb + xs) + xb;
                    own.xsbMagnitude = (own.xsbMagnitude + std::fabs(xs)) + std::fabs(xb);
                }
                sums[part].xsb = own.xsb;
                sums[part].xsbMagnitude = own.xsbMagnitude;
            });
            // Formed ahead of the edge step, which needs beta. From t = 1, beta is 0 and tNext
            // about 1.618; the next step gives beta about 0.282.
            const Momentum momentum = MomentumStep(t);
            // The serial chains and the z projection on the calling thread.
            double sumSquares = 0, xMax = 0, xMin = 0;
            // The two jobs may overlap because the edge step reads x and writes only d in nodes,
            // while member 0 reads x and works on zProj. The sums captured by reference are
            // written by member 0 alone.
            team.Run([&](int part) {
                if (part == 0) {
                    double zSum = 0;
                    for (std::int32_t l = 0; l < n; ++l) {
                        const double x = nodes[l].x;
                        sumSquares = sumSquares + x * x;
                        zSum = zSum + zProj[l];
                    }
                    if (gapCanStop && n > 0) {
                        xMax = nodes[0].x;
                        xMin = xMax;
                        for (std::int32_t l = 0; l < n; ++l) {
                            const double x = nodes[l].x;
                            if (x < xMin)
                                xMin = x;
                            if (x > xMax)
                                xMax = x;
                        }
                    }
                    ProjKSimplex(zProj, n, 1, zSum, sink, active.data());
                }
                if (part >= firstEdgeMember) {
                    const int q = part - firstEdgeMember;
                    const std::int32_t first = edgeAt[q], last = edgeAt[q + 1];
                    // From the second iteration aPrev and the output are the same array, which
                    // works because each old value is read before its slot is overwritten. A null
                    // shared pointer makes the pass form no divergence.
                    sums[part].variation = DualStepColumns(
                        W, nodes.data(), alphaIn, alpha, clipped.data(), aPrev, 2 / delta, delta,
                        gamma, L, momentum.beta, pass, first, last,
                        fewShared ? shared : nullptr);
                }
            });
            xNorm = std::sqrt(sumSquares);
            fromEdgePass = fewShared;

            bool stop = false;
            // For EPS 0.01 this stops after one iteration once L reaches 100.
            if (L >= 1 / EPS) {
                stop = true;
            } else if (gapCanStop && n > 0) {
                double variation = 0, xsb = 0, magnitude = 0;
                for (int part = 0; part < members; ++part) {
                    if (part >= firstEdgeMember)
                        variation = variation + sums[part].variation;
                    xsb = xsb + sums[part].xsb;
                    magnitude = magnitude + sums[part].xsbMagnitude;
                }
                // The variation equals the sum of its terms' magnitudes only without negative
                // weights; otherwise NaN takes its place, as no bound is known.
                magnitude = (variationIsMagnitude ? variation : std::nan("")) + magnitude;
                // The count covers nnz variation terms, two products per node and three partial
                // sums per member: nnz 10, n 4 and 2 members give 24.
                const Enclosure total = EncloseSum(variation - xsb, magnitude,
                                                   std::int64_t{nnz} + 2 * std::int64_t{n} +
                                                       3 * members);
                Verdict below = ConstrainedGapBelow(EPS, total, xMax, xMin, xNorm, gamma);
                if (below == Verdict::kOpen) {
                    // The order of the single-thread solver, all of s before b, must be kept for
                    // the stop decision to match.
                    double serial = WeightedVariation(W, nodes.data());
                    for (std::int32_t l = 0; l < n; ++l)
                        serial = serial - nodes[l].x * s[l];
                    for (std::int32_t l = 0; l < n; ++l)
                        serial = serial - nodes[l].x * b[l];
                    below = EPS > ConstrainedGap(serial, xMax, xMin, xNorm, gamma)
                                ? Verdict::kTrue
                                : Verdict::kFalse;
                }
                stop = below == Verdict::kTrue;
            }
            counter = counter + 1;
            // MAXITER 2 allows three iterations; the negated comparison also ends the loop on a
            // NaN norm.
            if (counter > MAXITER || !(gamma * xNorm > EPS) || stop) {
                team.Run([&](int part) {
                    for (std::int32_t l = nodeAt[part]; l < nodeAt[part + 1]; ++l)
                        z[l] = zProj[l] + (zProj[l] - zProjPrev[l]) * momentum.beta;
                });
                break;
            }
            // The exchange comes after the exit test, so the final z above still sees zProj as the
            // newest projection.
            alphaIn = alpha;
            aPrev = clipped.data();
            std::swap(zProj, zProjPrev);
            zPending = true;
            zBeta = momentum.beta;
            t = momentum.tNext;
        }
    }
    if (alphaStart) {
        const std::int32_t stepped = counter > 0 ? nnz : 0;
        std::copy(alphaStart + stepped, alphaStart + m, alpha + stepped);
    }
    // Without an iteration the x values in nodes were never set, hence the zeros.
    for (std::int32_t l = 0; l < n; ++l)
        X[l] = counter > 0 ? nodes[l].x : 0;
    return {xNorm * gamma, counter};
}
