// GraphTvGrid: its stencil and step bound, its certificate against P and D
// evaluated here from x and alpha (every norm, channels, 1-D to 3-D), its
// agreement with GraphTv on the explicit grid graph, closed forms, the
// fused sweep against the two passes and thread teams bit for bit, the stop
// rules, warm starts and every bad argument.
#include "tv/GraphTvGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BitExact.h"
#include "EdgeListGraph.h"
#include "core/FistaOptions.h"
#include "tv/GridStencil.h"
#include "tv/GridTeam.h"

namespace {

GridProblem Shape(std::vector<std::int64_t> size, int neighbours, std::vector<double> w,
                  GridNorm norm = GridNorm::Anisotropic, std::int64_t channels = 1)
{
    GridProblem p;
    p.dims = static_cast<int>(size.size());
    for (std::size_t a = 0; a < size.size(); ++a)
        p.size[a] = size[a];
    p.neighbours = neighbours;
    p.weights = std::move(w);
    p.norm = norm;
    p.channels = channels;
    return p;
}

std::string Describe(const GridProblem& p)
{
    std::string text = std::to_string(p.size[0]);
    for (int a = 1; a < p.dims; ++a)
        text += "x" + std::to_string(p.size[a]);
    text += " N" + std::to_string(p.neighbours) + " C" + std::to_string(p.channels) +
            (p.norm == GridNorm::Isotropic ? " iso" : " aniso");
    return text;
}

// Every edge of the grid, each once: (from j, to j + o_k, class k), straight
// from coordinates.
struct GridEdge {
    std::int64_t from, to;
    int k;
};

std::vector<GridEdge> Edges(const GridStencil& g)
{
    std::vector<GridEdge> edges;
    for (std::int64_t i2 = 0; i2 < g.n[2]; ++i2)
        for (std::int64_t i1 = 0; i1 < g.n[1]; ++i1)
            for (std::int64_t i0 = 0; i0 < g.n[0]; ++i0)
                for (std::size_t k = 0; k < g.classes.size(); ++k) {
                    const int* o = g.classes[k].offset;
                    const std::int64_t t0 = i0 + o[0], t1 = i1 + o[1], t2 = i2 + o[2];
                    if (t0 < 0 || t0 >= g.n[0] || t1 < 0 || t1 >= g.n[1] || t2 < 0 || t2 >= g.n[2])
                        continue;
                    edges.push_back({i0 + g.n[0] * (i1 + g.n[1] * i2),
                                     t0 + g.n[0] * (t1 + g.n[1] * t2), static_cast<int>(k)});
                }
    return edges;
}

// P(x), D(p) and p's place in its balls, from their definitions in long double.
struct Reference {
    long double primal, dual;
    bool feasible;        // inside every ball (exactly, in long double)
    bool zeroOffGrid;     // 0 at every edge leaving the grid
};

Reference Evaluate(const GridStencil& g, const std::vector<double>& s, const std::vector<double>& x,
                   const std::vector<double>& p)
{
    const std::int64_t N = g.nodes, C = g.channels;
    const auto K = static_cast<std::int64_t>(g.classes.size());
    const bool iso = g.norm == GridNorm::Isotropic;
    Reference ref{0, 0, true, true};
    std::vector<long double> r(s.begin(), s.end());  // s - Kᵀp
    std::vector<long double> nodeTv(N, 0), nodeBall(N, 0);
    std::vector<char> onGrid(static_cast<std::size_t>(K * N), 0);
    for (const GridEdge& e : Edges(g)) {
        const GridClass& c = g.classes[e.k];
        onGrid[e.k * N + e.from] = 1;
        long double squares = 0, balls = 0;
        for (std::int64_t ch = 0; ch < C; ++ch) {
            const long double v = p[(e.k * C + ch) * N + e.from];
            r[ch * N + e.to] -= c.scale * v;
            r[ch * N + e.from] += c.scale * v;
            const long double diff = static_cast<long double>(x[ch * N + e.to]) - x[ch * N + e.from];
            squares += (c.scale * diff) * (c.scale * diff);
            balls += v * v;
        }
        if (iso) {
            nodeTv[e.from] += squares;
            nodeBall[e.from] += balls;
        } else {
            ref.primal += c.weight * std::sqrt(squares);
            if (C == 1 ? std::fabs(p[e.k * N + e.from]) > c.weight : balls > (long double)c.weight * c.weight)
                ref.feasible = false;
        }
    }
    for (std::int64_t j = 0; j < N; ++j) {
        ref.primal += std::sqrt(nodeTv[j]);
        if (nodeBall[j] > 1)
            ref.feasible = false;
    }
    for (std::int64_t k = 0; k < K; ++k)
        for (std::int64_t j = 0; j < N; ++j)
            for (std::int64_t ch = 0; ch < C; ++ch)
                if (!onGrid[k * N + j] && p[(k * C + ch) * N + j] != 0)
                    ref.zeroOffGrid = false;
    for (std::int64_t i = 0; i < C * N; ++i) {
        const long double e = static_cast<long double>(x[i]) - s[i];
        ref.primal += 0.5L * e * e;
        ref.dual += 0.5L * s[i] * s[i] - 0.5L * r[i] * r[i];
    }
    return ref;
}

void ExpectCertified(const GridProblem& problem, const std::vector<double>& s,
                     const GraphTvResult& r, double tol)
{
    const GridStencil g = MakeGridStencil(problem);
    ASSERT_EQ(r.x.size(), std::size_t(g.channels * g.nodes));
    ASSERT_EQ(r.alpha.size(), std::size_t(g.DualCount()));
    const Reference ref = Evaluate(g, s, r.x, r.alpha);
    EXPECT_TRUE(ref.feasible);
    EXPECT_TRUE(ref.zeroOffGrid);
    const double scale = std::fabs(r.primal) + 1e-300;
    EXPECT_NEAR(static_cast<double>(ref.primal), r.primal, 1e-12 * scale);
    EXPECT_NEAR(static_cast<double>(ref.dual), r.dual, 1e-12 * scale);
    EXPECT_EQ(r.stop, GraphTvStop::Tol);
    EXPECT_LE(r.gap, tol);
    EXPECT_LE(static_cast<double>((ref.primal - ref.dual) / std::fabs(ref.primal)), tol * (1 + 1e-6) + 1e-13);
}

// A smooth field with a few jumps, fixed by the index alone.
std::vector<double> Field(std::int64_t count, std::uint64_t seed = 1)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0, 0.3);
    std::vector<double> s(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i)
        s[i] = std::sin(0.37 * i) * 0.5 + ((i * 7919) % 13 < 6 ? 1 : 0) + noise(rng);
    return s;
}

