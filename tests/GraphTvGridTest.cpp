// GraphTvGrid: its stencil and step bound, its certificate against P and D
// evaluated here from x and alpha (every norm, channels, 1-D to 3-D), its
// agreement with GraphTv on the explicit grid graph, closed forms, the
// fused sweep against the two passes and thread teams bit for bit, the stop
// rules, warm starts and every bad argument.
#include "tv/GraphTvGrid.h"
#include "tv/exec/LoopTrial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BitExact.h"
#include "Certificates.h"
#include "ConnectedGroups.h"
#include "EdgeListGraph.h"
#include "core/FistaOptions.h"
#include "tv/grid/GridGroups.h"
#include "tv/grid/GridStencil.h"
#include "tv/grid/GridTeam.h"

namespace {

// Solves total variation problems on regular grids and judges the results by values recomputed
// here or derived by hand. A test usually describes a problem with Shape, fills the input with
// Field, runs the solver and hands x and alpha to a checker, which walks the edge list of the same
// stencil. Two kinds of comparison must not be mixed: runs that differ only in passes or threads
// are compared bit for bit, while solves that take different routes to the same optimum are
// compared within the distance their gaps allow. The second half repeats this for a model with a
// fidelity per node, bounds, separate channels and a path of scales, with checkers of its own. The
// tests share no state, since random data come from generators with fixed seeds.
GridProblem Shape(std::vector<std::int64_t> size, int neighbours, std::vector<double> w,
                  GridNorm norm = GridNorm::Anisotropic, std::int64_t channels = 1)
{
    GridProblem p;
    p.dims = static_cast<int>(size.size());
    // Nothing is checked here, so a caller must not pass more extents than the problem's size
    // array holds. Entries past dims keep their default; BadArguments sets one of them by hand to
    // provoke badShape.
    for (std::size_t a = 0; a < size.size(); ++a)
        p.size[a] = size[a];
    p.neighbours = neighbours;
    p.weights = std::move(w);
    p.norm = norm;
    p.channels = channels;
    return p;
}

// Labels a case for SCOPED_TRACE, for example "13x11 N4 C1 aniso". The weights and the coupling of
// the channels are left out, so two cases that differ only there print the same label.
std::string Describe(const GridProblem& p)
{
    // Read whatever dims says, so the label needs at least one extent.
    std::string text = std::to_string(p.size[0]);
    for (int a = 1; a < p.dims; ++a)
        text += "x" + std::to_string(p.size[a]);
    text += " N" + std::to_string(p.neighbours) + " C" + std::to_string(p.channels) +
            (p.norm == GridNorm::Isotropic ? " iso" : " aniso");
    return text;
}

// P and D of a pair (x, p), summed in long double so that the reference rounds less than the
// doubles it judges. Two nodes s = (0, 2) joined with weight 0.5 and p = 0.5 give x = (0.5, 1.5),
// P = 0.25 + 0.5 and D = 2 - 1.25, both 0.75: the gap closes.
struct Reference {
    long double primal, dual;
    bool feasible;        // inside every ball (exactly, in long double)
    bool zeroOffGrid;     // 0 at every edge leaving the grid
};

// Walks the edges once to gather Kᵀp, the variation and the ball tests, then finishes per node and
// per value. Values lie channel by channel, and duals by class, then channel, then the edge's
// first node. No size is checked here, so callers assert them first. Channels are taken as
// coupled; the coupling flag is not read.
Reference Evaluate(const GridStencil& g, const std::vector<double>& s, const std::vector<double>& x,
                   const std::vector<double>& p)
{
    const std::int64_t N = g.nodes, C = g.channels;
    const auto K = static_cast<std::int64_t>(g.classes.size());
    const bool iso = g.norm == GridNorm::Isotropic;
    Reference ref{0, 0, true, true};
    std::vector<long double> r(s.begin(), s.end());  // s - Kᵀp
    std::vector<long double> nodeTv(N, 0), nodeBall(N, 0);
    // Marks each class and start node whose edge exists, so that the dual entries left over can be
    // tested for 0 afterwards.
    std::vector<char> onGrid(static_cast<std::size_t>(K * N), 0);
    for (const GridEdge& e : Edges(g)) {
        const GridClass& c = g.classes[e.k];
        onGrid[e.k * N + e.from] = 1;
        // Both sums run over the channels of one edge, which is what couples them: the norm is
        // that of the whole channel vector, not a sum of norms per channel.
        long double squares = 0, balls = 0;
        for (std::int64_t ch = 0; ch < C; ++ch) {
            const long double v = p[(e.k * C + ch) * N + e.from];
            // Subtracts this edge's share of Kᵀp. With scale 2 and p = 0.5 the far node loses 1
            // and the near node gains 1, so each channel's sum over the nodes does not change.
            r[ch * N + e.to] -= c.scale * v;
            r[ch * N + e.from] += c.scale * v;
            const long double diff = static_cast<long double>(x[ch * N + e.to]) - x[ch * N + e.from];
            squares += (c.scale * diff) * (c.scale * diff);
            balls += v * v;
        }
        // The isotropic norm takes one root per node over the edges that start there, whatever
        // their class. Their squares can only be collected here, and the root has to wait until
        // the edge loop is done.
        if (iso) {
            nodeTv[e.from] += squares;
            nodeBall[e.from] += balls;
        } else {
            ref.primal += c.weight * std::sqrt(squares);
            // A single channel is compared by magnitude, which involves no rounding, so a value
            // projected to exactly the weight still passes. Squaring it first could push it to the
            // wrong side. With several channels there is no way around the squares.
            if (C == 1 ? std::fabs(p[e.k * N + e.from]) > c.weight : balls > (long double)c.weight * c.weight)
                ref.feasible = false;
        }
    }
    // In the isotropic case the weights sit in the scales and the ball has radius 1, hence no
    // weight in the sum and a plain 1 in the test. For the anisotropic norm both arrays are still
    // 0 and this loop adds nothing.
    for (std::int64_t j = 0; j < N; ++j) {
        ref.primal += std::sqrt(nodeTv[j]);
        if (nodeBall[j] > 1)
            ref.feasible = false;
    }
    // An edge that would leave the grid has a slot in p but no term in P or D, so a stray value
    // there would escape the other checks.
    for (std::int64_t k = 0; k < K; ++k)
        for (std::int64_t j = 0; j < N; ++j)
            for (std::int64_t ch = 0; ch < C; ++ch)
                if (!onGrid[k * N + j] && p[(k * C + ch) * N + j] != 0)
                    ref.zeroOffGrid = false;
    // Adds ½‖x - s‖² to P, and to D the difference ½‖s‖² - ½‖s - Kᵀp‖². The dual difference is
    // formed value by value, so two large totals are not subtracted at the end.
    for (std::int64_t i = 0; i < C * N; ++i) {
        const long double e = static_cast<long double>(x[i]) - s[i];
        ref.primal += 0.5L * e * e;
        ref.dual += 0.5L * s[i] * s[i] - 0.5L * r[i] * r[i];
    }
    return ref;
}

// Returns void because ASSERT_EQ needs that. A failed assertion leaves only this function, and the
// calling test goes on with its next case.
void ExpectCertified(const GridProblem& problem, const std::vector<double>& s,
                     const GraphTvResult& r, double tol)
{
    const GridStencil g = MakeGridStencil(problem);
    // Evaluate indexes x and alpha without bounds checks, so wrong sizes have to stop the check
    // here.
    ASSERT_EQ(r.x.size(), std::size_t(g.channels * g.nodes));
    ASSERT_EQ(r.alpha.size(), std::size_t(g.DualCount()));
    const Reference ref = Evaluate(g, s, r.x, r.alpha);
    EXPECT_TRUE(ref.feasible);
    EXPECT_TRUE(ref.zeroOffGrid);
    // The tiny term keeps the tolerance above 0 when the primal value is 0.
    const double scale = std::fabs(r.primal) + 1e-300;
    EXPECT_NEAR(static_cast<double>(ref.primal), r.primal, 1e-12 * scale);
    EXPECT_NEAR(static_cast<double>(ref.dual), r.dual, 1e-12 * scale);
    EXPECT_EQ(r.stop, GraphTvStop::Tol);
    EXPECT_LE(r.gap, tol);
    // The gap once more, from the recomputed values, with a little room for rounding: tol = 1e-9
    // allows about 1.0001e-9. P must not be 0 here, since 0/0 is NaN and the comparison would
    // fail.
    EXPECT_LE(static_cast<double>((ref.primal - ref.dual) / std::fabs(ref.primal)), tol * (1 + 1e-6) + 1e-13);
}

// A smooth field with a few jumps, fixed by the index alone.
std::vector<double> Field(std::int64_t count, std::uint64_t seed = 1)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0, 0.3);
    std::vector<double> s(static_cast<std::size_t>(count));
    // 7919 leaves 2 on division by 13, so the step is 1 where 2i mod 13 is below 6. That holds for
    // i = 0 to 2 and 7 to 9, then repeats with period 13, which puts several jumps into even a
    // short field.
    for (std::int64_t i = 0; i < count; ++i)
        s[i] = std::sin(0.37 * i) * 0.5 + ((i * 7919) % 13 < 6 ? 1 : 0) + noise(rng);
    return s;
}

