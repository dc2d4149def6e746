// GraphTvLabels and GraphTvGridLabels: the certificate recomputed in long
// double from labels, X and alpha for each coupling; the bound against
// every labelling of small graphs; two labels against thresholding
// graph_tv; one label, and costs that settle every node; the grid against
// its explicit graph; the same bits on every team; stops and bad arguments.
#include "tv/GraphTvLabels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "BitExact.h"
#include "EdgeListGraph.h"
#include "RandomGraph.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Random costs of n×L values in [0, spread), from the generator's bits.
std::vector<double> Costs(std::uint64_t seed, std::int64_t count, double spread)
{
    // The engine's output sequence is fixed by the C++ standard, while the library distributions
    // may differ between implementations, so the costs are built from raw bits. The shift by 11
    // leaves 53 bits, which a double holds exactly, and the factor 2^-53 brings them into [0, 1).
    // The pinned digests at the end rest on these values repeating.
    std::mt19937_64 rng(seed);
    std::vector<double> c(static_cast<std::size_t>(count));
    for (double& v : c)
        v = spread * double(rng() >> 11) * 0x1p-53;
    return c;
}

// A random graph with weights >= 0 (the random graph's negative ones
// turned).
RandomGraph LabelGraph(std::uint64_t seed, std::int32_t n, double perColumn, double scale)
{
    std::mt19937_64 rng(seed);
    RandomGraph g(rng, n, perColumn);
    // The labels solver refuses negative weights, as the bad-argument test shows, so the sign is
    // dropped before scaling.
    for (double& w : g.weight)
        w = std::fabs(w) * scale;
    return g;
}

// An n0 x n1 image of `labels` labels (one channel each) on a stencil of
// `neighbours` (0: the axis stencil) with the classes' weights.
GridProblem LabelImage(std::int64_t n0, std::int64_t n1, std::int64_t labels, int neighbours,
                       std::vector<double> weights)
{
    GridProblem grid;
    grid.dims = 2;
    grid.size[0] = n0;
    grid.size[1] = n1;
    // One channel per label gives costs and X the layout l * N + j, with all pixels of label 0
    // first. That is the same order as the n x L arrays of the graph solver, so one cost array can
    // serve both.
    grid.channels = labels;
    grid.neighbours = neighbours;
    grid.weights = std::move(weights);
    return grid;
}

// What the returned values say, recomputed in long double, and how far the
// returned point lies outside its sets.
struct LabelsCertificate {
    long double primal;   // P(X)
    long double bound;    // D(alpha)
    long double energy;   // E(labels)
    double simplexMiss;   // largest |Σ_ℓ X_iℓ - 1| or -X_iℓ
    double dualMiss;      // largest excess over a box or ball
};

// One pass over the stored entries gathers the regulariser, the cut weight and the costs shifted
// by alpha. A second pass over the nodes closes the three sums. C and X are indexed l * n + i and
// alpha l * nnz + k. Sizes and labels are not tested here, so the caller must have done that
// first.
LabelsCertificate Recompute(const SparseWeights& W, const std::vector<double>& C, std::int32_t L,
                            LabelCoupling coupling, const GraphTvLabelsResult& r)
{
    const std::int32_t n = W.n;
    const std::int32_t nnz = StoredEntries(W);
    const bool coupled = coupling == LabelCoupling::L2;
    LabelsCertificate c{0, 0, 0, 0, 0};
    std::vector<long double> a(std::size_t(n) * L);
    for (std::size_t e = 0; e < a.size(); ++e)
        a[e] = C[e];
    for (std::int32_t j = 0; j < n; ++j)
        for (HostIndex k = W.colStart[j]; k < W.colStart[j + 1]; ++k) {
            const auto i = static_cast<std::int32_t>(W.rowIndex[k]);
            // The radius makes a one-hot X cost exactly what its labelling costs. Two nodes with
            // different labels differ by 1 in two channels, so the absolute sum is 2 and the
            // Euclidean norm is √2. With w = 0.4 the uncoupled edge gives 0.2 * 2 = 0.4, and the
            // coupled one 0.4/√2 * √2 = 0.4.
            const long double radius = coupled ? W.weight[k] / std::sqrt(2.0L) : W.weight[k] / 2.0L;
            long double diff = 0;
            long double norm = 0;
            for (std::int32_t l = 0; l < L; ++l) {
                const long double p = r.alpha[std::size_t(l) * nnz + k];
                // The entry's dual is added at its row and subtracted at its column. Summed
                // against X this gives alpha * (X_i - X_j), which inside the ball is at most the
                // edge's share of P. That makes the sum of node minima below a lower bound.
                a[std::size_t(l) * n + i] += p;
                a[std::size_t(l) * n + j] -= p;
                // The cast comes before the subtraction so that the difference of two nearly equal
                // doubles is taken in long double.
                const long double v =
                    (long double)r.X[std::size_t(l) * n + i] - r.X[std::size_t(l) * n + j];
                diff += coupled ? v * v : std::fabs(v);
                norm += coupled ? p * p : 0;
                // Without coupling each label has its own interval of half-width w/2, so the
                // excess is tested per label. With L2 coupling the labels of an edge share one
                // ball, and the norm can be tested once all of them are summed. Points inside give
                // a negative excess, which the starting 0 absorbs.
                if (!coupled)
                    c.dualMiss = std::max(c.dualMiss, double(std::fabs(p) - radius));
            }
            if (coupled)
                c.dualMiss = std::max(c.dualMiss, double(std::sqrt(norm) - radius));
            c.primal += radius * (coupled ? std::sqrt(diff) : diff);
            // An edge whose ends differ pays its full weight whichever two labels meet, so no
            // distance between labels enters.
            if (r.labels[i] != r.labels[j])
                c.energy += W.weight[k];
        }
    for (std::int32_t i = 0; i < n; ++i) {
        // A linear function on the simplex takes its minimum at a corner, so the least shifted
        // cost is the node's whole part of the bound. Shifted costs of 0.7, 0.2 and 0.5 give 0.2.
        long double least = kInf;
        long double sum = 0;
        for (std::int32_t l = 0; l < L; ++l) {
            least = std::min(least, a[std::size_t(l) * n + i]);
            const double x = r.X[std::size_t(l) * n + i];
            c.primal += (long double)C[std::size_t(l) * n + i] * x;
            sum += x;
            // Testing for negative entries is enough: with none below 0 and a sum of 1, no entry
            // can exceed 1.
            c.simplexMiss = std::max(c.simplexMiss, -x);
        }
        c.simplexMiss = std::max(c.simplexMiss, double(std::fabs(sum - 1)));
        c.bound += least;
        c.energy += C[std::size_t(r.labels[i]) * n + i];
    }
    return c;
}

