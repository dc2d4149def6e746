// Certificates at every scale. Every problem here is positively homogeneous
// (x(c·s, c·w) = c·x(s, w), bounds times c too) and blind to a shift
// (x(s + t) = x(s) + t, bounds shifted too), so a solve of s and W scaled
// by c from 1e-300 to 1e300, or offset by up to 1e12 times the signal's
// spread, must stop on its certificate within a few times the iterations
// of the problem at scale 1, return the unscaled solution times c (plus t)
// within the two certificates' bounds, and report a gap that P and D
// recomputed in long double, in the normalised frame, confirm. Weights far
// from the values (1e-310 to 1e300) must certify too. Every family: graph
// (plain, the model, coupled columns, a path) and grid (both norms,
// channels coupled and separate, the model, a path).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Certificates.h"
#include "RandomGraph.h"
#include "tv/GraphTvGrid.h"
#include "tv/GraphTvSolve.h"

namespace {

constexpr double kTol = 1e-6;
constexpr double kInf = std::numeric_limits<double>::infinity();

// The caller's problem: s·c + t, weights·c·weightFactor, bounds·c + t.
struct Scaling {
    const char* name;
    double c;
    double offset;  // t, in spreads of the signal
    double weightFactor;
    bool Plain() const { return offset == 0 && c == 1 && weightFactor == 1; }
};

const std::vector<Scaling> kScalings = {
    {"c 1e-300", 1e-300, 0, 1},          {"c 1e-200", 1e-200, 0, 1},
    {"c 1e-150", 1e-150, 0, 1},          {"c 1e150", 1e150, 0, 1},
    {"c 1e155", 1e155, 0, 1},            {"c 1e200", 1e200, 0, 1},
    {"c 1e300", 1e300, 0, 1},            {"c 2^-1000", 0x1p-1000, 0, 1},
    {"c 2^-1020", 0x1p-1020, 0, 1},      {"c 2^1000", 0x1p1000, 0, 1},
    {"c 2^1020", 0x1p1020, 0, 1},        {"offset 1e4", 1, 1e4, 1},
    {"offset 1e8", 1, 1e8, 1},           {"offset 1e12", 1, 1e12, 1},
    {"offset 1e8 at 1e-3", 1e-3, 1e8, 1}, {"weights 1e-310", 1, 0, 1e-310},
    {"weights 1e-200", 1, 0, 1e-200},    {"weights 1e200", 1, 0, 1e200},
    {"weights 1e300", 1, 0, 1e300},
};

double Spread(const std::vector<double>& v)
{
    return *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
}

// v·c + t for each value (±Inf stays).
std::vector<double> Scaled(const std::vector<double>& v, double c, double t)
{
    std::vector<double> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        out[i] = v[i] * c + t;
    return out;
}

// (v - t)/c in long double, back to double: the normalised frame.
std::vector<double> Normalised(const std::vector<double>& v, double c, double t)
{
    std::vector<double> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        out[i] = static_cast<double>((static_cast<long double>(v[i]) - t) / c);
    return out;
}

// ‖u - v‖, infinite values equal in both counting 0.
double Distance(const std::vector<double>& u, const std::vector<double>& v)
{
    long double sum = 0;
    for (std::size_t i = 0; i < u.size(); ++i)
        if (u[i] != v[i])
            sum += (static_cast<long double>(u[i]) - v[i]) * (static_cast<long double>(u[i]) - v[i]);
    return static_cast<double>(std::sqrt(sum));
}

// What the checks compare: the result in the normalised frame, P and D
// recomputed there, and the bound the rounding of x to the caller's units
// (half an ulp of t per value, over c) puts on P's change.
struct Normal {
    std::vector<double> x;
    long double P, D;
    long double rounding;  // allowance on P from the rounding of x to the caller's units
    // How far the caller's problem, rounded when formed (s·c + t), lies
    // from the unscaled one: the solutions may differ by as much.
    double moved = 0;
};

// The caller's values v·c + t, as the caller formed them, in the
// normalised frame.
std::vector<double> AsSolved(const std::vector<double>& v, double c, double t)
{
    return Normalised(Scaled(v, c, t), c, t);
}

// The checks every case makes, once P and D are recomputed.
void ExpectCertifiedAtScale(const GraphTvResult& r, const Normal& at,
                            const GraphTvResult* reference, const Normal* referenceAt,
                            double muLeast)
{
    EXPECT_EQ(r.stop, GraphTvStop::Tol) << "gap " << r.gap << " after " << r.iterations;
    EXPECT_TRUE(std::isfinite(r.gap));
    EXPECT_GE(r.gap, -1e-12);
    // The gap is that of the x and alpha returned: P and D recomputed from
    // them confirm it. It is within tol but for what rounding x once to the
    // caller's doubles can add (a signal far from 0: half an ulp of t).
    const long double gap = (at.P - at.D) / at.P;
    EXPECT_NEAR(static_cast<double>(gap), r.gap, 1e-10)
        << "P " << static_cast<double>(at.P) << " D " << static_cast<double>(at.D);
    EXPECT_LE(r.gap, kTol * (1 + 1e-6) + static_cast<double>(at.rounding / at.P));
    if (!reference)
        return;
    EXPECT_LE(r.iterations, 3 * reference->iterations + 200);
    // Both points within their certificates' reach of the one solution
    // (P strongly convex of modulus min mu): ‖x - x*‖² <= 2(P - D)/min mu.
    const auto reach = [&](const Normal& n) {
        return std::sqrt(2 * std::max(static_cast<double>(n.P - n.D), 0.0) / muLeast);
    };
    EXPECT_LE(Distance(at.x, referenceAt->x), reach(at) + reach(*referenceAt) + at.moved + 1e-12);
}

// What rounding x to the caller's units (half an ulp u of t per value, uc
// = u/c in the normalised frame) may add to P: mu·(|x - s|·uc + uc²) per
// value and 2·uc·w per edge and column (edgeWeights: Σ of those w).
long double RoundingAllowance(const std::vector<double>& x, const std::vector<double>& s,
                              const NodeValues& mu, std::size_t n, double t, double c,
                              long double edgeWeights)
{
    if (t == 0)
        return 0;
    const long double uc = (0.5L * std::nextafter(t, kInf) - 0.5L * t) / c;
    long double rounding = 2 * uc * edgeWeights;
    for (std::size_t v = 0; v < x.size(); ++v)
        rounding += mu.At(static_cast<std::int64_t>(v % n)) *
                    (std::fabs(static_cast<long double>(x[v]) - s[v]) * uc + uc * uc);
    return rounding;
}

// Every scaling of kScalings against the family's problem at scale 1:
// solve(k) gives the solves of the problem the caller hands over under k,
// normal(k, r, at) the at-th of them in the normalised frame.
template <class Solve, class Normalise>
void ExpectEveryScaling(const std::string& family, const Solve& solve, const Normalise& normal,
                        double muLeast)
{
    const Scaling one{"scale 1", 1, 0, 1};
    const std::vector<GraphTvResult> base = solve(one);
    std::vector<Normal> baseAt;
    for (std::size_t at = 0; at < base.size(); ++at)
        baseAt.push_back(normal(one, base[at], at));
    for (const Scaling& k : kScalings) {
        SCOPED_TRACE(family + ", " + k.name);
        const std::vector<GraphTvResult> results = solve(k);
        ASSERT_EQ(results.size(), base.size());
        for (std::size_t at = 0; at < results.size(); ++at) {
            SCOPED_TRACE("scale " + std::to_string(at));
            const bool comparable = k.weightFactor == 1;
            ExpectCertifiedAtScale(results[at], normal(k, results[at], at),
                                   comparable ? &base[at] : nullptr,
                                   comparable ? &baseAt[at] : nullptr, muLeast);
        }
    }
}

// ------------------------------------------------------------ the graph

struct GraphFamily {
    const char* name;
    std::int32_t d;
    bool coupled;
    bool model;  // mu per node and bounds per node
    std::vector<double> path;  // scales, or none
};

struct GraphProblem {
    RandomGraph graph;
    std::int32_t d;
    std::vector<double> s, mu, lo, hi;
    GraphProblem(std::int32_t columns)
        : graph(Rng(), 400, 3), d(columns), s(Signal(11, std::size_t(400) * columns, 1.0))
    {
        for (double& w : graph.weight)
            w = std::fabs(w) * 0.3;
    }
    static std::mt19937_64& Rng()
    {
        static std::mt19937_64 rng;
        rng.seed(10);
        return rng;
    }
};

// The family's solves of the problem as the caller gives it under k.
std::vector<GraphTvResult> SolveGraph(const GraphFamily& f, const GraphProblem& q,
                                      const Scaling& k, GraphTvModel& m,
                                      std::vector<double>& lo, std::vector<double>& hi)
{
    const double t = k.offset * Spread(q.s);
    const std::vector<double> s = Scaled(q.s, k.c, t);
    std::vector<double> weight = q.graph.weight;
    for (double& w : weight)
        w = w * k.c * k.weightFactor;
    SparseWeights W = q.graph.View();
    W.weight = weight.data();
    m = GraphTvModel{};
    m.columns = f.d;
    m.coupled = f.coupled;
    if (f.model) {
        lo = Scaled(q.lo, k.c, t);
        hi = Scaled(q.hi, k.c, t);
        m.mu.values = q.mu.data();
        m.lower.values = lo.data();
        m.upper.values = hi.data();
    }
    GraphTvOptions o;
    o.tol = kTol;
    if (!f.path.empty())
        return GraphTvSolvePath(W, s.data(), m, o, f.path);
    return {GraphTvSolve(W, s.data(), m, o)};
}

TEST(CertificateAtEveryScale, Graph)
{
    const std::vector<GraphFamily> families = {
        {"plain", 1, false, false, {}},
        {"mu and bounds per node", 1, false, true, {}},
        {"two columns coupled, mu and bounds", 2, true, true, {}},
        {"three columns apart", 3, false, false, {}},
        {"path", 1, false, false, {2.0, 0.5}},
    };
    for (const GraphFamily& f : families) {
        GraphProblem q(f.d);
        const std::int32_t n = q.graph.n;
        q.mu.resize(n);
        q.lo.resize(n);
        q.hi.resize(n);
        for (std::int32_t i = 0; i < n; ++i) {
            q.mu[i] = 0.5 + (i % 4) * 0.5;
            q.lo[i] = i % 5 == 0 ? -kInf : -0.8;
            q.hi[i] = i % 3 == 0 ? kInf : 0.5 + (i % 2) * 0.2;
        }
        GraphTvModel m;
        std::vector<double> lo, hi;
        const auto solve = [&](const Scaling& k) { return SolveGraph(f, q, k, m, lo, hi); };
        const auto normal = [&](const Scaling& k, const GraphTvResult& r, std::size_t at) {
            const double t = k.offset * Spread(q.s);
            Normal out{Normalised(r.x, k.c, t), 0, 0, 0};
            const std::vector<double> s = AsSolved(q.s, k.c, t);
            const std::vector<double> lo = AsSolved(q.lo, k.c, t), hi = AsSolved(q.hi, k.c, t);
            GraphTvModel unscaled;
            unscaled.columns = f.d;
            unscaled.coupled = f.coupled;
            if (f.model) {
                unscaled.mu.values = q.mu.data();
                unscaled.lower.values = lo.data();
                unscaled.upper.values = hi.data();
                // mu from 0.5 to 2: the weighted prox moves by at most 4
                // times the data; the bounds by their own shift.
                out.moved = 4 * Distance(s, q.s) + Distance(lo, q.lo) + Distance(hi, q.hi);
            } else {
                out.moved = Distance(s, q.s);
            }
            const double pathScale = f.path.empty() ? 1.0 : f.path[at];
            std::vector<double> weight = Scaled(q.graph.weight, k.weightFactor, 0);
            SparseWeights W = q.graph.View();
            W.weight = weight.data();
            const Certificate cert = RecomputeGraphCertificate(W, s, q.d, unscaled, pathScale,
                                                               out.x, Normalised(r.alpha, k.c, 0));
            out.P = cert.P;
            out.D = cert.D;
            long double edgeWeights = 0;
            for (const double w : weight)
                edgeWeights += static_cast<long double>(pathScale) * w * q.d;
            out.rounding = RoundingAllowance(out.x, s, unscaled.mu, std::size_t(q.graph.n), t,
                                             k.c, edgeWeights);
            return out;
        };
        ExpectEveryScaling(f.name, solve, normal, f.model ? 0.5 : 1.0);
    }
}

// ------------------------------------------------------------- the grid

struct GridFamily {
    const char* name;
    GridNorm norm;
    std::int64_t channels;
    bool coupled;
    bool model;
    std::vector<double> path;
};

TEST(CertificateAtEveryScale, Grid)
{
    const std::vector<GridFamily> families = {
        {"anisotropic", GridNorm::Anisotropic, 1, true, false, {}},
        {"isotropic", GridNorm::Isotropic, 1, true, false, {}},
        {"colour coupled isotropic", GridNorm::Isotropic, 3, true, false, {}},
        {"colour separate", GridNorm::Anisotropic, 3, false, false, {}},
        {"mu and bounds", GridNorm::Anisotropic, 1, true, true, {}},
        {"isotropic mu and bounds", GridNorm::Isotropic, 1, true, true, {}},
        {"path", GridNorm::Anisotropic, 1, true, false, {1.0, 0.4}},
    };
    constexpr std::int64_t n0 = 64, n1 = 48, N = n0 * n1;
    std::vector<double> mu(N), lo0(N), hi0(N);
    for (std::int64_t j = 0; j < N; ++j) {
        mu[j] = 0.5 + (j % 3) * 0.75;
        lo0[j] = j % 7 == 0 ? -kInf : -0.6;
        hi0[j] = j % 5 == 0 ? kInf : 0.7;
    }
    for (const GridFamily& f : families) {
        const std::vector<double> s0 = Signal(21, std::size_t(N * f.channels), 1.0);
        const auto problemAt = [&](double weight) {
            GridProblem p;
            p.dims = 2;
            p.size[0] = n0;
            p.size[1] = n1;
            p.neighbours = 4;
            p.norm = f.norm;
            p.channels = f.channels;
            p.coupled = f.coupled;
            p.weights = {0.25 * weight, 0.2 * weight};
            return p;
        };
        const auto solve = [&](const Scaling& k) {
            const double t = k.offset * Spread(s0);
            const std::vector<double> s = Scaled(s0, k.c, t);
            const std::vector<double> lo = Scaled(lo0, k.c, t), hi = Scaled(hi0, k.c, t);
            GraphTvModel m;
            if (f.model) {
                m.mu.values = mu.data();
                m.lower.values = lo.data();
                m.upper.values = hi.data();
            }
            GraphTvOptions o;
            o.tol = kTol;
            const GridProblem p = problemAt(k.c * k.weightFactor);
            if (!f.path.empty())
                return GraphTvGridPath(p, m, s.data(), f.path, o);
            return std::vector<GraphTvResult>{GraphTvGrid(p, m, s.data(), o)};
        };
        const auto normal = [&](const Scaling& k, const GraphTvResult& r, std::size_t at) {
            const double t = k.offset * Spread(s0);
            const double c = k.c;
            // Isotropic duals lie in unit balls: they have no units.
            const double dualUnit = f.norm == GridNorm::Isotropic ? 1.0 : c;
            Normal out{Normalised(r.x, c, t), 0, 0, 0};
            const std::vector<double> s = AsSolved(s0, c, t);
            const std::vector<double> lo = AsSolved(lo0, c, t), hi = AsSolved(hi0, c, t);
            out.moved = f.model ? 4 * Distance(s, s0) + Distance(lo, lo0) + Distance(hi, hi0)
                                : Distance(s, s0);
            const std::vector<double> alpha = Normalised(r.alpha, dualUnit, 0);
            GraphTvModel m;
            if (f.model) {
                m.mu.values = mu.data();
                m.lower.values = lo.data();
                m.upper.values = hi.data();
            }
            const double pathScale = f.path.empty() ? 1.0 : f.path[at];
            const GridStencil g = ScaledStencil(MakeGridStencil(problemAt(k.weightFactor)), pathScale);
            const ModelReference ref = EvaluateModel(g, m, s, out.x, alpha);
            out.P = ref.primal;
            out.D = ref.dual;
            long double edgeWeights = 0;
            for (const GridClass& e : g.classes)
                edgeWeights += static_cast<long double>(e.weight) * e.radius * N * f.channels;
            out.rounding = RoundingAllowance(out.x, s, m.mu, std::size_t(N), t, c, edgeWeights);
            return out;
        };
        ExpectEveryScaling(f.name, solve, normal, f.model ? 0.5 : 1.0);
    }
}

// Scaled by a power of two within the double range, a problem's iterates
// are the unscaled ones times that power: x, alpha and the iterations bit
// for bit (isotropic duals unscaled).
TEST(CertificateAtEveryScale, PowersOfTwoGiveTheScaledDoubles)
{
    GraphProblem q(1);
    GraphTvOptions o;
    o.tol = 1e-9;
    const GraphTvResult base = GraphTvSolve(q.graph.View(), q.s.data(), GraphTvModel{}, o);
    for (const int e : {-1000, -300, -129, 129, 300, 1000}) {
        SCOPED_TRACE("2^" + std::to_string(e));
        const double c = std::ldexp(1.0, e);
        const std::vector<double> s = Scaled(q.s, c, 0);
        std::vector<double> weight = Scaled(q.graph.weight, c, 0);
        SparseWeights W = q.graph.View();
        W.weight = weight.data();
        const GraphTvResult r = GraphTvSolve(W, s.data(), GraphTvModel{}, o);
        EXPECT_EQ(r.iterations, base.iterations);
        EXPECT_EQ(Scaled(base.x, c, 0), r.x);
        EXPECT_EQ(Scaled(base.alpha, c, 0), r.alpha);
        EXPECT_EQ(base.gap, r.gap);
    }
    for (const GridNorm norm : {GridNorm::Anisotropic, GridNorm::Isotropic}) {
        GridProblem p;
        p.dims = 2;
        p.size[0] = 30;
        p.size[1] = 20;
        p.neighbours = 4;
        p.norm = norm;
        p.weights = {0.3};
        const std::vector<double> s0 = Signal(5, 600, 1.0);
        const GraphTvResult base = GraphTvGrid(p, s0.data(), o);
        for (const int e : {-1000, -200, 200, 1000}) {
            SCOPED_TRACE("grid 2^" + std::to_string(e));
            const double c = std::ldexp(1.0, e);
            GridProblem scaled = p;
            scaled.weights = {0.3 * c};
            const std::vector<double> s = Scaled(s0, c, 0);
            const GraphTvResult r = GraphTvGrid(scaled, s.data(), o);
            EXPECT_EQ(r.iterations, base.iterations);
            EXPECT_EQ(Scaled(base.x, c, 0), r.x);
            EXPECT_EQ(Scaled(base.alpha, norm == GridNorm::Isotropic ? 1.0 : c, 0), r.alpha);
        }
    }
}

// A gap that lies is a gap below zero: never, for a signal far from 0 with
// small weights, where D = ½‖s‖² - ½‖s - Bᵀp‖² cancelled to nothing.
TEST(CertificateAtEveryScale, OffsetSignalsCertifyHonestly)
{
    GraphProblem q(1);
    std::vector<double> s = q.s;
    for (double& v : s)
        v = 1e8 + 1e-3 * v;
    std::vector<double> weight = q.graph.weight;
    for (double& w : weight)
        w = 1e-4 * w / 0.3;
    SparseWeights W = q.graph.View();
    W.weight = weight.data();
    GraphTvOptions o;
    o.tol = 1e-9;
    const GraphTvResult r = GraphTvSolve(W, s.data(), GraphTvModel{}, o);
    EXPECT_EQ(r.stop, GraphTvStop::Tol);
    EXPECT_GE(r.gap, -1e-12);
    EXPECT_LE(r.gap, 1e-9);
    // A constant signal far from 0 is its own solution (P* = 0): from a
    // warm start at the boxes' edges it closes as at 0, not about a centre
    // where the relative gap has nothing to close on.
    for (const double level : {1.0, 1e8, -3e12}) {
        SCOPED_TRACE("constant " + std::to_string(level));
        const std::vector<double> flat(q.s.size(), level);
        GraphTvOptions warm = o;
        warm.maxIter = 20000;
        warm.alphaStart = weight.data();  // clipped to the boxes: their edges
        const GraphTvResult c = GraphTvSolve(W, flat.data(), GraphTvModel{}, warm);
        EXPECT_EQ(c.stop, GraphTvStop::Tol) << c.iterations << " iterations, gap " << c.gap;
        EXPECT_EQ(c.x, flat);
    }
    // Weights of 1e-310: x = s is the answer to rounding, and certified at once.
    for (double& w : weight)
        w = 1e-310;
    const GraphTvResult tiny = GraphTvSolve(W, q.s.data(), GraphTvModel{}, o);
    EXPECT_EQ(tiny.stop, GraphTvStop::Tol);
    EXPECT_LE(tiny.iterations, 200);
    EXPECT_EQ(tiny.x, q.s);
}

}  // namespace