TEST(GraphTvGrid, StencilClassesAndWeights)
{
    const GridStencil g2 = MakeGridStencil(Shape({5, 4}, 8, {0.6}));
    ASSERT_EQ(g2.classes.size(), 4u);
    // On a 5x4 image a step along axis 0 moves the index by 1 and along axis 1 by 5. The two
    // diagonals move it by 1 + 5 = 6 and -1 + 5 = 4. The order of the classes is part of what is
    // tested.
    const std::int64_t strides2[] = {1, 5, 6, 4};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(g2.classes[k].stride, strides2[k]) << k;
    EXPECT_BITEQ(0.6, g2.classes[0].weight);
    EXPECT_BITEQ(0.6, g2.classes[1].weight);
    // One weight for 8 neighbours serves both axes, and a diagonal gets 1/sqrt(1/w0² + 1/w1²),
    // here 0.6/√2 or about 0.424. The comparison is by bits, so the expected value has to be
    // written in this form; an equal formula may round differently.
    EXPECT_BITEQ(1 / std::sqrt(1 / 0.36 + 1 / 0.36), g2.classes[2].weight);
    const GridStencil g3 = MakeGridStencil(Shape({4, 3, 2}, 26, {1.0, 2.0, 0.0}));
    ASSERT_EQ(g3.classes.size(), 13u);
    // Extents 4, 3, 2 give axis strides 1, 4 and 12, so the last class, one step back on axes 0
    // and 1 and one forward on axis 2, has stride 7.
    EXPECT_EQ(g3.classes[12].stride, -1 - 4 + 12);
    EXPECT_BITEQ(1 / std::sqrt(1.0 + 0.25), g3.classes[3].weight);   // (1,1,0)
    EXPECT_BITEQ(0.0, g3.classes[5].weight);                          // (1,0,1): axis 2 has 0
    // As many weights as classes, four for 8 neighbours, are taken as they stand, so the second
    // diagonal gets 4 rather than a value derived from the axes.
    const GridStencil given = MakeGridStencil(Shape({3, 3}, 8, {1, 2, 3, 4}));
    EXPECT_BITEQ(4.0, given.classes[3].weight);
    // The isotropic norm moves the weight into the operator: the scale becomes 2 and the ball
    // keeps radius 1.
    const GridStencil iso = MakeGridStencil(Shape({3, 3}, 4, {0.5, 2}, GridNorm::Isotropic));
    EXPECT_BITEQ(1.0, iso.classes[1].radius);
    EXPECT_BITEQ(2.0, iso.classes[1].scale);
    // A 2x2 image: each axis's paths have two nodes, ‖D_kᵀD_k‖ = 2.
    EXPECT_NEAR(MakeGridStencil(Shape({2, 2}, 4, {3.0})).L, 4, 1e-11);
    // With weight 3 as the scale, each axis counts 3² · 2 = 18 and the two together 36. The
    // anisotropic bound above is 4 with the same weight, because there the weight only sets the
    // size of the balls.
    EXPECT_NEAR(MakeGridStencil(Shape({2, 2}, 4, {3.0}, GridNorm::Isotropic)).L, 36, 1e-10);
    // A single node has no edge, and a bound of 0 would make the step 1/L infinite.
    EXPECT_EQ(MakeGridStencil(Shape({1}, 2, {1.0})).L, 1);
}

// Power iteration on KᵀK from below stays under the bound, on every stencil
// with random weights: the step 1/L keeps FISTA's descent condition.
TEST(GraphTvGrid, StepBoundHoldsTheOperatorNorm)
{
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(0.1, 2);
    const std::vector<GridProblem> cases = {
        Shape({17}, 2, {1.0}), Shape({6, 7}, 4, {1.0, 0.3}), Shape({6, 5}, 8, {1.0}),
        Shape({5, 4, 3}, 6, {1.0}), Shape({4, 4, 3}, 18, {1.0}), Shape({4, 3, 3}, 26, {1.0}),
        Shape({7, 6}, 4, {0.7, 1.9}, GridNorm::Isotropic), Shape({4, 5, 3}, 6, {1, 2, 0.5}, GridNorm::Isotropic)};
    // A copy of each case, because the anisotropic weights are replaced below.
    for (GridProblem p : cases) {
        SCOPED_TRACE(Describe(p));
        const int K = GridClassCount(p.neighbours);
        if (p.norm == GridNorm::Anisotropic) {
            p.weights.assign(K, 0);
            for (double& w : p.weights)
                w = unit(rng);
        }
        const GridStencil g = MakeGridStencil(p);
        const std::vector<GridEdge> edges = Edges(g);
        std::vector<double> v(g.nodes), u(g.nodes);
        // The start must not be constant: differences of a constant vector are 0, so the first
        // product would vanish and the next normalisation would divide 0 by 0.
        for (std::int64_t i = 0; i < g.nodes; ++i)
            v[i] = std::sin(1.0 + i * 7.3);
        double quotient = 0;
        for (int step = 0; step < 400; ++step) {
            double norm = 0;
            for (double a : v)
                norm += a * a;
            // Normalising at each step lets u·v be the quotient itself and keeps the numbers in
            // range. A factor near 8 per step would overflow a double well before step 400.
            norm = std::sqrt(norm);
            for (double& a : v)
                a /= norm;
            std::fill(u.begin(), u.end(), 0.0);
            for (const GridEdge& e : edges) {
                const double sigma = g.classes[e.k].scale;
                // d is Kv on this edge, and the two updates of u apply Kᵀ to it, so after the loop
                // u = KᵀKv without K being stored.
                const double d = sigma * (v[e.to] - v[e.from]);
                u[e.to] += sigma * d;
                u[e.from] -= sigma * d;
            }
            quotient = 0;
            for (std::int64_t i = 0; i < g.nodes; ++i)
                quotient += u[i] * v[i];
            v = u;
        }
        EXPECT_LE(quotient, g.L);
        // Axis stencils: the bound is the norm itself.
        if (p.neighbours == 2 * p.dims) {
            // The bound may not be far too large either, as that would only shorten the steps. The
            // 2 percent leave room for slow convergence from below. Stencils with diagonals are
            // left out of this check.
            EXPECT_GE(quotient, 0.98 * g.L);
        }
    }
}

struct CertifiedCase {
    GridProblem problem;
    double tol;
};

// Covers each stencil size in both dimensions where it exists, one and two axis weights, both
// norms and coupled channels. The number of nodes doubles as the seed, so grids of different size
// get different noise.
TEST(GraphTvGrid, CertificateMatchesDirectEvaluation)
{
    const std::vector<CertifiedCase> cases = {
        {Shape({40}, 2, {0.4}), 1e-9},
        {Shape({13, 11}, 4, {0.3}), 1e-8},
        {Shape({12, 9}, 4, {0.2, 0.45}), 1e-7},
        {Shape({10, 12}, 8, {0.25}), 1e-7},
        {Shape({7, 6, 5}, 6, {0.3}), 1e-7},
        {Shape({6, 5, 4}, 18, {0.2}), 1e-6},
        {Shape({5, 5, 4}, 26, {0.15, 0.2, 0.1}), 1e-6},
        {Shape({30}, 2, {0.5}, GridNorm::Isotropic), 1e-8},
        {Shape({14, 12}, 4, {0.3}, GridNorm::Isotropic), 1e-7},
        {Shape({12, 10}, 4, {0.2, 0.5}, GridNorm::Isotropic), 1e-7},
        {Shape({6, 7, 5}, 6, {0.3}, GridNorm::Isotropic), 1e-6},
        {Shape({11, 9}, 4, {0.3}, GridNorm::Isotropic, 3), 1e-6},
        {Shape({10, 9}, 8, {0.3}, GridNorm::Anisotropic, 3), 1e-6},
        {Shape({5, 4, 4}, 6, {0.3}, GridNorm::Anisotropic, 2), 1e-6},
    };
    for (const CertifiedCase& c : cases) {
        SCOPED_TRACE(Describe(c.problem));
        const GridStencil g = MakeGridStencil(c.problem);
        const std::vector<double> s = Field(g.channels * g.nodes, g.nodes);
        GraphTvOptions o;
        o.tol = c.tol;
        const GraphTvResult r = GraphTvGrid(c.problem, s.data(), o);
        ExpectCertified(c.problem, s, r, c.tol);
        // The reported bound has to be the stencil's own, bit for bit; with a model it is divided
        // by the least mu instead.
        EXPECT_BITEQ(g.L, r.L);
        // The last check belongs to the iterate returned, so the gap in the result describes the x
        // in the result.
        EXPECT_EQ(r.history.back().iteration, r.iterations);
    }
}

// The explicit grid graph (each edge once, stored at row j + o_k, column
// j, so that (Bx)_k = x_{j+o} - x_j), weights those of the stencil.
Graph ExplicitGraph(const GridStencil& g)
{
    std::vector<Edge> list;
    // The weight alone is passed on, not the class's scale, and the callers use this for
    // anisotropic problems only. The casts limit the grid to indices that fit in 32 bits.
    for (const GridEdge& e : Edges(g))
        list.push_back({static_cast<std::int32_t>(e.to), static_cast<std::int32_t>(e.from),
                        g.classes[e.k].weight});
    // Sorting by column and then row makes the graph independent of the order in which Edges lists
    // the classes.
    std::sort(list.begin(), list.end(),
              [](const Edge& a, const Edge& b) { return a.j != b.j ? a.j < b.j : a.i < b.i; });
    return Graph(static_cast<std::int32_t>(g.nodes), list);
}

// Two solvers that store their edges differently get the same input and tolerance. Their iterates
// need not match step by step, so only what the two certificates imply is compared.
TEST(GraphTvGrid, AgreesWithGraphTvOnTheExplicitGraph)
{
    const std::vector<GridProblem> cases = {
        Shape({50}, 2, {0.3}), Shape({24, 20}, 4, {0.5}), Shape({16, 14}, 4, {0.2, 0.6}),
        Shape({15, 12}, 8, {0.3}), Shape({9, 8, 7}, 6, {0.25}), Shape({7, 6, 6}, 26, {0.2})};
    const double tol = 1e-7;
    for (const GridProblem& p : cases) {
        SCOPED_TRACE(Describe(p));
        const GridStencil g = MakeGridStencil(p);
        const std::vector<double> s = Field(g.nodes, 3);
        GraphTvOptions o;
        o.tol = tol;
        const GraphTvResult grid = GraphTvGrid(p, s.data(), o);
        const Graph graph = ExplicitGraph(g);
        const GraphTvResult tv = GraphTv(graph.View(), s.data(), o);
        ASSERT_EQ(grid.stop, GraphTvStop::Tol);
        ASSERT_EQ(tv.stop, GraphTvStop::Tol);
        // Each certificate bounds the other's primal value.
        EXPECT_LE(grid.dual, tv.primal * (1 + 1e-14));
        EXPECT_LE(tv.dual, grid.primal * (1 + 1e-14));
        // Both primal values lie between the common optimum and tol above it, so they can differ
        // by no more than tol.
        EXPECT_LE(std::fabs(grid.primal - tv.primal) / std::fabs(tv.primal), tol);
        double largest = 0;
        for (std::int64_t i = 0; i < g.nodes; ++i)
            largest = std::max(largest, std::fabs(grid.x[i] - tv.x[i]));
        // ½‖x - x*‖² <= P(x) - P(x*): both within the gaps of the optimum.
        EXPECT_LE(largest, 2 * std::sqrt(2 * tol * std::fabs(tv.primal)));
    }
}