// Every check the returned values allow: in their sets, each reported
// value equal to its recomputation, the bound below the energy, the gaps.
void ExpectCertified(const SparseWeights& W, const std::vector<double>& C, std::int32_t L,
                     LabelCoupling coupling, const GraphTvLabelsResult& r, double tol)
{
    // These checks come before Recompute, which indexes all three arrays without testing them. A
    // failed ASSERT leaves this function but not the test that called it.
    ASSERT_EQ(r.labels.size(), std::size_t(W.n));
    ASSERT_EQ(r.X.size(), std::size_t(W.n) * L);
    ASSERT_EQ(r.alpha.size(), std::size_t(StoredEntries(W)) * L);
    for (const std::int32_t l : r.labels)
        ASSERT_TRUE(l >= 0 && l < L);
    const LabelsCertificate c = Recompute(W, C, L, coupling, r);
    // The tolerance is relative for energies above 1 in size and absolute below that, so an energy
    // near 0 does not demand an impossible match.
    const double scale = std::max(1.0, std::fabs(r.energy));
    EXPECT_LE(c.simplexMiss, 1e-12);
    EXPECT_LE(c.dualMiss, 1e-12);
    EXPECT_NEAR(double(c.primal), r.primal, 1e-12 * scale);
    EXPECT_NEAR(double(c.bound), r.bound, 1e-12 * scale);
    EXPECT_NEAR(double(c.energy), r.energy, 1e-12 * scale);
    // Weak duality: any alpha in its balls bounds the energy of any labelling from below, however
    // early the solve stopped. The slack covers rounding.
    EXPECT_LE(double(c.bound), double(c.energy) + 1e-12 * scale);
    // Duality alone does not give this, since a feasible X may be worse than a labelling. It is a
    // separate demand on the solver: the returned point must cost no more than the returned
    // labels.
    EXPECT_LE(r.primal, r.energy + 1e-15 * std::fabs(r.energy));
    // These three are compared exactly, not within a tolerance. The gaps must come from the very
    // doubles that are returned, and the energy must be the value PottsEnergy gives for the
    // returned labels.
    EXPECT_EQ(r.gap, LabelsRelativeGap(r.primal, r.bound));
    EXPECT_EQ(r.labelGap, LabelsRelativeGap(r.energy, r.bound));
    EXPECT_EQ(r.energy, PottsEnergy(W, C.data(), r.labels.data()));
    // A solve stopped by a limit or by the callback may leave any gap, so the tolerance binds for
    // this stop alone.
    if (r.stop == GraphTvStop::Tol) {
        EXPECT_LE(r.gap, tol);
    }
    ASSERT_FALSE(r.history.empty());
    EXPECT_EQ(r.history.back().iteration, r.iterations);
}

GraphTvLabelsOptions Options(double tol, LabelCoupling coupling = LabelCoupling::None)
{
    // One thread is the baseline; the team tests raise the count themselves and compare against
    // it.
    GraphTvLabelsOptions o;
    o.solve.tol = tol;
    o.solve.threads = 1;
    o.coupling = coupling;
    return o;
}

struct Case {
    const char* name;
    std::int32_t n;
    double perColumn;
    std::int32_t L;
    // A factor on the random graph's weights. Costs lie in [0, 1), so 3.0 lets the edges dominate,
    // while 0.3 leaves the costs a large say.
    double weights;
    LabelCoupling coupling;
};

TEST(GraphTvLabels, CertificateRecomputedForEveryCoupling)
{
    const Case cases[] = {
        {"two labels", 200, 3, 2, 0.4, LabelCoupling::None},
        {"five labels", 300, 2, 5, 0.3, LabelCoupling::None},
        {"five labels, l2", 300, 2, 5, 0.3, LabelCoupling::L2},
        {"heavy weights", 150, 4, 3, 3.0, LabelCoupling::None},
        {"heavy weights, l2", 150, 4, 3, 3.0, LabelCoupling::L2},
        {"no edges", 50, 0, 4, 1.0, LabelCoupling::None},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const RandomGraph g = LabelGraph(11, k.n, k.perColumn, k.weights);
        const std::vector<double> C = Costs(12, std::int64_t{k.n} * k.L, 1.0);
        const GraphTvLabelsResult r = GraphTvLabels(g.View(), C.data(), k.L, Options(1e-5, k.coupling));
        EXPECT_EQ(r.stop, GraphTvStop::Tol);
        ExpectCertified(g.View(), C, k.L, k.coupling, r, 1e-5);
    }
}