TEST(GraphTvGrid, StencilClassesAndWeights)
{
    const GridStencil g2 = MakeGridStencil(Shape({5, 4}, 8, {0.6}));
    ASSERT_EQ(g2.classes.size(), 4u);
    const std::int64_t strides2[] = {1, 5, 6, 4};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(g2.classes[k].stride, strides2[k]) << k;
    EXPECT_BITEQ(0.6, g2.classes[0].weight);
    EXPECT_BITEQ(0.6, g2.classes[1].weight);
    EXPECT_BITEQ(1 / std::sqrt(1 / 0.36 + 1 / 0.36), g2.classes[2].weight);
    const GridStencil g3 = MakeGridStencil(Shape({4, 3, 2}, 26, {1.0, 2.0, 0.0}));
    ASSERT_EQ(g3.classes.size(), 13u);
    EXPECT_EQ(g3.classes[12].stride, -1 - 4 + 12);
    EXPECT_BITEQ(1 / std::sqrt(1.0 + 0.25), g3.classes[3].weight);   // (1,1,0)
    EXPECT_BITEQ(0.0, g3.classes[5].weight);                          // (1,0,1): axis 2 has 0
    const GridStencil given = MakeGridStencil(Shape({3, 3}, 8, {1, 2, 3, 4}));
    EXPECT_BITEQ(4.0, given.classes[3].weight);
    const GridStencil iso = MakeGridStencil(Shape({3, 3}, 4, {0.5, 2}, GridNorm::Isotropic));
    EXPECT_BITEQ(1.0, iso.classes[1].radius);
    EXPECT_BITEQ(2.0, iso.classes[1].scale);
    // A 2x2 image: each axis's paths have two nodes, ‖D_kᵀD_k‖ = 2.
    EXPECT_NEAR(MakeGridStencil(Shape({2, 2}, 4, {3.0})).L, 4, 1e-11);
    EXPECT_NEAR(MakeGridStencil(Shape({2, 2}, 4, {3.0}, GridNorm::Isotropic)).L, 36, 1e-10);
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
        for (std::int64_t i = 0; i < g.nodes; ++i)
            v[i] = std::sin(1.0 + i * 7.3);
        double quotient = 0;
        for (int step = 0; step < 400; ++step) {
            double norm = 0;
            for (double a : v)
                norm += a * a;
            norm = std::sqrt(norm);
            for (double& a : v)
                a /= norm;
            std::fill(u.begin(), u.end(), 0.0);
            for (const GridEdge& e : edges) {
                const double sigma = g.classes[e.k].scale;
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
            EXPECT_GE(quotient, 0.98 * g.L);
        }
    }
}

struct CertifiedCase {
    GridProblem problem;
    double tol;
};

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
        EXPECT_BITEQ(g.L, r.L);
        EXPECT_EQ(r.history.back().iteration, r.iterations);
    }
}