TEST(GraphTvGrid, ClosedForms)
{
    // A constant image: x = S, alpha = 0, gap 0 at the first check.
    for (const GridProblem& p : {Shape({6, 5}, 8, {0.4}), Shape({4, 3, 3}, 6, {1.0}, GridNorm::Isotropic),
                                 Shape({5, 4}, 4, {0.7}, GridNorm::Isotropic, 3)}) {
        SCOPED_TRACE(Describe(p));
        const GridStencil g = MakeGridStencil(p);
        std::vector<double> s(g.channels * g.nodes);
        // The integer division is intended: i / nodes is the channel number, so the channels hold
        // 0.25, 1.25 and 2.25. In floating point the image would become a ramp.
        for (std::int64_t i = 0; i < g.channels * g.nodes; ++i)
            s[i] = 0.25 + i / g.nodes;  // constant in each channel
        const GraphTvResult r = GraphTvGrid(p, s.data());
        EXPECT_EQ(r.iterations, 0);
        EXPECT_EQ(r.stop, GraphTvStop::Tol);
        EXPECT_BITEQ(0.0, r.gap);
        EXPECT_BITEQ_ARRAY(s, r.x);
        EXPECT_BITEQ_ARRAY(std::vector<double>(r.alpha.size(), 0.0), r.alpha);
    }
    // Two levels, a on the first m of the n1 columns, b on the others: each
    // side moves w/m (w/m') toward the other along the jump's direction,
    // under every norm (the gradient points along axis 1 alone); with
    // channels coupled, by w/m along the jump of the colour vector.
    struct TwoLevel {
        GridProblem p;
        std::int64_t m;
        std::vector<double> a, b;
    };
    // In the first case 4 columns of 1 meet 6 columns of 3 with w = 0.6, so the sides become 1 +
    // 0.6/4 = 1.15 and 3 - 0.6/6 = 2.9. The formula holds only while the sides do not meet; new
    // cases need w/m + w/m' below the jump.
    const std::vector<TwoLevel> cases = {
        {Shape({1, 10}, 4, {0.6}), 4, {1.0}, {3.0}},
        {Shape({10}, 2, {0.6}), 4, {1.0}, {3.0}},
        {Shape({7, 9}, 4, {0.5}), 3, {2.0}, {-1.0}},
        {Shape({7, 9}, 4, {0.5}, GridNorm::Isotropic), 3, {2.0}, {-1.0}},
        {Shape({6, 8}, 4, {0.3}, GridNorm::Isotropic, 3), 5, {1.0, 0.0, 0.5}, {0.0, 2.0, 0.5}},
        {Shape({6, 8}, 4, {0.3}, GridNorm::Anisotropic, 3), 5, {1.0, 0.0, 0.5}, {0.0, 2.0, 0.5}},
    };
    for (const TwoLevel& c : cases) {
        SCOPED_TRACE(Describe(c.p));
        const GridStencil g = MakeGridStencil(c.p);
        // A line is treated as an image with one row, so its only axis becomes the one that
        // carries the jump and the loops below serve both shapes.
        const std::int64_t n0 = c.p.dims == 1 ? 1 : g.n[0];
        const std::int64_t n1 = c.p.dims == 1 ? g.n[0] : g.n[1];
        const std::int64_t C = g.channels;
        std::vector<double> s(C * g.nodes), x(C * g.nodes);
        double jump = 0;
        // The length of the jump over the channels. Dividing by it gives the unit direction, which
        // for one channel is just the sign: from 2 to -1 it is -1, and the left side moves to 2 -
        // 0.5/3.
        for (std::int64_t ch = 0; ch < C; ++ch)
            jump += (c.b[ch] - c.a[ch]) * (c.b[ch] - c.a[ch]);
        jump = std::sqrt(jump);
        const double w = c.p.weights[0];
        for (std::int64_t ch = 0; ch < C; ++ch)
            for (std::int64_t i1 = 0; i1 < n1; ++i1)
                for (std::int64_t i0 = 0; i0 < n0; ++i0) {
                    const std::int64_t j = ch * g.nodes + i0 + n0 * i1;
                    const double unit = (c.b[ch] - c.a[ch]) / jump;
                    s[j] = i1 < c.m ? c.a[ch] : c.b[ch];
                    x[j] = i1 < c.m ? c.a[ch] + w / c.m * unit : c.b[ch] - w / (n1 - c.m) * unit;
                }
        GraphTvOptions o;
        // The gap alone bounds the distance only by sqrt(2 · 1e-12 · P), about 1.5e-6 for the
        // first case, where P = 1.125. The 1e-9 asked of each value is therefore a separate and
        // sharper demand on the solver.
        o.tol = 1e-12;
        const GraphTvResult r = GraphTvGrid(c.p, s.data(), o);
        EXPECT_EQ(r.stop, GraphTvStop::Tol);
        for (std::size_t i = 0; i < x.size(); ++i)
            EXPECT_NEAR(r.x[i], x[i], 1e-9) << "value " << i;
    }
}

// The blocks of whole lines a team divides (GridTeam.h).
std::int64_t Blocks(const GridStencil& g)
{
    const std::int64_t per = std::max<std::int64_t>(1, (GridTeam::kBlockNodes + g.n[0] - 1) / g.n[0]);
    return (g.lines + per - 1) / per;
}

struct SameBitsCase {
    GridProblem problem;
    double tol;
};

// The fused sweep against the two passes, and every team against the
// calling thread alone: the same bits in x, alpha and every check.
TEST(GraphTvGrid, SameBitsForEveryPassAndTeam)
{
    const std::vector<SameBitsCase> cases = {
        {Shape({64, 520}, 4, {0.4}), 1e-5},
        {Shape({64, 520}, 4, {0.3, 0.5}, GridNorm::Isotropic), 1e-5},
        {Shape({3, 9000}, 4, {0.4}), 1e-5},
        {Shape({16, 16, 130}, 6, {0.3}, GridNorm::Isotropic), 1e-4},
        {Shape({12, 10, 260}, 26, {0.2}), 1e-4},
        {Shape({40, 260}, 4, {0.3}, GridNorm::Isotropic, 3), 1e-4},
        {Shape({40, 260}, 4, {0.3, 0.2}, GridNorm::Anisotropic, 2), 1e-4},
    };
    for (const SameBitsCase& c : cases) {
        SCOPED_TRACE(Describe(c.problem));
        const GridStencil g = MakeGridStencil(c.problem);
        const std::vector<double> s = Field(g.channels * g.nodes, 11);
        GraphTvOptions o;
        o.tol = c.tol;
        // A check every 9 steps, together with the assertion of at least 9 iterations below, makes
        // sure that real sweeps took place and that the comparison covers more than the starting
        // point.
        o.checkEvery = 9;
        o.threads = 1;
        const GraphTvResult one = GraphTvGrid(c.problem, s.data(), o);
        ASSERT_EQ(one.stop, GraphTvStop::Tol);
        ASSERT_GE(one.iterations, 9);
        for (const GridPasses passes : {GridPasses::Narrow, GridPasses::TwoPass}) {
            const GraphTvResult other = GraphTvGrid(c.problem, s.data(), o, passes);
            EXPECT_BITEQ_ARRAY(one.x, other.x);
            EXPECT_BITEQ_ARRAY(one.alpha, other.alpha);
        }
        // These three settings lift the limits on team size, so the number of threads asked for is
        // really used, on small problems and on machines with few cores as well.
        o.workPerThread = 1;
        o.smallestTeam = 1;
        o.beyondCores = true;
        for (const int threads : {2, 3, 7, 0}) {
            for (const GridPasses passes : {GridPasses::Fastest, GridPasses::Narrow, GridPasses::TwoPass}) {
                SCOPED_TRACE("threads " + std::to_string(threads) +
                             (passes == GridPasses::TwoPass ? " two passes"
                              : passes == GridPasses::Narrow ? " narrow" : ""));
                o.threads = threads;
                const GraphTvResult r = GraphTvGrid(c.problem, s.data(), o, passes);
                // No more threads than blocks can have work, which is why the expected size is
                // capped. A request of 0 stands for ThreadsAvailable().
                EXPECT_EQ(r.threads, std::min<std::int64_t>(threads == 0 ? ThreadsAvailable() : threads,
                                                            Blocks(g)));
                EXPECT_BITEQ_ARRAY(one.x, r.x);
                EXPECT_BITEQ_ARRAY(one.alpha, r.alpha);
                EXPECT_BITEQ(one.gap, r.gap);
                EXPECT_BITEQ(one.primal, r.primal);
                EXPECT_EQ(one.iterations, r.iterations);
                // Stops the test when the histories differ in length, since the loop below indexes
                // both with one counter.
                ASSERT_EQ(one.history.size(), r.history.size());
                for (std::size_t h = 0; h < r.history.size(); ++h)
                    EXPECT_BITEQ(one.history[h].gap, r.history[h].gap);
            }
        }
    }
}

// Every solve tries the fused sweep's two loops (tight and paced) on its
// first steps, in turn, and keeps the faster: each step, whichever loop it
// took, gives the two passes' bits, on one thread and on a team; checked
// at every step through the trial and past it.
TEST(GraphTvGrid, BothLoopsOfTheTrialGiveTheTwoPassesBits)
{
    for (const GridNorm norm : {GridNorm::Anisotropic, GridNorm::Isotropic}) {
        const GridProblem p = Shape({301, 200}, 4, {0.3}, norm);
        SCOPED_TRACE(Describe(p));
        const std::vector<double> s = Field(301 * 200, 5);
        GraphTvOptions o;
        // A tolerance of 0 keeps the solve going to the iteration limit, which is set five steps
        // past the trial of two loops. With a check at each step, the first step whose bits differ
        // shows up by its number.
        o.tol = 0;
        o.maxIter = 2 * LoopTrial::kRunsEach + 5;
        o.checkEvery = 1;
        o.smallestTeam = 1;
        o.workPerThread = 1;
        o.beyondCores = true;
        for (const int threads : {1, 3}) {
            o.threads = threads;
            const GraphTvResult two = GraphTvGrid(p, s.data(), o, GridPasses::TwoPass);
            for (const GridPasses passes : {GridPasses::Fastest, GridPasses::Narrow}) {
                const GraphTvResult fused = GraphTvGrid(p, s.data(), o, passes);
                ASSERT_EQ(fused.threads, threads);
                // Without this the test would still pass if the trial had not run at all and the
                // fused sweep had used a single loop.
                EXPECT_NE(fused.passes.find("loop"), std::string::npos) << fused.passes;
                EXPECT_BITEQ_ARRAY(two.x, fused.x);
                EXPECT_BITEQ_ARRAY(two.alpha, fused.alpha);
                ASSERT_EQ(two.history.size(), fused.history.size());
                for (std::size_t h = 0; h < fused.history.size(); ++h)
                    EXPECT_BITEQ(two.history[h].gap, fused.history[h].gap) << "check " << h;
            }
        }
    }
}