// Every labelling of a few nodes: the bound lies below the best energy,
// and on two labels (where the relaxation is exact) the labels are a best
// labelling.
TEST(GraphTvLabels, BoundBelowEveryLabelling)
{
    for (std::uint64_t seed = 0; seed < 12; ++seed) {
        SCOPED_TRACE(seed);
        // The sizes keep the enumeration short: n runs from 6 to 8 and L is 2 or 3, so the largest
        // case has 3^8 = 6561 labellings. L2 coupling falls on seeds 3, 7 and 11, which are odd
        // and so have three labels.
        const std::int32_t n = 6 + std::int32_t(seed % 3);
        const std::int32_t L = 2 + std::int32_t(seed % 2);
        const RandomGraph g = LabelGraph(100 + seed, n, 2, 0.5);
        const std::vector<double> C = Costs(200 + seed, std::int64_t{n} * L, 1.0);
        const LabelCoupling coupling = seed % 4 == 3 ? LabelCoupling::L2 : LabelCoupling::None;
        const GraphTvLabelsResult r = GraphTvLabels(g.View(), C.data(), L, Options(1e-9, coupling));
        ExpectCertified(g.View(), C, L, coupling, r, 1e-9);
        std::vector<std::int32_t> labels(std::size_t(n), 0);
        double best = kInf;
        // The labels are counted through like the digits of a number in base L, lowest digit
        // first, and the all-zero labelling is scored before the first step.
        for (;;) {
            best = std::min(best, PottsEnergy(g.View(), C.data(), labels.data()));
            std::int32_t i = 0;
            // A digit that reaches L goes back to 0 and carries into the next. With L = 2, the
            // labels 1 1 0 0 0 0 become 0 0 1 0 0 0 and i stops at 2. When every digit wraps, i
            // reaches n and all labellings have been seen.
            while (i < n && ++labels[i] == L)
                labels[i++] = 0;
            if (i == n)
                break;
        }
        EXPECT_LE(r.bound, best + 1e-12);
        // No slack is needed: the loop scored the returned labels too, with the same PottsEnergy
        // that ExpectCertified found equal to r.energy bit for bit.
        EXPECT_GE(r.energy, best);
        if (L == 2 && coupling == LabelCoupling::None) {
            EXPECT_NEAR(r.energy, best, 1e-9 * std::max(1.0, best));
        }
    }
}

// Two labels are graph_tv thresholded at 0: with s = C(:, 1) - C(:, 2),
// the nodes where graph_tv's x < 0 take the first label, those where
// x > 0 the second, wherever x is clear of 0 by more than the slack of
// the two solves.
TEST(GraphTvLabels, TwoLabelsAreGraphTvThresholded)
{
    const std::int32_t n = 400;
    const RandomGraph g = LabelGraph(31, n, 3, 0.2);
    const std::vector<double> C = Costs(32, 2 * n, 1.0);
    std::vector<double> s(static_cast<std::size_t>(n));
    // A positive s means the second label is cheaper at the node. This agrees in sign with the
    // thresholding below, where x > 0 selects label 1.
    for (std::int32_t i = 0; i < n; ++i)
        s[i] = C[i] - C[n + i];
    GraphTvOptions tv;
    tv.tol = 1e-12;
    tv.threads = 1;
    const GraphTvResult x = GraphTv(g.View(), s.data(), tv);
    const GraphTvLabelsResult r = GraphTvLabels(g.View(), C.data(), 2, Options(1e-10));
    ExpectCertified(g.View(), C, 2, LabelCoupling::None, r, 1e-10);
    std::vector<std::int32_t> threshold(static_cast<std::size_t>(n));
    std::int32_t clear = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        threshold[i] = x.x[i] > 0 ? 1 : 0;
        // Close to 0 the two solves may fall on different sides, since both stop at a finite
        // tolerance. Those nodes are left out of the label comparison but still count in the
        // energy comparison below.
        if (std::fabs(x.x[i]) > 1e-4) {
            ++clear;
            EXPECT_EQ(r.labels[i], threshold[i]) << "node " << i << ", x " << x.x[i];
        }
    }
    // Keeps the loop above from passing with nothing compared: more than 200 of the 400 nodes must
    // be clear of 0.
    EXPECT_GT(clear, n / 2);
    const double thresholded = PottsEnergy(g.View(), C.data(), threshold.data());
    // No labelling lies below r.bound, so the thresholded one can undercut the returned labels by
    // at most their own gap. The relative term leaves room for rounding.
    EXPECT_NEAR(r.energy, thresholded, (r.energy - r.bound) + 1e-9 * std::fabs(r.energy));
}

