#include "PlainFistaThreads.h"
#include "PlainGap.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/EdgeOperators.h"
#include "core/NodeFold.h"
#include "core/SumEnclosure.h"
#include "core/ThreadTeam.h"
#include "core/WorkArray.h"

namespace {

// What one part of a node pass and of an edge pass sums, in its own order.
struct alignas(64) PartSums {
    double sumSquares = 0;  // Σ x[i]·x[i]
    double xs = 0;          // Σ x[i]·s[i]
    double xsMagnitude = 0; // Σ |x[i]·s[i]|
    double variation = 0;   // Σ weight·|Bx| over the part's entries
};

// The serial sums of the stop tests, in the order of the calling thread's
// solver, for when an enclosure leaves a test open.
double SumOfSquares(const NodePair* nodes, std::int32_t n)
{
    double sumSquares = 0;
    for (std::int32_t i = 0; i < n; ++i)
        sumSquares = sumSquares + nodes[i].x * nodes[i].x;
    return sumSquares;
}

// EPS > gap, the gap formed as the calling thread's solver forms it.
Verdict SerialGapBelow(const SparseWeights& W, const NodePair* nodes, const double* s, double EPS)
{
    double total = WeightedVariation(W, nodes);
    for (std::int32_t i = 0; i < W.n; ++i)
        total = total - (nodes[i].x * s[i]);
    return EPS > PlainGap(total, SumOfSquares(nodes, W.n)) ? Verdict::kTrue : Verdict::kFalse;
}

}  // namespace

FistaResult PlainFistaThreads(const SparseWeights& W, const double* s, double* alpha,
                              std::int32_t m, std::int32_t MAXITER, double EPS, double L,
                              double lambda, double* X, const double* alphaStart, int threads)
{
    const double* alphaIn = alphaStart ? alphaStart : alpha;
    const std::int32_t n = W.n;
    const std::int32_t nnz = StoredEntries(W);
    WorkArray<NodePair> nodes(n);
    WorkArray<double> clipped(m);
    const double* aPrev = nullptr;
    const double stepFactor = 2 / lambda;
    const double rLambda = ExactReciprocal(lambda);
    const bool gapCanStop = EPS > 0;
    EdgePass pass = ChooseEdgePass(W);
    pass.variation = gapCanStop;

    double rval = EPS + 1;
    IterationCount niter = 0;
    if (MAXITER >= 0 && rval > EPS) {
        ThreadTeam team(threads);
        const int parts = team.Size();
        const GraphParts split = SplitGraph(W, team, parts, parts);
        const EntriesByRow& byRow = split.byRow;
        const std::vector<std::int32_t>& edgeParts = split.edgeAt;
        const unsigned char* const shared = split.shared.data();
        const bool fewShared = split.edgesFold;
        // Where the edge passes fold, each part's nodes are its own columns'.
        const std::vector<std::int32_t>& nodeParts = fewShared ? edgeParts : split.nodeAt;
        bool fromEdgePass = false;  // the d of unshared nodes comes from the last edge pass
        // With no negative weight the variation's terms are its magnitudes.
        const bool variationIsMagnitude = NoNegativeWeight(W);
        std::vector<PartSums> sums(parts);

        double t = 1;
        for (;;) {
            // x = s - d/lambda, d the divergence of the alpha the step starts from.
            team.Run([&](int part) {
                PartSums own;
                for (std::int32_t j = nodeParts[part]; j < nodeParts[part + 1]; ++j) {
                    const double d = fromEdgePass && shared[j] == 0
                                         ? nodes[j].d
                                         : NodeDivergenceAt(W, byRow, alphaIn, j);
                    const double x = s[j] - (rLambda != 0 ? d * rLambda : d / lambda);
                    nodes[j].x = x;
                    nodes[j].d = 0;  // the edge pass adds into it
                    own.sumSquares = own.sumSquares + x * x;
                    const double product = x * s[j];
                    own.xs = own.xs + product;
                    own.xsMagnitude = own.xsMagnitude + std::fabs(product);
                }
                sums[part].sumSquares = own.sumSquares;
                sums[part].xs = own.xs;
                sums[part].xsMagnitude = own.xsMagnitude;
            });
            const Momentum momentum = MomentumStep(t);
            team.Run([&](int part) {
                const std::int32_t first = edgeParts[part], last = edgeParts[part + 1];
                sums[part].variation =
                    DualStepColumns(W, nodes.data(), alphaIn, alpha, clipped.data(), aPrev,
                                    stepFactor, lambda, 1, L, momentum.beta, pass, first, last,
                                    fewShared ? shared : nullptr);
            });
            fromEdgePass = fewShared;
            niter = niter + 1;
            if (MAXITER < niter || L >= 1 / EPS)
                break;

            PartSums all;
            for (const PartSums& part : sums) {
                all.sumSquares = all.sumSquares + part.sumSquares;
                all.xs = all.xs + part.xs;
                all.xsMagnitude = all.xsMagnitude + part.xsMagnitude;
                all.variation = all.variation + part.variation;
            }
            const Enclosure squares = EncloseSum(all.sumSquares, all.sumSquares, n + parts);
            Verdict normAbove = NormAbove(EPS, squares);
            if (normAbove == Verdict::kOpen)
                normAbove = std::sqrt(SumOfSquares(nodes.data(), n)) > EPS ? Verdict::kTrue
                                                                           : Verdict::kFalse;
            if (normAbove == Verdict::kFalse)
                break;
            if (gapCanStop) {
                const double magnitude =
                    (variationIsMagnitude ? all.variation : std::nan("")) + all.xsMagnitude;
                const Enclosure total = EncloseSum(all.variation - all.xs, magnitude,
                                                   std::int64_t{nnz} + n + 2 * parts);
                Verdict gapBelow = PlainGapBelow(EPS, squares, total);
                if (gapBelow == Verdict::kOpen)
                    gapBelow = SerialGapBelow(W, nodes.data(), s, EPS);
                if (gapBelow == Verdict::kTrue)
                    break;
            }
            alphaIn = alpha;
            aPrev = clipped.data();
            t = momentum.tNext;
        }
        rval = std::sqrt(SumOfSquares(nodes.data(), n));
    }
    if (alphaStart) {
        const std::int32_t stepped = niter > 0 ? nnz : 0;
        std::copy(alphaStart + stepped, alphaStart + m, alpha + stepped);
    }
    for (std::int32_t i = 0; i < n; ++i)
        X[i] = niter > 0 ? nodes[i].x : 0;
    return {rval, niter};
}