// The trial itself: loops 0, 1, .. in turn for its first runs, then the one
// of the shortest best run for good (here the last: every other loop takes
// 5 ms longer).
TEST(LoopTrial, TakesEachInTurnThenKeepsTheFastest)
{
    for (const int loops : {2, 3}) {
        SCOPED_TRACE(std::to_string(loops) + " loops");
        LoopTrial trial(loops);
        std::vector<int> taken;
        for (int run = 0; run < loops * LoopTrial::kRunsEach + 6; ++run)
            trial.Run([&](int loop) {
                taken.push_back(loop);
                // The slower loops spin for 5 ms and the last returns at once. Since the best run
                // of each counts, an interruption of the last loop does no harm unless it hits
                // each of its trial runs.
                if (loop != loops - 1) {
                    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
                    while (std::chrono::steady_clock::now() < until) {
                    }
                }
            });
        // With three loops the order must be 0, 1, 2, 0, 1, 2 and so on. Taking turns spreads a
        // passing slowdown of the machine over the candidates instead of loading it on one.
        for (int run = 0; run < loops * LoopTrial::kRunsEach; ++run)
            EXPECT_EQ(taken[run], run % loops) << "run " << run;
        EXPECT_TRUE(trial.Settled());
        EXPECT_EQ(trial.Best(), loops - 1);
        // The six runs added beyond the trial show that the choice stays settled.
        for (std::size_t run = loops * LoopTrial::kRunsEach; run < taken.size(); ++run)
            EXPECT_EQ(taken[run], loops - 1) << "run " << run;
    }
}

// The grouped candidate straight from its definition: the groups of the
// edges p leaves joined (found here by a search over the edge list), x
// averaged over each group (weighted by mu with a model; each block of
// whole lines summed in node order, the blocks in block order) and clipped
// to each node's own bounds; the channels cFirst .. cEnd - 1 only.
std::vector<double> MergedByDefinition(const GridStencil& g, const std::vector<double>& p,
                                       const std::vector<double>& x, std::int64_t cFirst,
                                       std::int64_t cEnd, const GraphTvModel* model)
{
    const std::int64_t N = g.nodes, C = g.channels;
    const auto K = static_cast<std::int64_t>(g.classes.size());
    const bool iso = g.norm == GridNorm::Isotropic;
    // The same lines per block as in Blocks; the sums below are split at these borders.
    const std::int64_t per = std::max<std::int64_t>(1, (GridTeam::kBlockNodes + g.n[0] - 1) / g.n[0]);
    std::vector<std::vector<std::int64_t>> next(static_cast<std::size_t>(N));
    for (const GridEdge& e : Edges(g)) {
        const GridClass& c = g.classes[e.k];
        // Needed for the isotropic norm: its test looks at the node's whole vector, so without
        // this line nodes would be joined across an axis whose differences cost nothing.
        if (c.weight == 0)
            continue;
        double n2 = 0;
        // One ball per node holds the values of its edges in every class, so the edges leaving a
        // node are joined together or not at all, apart from those of weight 0.
        if (iso) {
            for (std::int64_t k = 0; k < K; ++k)
                for (std::int64_t ch = cFirst; ch < cEnd; ++ch)
                    n2 = n2 + p[(k * C + ch) * N + e.from] * p[(k * C + ch) * N + e.from];
        } else {
            for (std::int64_t ch = cFirst; ch < cEnd; ++ch)
                n2 = n2 + p[(e.k * C + ch) * N + e.from] * p[(e.k * C + ch) * N + e.from];
        }
        const double r = iso ? g.classes[0].radius : c.weight;
        // The comparison is strict: a value on the surface of its ball separates the two nodes. A
        // single channel is again tested by magnitude, which avoids the rounding of a square.
        const bool joined = !iso && cEnd - cFirst == 1
                                ? std::fabs(p[(e.k * C + cFirst) * N + e.from]) < c.weight
                                : n2 < r * r;
        if (joined) {
            next[e.from].push_back(e.to);
            next[e.to].push_back(e.from);
        }
    }
    // Starts from x so that channels outside cFirst .. cEnd - 1 come back unchanged.
    std::vector<double> merged = x;
    for (const std::vector<std::int64_t>& group : ConnectedGroups(next)) {
        for (std::int64_t ch = cFirst; ch < cEnd; ++ch) {
            // Each block's terms from +0, the blocks' sums in block order.
            std::vector<double> sums, weights;
            std::int64_t block = -1;
            for (const std::int64_t j : group) {
                if (j / g.n[0] / per != block) {
                    block = j / g.n[0] / per;
                    sums.push_back(0);
                    weights.push_back(0);
                }
                const double mu = model ? model->mu.At(j) : 1.0;
                sums.back() = sums.back() + (model ? mu * x[ch * N + j] : x[ch * N + j]);
                weights.back() = weights.back() + mu;
            }
            // Floating-point addition depends on grouping. Adding finished block sums in block
            // order gives the same bits however the blocks are shared among threads.
            double sum = sums[0], weight = weights[0];
            for (std::size_t b = 1; b < sums.size(); ++b) {
                sum = sum + sums[b];
                weight = weight + weights[b];
            }
            const double average = sum / weight;
            // The group has one average but each node its own bounds. An average of 0.5 becomes
            // 0.15 at a node whose upper bound is 0.15 and stays 0.5 at a neighbour bounded by
            // 0.9, so a merged group need not end up constant.
            for (const std::int64_t j : group)
                merged[ch * N + j] =
                    model ? ModelPoint(average, 0.0, 1.0, model->lower.At(j), model->upper.At(j)) : average;
        }
    }
    return merged;
}

// GridMergedPoint on teams of 1, 2, 3 and 7 against the definition, bit
// for bit: dual points with most values inside their balls (groups that
// run through every member's lines) and some outside, every norm, coupled
// and separate channels, a group for every column of an image (more
// groups reaching into each block than a small table holds), and a model
// whose bounds clip some groups' averages at their smallest node but not
// at the others.
TEST(GraphTvGrid, MergedPointOnEveryTeam)
{
    struct Case {
        GridProblem problem;
        std::int64_t cFirst, cEnd;
        bool model;
        bool columns = false;  // class 0 outside its balls, the others inside: a group per column
    };
    // Gives each channel a ball of its own. Such a problem is merged one channel at a time, which
    // is why its case covers channels 1 to 2 exclusive.
    const auto separate = [](GridProblem p) {
        p.coupled = false;
        return p;
    };
    const std::vector<Case> cases = {
        {Shape({64, 300}, 4, {0.5}), 0, 1, false},
        {Shape({64, 300}, 4, {0.5}), 0, 1, true},
        {Shape({64, 300}, 8, {0.5, 0.4}), 0, 1, false},
        {Shape({64, 300}, 4, {0.5, 0.0}, GridNorm::Isotropic), 0, 1, false},
        {Shape({40, 260}, 4, {0.3}, GridNorm::Isotropic, 3), 0, 3, true},
        {Shape({40, 260}, 4, {0.3, 0.2}, GridNorm::Anisotropic, 2), 0, 2, false},
        {separate(Shape({40, 260}, 4, {0.3}, GridNorm::Anisotropic, 3)), 1, 2, true},
        {Shape({16, 16, 100}, 6, {0.3}), 0, 1, false},
        {Shape({12, 10, 200}, 26, {0.2}), 0, 1, true},
        {Shape({16, 16, 100}, 6, {0.3, 0.2, 0.4}, GridNorm::Isotropic), 0, 1, false},
        {Shape({9000}, 2, {0.5}), 0, 1, false},
        {Shape({1500, 40}, 4, {0.5}), 0, 1, false, true},
        {Shape({1500, 40}, 4, {0.5}), 0, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.problem) + (c.model ? " model" : ""));
        const GridStencil g = MakeGridStencil(c.problem);
        const std::int64_t N = g.nodes, C = g.channels;
        const bool iso = g.norm == GridNorm::Isotropic;
        const auto K = static_cast<std::int64_t>(g.classes.size());
        // Most values well inside, one in five just outside its ball.
        std::mt19937_64 rng(5);
        std::uniform_real_distribution<double> unit(-1, 1);
        std::vector<double> p(static_cast<std::size_t>(g.DualCount()));
        for (std::int64_t k = 0; k < K; ++k)
            for (std::int64_t ch = 0; ch < C; ++ch)
                for (std::int64_t j = 0; j < N; ++j) {
                    // Dividing by sqrt(K·C) makes a vector with each component at 1.02 of this r
                    // exactly 1.02 radii long. One such component is not enough: for two classes
                    // and one channel the other adds at most 0.6², and the length stays below 0.84
                    // radii.
                    const double r = iso ? g.classes[0].radius / std::sqrt(double(K * C))
                                         : g.classes[k].radius / std::sqrt(double(C));
                    // In a columns case class 0 lies wholly outside and the other class inside, so
                    // 1500 columns of 40 nodes form 1500 groups. No random number is drawn for
                    // values set to 1.02, so changing this choice shifts the rest of the sequence.
                    const bool outside = c.columns ? k == 0 : rng() % 5 == 0;
                    p[(k * C + ch) * N + j] = (outside ? 1.02 : 0.6 * unit(rng)) * r;
                }
        const std::vector<double> x = Field(C * N, 3);
        std::vector<double> mu(static_cast<std::size_t>(N)), lo(mu), hi(mu);
        for (std::int64_t j = 0; j < N; ++j) {
            // mu runs from 0.5 to 2. The bounds cannot cross: the largest lower bound is 0.1 and
            // the smallest upper one 0.15, which meet at nodes divisible by 15 and leave a very
            // narrow interval there.
            mu[j] = 0.5 + (j % 7) / 4.0;
            lo[j] = j % 3 == 0 ? 0.1 : -0.2;
            hi[j] = j % 5 == 0 ? 0.15 : 0.9;
        }
        GraphTvModel model;
        // The model only points at the vectors, so they have to live as long as the model is used.
        // A pointer means one value per node, and the second member serves as the scalar when the
        // pointer is null.
        model.mu = NodeValues{mu.data(), 0};
        model.lower = NodeValues{lo.data(), 0};
        model.upper = NodeValues{hi.data(), 0};
        const GraphTvModel* m = c.model ? &model : nullptr;
        const std::vector<double> expected = MergedByDefinition(g, p, x, c.cFirst, c.cEnd, m);
        for (const int threads : {1, 2, 3, 7}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            GridTeam team(g, threads, false, true, m);
            EXPECT_EQ(team.Size(), std::min<std::int64_t>(threads, Blocks(g)));
            // Filled with x, like the expected result, so that channels outside the range are
            // compared as well and must be left alone.
            std::vector<double> merged = x;
            MergedGroups groups(N, m);
            GridMergedPoint(team, g, p.data(), x.data(), merged.data(), c.cFirst, c.cEnd, groups);
            EXPECT_BITEQ_ARRAY(expected, merged);
        }
    }
}