// One label, and costs under which one label is best at every node: the
// answer and its certificate at the first check.
TEST(GraphTvLabels, SettledProblemsCloseAtOnce)
{
    const RandomGraph g = LabelGraph(41, 120, 3, 1.0);
    const SparseWeights W = g.View();
    struct Settled {
        const char* name;
        std::int32_t L;
        std::int32_t best;  // the label made best everywhere
    };
    for (const Settled& k : {Settled{"one label", 1, 0}, Settled{"third of four", 4, 2}}) {
        SCOPED_TRACE(k.name);
        std::vector<double> C = Costs(42, std::int64_t{W.n} * k.L, 1.0);
        // The chosen label costs between -1 and -0.5 and the others between 1 and 2, so it is
        // cheapest by at least 1.5 at each node. Giving it to all nodes cuts no edge, and its
        // energy equals the bound at alpha = 0. The gap can therefore be exactly 0.
        for (std::int32_t l = 0; l < k.L; ++l)
            for (std::int32_t i = 0; i < W.n; ++i)
                C[std::size_t(l) * W.n + i] = l == k.best ? -1.0 + 0.5 * C[std::size_t(l) * W.n + i]
                                                          : 1.0 + C[std::size_t(l) * W.n + i];
        // With tolerance 0, stopping on Tol takes a gap closed completely. The zero iterations
        // checked next show that this was found before any step.
        const GraphTvLabelsResult r = GraphTvLabels(W, C.data(), k.L, Options(0));
        EXPECT_EQ(r.stop, GraphTvStop::Tol);
        EXPECT_EQ(r.iterations, 0);
        EXPECT_EQ(r.gap, 0);
        EXPECT_EQ(r.labelGap, 0);
        for (std::int32_t i = 0; i < W.n; ++i) {
            ASSERT_EQ(r.labels[i], k.best);
            ASSERT_EQ(r.X[std::size_t(k.best) * W.n + i], 1.0);
        }
        ExpectCertified(W, C, k.L, LabelCoupling::None, r, 0);
    }
}

// The grid's explicit graph, built here: column j holds j's edges, rows
// j + o_k ascending, as a sparse matrix stores them.
struct GridGraph {
    std::vector<HostIndex> colStart, rowIndex;
    std::vector<double> weight;
    // Holds the slot of label 0; label l of the same edge lies l * N further on.
    std::vector<std::int64_t> alphaAt;  // grid dual index of each entry
    // The view points into this object's vectors, so the GridGraph must outlive it and must not
    // grow while it is in use.
    SparseWeights View(std::int32_t n) const { return {n, colStart.data(), rowIndex.data(), weight.data()}; }
};

GridGraph ExplicitGrid(std::int64_t n0, std::int64_t n1, int neighbours, double w0, double w1,
                       std::int32_t L)
{
    struct Class {
        int o0, o1;
        double w;
    };
    // The order of this list is the class order of the grid's dual array, and alphaAt depends on
    // it. The rows of a column are visited in another order further down.
    std::vector<Class> classes = {{1, 0, w0}, {0, 1, w1}};
    // The diagonal weight follows from the two axis weights: for 0.3 and 0.45 it is about 0.2496.
    // Results are compared bit for bit, so rewriting this in an algebraically equal form that
    // rounds differently could break the match.
    const double diagonal = 1 / std::sqrt(1 / (w0 * w0) + 1 / (w1 * w1));
    if (neighbours == 8) {
        classes.push_back({1, 1, diagonal});
        classes.push_back({-1, 1, diagonal});
    }
    const std::int64_t N = n0 * n1;
    GridGraph g;
    g.colStart.push_back(0);
    for (std::int64_t j = 0; j < N; ++j) {
        const std::int64_t i0 = j % n0, i1 = j / n0;
        // By offset in storage: (1, 0), (-1, 1), (0, 1), (1, 1).
        for (const std::size_t k : neighbours == 8 ? std::vector<std::size_t>{0, 3, 1, 2}
                                                   : std::vector<std::size_t>{0, 1}) {
            const Class& c = classes[k];
            // Edges that would leave the image are dropped. No test for i1 + o1 < 0 is needed,
            // because no class steps backwards along the second axis.
            if (i0 + c.o0 < 0 || i0 + c.o0 >= n0 || i1 + c.o1 >= n1)
                continue;
            g.rowIndex.push_back(HostIndex(j + c.o0 + n0 * c.o1));
            g.weight.push_back(c.w);
            g.alphaAt.push_back(std::int64_t(k) * L * N + j);
        }
        // Pushed for each pixel, even one without forward edges such as the last, so that colStart
        // ends with N + 1 entries.
        g.colStart.push_back(g.rowIndex.size());
    }
    return g;
}