// The explicit grid graph (each edge once, stored at row j + o_k, column
// j, so that (Bx)_k = x_{j+o} - x_j), weights those of the stencil.
Graph ExplicitGraph(const GridStencil& g)
{
    std::vector<Edge> list;
    for (const GridEdge& e : Edges(g))
        list.push_back({static_cast<std::int32_t>(e.to), static_cast<std::int32_t>(e.from),
                        g.classes[e.k].weight});
    std::sort(list.begin(), list.end(),
              [](const Edge& a, const Edge& b) { return a.j != b.j ? a.j < b.j : a.i < b.i; });
    return Graph(static_cast<std::int32_t>(g.nodes), list);
}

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
        const std::int64_t n0 = c.p.dims == 1 ? 1 : g.n[0];
        const std::int64_t n1 = c.p.dims == 1 ? g.n[0] : g.n[1];
        const std::int64_t C = g.channels;
        std::vector<double> s(C * g.nodes), x(C * g.nodes);
        double jump = 0;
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
                EXPECT_EQ(r.threads, std::min<std::int64_t>(threads == 0 ? ThreadsAvailable() : threads,
                                                            Blocks(g)));
                EXPECT_BITEQ_ARRAY(one.x, r.x);
                EXPECT_BITEQ_ARRAY(one.alpha, r.alpha);
                EXPECT_BITEQ(one.gap, r.gap);
                EXPECT_BITEQ(one.primal, r.primal);
                EXPECT_EQ(one.iterations, r.iterations);
                ASSERT_EQ(one.history.size(), r.history.size());
                for (std::size_t h = 0; h < r.history.size(); ++h)
                    EXPECT_BITEQ(one.history[h].gap, r.history[h].gap);
            }
        }
    }
}

TEST(GraphTvGrid, StopRulesAndProgress)
{
    const GridProblem p = Shape({20, 18}, 4, {0.5}, GridNorm::Isotropic);
    const std::vector<double> s = Field(20 * 18);
    GraphTvOptions o;
    o.tol = 0;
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
    o.progress = [&](const GraphTvProgress& q) {
        EXPECT_EQ(q.iteration, 5 * calls);
        EXPECT_LE(q.dual, q.primal);
        return ++calls < 3;
    };
    const GraphTvResult stopped = GraphTvGrid(p, s.data(), o);
    EXPECT_EQ(stopped.stop, GraphTvStop::Interrupted);
    EXPECT_EQ(stopped.iterations, 10);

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
        for (std::size_t k = 0; k < wild.size(); ++k)
            wild[k] = (k % 3 == 0 ? -1e6 : 1e6) + k;
        o.alphaStart = wild.data();
        o.maxIter = 0;
        const GraphTvResult projected = GraphTvGrid(p, s.data(), o);
        const Reference ref = Evaluate(g, s, projected.x, projected.alpha);
        EXPECT_TRUE(ref.feasible);
        EXPECT_TRUE(ref.zeroOffGrid);
        if (p.norm == GridNorm::Anisotropic && p.channels == 1) {
            for (std::int64_t j = 0; j + 1 < g.n[0]; ++j)
                EXPECT_BITEQ(j % 3 == 0 ? -0.4 : 0.4, projected.alpha[j]);
        }
    }
}

TEST(GraphTvGrid, NothingToSolve)
{
    const GraphTvResult empty = GraphTvGrid(Shape({0, 4}, 4, {1.0}), nullptr);
    EXPECT_EQ(empty.stop, GraphTvStop::Tol);
    EXPECT_EQ(empty.iterations, 0);
    EXPECT_TRUE(empty.x.empty());
    const std::vector<double> one = {2.5};
    const GraphTvResult single = GraphTvGrid(Shape({1, 1, 1}, 26, {1.0}), one.data());
    EXPECT_BITEQ_ARRAY(one, single.x);
    EXPECT_BITEQ(0.0, single.gap);
    // Weight 0 everywhere: x = s at once.
    const std::vector<double> s = Field(12);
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
    const auto with = [](auto set) {
        GraphTvOptions o;
        set(o);
        return o;
    };
    GridProblem fourD = Shape({2, 2, 3}, 6, {1.0});
    fourD.dims = 4;
    GridProblem zeroD = Shape({12}, 2, {1.0});
    zeroD.dims = 0;
    GridProblem beyond = Shape({12}, 2, {1.0});
    beyond.size[1] = 2;
    GridProblem noChannel = Shape({4, 3}, 4, {1.0});
    noChannel.channels = 0;
    const GridProblem good = Shape({4, 3}, 4, {1.0});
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
        o.progress = [&](const GraphTvProgress&) { return ++called, true; };
        try {
            GraphTvGrid(c.p, c.s.data(), o);
            ADD_FAILURE() << c.id << " not raised";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).rfind(std::string(c.id) + ": ", 0), 0u) << e.what();
        }
        EXPECT_EQ(called, 0);
    }
}

}  // namespace