TEST(GraphTvGrid, StopRulesAndProgress)
{
    const GridProblem p = Shape({20, 18}, 4, {0.5}, GridNorm::Isotropic);
    const std::vector<double> s = Field(20 * 18);
    GraphTvOptions o;
    o.tol = 0;
    // 17 is no multiple of 5, which shows that the final iterate gets a check of its own: 0, 5,
    // 10, 15 and then 17.
    o.maxIter = 17;
    o.checkEvery = 5;
    const GraphTvResult r = GraphTvGrid(p, s.data(), o);
    EXPECT_EQ(r.stop, GraphTvStop::MaxIter);
    EXPECT_EQ(r.iterations, 17);
    std::vector<GraphTvCount> at;
    for (const GraphTvCheck& c : r.history)
        at.push_back(c.iteration);
    EXPECT_EQ(at, (std::vector<GraphTvCount>{0, 5, 10, 15, 17}));
    EXPECT_BITEQ(r.history.back().gap, r.gap);
    // The certificate of a stopped solve still holds.
    const Reference ref = Evaluate(MakeGridStencil(p), s, r.x, r.alpha);
    EXPECT_TRUE(ref.feasible);
    EXPECT_LE(ref.dual, ref.primal);

    o.maxIter = 1000;
    int calls = 0;
    // The callback runs at each check, so its calls see iterations 0, 5 and 10. The third returns
    // false, and the solve ends at 10 as interrupted.
    o.progress = [&](const GraphTvProgress& q) {
        EXPECT_EQ(q.iteration, 5 * calls);
        EXPECT_LE(q.dual, q.primal);
        return ++calls < 3;
    };
    const GraphTvResult stopped = GraphTvGrid(p, s.data(), o);
    EXPECT_EQ(stopped.stop, GraphTvStop::Interrupted);
    EXPECT_EQ(stopped.iterations, 10);

    // The callback has to go, because its counter already stands at 3 and its expectations would
    // fail in another solve. A limit of one nanosecond is over before the first step ends, so the
    // solve stops after one iteration without waiting for the fifth.
    o.progress = nullptr;
    o.maxTime = 1e-9;
    const GraphTvResult timed = GraphTvGrid(p, s.data(), o);
    EXPECT_EQ(timed.stop, GraphTvStop::MaxTime);
    EXPECT_EQ(timed.iterations, 1);
}

TEST(GraphTvGrid, WarmStartProjectsAndInputsUntouched)
{
    for (const GridProblem& p : {Shape({16, 15}, 4, {0.4}), Shape({16, 15}, 4, {0.4}, GridNorm::Isotropic),
                                 Shape({9, 8}, 4, {0.4}, GridNorm::Anisotropic, 2)}) {
        SCOPED_TRACE(Describe(p));
        const GridStencil g = MakeGridStencil(p);
        const std::vector<double> s = Field(g.channels * g.nodes, 2), sCopy = s;
        GraphTvOptions o;
        o.tol = 1e-4;
        o.checkEvery = 4;
        const GraphTvResult rough = GraphTvGrid(p, s.data(), o);
        o.tol = 1e-8;
        const GraphTvResult cold = GraphTvGrid(p, s.data(), o);
        // A copy of the rough dual serves as the start, and comparing the two afterwards shows
        // that the solver does not write through alphaStart.
        const std::vector<double> start = rough.alpha;
        o.alphaStart = start.data();
        const GraphTvResult warm = GraphTvGrid(p, s.data(), o);
        EXPECT_LT(warm.iterations, cold.iterations);
        EXPECT_LE(warm.gap, 1e-8);
        EXPECT_BITEQ_ARRAY(rough.alpha, start);
        EXPECT_BITEQ_ARRAY(sCopy, s);
        // A start far outside the balls, and nonzero off the grid, comes
        // back projected: feasible, 0 off the grid, on the balls' surfaces.
        std::vector<double> wild(start.size());
        // The values lie near -1e6 at indices divisible by 3 and near 1e6 elsewhere, in slots of
        // missing edges too. With no iteration allowed below, the result shows the projection
        // alone.
        for (std::size_t k = 0; k < wild.size(); ++k)
            wild[k] = (k % 3 == 0 ? -1e6 : 1e6) + k;
        o.alphaStart = wild.data();
        o.maxIter = 0;
        const GraphTvResult projected = GraphTvGrid(p, s.data(), o);
        const Reference ref = Evaluate(g, s, projected.x, projected.alpha);
        EXPECT_TRUE(ref.feasible);
        EXPECT_TRUE(ref.zeroOffGrid);
        if (p.norm == GridNorm::Anisotropic && p.channels == 1) {
            // The first dual values belong to axis 0, where each one is cut to the weight 0.4 with
            // its sign kept. The last node of the line is skipped, as its edge leaves the grid and
            // its value is 0.
            for (std::int64_t j = 0; j + 1 < g.n[0]; ++j)
                EXPECT_BITEQ(j % 3 == 0 ? -0.4 : 0.4, projected.alpha[j]);
        }
    }
}

TEST(GraphTvGrid, NothingToSolve)
{
    // The input pointer may be null here because there is no value to read.
    const GraphTvResult empty = GraphTvGrid(Shape({0, 4}, 4, {1.0}), nullptr);
    EXPECT_EQ(empty.stop, GraphTvStop::Tol);
    EXPECT_EQ(empty.iterations, 0);
    EXPECT_TRUE(empty.x.empty());
    // No node among 2^40 lines, or in 2^20 channels: the same answer at
    // once (the passes stepped through every line and block before).
    for (const GridProblem& p : {Shape({0, 1 << 20, 1 << 20}, 6, {1.0}),
                                 Shape({1 << 20, 0}, 4, {1.0}, GridNorm::Isotropic, 1 << 20)}) {
        SCOPED_TRACE(Describe(p));
        const GraphTvResult none = GraphTvGrid(p, nullptr);
        EXPECT_EQ(none.stop, GraphTvStop::Tol);
        EXPECT_EQ(none.iterations, 0);
        EXPECT_TRUE(none.x.empty());
        EXPECT_TRUE(none.alpha.empty());
        EXPECT_BITEQ(empty.gap, none.gap);
    }
    const std::vector<double> one = {2.5};
    // In a 1x1x1 grid no neighbour exists in any of the 13 directions, so the input is already the
    // solution.
    const GraphTvResult single = GraphTvGrid(Shape({1, 1, 1}, 26, {1.0}), one.data());
    EXPECT_BITEQ_ARRAY(one, single.x);
    EXPECT_BITEQ(0.0, single.gap);
    // Weight 0 everywhere: x = s at once.
    const std::vector<double> s = Field(12);
    // With weight 0 the variation costs nothing and the dual start at 0 is optimal, hence no
    // iteration.
    const GraphTvResult free = GraphTvGrid(Shape({4, 3}, 4, {0.0}, GridNorm::Isotropic), s.data());
    EXPECT_BITEQ_ARRAY(s, free.x);
    EXPECT_EQ(free.iterations, 0);
}