TEST(GraphTvLabels, GridIsItsExplicitGraph)
{
    for (const int neighbours : {4, 8}) {
        SCOPED_TRACE(neighbours);
        const std::int64_t n0 = 23, n1 = 17, N = n0 * n1;
        const std::int32_t L = 3;
        const GridProblem grid = LabelImage(n0, n1, L, neighbours, {0.3, 0.45});
        const std::vector<double> C = Costs(51, N * L, 1.0);
        const GraphTvLabelsResult onGrid = GraphTvGridLabels(grid, C.data(), Options(1e-6));
        const GridGraph g = ExplicitGrid(n0, n1, neighbours, 0.3, 0.45, L);
        const SparseWeights W = g.View(std::int32_t(N));
        const GraphTvLabelsResult onGraph = GraphTvLabels(W, C.data(), L, Options(1e-6));
        ExpectCertified(W, C, L, LabelCoupling::None, onGraph, 1e-6);
        EXPECT_EQ(onGrid.labels, onGraph.labels);
        EXPECT_BITEQ_ARRAY(onGraph.X, onGrid.X);
        EXPECT_BITEQ(onGraph.bound, onGrid.bound);
        EXPECT_BITEQ(onGraph.energy, onGrid.energy);
        EXPECT_EQ(onGrid.iterations, onGraph.iterations);
        const std::int64_t classes = neighbours == 8 ? 4 : 2;
        ASSERT_EQ(onGrid.alpha.size(), std::size_t(classes * L * N));
        // The grid's dual array has a slot for every class at every pixel, including edges that
        // would leave the image. Those slots start at 0 here and stay 0, so the comparison also
        // requires the solver to return zeros there.
        std::vector<double> expected(onGrid.alpha.size(), 0.0);
        const std::int64_t nnz = std::int64_t(g.rowIndex.size());
        // Moves each dual from the graph's layout to the grid's. With L = 3 and N = 391, class 3
        // at pixel 5 has alphaAt 3 * 3 * 391 + 5 = 3524, and its label 2 lies at 3524 + 782 =
        // 4306.
        for (std::int64_t k = 0; k < nnz; ++k)
            for (std::int32_t l = 0; l < L; ++l)
                expected[std::size_t(g.alphaAt[k] + l * N)] = onGraph.alpha[std::size_t(l * nnz + k)];
        EXPECT_BITEQ_ARRAY(expected, onGrid.alpha);
    }
}

// The isotropic grid: P, D and E recomputed in long double from the
// grid's layouts, alpha in its node balls, for both couplings, in 2-D and
// 3-D; and the same bits on a team.
TEST(GraphTvLabels, IsotropicGridCertified)
{
    struct Iso {
        int dims;
        // The 2-D cases carry a third size of 1, so the product N and the strides hold for both
        // dimensions.
        std::int64_t n[3];
        std::vector<double> weights;
        LabelCoupling coupling;
    };
    const Iso cases[] = {{2, {21, 15, 1}, {0.4, 0.25}, LabelCoupling::None},
                         {2, {21, 15, 1}, {0.4, 0.25}, LabelCoupling::L2},
                         {3, {7, 6, 5}, {0.3}, LabelCoupling::None}};
    for (const Iso& c : cases) {
        SCOPED_TRACE(c.dims);
        const std::int32_t L = 3;
        GridProblem grid;
        grid.dims = c.dims;
        for (int a = 0; a < 3; ++a)
            grid.size[a] = c.n[a];
        grid.channels = L;
        grid.norm = GridNorm::Isotropic;
        grid.weights = c.weights;
        const std::int64_t N = c.n[0] * c.n[1] * c.n[2];
        const std::vector<double> C = Costs(111, N * L, 1.0);
        GraphTvLabelsOptions o = Options(1e-6, c.coupling);
        const GraphTvLabelsResult r = GraphTvGridLabels(grid, C.data(), o);
        EXPECT_EQ(r.stop, GraphTvStop::Tol);
        const int K = c.dims;
        const std::int64_t stride[3] = {1, c.n[0], c.n[0] * c.n[1]};
        // Tells whether pixel j has a forward neighbour along axis k. The index is split into
        // coordinates because j + stride alone cannot show that a row has ended.
        const auto inside = [&](std::int64_t j, int k) {
            const std::int64_t at[3] = {j % c.n[0], (j / c.n[0]) % c.n[1], j / (c.n[0] * c.n[1])};
            return at[k] + 1 < c.n[k];
        };
        const auto weightOf = [&](int k) { return c.weights.size() == 1 ? c.weights[0] : c.weights[k]; };
        const auto alphaAt = [&](int k, int l, std::int64_t j) { return r.alpha[std::size_t((k * L + l) * N + j)]; };
        // Takes the norm of the weighted forward differences at each pixel, per label and halved,
        // or over all labels at once and divided by √2. Where both neighbours of a pixel carry
        // another label, weights 0.4 and 0.25 give sqrt(0.16 + 0.0625) = 0.4717 under either
        // coupling. So this is not a sum of cut edges, and PottsEnergy cannot stand in for it.
        const auto regulariser = [&](const std::function<double(std::int64_t, int)>& x) {
            long double R = 0;
            for (std::int64_t j = 0; j < N; ++j) {
                long double whole = 0;
                for (int l = 0; l < L; ++l) {
                    long double sum = 0;
                    for (int k = 0; k < K; ++k)
                        if (inside(j, k)) {
                            const long double v = weightOf(k) * ((long double)x(j + stride[k], l) - x(j, l));
                            sum += v * v;
                        }
                    whole += sum;
                    if (c.coupling == LabelCoupling::None)
                        R += std::sqrt(sum) / 2;
                }
                if (c.coupling == LabelCoupling::L2)
                    R += std::sqrt(whole) / std::sqrt(2.0L);
            }
            return R;
        };
        long double primal = regulariser([&](std::int64_t j, int l) { return r.X[std::size_t(l * N + j)]; });
        // The labelling is passed as a one-hot X, so energy and primal come from the same
        // function.
        long double energy = regulariser([&](std::int64_t j, int l) { return r.labels[j] == l ? 1.0 : 0.0; });
        long double bound = 0;
        double miss = 0;
        for (std::int64_t j = 0; j < N; ++j) {
            long double least = kInf;
            long double whole = 0;
            for (int l = 0; l < L; ++l) {
                // Here the weight multiplies alpha in the shifted cost, and the balls have the
                // fixed radius 1/2 or 1/√2. The explicit graph does the reverse, with the weight
                // in the radius. A pixel's own duals are subtracted and those arriving from the
                // pixel before it are added.
                long double a = C[std::size_t(l * N + j)];
                long double ball = 0;
                for (int k = 0; k < K; ++k) {
                    if (inside(j, k))
                        a -= weightOf(k) * (long double)alphaAt(k, l, j);
                    else
                        EXPECT_EQ(alphaAt(k, l, j), 0.0);
                    // Being nonnegative is not enough for a previous pixel. With rows of 21, pixel
                    // 21 has from = 20, the end of the row before, and inside(20, 0) is false, so
                    // nothing is carried across the edge.
                    const std::int64_t from = j - stride[k];
                    if (from >= 0 && inside(from, k))
                        a += weightOf(k) * (long double)alphaAt(k, l, from);
                    ball += (long double)alphaAt(k, l, j) * alphaAt(k, l, j);
                }
                whole += ball;
                if (c.coupling == LabelCoupling::None)
                    miss = std::max(miss, double(std::sqrt(ball) - 0.5L));
                least = std::min(least, a);
                primal += (long double)C[std::size_t(l * N + j)] * r.X[std::size_t(l * N + j)];
            }
            if (c.coupling == LabelCoupling::L2)
                miss = std::max(miss, double(std::sqrt(whole) - 1 / std::sqrt(2.0L)));
            bound += least;
            energy += C[std::size_t(r.labels[j] * N + j)];
        }
        const double scale = std::max(1.0, std::fabs(r.energy));
        EXPECT_LE(miss, 1e-12);
        EXPECT_NEAR(double(primal), r.primal, 1e-12 * scale);
        EXPECT_NEAR(double(bound), r.bound, 1e-12 * scale);
        EXPECT_NEAR(double(energy), r.energy, 1e-12 * scale);
        EXPECT_LE(r.bound, r.energy + 1e-12 * scale);
        EXPECT_LE(r.gap, 1e-6);
        // The problem is small, so the work limits are lowered and more threads than cores are
        // allowed, to let a team of three form.
        o.solve.workPerThread = 1;
        o.solve.smallestTeam = 1;
        o.solve.beyondCores = true;
        o.solve.threads = 3;
        const GraphTvLabelsResult team = GraphTvGridLabels(grid, C.data(), o);
        EXPECT_EQ(team.labels, r.labels);
        EXPECT_BITEQ_ARRAY(r.X, team.X);
        EXPECT_BITEQ_ARRAY(r.alpha, team.alpha);
    }
}

TEST(GraphTvLabels, SameBitsOnEveryTeam)
{
    for (const LabelCoupling coupling : {LabelCoupling::None, LabelCoupling::L2}) {
        const RandomGraph g = LabelGraph(61, 5000, 3, 0.3);
        const std::vector<double> C = Costs(62, 5000 * 4, 1.0);
        GraphTvLabelsOptions o = Options(1e-4, coupling);
        // These settings stay the same for the single thread and the teams, so the thread count is
        // what differs between the runs. The check of team.threads below fails if a team comes out
        // smaller than asked.
        o.solve.workPerThread = 1;
        o.solve.smallestTeam = 1;
        o.solve.beyondCores = true;
        o.solve.threads = 1;
        const GraphTvLabelsResult one = GraphTvLabels(g.View(), C.data(), 4, o);
        ExpectCertified(g.View(), C, 4, coupling, one, 1e-4);
        for (const int threads : {2, 3, 7, 0}) {
            SCOPED_TRACE(threads);
            o.solve.threads = threads;
            // A count of 0 names no team size, so there is no number to compare it with. The
            // results must still match the single thread bit for bit.
            o.solve.beyondCores = threads != 0;
            const GraphTvLabelsResult team = GraphTvLabels(g.View(), C.data(), 4, o);
            if (threads != 0) {
                EXPECT_EQ(team.threads, threads);
            }
            EXPECT_EQ(team.labels, one.labels);
            EXPECT_BITEQ_ARRAY(one.X, team.X);
            EXPECT_BITEQ_ARRAY(one.alpha, team.alpha);
            EXPECT_BITEQ(one.bound, team.bound);
            EXPECT_BITEQ(one.primal, team.primal);
            EXPECT_EQ(team.iterations, one.iterations);
            // The sizes must agree before the loop indexes both histories together.
            ASSERT_EQ(team.history.size(), one.history.size());
            for (std::size_t c = 0; c < one.history.size(); ++c)
                EXPECT_BITEQ(one.history[c].gap, team.history[c].gap);
        }
    }
}