TEST(GraphTvGrid, BadArguments)
{
    const double nan = std::nan("");
    const std::vector<double> s(12, 1.0);
    struct Case {
        const char* id;
        GridProblem p;
        std::vector<double> s;
        std::vector<double> alpha;
        GraphTvOptions o;
    };
    // Builds options with a single field changed, so a rejected case can be blamed on that field.
    const auto with = [](auto set) {
        GraphTvOptions o;
        set(o);
        return o;
    };
    GridProblem fourD = Shape({2, 2, 3}, 6, {1.0});
    // Shape derives dims from the number of extents, so a wrong dims can only be set afterwards.
    fourD.dims = 4;
    GridProblem zeroD = Shape({12}, 2, {1.0});
    zeroD.dims = 0;
    GridProblem beyond = Shape({12}, 2, {1.0});
    beyond.size[1] = 2;
    GridProblem noChannel = Shape({4, 3}, 4, {1.0});
    noChannel.channels = 0;
    const GridProblem good = Shape({4, 3}, 4, {1.0});
    // In most rows one thing is wrong, to tie the identifier to one check. The tooLarge row
    // describes 2^32 nodes but passes only 12 values, so the size has to be refused before the
    // input is read. The 24 values of the bad start are 2 classes times 12 nodes.
    const std::vector<Case> cases = {
        {"graph_tv_grid:badShape", fourD, s, {}, {}},
        {"graph_tv_grid:badShape", zeroD, s, {}, {}},
        {"graph_tv_grid:badShape", beyond, s, {}, {}},
        {"graph_tv_grid:badShape", Shape({-1, 3}, 4, {1.0}), s, {}, {}},
        {"graph_tv_grid:badShape", noChannel, s, {}, {}},
        {"graph_tv_grid:badNeighbours", Shape({4, 3}, 6, {1.0}), s, {}, {}},
        {"graph_tv_grid:badNeighbours", Shape({12}, 4, {1.0}), s, {}, {}},
        {"graph_tv_grid:badNeighbours", Shape({2, 2, 3}, 8, {1.0}), s, {}, {}},
        {"graph_tv_grid:badNeighbours", Shape({4, 3}, 8, {1.0}, GridNorm::Isotropic), s, {}, {}},
        {"graph_tv_grid:badWeights", Shape({4, 3}, 4, {1.0, 1.0, 1.0}), s, {}, {}},
        {"graph_tv_grid:badWeights", Shape({4, 3}, 8, {1.0, 1.0, 1.0}), s, {}, {}},
        {"graph_tv_grid:badWeights", Shape({4, 3}, 4, {}), s, {}, {}},
        {"graph_tv_grid:negativeWeight", Shape({4, 3}, 4, {1.0, -0.5}), s, {}, {}},
        {"graph_tv_grid:nonFinite", Shape({4, 3}, 4, {nan}), s, {}, {}},
        {"graph_tv_grid:nonFinite", Shape({4, 3}, 4, {INFINITY}), s, {}, {}},
        {"graph_tv_grid:tooLarge", Shape({1 << 16, 1 << 16}, 4, {1.0}), s, {}, {}},
        {"graph_tv_grid:nonFinite", good, {1, 1, 1, 1, 1, nan, 1, 1, 1, 1, 1, 1}, {}, {}},
        {"graph_tv_grid:nonFinite", good, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, INFINITY}, {}, {}},
        {"graph_tv_grid:badAlpha", good, s, std::vector<double>(24, nan), {}},
        {"graph_tv_grid:badOption", good, s, {}, with([](GraphTvOptions& o) { o.tol = -1; })},
        {"graph_tv_grid:badOption", good, s, {}, with([&](GraphTvOptions& o) { o.tol = nan; })},
        {"graph_tv_grid:badOption", good, s, {}, with([](GraphTvOptions& o) { o.maxIter = -1; })},
        {"graph_tv_grid:badOption", good, s, {}, with([](GraphTvOptions& o) { o.maxTime = 0; })},
        {"graph_tv_grid:badOption", good, s, {}, with([](GraphTvOptions& o) { o.threads = -2; })},
        {"graph_tv_grid:badOption", good, s, {}, with([](GraphTvOptions& o) { o.checkEvery = -1; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        GraphTvOptions o = c.o;
        if (!c.alpha.empty())
            o.alphaStart = c.alpha.data();
        int called = 0;
        // Counts the calls and would let a solve go on. The count must still be 0 at the end: bad
        // arguments are refused before the first check.
        o.progress = [&](const GraphTvProgress&) { return ++called, true; };
        try {
            GraphTvGrid(c.p, c.s.data(), o);
            ADD_FAILURE() << c.id << " not raised";
        } catch (const std::invalid_argument& e) {
            // rfind with position 0 tests only the start of the message, so the identifier and its
            // colon are fixed while the wording after them may change.
            EXPECT_EQ(std::string(e.what()).rfind(std::string(c.id) + ": ", 0), 0u) << e.what();
        }
        EXPECT_EQ(called, 0);
    }
}

// ------------------------------------------------------------ the model's form

// A model's node values, owned: mu, lo and hi per node (or scalars).
struct ModelCase {
    std::string name;
    GridProblem problem;
    std::vector<double> mu, lo, hi;  // N values each, or one (a scalar)
    double tol;
};

// The result points into the vectors of c, so c must outlive it; passing a temporary would leave
// the pointers dangling. A vector of length 1 is read as a scalar, even for a grid with one node.
GraphTvModel ModelOf(const ModelCase& c)
{
    GraphTvModel m;
    const auto view = [](const std::vector<double>& v, NodeValues& out) {
        if (v.size() == 1)
            out = NodeValues{nullptr, v[0]};
        else if (!v.empty())
            out = NodeValues{v.data(), 0};
    };
    view(c.mu, m.mu);
    view(c.lo, m.lower);
    view(c.hi, m.upper);
    return m;
}

GridProblem Separate(GridProblem p)
{
    p.coupled = false;
    return p;
}

// The result certified at scale t: P and D as recomputed, the gap within
// tol, every channel's own gap too when they are separate.
void ExpectModelCertified(const GridProblem& problem, const GraphTvModel& m, double t,
                          const std::vector<double>& s, const GraphTvResult& r, double tol)
{
    // The certificate of a path's result holds for the weights times its scale, so the stencil is
    // scaled before anything is evaluated. A single solve passes 1.
    const GridStencil g = ScaledStencil(MakeGridStencil(problem), t);
    ASSERT_EQ(r.x.size(), std::size_t(g.channels * g.nodes));
    ASSERT_EQ(r.alpha.size(), std::size_t(g.DualCount()));
    const ModelReference ref = EvaluateModel(g, m, s, r.x, r.alpha);
    EXPECT_TRUE(ref.feasible);
    const double scale = std::fabs(r.primal) + 1e-300;
    EXPECT_NEAR(static_cast<double>(ref.primal), r.primal, 1e-12 * scale);
    EXPECT_NEAR(static_cast<double>(ref.dual), r.dual, 1e-12 * scale);
    EXPECT_EQ(r.stop, GraphTvStop::Tol);
    EXPECT_LE(r.gap, tol);
    EXPECT_LE(static_cast<double>((ref.primal - ref.dual) / std::fabs(ref.primal)), tol * (1 + 1e-6) + 1e-13);
    // The total can hide a poor channel. If one has P = 100 and no gap and another P = 1 with a
    // gap of 1e-5, the sum shows about 1e-7 while the second channel is a hundred times worse.
    if (!g.coupled && g.channels > 1) {
        for (std::int64_t c = 0; c < g.channels; ++c) {
            EXPECT_LE(static_cast<double>((ref.channelPrimal[c] - ref.channelDual[c]) /
                                          std::fabs(ref.channelPrimal[c])),
                      tol * (1 + 1e-6) + 1e-13)
                << "channel " << c;
        }
    }
}

// ‖x - x*‖ <= sqrt(2·(P(x) - D(p))/min mu) for the model's strongly convex
// P (modulus min mu): two certified points lie within the sum of theirs.
double Radius(const GraphTvResult& r, double muLeast)
{
    // A gap of 2e-8 with mu = 1 gives a radius of 2e-4. Rounding can leave the dual value slightly
    // above the primal one, and the maximum with 0 then avoids the root of a negative number.
    return std::sqrt(2 * std::max(r.primal - r.dual, 0.0) / muLeast);
}

double Distance(const std::vector<double>& u, const std::vector<double>& v, std::int64_t from = 0,
                std::int64_t count = -1)
{
    // A negative count means the whole of u, which fits only with from = 0; a later start needs a
    // count of its own. v must be at least as long as the part compared.
    if (count < 0)
        count = static_cast<std::int64_t>(u.size());
    long double sum = 0;
    for (std::int64_t i = from; i < from + count; ++i)
        sum += (static_cast<long double>(u[i]) - v[i]) * (static_cast<long double>(u[i]) - v[i]);
    return static_cast<double>(std::sqrt(sum));
}

std::vector<double> Values(std::int64_t n, std::uint64_t seed, double low, double high)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(low, high);
    std::vector<double> v(static_cast<std::size_t>(n));
    for (double& e : v)
        e = u(rng);
    return v;
}

std::vector<ModelCase> ModelCases()
{
    const double inf = INFINITY;
    const GridProblem line = Shape({60}, 2, {0.4});
    const GridProblem image = Shape({13, 11}, 4, {0.3});
    const GridProblem diagonals = Shape({10, 9}, 8, {0.25});
    const GridProblem volume = Shape({6, 5, 4}, 6, {0.3}, GridNorm::Isotropic);
    const GridProblem iso = Shape({12, 10}, 4, {0.3, 0.4}, GridNorm::Isotropic);
    const GridProblem colour = Shape({11, 9}, 4, {0.3}, GridNorm::Anisotropic, 3);
    const GridProblem isoColour = Shape({11, 9}, 4, {0.3}, GridNorm::Isotropic, 3);
    const GridProblem colour3 = Shape({5, 4, 4}, 6, {0.3}, GridNorm::Anisotropic, 2);
    const auto mu = [](const GridProblem& p) {
        return Values(MakeGridStencil(p).nodes, 5, 0.5, 2.5);
    };
    // The lower values stay below 0.3 and the upper ones below start at 0.6, so the two never
    // cross. Node 0 has no lower bound and node 1 no upper one, which puts infinite entries among
    // finite ones.
    const auto low = [](const GridProblem& p) {
        std::vector<double> v = Values(MakeGridStencil(p).nodes, 6, -0.2, 0.3);
        v[0] = -INFINITY;
        return v;
    };
    const auto high = [](const GridProblem& p) {
        std::vector<double> v = Values(MakeGridStencil(p).nodes, 7, 0.6, 1.1);
        v[1] = INFINITY;
        return v;
    };
    // The cases mix scalars with values per node, one-sided with two-sided bounds, and coupled
    // with separate channels. The tolerances are looser for volumes and colour.
    return {
        {"line mu 2", line, {2.0}, {}, {}, 1e-9},
        {"line mu per node", line, mu(line), {}, {}, 1e-9},
        {"line bounds", line, {}, {0.0}, {1.0}, 1e-9},
        {"image mu, bounds per node", image, mu(image), low(image), high(image), 1e-8},
        {"image lower only", image, {}, {0.2}, {inf}, 1e-8},
        {"diagonals mu 0.5, bounds", diagonals, {0.5}, {0.1}, {0.9}, 1e-7},
        {"volume iso mu per node", volume, mu(volume), {}, {}, 1e-6},
        {"image iso bounds per node", iso, {1.5}, low(iso), high(iso), 1e-7},
        {"colour mu per node", colour, mu(colour), {}, {}, 1e-6},
        {"colour separate", Separate(colour), {}, {}, {}, 1e-6},
        {"colour separate mu, bounds", Separate(colour), mu(colour), low(colour), high(colour), 1e-6},
        {"colour iso bounds", isoColour, {}, {0.0}, {1.0}, 1e-6},
        {"colour iso separate", Separate(isoColour), {}, {}, {}, 1e-6},
        {"colour iso separate mu", Separate(isoColour), mu(isoColour), {-inf}, {0.8}, 1e-6},
        {"volume colour separate bounds", Separate(colour3), {0.7}, {0.0}, {1.0}, 1e-6},
    };
}

TEST(GraphTvGridModel, CertificatesRecomputedFromXAndAlpha)
{
    for (const ModelCase& c : ModelCases()) {
        SCOPED_TRACE(c.name);
        const GridStencil g = MakeGridStencil(c.problem);
        const std::vector<double> s = Field(g.channels * g.nodes, g.nodes);
        const GraphTvModel m = ModelOf(c);
        GraphTvOptions o;
        o.tol = c.tol;
        const GraphTvResult r = GraphTvGrid(c.problem, m, s.data(), o);
        ExpectModelCertified(c.problem, m, 1, s, r, c.tol);
        // The least mu sets how strongly convex P is, and with it both the step bound and the
        // distance a gap allows. At answers for scalars too, so one loop serves both forms.
        double muLeast = m.mu.At(0);
        for (std::int64_t j = 0; j < g.nodes; ++j)
            muLeast = std::min(muLeast, m.mu.At(j));
        // The gradient of the dual carries a factor 1/mu, so its Lipschitz constant is the
        // stencil's bound over the least mu.
        EXPECT_BITEQ(g.L / muLeast, r.L);
        EXPECT_EQ(r.history.back().iteration, r.iterations);
    }
}

// No option given: the plain passes, the same bits as the plain call.
TEST(GraphTvGridModel, PlainModelGivesThePlainSolve)
{
    const std::vector<GridProblem> problems = {
        Shape({30, 20}, 4, {0.3}), Shape({30, 20}, 4, {0.3}, GridNorm::Isotropic, 3),
        Shape({7, 6, 5}, 18, {0.2}), Shape({1}, 2, {0.3}, GridNorm::Anisotropic, 2)};
    for (const GridProblem& p : problems) {
        SCOPED_TRACE(Describe(p));
        const GridStencil g = MakeGridStencil(p);
        const std::vector<double> s = Field(g.channels * g.nodes, 3);
        GraphTvOptions o;
        o.tol = 1e-7;
        const GraphTvResult plain = GraphTvGrid(p, s.data(), o);
        // The second round solves a path with the single scale 1, which must not alter a bit
        // either.
        for (int path = 0; path < 2; ++path) {
            const GraphTvResult r = path ? GraphTvGridPath(p, GraphTvModel{}, s.data(), {1.0}, o)[0]
                                         : GraphTvGrid(p, GraphTvModel{}, s.data(), o);
            EXPECT_BITEQ_ARRAY(plain.x, r.x);
            EXPECT_BITEQ_ARRAY(plain.alpha, r.alpha);
            EXPECT_BITEQ(plain.gap, r.gap);
            EXPECT_EQ(plain.iterations, r.iterations);
        }
    }
}

// With constant bounds the bounded solution is the unbounded one clipped
// into the box (anisotropic total variation: its level sets), within the
// two certificates.
TEST(GraphTvGridModel, ConstantBoundsClipTheUnboundedSolution)
{
    const std::vector<ModelCase> cases = {
        {"line", Shape({80}, 2, {0.3}), {}, {0.1}, {0.9}, 1e-10},
        {"image mu per node", Shape({14, 12}, 4, {0.25}), Values(168, 3, 0.5, 2), {0.2}, {0.8}, 1e-10},
        {"diagonals lower", Shape({10, 9}, 8, {0.2}), {1.5}, {0.3}, {INFINITY}, 1e-10},
        {"colour separate", Separate(Shape({9, 8}, 4, {0.3}, GridNorm::Anisotropic, 3)), {}, {0.0},
         {0.7}, 1e-10},
    };
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const GridStencil g = MakeGridStencil(c.problem);
        const std::vector<double> s = Field(g.channels * g.nodes, 9);
        // The same problem and mu with the bounds cleared, so that the bounds are the only
        // difference between the two solves.
        ModelCase unbounded = c;
        unbounded.lo.clear();
        unbounded.hi.clear();
        GraphTvOptions o;
        o.tol = c.tol;
        const GraphTvModel m = ModelOf(c);
        const GraphTvResult bounded = GraphTvGrid(c.problem, m, s.data(), o);
        const GraphTvResult free = GraphTvGrid(c.problem, ModelOf(unbounded), s.data(), o);
        ExpectModelCertified(c.problem, m, 1, s, bounded, c.tol);
        std::vector<double> clipped = free.x;
        for (double& v : clipped)
            v = std::min(std::max(v, c.lo[0]), c.hi[0]);
        double muLeast = m.mu.At(0);
        for (std::int64_t j = 0; j < g.nodes; ++j)
            muLeast = std::min(muLeast, m.mu.At(j));
        // Clipping to a box cannot move two points apart, so the clipped x is as close to the
        // clipped optimum as the free x was to its own. By the triangle inequality the two radii
        // add up.
        EXPECT_LE(Distance(bounded.x, clipped), Radius(bounded, muLeast) + Radius(free, muLeast) + 1e-12);
        EXPECT_GT(Distance(free.x, clipped), 0.01);  // the bounds bind
    }
}