TEST(GraphTvLabels, StopsAtTheLimitsWithACertificate)
{
    const RandomGraph g = LabelGraph(71, 800, 3, 0.5);
    const std::vector<double> C = Costs(72, 800 * 3, 1.0);
    GraphTvLabelsOptions o = Options(0);
    // Even with no iterations allowed, the labels, X and alpha must form a valid certificate.
    // Tolerance 0 keeps the solve from ending early on Tol.
    o.solve.maxIter = 0;
    GraphTvLabelsResult r = GraphTvLabels(g.View(), C.data(), 3, o);
    EXPECT_EQ(r.stop, GraphTvStop::MaxIter);
    EXPECT_EQ(r.iterations, 0);
    ExpectCertified(g.View(), C, 3, LabelCoupling::None, r, 0);

    o.solve.maxIter = 100000;
    // The iteration limit is put far away and the time limit made tiny, so time is what runs out
    // first.
    o.solve.maxTime = 1e-9;
    r = GraphTvLabels(g.View(), C.data(), 3, o);
    EXPECT_EQ(r.stop, GraphTvStop::MaxTime);
    ExpectCertified(g.View(), C, 3, LabelCoupling::None, r, 0);

    // Tol 0 on a relaxation that does not close: the solve runs on to
    // MaxIter, its smoothing falling, with finite values.
    o.solve.maxTime = kInf;
    o.solve.maxIter = 3000;
    o.coupling = LabelCoupling::L2;
    r = GraphTvLabels(g.View(), C.data(), 3, o);
    EXPECT_EQ(r.stop, GraphTvStop::MaxIter);
    EXPECT_EQ(r.iterations, 3000);
    ExpectCertified(g.View(), C, 3, LabelCoupling::L2, r, 0);
    for (const double x : r.X)
        ASSERT_TRUE(std::isfinite(x));
    o.coupling = LabelCoupling::None;

    // The limit is raised again so that the callback ends the solve: its third call returns false.
    // Calls and history entries must agree, which ties one history record to each call.
    o.solve.maxIter = 100000;
    int calls = 0;
    o.solve.progress = [&](const GraphTvProgress& p) {
        EXPECT_LE(p.dual, p.primal);
        return ++calls < 3;
    };
    r = GraphTvLabels(g.View(), C.data(), 3, o);
    EXPECT_EQ(r.stop, GraphTvStop::Interrupted);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(r.history.size(), 3u);
    ExpectCertified(g.View(), C, 3, LabelCoupling::None, r, 0);
}

// A start from a solve's own dual point holds its bound from the first check;
// a start far outside the balls is projected onto them, even where its
// squares overflow.
TEST(GraphTvLabels, WarmStartKeepsTheBound)
{
    {
        const RandomGraph g = LabelGraph(83, 50, 2, 0.4);
        const std::vector<double> C = Costs(84, 50 * 3, 1.0);
        std::vector<double> huge(std::size_t(g.nnz()) * 3);
        for (std::size_t e = 0; e < huge.size(); ++e)
            huge[e] = (e % 2 ? -1 : 1) * 1e300;
        GraphTvLabelsOptions o = Options(1e-4, LabelCoupling::L2);
        o.solve.alphaStart = huge.data();
        // With no iterations the returned alpha is the start after projection, so the check below
        // sees the projection by itself.
        o.solve.maxIter = 0;
        const GraphTvLabelsResult r = GraphTvLabels(g.View(), C.data(), 3, o);
        ExpectCertified(g.View(), C, 3, LabelCoupling::L2, r, 1e-4);
        // Each entry off the diagonal on its ball's sphere: radius w/√2.
        for (std::int32_t j = 0; j < g.n; ++j)
            for (HostIndex k = g.colStart[j]; k < g.colStart[j + 1]; ++k) {
                // A diagonal entry joins a node to itself, where X_i - X_i = 0, so its dual has no
                // effect on the bound and is not held to the sphere.
                if (g.rowIndex[k] == HostIndex(j))
                    continue;
                double n2 = 0;
                for (int l = 0; l < 3; ++l)
                    n2 += r.alpha[std::size_t(l) * g.nnz() + k] * r.alpha[std::size_t(l) * g.nnz() + k];
                EXPECT_NEAR(std::sqrt(n2), g.weight[k] / std::sqrt(2.0), 1e-15) << "entry " << k;
            }
    }

    const RandomGraph g = LabelGraph(81, 600, 3, 0.4);
    const std::vector<double> C = Costs(82, 600 * 3, 1.0);
    const GraphTvLabelsResult cold = GraphTvLabels(g.View(), C.data(), 3, Options(1e-4));
    GraphTvLabelsOptions o = Options(1e-4);
    o.solve.alphaStart = cold.alpha.data();
    // No step is taken, so the bound comes from the start alone. Equal bits require that a point
    // already in its balls passes through the projection unchanged.
    o.solve.maxIter = 0;
    const GraphTvLabelsResult warm = GraphTvLabels(g.View(), C.data(), 3, o);
    EXPECT_BITEQ(cold.bound, warm.bound);

    // On a grid, through its layout (and back) too.
    const GridProblem grid = LabelImage(19, 14, 3, 8, {0.3});
    const std::vector<double> image = Costs(85, 19 * 14 * 3, 1.0);
    const GraphTvLabelsResult gridCold = GraphTvGridLabels(grid, image.data(), Options(1e-4));
    GraphTvLabelsOptions gridWarm = Options(1e-4);
    gridWarm.solve.alphaStart = gridCold.alpha.data();
    gridWarm.solve.maxIter = 0;
    const GraphTvLabelsResult again = GraphTvGridLabels(grid, image.data(), gridWarm);
    EXPECT_BITEQ(gridCold.bound, again.bound);
    // The returned alpha must equal the start bit for bit, so moving it into the solver's layout
    // and back may neither round nor misplace an entry.
    EXPECT_BITEQ_ARRAY(gridCold.alpha, again.alpha);
}

// Returns the message of an invalid_argument, or an empty string if nothing was thrown, which then
// fails the prefix checks. An exception of another type passes through and fails the test.
std::string ErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