// Separate channels: C single-channel problems solved together, each
// channel as its own solve, within their certificates.
TEST(GraphTvGridModel, SeparateChannelsAreSingleChannelSolves)
{
    const std::vector<ModelCase> cases = {
        {"aniso", Separate(Shape({12, 10}, 4, {0.3}, GridNorm::Anisotropic, 3)), {}, {}, {}, 1e-9},
        {"iso mu", Separate(Shape({12, 10}, 4, {0.3}, GridNorm::Isotropic, 2)), Values(120, 4, 0.5, 2),
         {}, {}, 1e-9},
        {"diagonals bounds", Separate(Shape({9, 8}, 8, {0.2}, GridNorm::Anisotropic, 2)), {}, {0.1},
         {0.9}, 1e-9},
    };
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const GridStencil g = MakeGridStencil(c.problem);
        const std::vector<double> s = Field(g.channels * g.nodes, 13);
        GraphTvOptions o;
        o.tol = c.tol;
        const GraphTvModel m = ModelOf(c);
        const GraphTvResult all = GraphTvGrid(c.problem, m, s.data(), o);
        ExpectModelCertified(c.problem, m, 1, s, all, c.tol);
        const ModelReference ref = EvaluateModel(g, m, s, all.x, all.alpha);
        // Weights, mu and bounds are shared by the channels, so the single-channel problem differs
        // only in its channel count and its slice of s.
        GridProblem single = c.problem;
        single.channels = 1;
        double muLeast = m.mu.At(0);
        for (std::int64_t j = 0; j < g.nodes; ++j)
            muLeast = std::min(muLeast, m.mu.At(j));
        for (std::int64_t ch = 0; ch < g.channels; ++ch) {
            const std::vector<double> sc(s.begin() + ch * g.nodes, s.begin() + (ch + 1) * g.nodes);
            const GraphTvResult one = GraphTvGrid(single, m, sc.data(), o);
            // The radius comes from this channel's own gap. The total gap would also bound the
            // distance, but more loosely.
            const double own = std::sqrt(
                2 * std::max(static_cast<double>(ref.channelPrimal[ch] - ref.channelDual[ch]), 0.0) / muLeast);
            const std::vector<double> xc(all.x.begin() + ch * g.nodes, all.x.begin() + (ch + 1) * g.nodes);
            EXPECT_LE(Distance(xc, one.x), own + Radius(one, muLeast) + 1e-12) << "channel " << ch;
        }
    }
}

// A scalar mu: the solve with weights w/mu, within the certificates.
TEST(GraphTvGridModel, ScalarFidelityIsWeightsOverMu)
{
    const std::vector<GridProblem> problems = {
        Shape({40, 9}, 4, {0.6}), Shape({11, 10}, 4, {0.5, 0.3}, GridNorm::Isotropic),
        Shape({10, 9}, 4, {0.4}, GridNorm::Isotropic, 3)};
    for (const GridProblem& p : problems) {
        SCOPED_TRACE(Describe(p));
        const double mu = 2.5;
        const GridStencil g = MakeGridStencil(p);
        const std::vector<double> s = Field(g.channels * g.nodes, 17);
        GraphTvOptions o;
        o.tol = 1e-10;
        GraphTvModel m;
        m.mu = NodeValues{nullptr, mu};
        const GraphTvResult r = GraphTvGrid(p, m, s.data(), o);
        // mu · ½‖x - s‖² + w · TV equals mu times (½‖x - s‖² + w/mu · TV). The minimisers agree,
        // and the primal values differ by the factor mu: with mu = 2.5 a weight of 0.6 becomes
        // 0.24.
        GridProblem over = p;
        for (double& w : over.weights)
            w = w / mu;
        const GraphTvResult plain = GraphTvGrid(over, s.data(), o);
        EXPECT_LE(Distance(r.x, plain.x), Radius(r, mu) + Radius(plain, 1) + 1e-12);
        EXPECT_NEAR(r.primal, mu * plain.primal, 1e-8 * r.primal);
    }
}

// A path: every scale certified at its scale, equal to the cold solve of
// that scale within both certificates; the totals as GraphTvPathTotals states.
TEST(GraphTvGridModel, PathOverScales)
{
    const std::vector<ModelCase> cases = {
        {"image", Shape({14, 12}, 4, {0.25}), {}, {}, {}, 1e-8},
        {"image iso mu, bounds", Shape({12, 10}, 4, {0.3}, GridNorm::Isotropic), {1.5}, {0.1}, {0.9}, 1e-8},
        {"colour separate", Separate(Shape({9, 8}, 4, {0.3}, GridNorm::Anisotropic, 3)),
         Values(72, 2, 0.5, 2), {}, {}, 1e-7},
    };
    // Neither sorted nor distinct: results must come back in the order given, and the scale 2
    // appears twice, at indices 1 and 3.
    const std::vector<double> scales = {0.5, 2, 1, 2, 0.125};
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const GridStencil g = MakeGridStencil(c.problem);
        const std::vector<double> s = Field(g.channels * g.nodes, 21);
        const GraphTvModel m = ModelOf(c);
        GraphTvOptions o;
        o.tol = c.tol;
        const std::vector<GraphTvResult> path = GraphTvGridPath(c.problem, m, s.data(), scales, o);
        ASSERT_EQ(path.size(), scales.size());
        double muLeast = m.mu.At(0);
        for (std::int64_t j = 0; j < g.nodes; ++j)
            muLeast = std::min(muLeast, m.mu.At(j));
        for (std::size_t k = 0; k < scales.size(); ++k) {
            SCOPED_TRACE("scale " + std::to_string(scales[k]));
            ExpectModelCertified(c.problem, m, scales[k], s, path[k], c.tol);
            // A path with one scale has no earlier solution to start from, so it serves as the
            // cold solve.
            const GraphTvResult cold = GraphTvGridPath(c.problem, m, s.data(), {scales[k]}, o)[0];
            EXPECT_LE(Distance(path[k].x, cold.x), Radius(path[k], muLeast) + Radius(cold, muLeast) + 1e-12);
        }
        // Equal scales solved once; the smaller scales warm-started.
        EXPECT_BITEQ_ARRAY(path[1].x, path[3].x);
        const GraphTvResult whole = GraphTvPathTotals(scales, path, 1.5);
        GraphTvCount iterations = 0;
        double worst = 0;
        std::size_t checks = 0;
        // Iterations are summed over the five entries, but the checks of index 3, the repeated
        // scale 2, are left out: the joined history holds the checks of each distinct scale once.
        for (std::size_t k = 0; k < path.size(); ++k) {
            iterations += path[k].iterations;
            worst = std::max(worst, path[k].gap);
            checks += k == 3 ? 0 : path[k].history.size();
        }
        EXPECT_EQ(whole.iterations, iterations);
        EXPECT_BITEQ(worst, whole.gap);
        EXPECT_EQ(whole.stop, GraphTvStop::Tol);
        EXPECT_BITEQ(1.5, whole.time);
        ASSERT_EQ(whole.history.size(), checks);
        // The iteration numbers run on from one scale to the next. Equal neighbours are allowed,
        // since a new scale is checked before its first step.
        for (std::size_t h = 1; h < whole.history.size(); ++h)
            EXPECT_GE(whole.history[h].iteration, whole.history[h - 1].iteration);
        // The first check is the largest scale's.
        EXPECT_BITEQ(path[1].history[0].gap, whole.history[0].gap);
    }
}

// Every option on teams of 1, 2, 3 and 7: the same bits.
TEST(GraphTvGridModel, SameBitsForEveryTeam)
{
    const std::int64_t n = 40 * 260;
    const std::vector<ModelCase> cases = {
        {"mu, bounds per node", Shape({40, 260}, 4, {0.3}), Values(n, 1, 0.5, 2), Values(n, 2, -0.3, 0.2),
         Values(n, 3, 0.7, 1.2), 1e-5},
        {"iso separate colour", Separate(Shape({40, 260}, 4, {0.3}, GridNorm::Isotropic, 3)), {1.5},
         {0.0}, {1.0}, 1e-4},
        {"aniso separate colour", Separate(Shape({40, 260}, 4, {0.3, 0.2}, GridNorm::Anisotropic, 2)), {},
         {}, {}, 1e-4},
        {"volume coupled mu", Shape({12, 10, 90}, 6, {0.2}, GridNorm::Isotropic, 2), Values(10800, 4, 0.5, 2),
         {}, {}, 1e-4},
        {"iso mu per node, scalar bounds", Shape({40, 260}, 4, {0.3}, GridNorm::Isotropic),
         Values(n, 5, 0.5, 2), {-0.1}, {0.4}, 1e-5},
        {"scalar mu, upper bound per node", Shape({33, 300}, 4, {0.2, 0.4}), {0.7}, {},
         Values(33 * 300, 6, 0.1, 0.5), 1e-5},
        {"iso colour coupled, bounds [0, 1]", Shape({40, 260}, 4, {0.3}, GridNorm::Isotropic, 3), {},
         {0.0}, {1.0}, 1e-4},
        {"aniso coupled, mu per node", Shape({40, 260}, 4, {0.3, 0.2}, GridNorm::Anisotropic, 2),
         Values(n, 7, 0.5, 2), {}, {}, 1e-4},
    };
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const GridStencil g = MakeGridStencil(c.problem);
        const std::vector<double> s = Field(g.channels * g.nodes, 11);
        const GraphTvModel m = ModelOf(c);
        GraphTvOptions o;
        o.tol = c.tol;
        o.checkEvery = 9;
        o.threads = 1;
        // The second scale starts from the first one's result, so comparing both also covers the
        // handover within a path.
        const std::vector<double> scales = {1.0, 0.5};
        const std::vector<GraphTvResult> one = GraphTvGridPath(c.problem, m, s.data(), scales, o);
        ASSERT_EQ(one[0].stop, GraphTvStop::Tol);
        ASSERT_GE(one[0].iterations, 9);
        o.workPerThread = 1;
        o.smallestTeam = 1;
        o.beyondCores = true;
        for (const int threads : {1, 2, 3, 7})
        for (const GridPasses passes : {GridPasses::Fastest, GridPasses::Narrow, GridPasses::TwoPass}) {
            // This combination is the reference solve itself. The other passes on one thread are
            // still compared with it.
            if (threads == 1 && passes == GridPasses::Fastest)
                continue;
            SCOPED_TRACE("threads " + std::to_string(threads) +
                         (passes == GridPasses::TwoPass ? " two passes"
                          : passes == GridPasses::Narrow ? " narrow" : ""));
            o.threads = threads;
            const std::vector<GraphTvResult> r = GraphTvGridPath(c.problem, m, s.data(), scales, o, passes);
            EXPECT_EQ(r[0].threads, std::min<std::int64_t>(threads, Blocks(g)));
            for (std::size_t k = 0; k < scales.size(); ++k) {
                EXPECT_BITEQ_ARRAY(one[k].x, r[k].x);
                EXPECT_BITEQ_ARRAY(one[k].alpha, r[k].alpha);
                EXPECT_BITEQ(one[k].gap, r[k].gap);
                EXPECT_BITEQ(one[k].primal, r[k].primal);
                EXPECT_BITEQ(one[k].dual, r[k].dual);
                EXPECT_EQ(one[k].iterations, r[k].iterations);
            }
        }
    }
}

// No node, or one: nothing read beyond the grid, the clipped input at once.
TEST(GraphTvGridModel, NothingToSolve)
{
    const std::vector<double> two = {2.0};
    GraphTvModel m;
    // A pointer to a single value is enough: with no node nothing is read, and with one node only
    // the first.
    m.mu = NodeValues{two.data(), 0};
    m.upper = NodeValues{nullptr, 1.0};
    const std::vector<GraphTvResult> empty =
        GraphTvGridPath(Shape({0, 4}, 4, {1.0}), m, nullptr, {1.0, 0.5}, GraphTvOptions{});
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_EQ(empty[0].stop, GraphTvStop::Tol);
    EXPECT_TRUE(empty[0].x.empty());
    const std::vector<double> one = {2.5};
    const GraphTvResult single = GraphTvGrid(Shape({1, 1, 1}, 26, {1.0}), m, one.data(), GraphTvOptions{});
    // The input 2.5 lies above the upper bound 1, and with no edge the solution is the input
    // clipped to it.
    EXPECT_BITEQ(1.0, single.x[0]);
    EXPECT_EQ(single.iterations, 0);
    EXPECT_EQ(single.stop, GraphTvStop::Tol);
    EXPECT_BITEQ(1.0 / 2.0, single.L);  // GridStepBound's 1 for no edge, over mu
}

TEST(GraphTvGridModel, BadModelArguments)
{
    const double nan = std::nan("");
    const double inf = INFINITY;
    const GridProblem good = Shape({4, 3}, 4, {1.0});
    const std::vector<double> s(12, 1.0);
    // One bad entry each among 12 good ones, at different nodes, so a check of the first value
    // alone would miss them. In crossed, the lower bound 2 exceeds the upper bound 1 at node 3
    // only.
    std::vector<double> muZero(12, 1.0), muNan(12, 1.0), muInf(12, 1.0), crossed(12, 0.0);
    muZero[5] = 0;
    muNan[7] = nan;
    muInf[11] = inf;
    crossed[3] = 2;
    struct Case {
        const char* id;
        ModelCase model;
        std::vector<double> scales;  // empty: GraphTvGrid; else the path
    };
    const auto model = [&](std::vector<double> mu, std::vector<double> lo, std::vector<double> hi) {
        return ModelCase{"", good, std::move(mu), std::move(lo), std::move(hi), 0};
    };
    const std::vector<Case> cases = {
        {"graph_tv_grid:badFidelity", model({0.0}, {}, {}), {}},
        {"graph_tv_grid:badFidelity", model({-1.0}, {}, {}), {}},
        {"graph_tv_grid:badFidelity", model({inf}, {}, {}), {}},
        {"graph_tv_grid:badFidelity", model({nan}, {}, {}), {}},
        {"graph_tv_grid:badFidelity", model(muZero, {}, {}), {}},
        {"graph_tv_grid:badFidelity", model(muNan, {}, {}), {1.0}},
        {"graph_tv_grid:badFidelity", model(muInf, {}, {}), {}},
        {"graph_tv_grid:badBounds", model({}, {1.0}, {0.0}), {}},
        {"graph_tv_grid:badBounds", model({}, crossed, {1.0}), {}},
        {"graph_tv_grid:badBounds", model({}, {nan}, {}), {}},
        {"graph_tv_grid:badBounds", model({}, {}, {nan}), {1.0}},
        {"graph_tv_grid:badBounds", model({}, {inf}, {}), {}},
        {"graph_tv_grid:badBounds", model({}, {}, {-inf}), {}},
        {"graph_tv_grid:badScales", model({}, {}, {}), {0.0}},
        {"graph_tv_grid:badScales", model({}, {}, {}), {1.0, -1.0}},
        {"graph_tv_grid:badScales", model({}, {}, {}), {inf}},
        {"graph_tv_grid:badScales", model({}, {}, {}), {nan}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        GraphTvOptions o;
        int called = 0;
        o.progress = [&](const GraphTvProgress&) { return ++called, true; };
        const GraphTvModel m = ModelOf(c.model);
        try {
            // An empty list selects the plain solve here, so the rejection of an empty path cannot
            // be a row of the table and is tested after the loop.
            if (c.scales.empty())
                GraphTvGrid(good, m, s.data(), o);
            else
                GraphTvGridPath(good, m, s.data(), c.scales, o);
            ADD_FAILURE() << c.id << " not raised";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).rfind(std::string(c.id) + ": ", 0), 0u) << e.what();
        }
        EXPECT_EQ(called, 0);
    }
    try {
        GraphTvGridPath(good, GraphTvModel{}, s.data(), {}, GraphTvOptions{});
        ADD_FAILURE() << "empty scales accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()).rfind("graph_tv_grid:badScales: ", 0), 0u) << e.what();
    }
}

}  // namespace