TEST(GraphTvLabels, BadArgumentsAreNamed)
{
    const Graph five = FiveNodes();
    const std::vector<double> C = Costs(91, 5 * 2, 1.0);
    // Costs and weights are taken by value, so the pointers handed to the solver refer to copies
    // that live until the call returns.
    const auto graphCall = [&](std::vector<double> costs, std::int32_t L,
                               std::vector<double> weights, GraphTvLabelsOptions o) {
        return ErrorOf([&] {
            SparseWeights W = five.View();
            // The structure of the five-node graph is kept and its weight pointer alone is
            // replaced, so a case can spoil the weights without touching the shared graph.
            W.weight = weights.data();
            GraphTvLabels(W, costs.data(), L, o);
        });
    };
    std::vector<double> nanCost = C, infCost = C;
    nanCost[3] = std::nan("");
    infCost[7] = -kInf;
    std::vector<double> negative = five.weight, nanWeight = five.weight;
    negative[2] = -0.5;
    nanWeight[4] = std::nan("");
    const std::vector<double> badAlpha(9 * 2, kInf);
    GraphTvLabelsOptions tolOption = Options(-1), alphaOption = Options(1e-4);
    alphaOption.solve.alphaStart = badAlpha.data();
    struct Bad {
        std::string got;
        const char* id;
    };
    // Each row spoils a single argument and leaves the others valid, so the identifier reported
    // can be traced to that argument.
    const Bad bad[] = {
        {graphCall(C, 0, five.weight, Options(1e-4)), "graph_tv_labels:badLabels"},
        {graphCall(nanCost, 2, five.weight, Options(1e-4)), "graph_tv_labels:nonFinite"},
        {graphCall(infCost, 2, five.weight, Options(1e-4)), "graph_tv_labels:nonFinite"},
        {graphCall(C, 2, negative, Options(1e-4)), "graph_tv_labels:negativeWeight"},
        {graphCall(C, 2, nanWeight, Options(1e-4)), "graph_tv_labels:nonFinite"},
        {graphCall(C, 2, five.weight, tolOption), "graph_tv_labels:badOption"},
        {graphCall(C, 2, five.weight, alphaOption), "graph_tv_labels:badAlpha"},
    };
    // The identifier at the start of the message is compared and the wording after it is left
    // free.
    for (const Bad& b : bad)
        EXPECT_EQ(b.got.substr(0, std::string(b.id).size()), b.id) << b.got;

    const GridProblem grid = LabelImage(4, 3, 2, 0, {1});
    const std::vector<double> gridCosts = Costs(92, 24, 1.0);
    GridProblem isotropic = grid, noLabels = grid, badWeight = grid;
    isotropic.norm = GridNorm::Isotropic;
    isotropic.neighbours = 8;
    noLabels.channels = 0;
    badWeight.weights = {-1};
    const auto gridCall = [&](const GridProblem& p) {
        return ErrorOf([&] { GraphTvGridLabels(p, gridCosts.data(), Options(1e-4)); });
    };
    // rfind with position 0 looks at the start of the string alone, so a result of 0 means the
    // message begins with the prefix. An empty message gives npos and fails. The next two checks
    // fix the function's name but not the particular identifier.
    EXPECT_EQ(gridCall(isotropic).rfind("graph_tv_grid_labels:badNeighbours", 0), 0u) << gridCall(isotropic);
    EXPECT_EQ(gridCall(noLabels).rfind("graph_tv_grid_labels:", 0), 0u) << gridCall(noLabels);
    EXPECT_EQ(gridCall(badWeight).rfind("graph_tv_grid_labels:", 0), 0u) << gridCall(badWeight);
}

}  // namespace

namespace {

// Pinned digests of labels, X, alpha, the bound, the energy and the
// iterations of a few solves: the same doubles in both trees, and a moved
// digest means some iterate moved (to be re-pinned on purpose, with the
// reason).
TEST(GraphTvLabels, PinnedDigests)
{
    Digest d;
    // The digest takes the values in this order, so reordering the additions, or the solves below,
    // is expected to change it even when no result has moved.
    const auto add = [&](const GraphTvLabelsResult& r) {
        for (const std::int32_t l : r.labels)
            d.Add(static_cast<std::uint64_t>(l));
        d.Add(r.X);
        d.Add(r.alpha);
        d.Add(BitsOf(r.bound));
        d.Add(BitsOf(r.energy));
        d.Add(static_cast<std::uint64_t>(r.iterations));
    };
    const RandomGraph g = LabelGraph(101, 700, 3, 0.4);
    const std::vector<double> C = Costs(102, 700 * 5, 1.0);
    add(GraphTvLabels(g.View(), C.data(), 5, Options(1e-6)));
    // The same graph and costs are solved under both couplings, and the grid solve adds the
    // eight-neighbour stencil, so a change in any of these paths should show in the one digest.
    add(GraphTvLabels(g.View(), C.data(), 5, Options(1e-6, LabelCoupling::L2)));
    const GridProblem grid = LabelImage(31, 26, 7, 8, {0.35});
    const std::vector<double> image = Costs(103, 31 * 26 * 7, 1.0);
    add(GraphTvGridLabels(grid, image.data(), Options(1e-6)));
    // On a mismatch the new digest is printed in hexadecimal, ready to be compared with the
    // constant.
    EXPECT_EQ(d.h, 0x8b28b89313d648e2ull) << std::hex << d.h;
}

}  // namespace
