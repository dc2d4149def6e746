// graph_tv's passes give the doubles of the same passes written plainly,
// and teams of threads the doubles of the calling thread alone: the passes
// of GraphTvTeam on their own (on every layout the sweep chooses), and
// GraphTv's whole result (cold and warm starts, every stop), on graphs of
// several blocks with diagonal entries, empty columns and zero weights. Run
// under ThreadSanitizer by `make test-tsan`.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BitExact.h"
#include "ConnectedGroups.h"
#include "RandomGraph.h"
#include "tv/GraphTv.h"
#include "tv/graph/GraphTvGroups.h"
#include "tv/graph/GraphTvTeam.h"

namespace {

constexpr int kTeamSizes[] = {2, 3, 7, 16};

// A random graph (RandomGraph: empty columns, diagonal entries, zero
// weights) with its weights made >= 0, and data.
struct Problem {
    RandomGraph graph;
    std::vector<double> s;
    Problem(std::mt19937_64& rng, std::int32_t n, double perColumn, std::int32_t band = 0)
        : graph(rng, n, perColumn, true, band), s(RandomVector(rng, static_cast<std::size_t>(n), 1.0))
    {
        for (double& w : graph.weight)
            w = std::fabs(w) * 0.3;
    }
};

// The iteration's passes written plainly, as two passes over arrays: the
// step of every entry from a stored extrapolated point y, then the
// divergence scattered in storage order and every node updated from it
// and from the last step's divergence. Sums by blocks of kBlock columns or
// nodes, added in block order. The team's one sweep must give its doubles.
struct PlainPasses {
    static constexpr std::int32_t kBlock = GraphTvTeam::kBlock;
    const SparseWeights W;
    const double* s;
    std::vector<double> p, y, x, d, dBefore;

    PlainPasses(const SparseWeights& graph, const double* data)
        : W(graph), s(data), x(std::size_t(graph.n)), d(std::size_t(graph.n)),
          dBefore(std::size_t(graph.n))
    {
    }

    void Scatter(const std::vector<double>& v)
    {
        std::fill(d.begin(), d.end(), 0.0);
        for (std::int32_t j = 0; j < W.n; ++j)
            for (HostIndex k = W.colStart[j]; k < W.colStart[j + 1]; ++k)
                if (W.rowIndex[k] != HostIndex(j)) {
                    d[W.rowIndex[k]] = d[W.rowIndex[k]] + v[k];
                    d[j] = d[j] - v[k];
                }
    }

    std::vector<double> Nodes(double betaX, double* xFromDual)
    {
        double descent = 0, dual = 0, blockDescent = 0, blockDual = 0;
        for (std::int32_t i = 0; i < W.n; ++i) {
            const double fromDual = s[i] - d[i];
            const double moved = d[i] - (s[i] - x[i]);
            blockDescent = blockDescent + moved * moved;
            if (xFromDual)  // D(p)'s term, at a check
                blockDual = blockDual + (s[i] - 0.5 * d[i]) * d[i];
            if (xFromDual)
                xFromDual[i] = fromDual;
            x[i] = s[i] - ((1 + betaX) * d[i] - betaX * dBefore[i]);
            dBefore[i] = d[i];
            if ((i + 1) % kBlock == 0 || i + 1 == W.n) {
                descent = descent + blockDescent;
                dual = dual + blockDual;
                blockDescent = blockDual = 0;
            }
        }
        return {descent, dual};
    }

    std::vector<double> Start(const std::vector<double>& start, double* xFromDual)
    {
        p = y = start;
        Scatter(p);
        std::copy(s, s + W.n, x.begin());
        std::fill(dBefore.begin(), dBefore.end(), 0.0);
        return Nodes(0, xFromDual);
    }

    std::vector<double> Step(double step, bool fromP, double beta, double betaX, double* xFromDual)
    {
        double moved = 0, blockMoved = 0;
        for (std::int32_t j = 0; j < W.n; ++j) {
            for (HostIndex k = W.colStart[j]; k < W.colStart[j + 1]; ++k) {
                const double from = fromP ? p[k] : y[k];
                const double a = ClipToBox(from + (x[W.rowIndex[k]] - x[j]) * step, W.weight[k]);
                blockMoved = blockMoved + (a - from) * (a - from);
                y[k] = a + (a - p[k]) * beta;
                p[k] = a;
            }
            if ((j + 1) % kBlock == 0 || j + 1 == W.n) {
                moved = moved + blockMoved;
                blockMoved = 0;
            }
        }
        Scatter(p);
        std::vector<double> sums = Nodes(betaX, xFromDual);
        sums.insert(sums.begin(), moved);
        return sums;
    }
};

// The graphs the sweep lays out differently: far-flung rows (no ring), rows
// near their columns (a ring), grids stored once and symmetrically with one
// weight (no weight array), zero weights of both signs (not one weight),
// repeated rows and diagonal entries within a column, hubs.
struct Layout {
    std::string name;
    std::int32_t n;
    std::vector<HostIndex> colStart, rowIndex;
    std::vector<double> weight;
    SparseWeights View() const { return {n, colStart.data(), rowIndex.data(), weight.data()}; }
};

Layout FromRandom(std::string name, const RandomGraph& g)
{
    Layout l{std::move(name), g.n, g.colStart, g.rowIndex, g.weight};
    for (double& w : l.weight)
        w = std::fabs(w) * 0.3;
    return l;
}

// once: each edge in the column of its larger node (rows below), or with
// above, of its smaller (rows above).
Layout Grid(std::int32_t rows, std::int32_t cols, bool once, double w, bool above = false)
{
    Layout l{std::string(once ? (above ? "grid once, rows above " : "grid once ") : "grid ") +
                 std::to_string(rows) + "x" + std::to_string(cols),
             rows * cols, {0}, {}, {}};
    for (std::int32_t c = 0; c < cols; ++c)
        for (std::int32_t r = 0; r < rows; ++r) {
            const std::int32_t j = c * rows + r;
            for (const std::int32_t i : {j - rows, j - 1, j + 1, j + rows}) {
                const bool neighbour = i == j - rows ? c > 0
                                       : i == j + rows ? c + 1 < cols
                                       : i == j - 1 ? r > 0
                                                    : r + 1 < rows;
                if (neighbour && (!once || (above ? i > j : i < j))) {
                    l.rowIndex.push_back(HostIndex(i));
                    l.weight.push_back(w);
                }
            }
            l.colStart.push_back(l.rowIndex.size());
        }
    return l;
}

std::vector<Layout> Layouts()
{
    std::mt19937_64 rng(12);
    std::vector<Layout> all;
    all.push_back(FromRandom("one node", RandomGraph(rng, 1, 2)));
    all.push_back(FromRandom("far rows", RandomGraph(rng, 5000, 4)));
    all.push_back(FromRandom("far rows, sparse", RandomGraph(rng, 9000, 1.5)));
    all.push_back(FromRandom("near rows", RandomGraph(rng, 7000, 3, true, 40)));
    all.push_back(FromRandom("near rows, wide band", RandomGraph(rng, 6000, 3, true, 1500)));
    all.push_back(Grid(70, 90, true, 0.5));
    all.push_back(Grid(33, 200, false, 0.25));
    // Grids stored once whose image columns are runs of the same two rows
    // (j - rows and j - 1): long columns (no ring), the nearest far row the
    // runs take (8) and one nearer (7), and runs broken by missing entries.
    all.push_back(Grid(4100, 2, true, 0.5));
    all.push_back(Grid(8, 300, true, 0.5));
    all.push_back(Grid(7, 300, true, 0.5));
    all.push_back(Grid(70, 90, true, 0.5, true));
    all.push_back(Grid(8, 300, true, 0.5, true));
    all.push_back(Grid(4100, 2, true, 0.5, true));
    for (const bool above : {false, true}) {
        Layout holes = Grid(50, 80, true, 0.5, above);
        Layout cut{holes.name + " with holes", holes.n, {0}, {}, {}};
        for (std::int32_t j = 0; j < holes.n; ++j) {
            for (HostIndex k = holes.colStart[j]; k < holes.colStart[j + 1]; ++k)
                if ((j % 97 != 13 || k == holes.colStart[j]) && j % 131 != 5) {
                    cut.rowIndex.push_back(holes.rowIndex[k]);
                    cut.weight.push_back(0.25 + 0.125 * (j % 3));
                }
            cut.colStart.push_back(cut.rowIndex.size());
        }
        all.push_back(cut);
    }
    Layout zeros = Grid(40, 60, true, 0.0);
    for (std::size_t k = 0; k < zeros.weight.size(); k += 7)
        zeros.weight[k] = -0.0;
    zeros.name = "grid once, weights +0 and -0";
    all.push_back(zeros);
    // Repeated rows and a diagonal entry in every column of a banded graph.
    Layout repeated{"repeated rows", 3000, {0}, {}, {}};
    for (std::int32_t j = 0; j < repeated.n; ++j) {
        for (const std::int32_t i : {j - 3, j - 3, j, j + 2, j + 2})
            if (i >= 0 && i < repeated.n) {
                repeated.rowIndex.push_back(HostIndex(i));
                repeated.weight.push_back(0.1 + 0.01 * (j % 5));
            }
        repeated.colStart.push_back(repeated.rowIndex.size());
    }
    all.push_back(repeated);
    // Two hubs of the first block stored once (rows above): every later
    // member's columns add to them after their owner's, node 0 from every
    // column (more than a node's count of later entries holds, and a list
    // long enough to be filled member by member), node 3 from every 41st.
    Layout hubs{"hubs", 5000, {0}, {}, {}};
    for (std::int32_t j = 0; j < hubs.n; ++j) {
        for (const std::int32_t i : {j > 0 ? 0 : -1, j % 41 == 0 ? 3 : -1, j - 1 > 3 ? j - 1 : -1})
            if (i >= 0 && i < j) {
                hubs.rowIndex.push_back(HostIndex(i));
                hubs.weight.push_back(0.2 + 0.01 * (j % 3));
            }
        hubs.colStart.push_back(hubs.rowIndex.size());
    }
    all.push_back(hubs);
    return all;
}

// Starts, then steps that start from p and from the extrapolated point in
// turn, forming s - Bᵀp at some: every output against PlainPasses.
TEST(GraphTvTeam, SweepGivesThePlainPassesDoubles)
{
    std::mt19937_64 rng(5);
    for (const Layout& l : Layouts()) {
        const SparseWeights W = l.View();
        const std::vector<double> s = RandomVector(rng, std::size_t(l.n), 1.0);
        std::vector<double> start = RandomVector(rng, l.rowIndex.size(), 0.2);
        for (std::int32_t j = 0; j < l.n; ++j)
            for (HostIndex k = l.colStart[j]; k < l.colStart[j + 1]; ++k)
                start[k] = l.rowIndex[k] == HostIndex(j) ? 0.0 : ClipToBox(start[k], l.weight[k]);
        PlainPasses plain(W, s.data());
        std::vector<double> plainFromDual(std::size_t(l.n)), fromDual(std::size_t(l.n));
        const std::vector<double> plainStart = plain.Start(start, plainFromDual.data());
        struct Turn {
            bool fromP;
            double beta;   // the extrapolation of y = p + (p - predecessor)·beta
            double betaX;  // the node point's
            bool form;
            bool sums;     // whether the step forms its sums
        };
        const Turn turns[] = {{true, 0.0, 0.3, false, false}, {false, 0.3, 0.6, true, true},
                              {false, 0.6, 0.0, false, false}, {true, 0.0, 0.8, true, true},
                              {false, 0.8, 0.85, false, true}, {false, 0.85, 0.9, true, true}};
        std::vector<std::vector<double>> plainSums;
        std::vector<std::vector<double>> plainFormed;
        for (std::size_t q = 0; q < std::size(turns); ++q) {
            // y for the next step, with the extrapolation that step gives.
            const Turn& t = turns[q];
            const double yBeta = q + 1 < std::size(turns) ? turns[q + 1].beta : 0.0;
            plainSums.push_back(plain.Step(0.12, t.fromP, yBeta, t.betaX,
                                           t.form ? plainFromDual.data() : nullptr));
            plainFormed.push_back(t.form ? plainFromDual : std::vector<double>());
        }
        for (const auto& [threads, wide] :
             {std::pair{1, true}, std::pair{1, false}, std::pair{2, true}, std::pair{3, false},
              std::pair{3, true}, std::pair{7, true}, std::pair{16, false}}) {
            SCOPED_TRACE(l.name + ", " + std::to_string(threads) + " threads" +
                         (wide ? "" : ", two entries a step"));
            GraphTvTeam team(W, threads, wide);
            std::vector<double> p = start;
            const GraphTvTeam::NodeSums first = team.Start(s.data(), p.data(), fromDual.data());
            EXPECT_BITEQ(plainStart[0], first.descent);
            EXPECT_BITEQ(plainStart[1], first.dual);
            for (std::size_t q = 0; q < std::size(turns); ++q) {
                const Turn& t = turns[q];
                const GraphTvTeam::StepSums sums =
                    team.Step(s.data(), 0.12, t.fromP, t.beta, t.betaX,
                              t.form ? fromDual.data() : nullptr, t.sums);
                if (!t.sums)
                    continue;
                EXPECT_BITEQ(plainSums[q][0], sums.moved) << "step " << q;
                EXPECT_BITEQ(plainSums[q][1], sums.nodes.descent) << "step " << q;
                EXPECT_BITEQ(plainSums[q][2], sums.nodes.dual) << "step " << q;
                if (t.form) {
                    EXPECT_BITEQ_ARRAY(plainFormed[q], fromDual);
                }
            }
            EXPECT_BITEQ_ARRAY(plain.p, std::vector<double>(team.P(), team.P() + l.rowIndex.size()));
        }
    }
}

// One team for each part of a graph's columns (GraphTvPart: whole blocks,
// an empty part among them, every other node a halo node, every other
// entry in the dual arrays around the part's), the halo's x and the
// outside entries' new dual values copied in between the steps' halves as
// graph_tv_mpi's exchanges do: the parts' sums added part after part, their
// s - Bᵀp and their dual values are the whole graph's team's doubles.
TEST(GraphTvTeam, PartsGiveTheWholeGraphsDoubles)
{
    std::mt19937_64 rng(17);
    constexpr std::int32_t kBlock = GraphTvTeam::kBlock;
    for (const Layout& l : Layouts()) {
        const SparseWeights W = l.View();
        const auto nnz = static_cast<std::int32_t>(l.rowIndex.size());
        const std::vector<double> s = RandomVector(rng, std::size_t(l.n), 1.0);
        std::vector<double> start = RandomVector(rng, l.rowIndex.size(), 0.2);
        for (std::int32_t j = 0; j < l.n; ++j)
            for (HostIndex k = l.colStart[j]; k < l.colStart[j + 1]; ++k)
                start[k] = l.rowIndex[k] == HostIndex(j) ? 0.0 : ClipToBox(start[k], l.weight[k]);
        // Part bounds in blocks: the first block, an empty part, the blocks
        // up to the last, the last.
        const std::int32_t blocks = (l.n + kBlock - 1) / kBlock;
        std::vector<std::int32_t> bounds = {0, std::min(1, blocks), std::min(1, blocks)};
        if (blocks > 2)
            bounds.push_back(blocks - 1);
        bounds.push_back(blocks);
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(l.name + ", " + std::to_string(threads) + " threads a part");
            struct Part {
                std::int32_t c0, n, e0, nnz;
                std::vector<std::int32_t> colStart, row, outsideStart, outside;
                std::vector<double> p;
                std::unique_ptr<ThreadTeam> threads;
                std::unique_ptr<GraphTvTeam> team;
            };
            std::vector<Part> parts(bounds.size() - 1);
            for (std::size_t q = 0; q < parts.size(); ++q) {
                Part& a = parts[q];
                a.c0 = std::min(l.n, bounds[q] * kBlock);
                a.n = std::min(l.n, bounds[q + 1] * kBlock) - a.c0;
                a.e0 = static_cast<std::int32_t>(l.colStart[a.c0]);
                a.nnz = static_cast<std::int32_t>(l.colStart[a.c0 + a.n]) - a.e0;
                for (std::int32_t j = 0; j <= a.n; ++j)
                    a.colStart.push_back(static_cast<std::int32_t>(l.colStart[a.c0 + j]) - a.e0);
                for (std::int32_t k = 0; k < a.nnz; ++k)
                    a.row.push_back(static_cast<std::int32_t>(l.rowIndex[a.e0 + k]) - a.c0);
                std::vector<std::vector<std::int32_t>> outsideOf(std::size_t(a.n));
                for (std::int32_t k = 0; k < nnz; ++k) {
                    const auto i = static_cast<std::int32_t>(l.rowIndex[k]) - a.c0;
                    if ((k < a.e0 || k >= a.e0 + a.nnz) && i >= 0 && i < a.n)
                        outsideOf[i].push_back(k - a.e0);
                }
                a.outsideStart = {0};
                for (const auto& list : outsideOf) {
                    a.outside.insert(a.outside.end(), list.begin(), list.end());
                    a.outsideStart.push_back(static_cast<std::int32_t>(a.outside.size()));
                }
                GraphTvPart view;
                view.n = a.n;
                view.colStart = a.colStart.data();
                view.row = a.row.data();
                view.weight = l.weight.data() + a.e0;
                view.below = a.c0;
                view.above = l.n - a.c0 - a.n;
                view.termsBelow = a.e0;
                view.termsAbove = nnz - a.e0 - a.nnz;
                view.outsideStart = a.outsideStart.data();
                view.outside = a.outside.data();
                a.p = start;
                a.threads = std::make_unique<ThreadTeam>(threads);
                a.team = std::make_unique<GraphTvTeam>(view, *a.threads);
            }
            GraphTvTeam whole(W, 1);
            std::vector<double> p = start;
            std::vector<double> fromDual(std::size_t(l.n)), partFromDual(std::size_t(l.n));
            const GraphTvTeam::NodeSums first = whole.Start(s.data(), p.data(), fromDual.data());
            GraphTvTeam::StepSums sums{0, {0, 0}};
            for (Part& a : parts) {
                a.team->Start(s.data() + a.c0, a.p.data() + a.e0, partFromDual.data() + a.c0);
                sums = a.team->AddBlockSums(sums);
            }
            EXPECT_BITEQ(first.descent, sums.nodes.descent);
            EXPECT_BITEQ(first.dual, sums.nodes.dual);
            EXPECT_BITEQ_ARRAY(fromDual, partFromDual);
            std::vector<double> x(std::size_t(l.n)), next(l.rowIndex.size());
            for (int q = 0; q < 6; ++q) {
                const bool fromP = q % 3 == 0;
                const double beta = fromP ? 0.0 : 0.2 + 0.1 * q;
                const double betaX = q == 2 ? 0.0 : 0.3 + 0.1 * q;
                const bool form = q % 2 == 1;
                const GraphTvTeam::StepSums expected = whole.Step(
                    s.data(), 0.12, fromP, beta, betaX, form ? fromDual.data() : nullptr);
                // The halo's x, then the sweeps; the outside entries' new dual
                // values, then the folds.
                for (const Part& a : parts)
                    std::copy(a.team->NodePoint() + a.c0, a.team->NodePoint() + a.c0 + a.n,
                              x.begin() + a.c0);
                for (Part& a : parts) {
                    std::copy(x.begin(), x.end(), a.team->NodePoint());
                    a.team->BeginStep(s.data() + a.c0, 0.12, fromP, beta, betaX,
                                      form ? partFromDual.data() + a.c0 : nullptr);
                }
                for (Part& a : parts)
                    std::copy(a.team->Stepped(), a.team->Stepped() + a.nnz, next.begin() + a.e0);
                sums = {0, {0, 0}};
                for (Part& a : parts) {
                    double* const at = a.team->Stepped() - a.e0;
                    std::copy(next.begin(), next.begin() + a.e0, at);
                    std::copy(next.begin() + a.e0 + a.nnz, next.end(), at + a.e0 + a.nnz);
                    a.team->FinishStep();
                    sums = a.team->AddBlockSums(sums);
                }
                EXPECT_BITEQ(expected.moved, sums.moved) << "step " << q;
                EXPECT_BITEQ(expected.nodes.descent, sums.nodes.descent) << "step " << q;
                EXPECT_BITEQ(expected.nodes.dual, sums.nodes.dual) << "step " << q;
                if (form) {
                    EXPECT_BITEQ_ARRAY(fromDual, partFromDual);
                }
            }
            std::vector<double> partP(l.rowIndex.size());
            for (const Part& a : parts)
                std::copy(a.team->P(), a.team->P() + a.nnz, partP.begin() + a.e0);
            EXPECT_BITEQ_ARRAY(std::vector<double>(whole.P(), whole.P() + nnz), partP);
        }
    }
}

// The power method written plainly from the team's fixed start: v/‖v‖,
// g = Bv stored, Bᵀg scattered in storage order, the sums by blocks of
// nodes added in block order.
double PlainPowerEstimate(const SparseWeights& W, int steps)
{
    PlainPasses plain(W, nullptr);
    const std::size_t n = std::size_t(W.n);
    std::vector<double> v(n), g(std::size_t(W.colStart[W.n]));
    const auto bySums = [&](const auto& term) {
        double total = 0, block = 0;
        for (std::size_t i = 0; i < n; ++i) {
            block = block + term(i);
            if ((i + 1) % PlainPasses::kBlock == 0 || i + 1 == n) {
                total = total + block;
                block = 0;
            }
        }
        return total;
    };
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<double>((static_cast<std::uint32_t>(i) * 2654435761u) >> 8) / 16777216.0 - 0.5;
    double squares = bySums([&](std::size_t i) { return v[i] * v[i]; });
    double quotient = 0;
    for (int step = 0; step < steps; ++step) {
        const double norm = std::sqrt(squares);
        if (!(norm > 0))
            return 0;
        for (double& value : v)
            value = value / norm;
        for (std::int32_t j = 0; j < W.n; ++j)
            for (HostIndex k = W.colStart[j]; k < W.colStart[j + 1]; ++k)
                g[k] = v[W.rowIndex[k]] - v[std::size_t(j)];
        plain.Scatter(g);
        quotient = bySums([&](std::size_t i) { return plain.d[i] * v[i]; });
        squares = bySums([&](std::size_t i) { return plain.d[i] * plain.d[i]; });
        v = plain.d;
    }
    return quotient;
}

// The certificate's sums, the power method and the step bound on every team.
TEST(GraphTvTeam, CertificateSumsAndPowerMethodOnEveryTeam)
{
    std::mt19937_64 rng(7);
    for (const Layout& l : Layouts()) {
        const std::vector<double> u = RandomVector(rng, std::size_t(l.n), 1.0);
        const std::vector<double> v = RandomVector(rng, std::size_t(l.n), 1.0);
        std::vector<double> first;
        for (const int threads : {1, 3, 16}) {
            SCOPED_TRACE(l.name + ", " + std::to_string(threads) + " threads");
            GraphTvTeam team(l.View(), threads);
            std::vector<double> work(std::size_t(l.n)), g(l.rowIndex.size());
            const std::vector<double> sums = {team.Variation(u.data()), team.SumOfSquares(u.data()),
                                              team.DistanceSquared(u.data(), v.data()),
                                              team.PowerEstimate(7, work.data(), g.data()),
                                              GraphTvStepBound(l.View(), team.Threads())};
            EXPECT_EQ(GraphTvStepBound(l.View()), sums.back());
            if (first.empty()) {
                first = sums;
                EXPECT_BITEQ(PlainPowerEstimate(l.View(), 7), sums[3]);
            }
            EXPECT_BITEQ_ARRAY(first, sums);
        }
    }
}

// The grouped point straight from its definition: the groups of the
// entries with |p_k| < w_k (found by a search), x averaged over each in
// node order from +0.
std::vector<double> MergedByDefinition(const SparseWeights& W, const std::vector<double>& p,
                                       const std::vector<double>& x)
{
    std::vector<std::vector<std::int64_t>> next(static_cast<std::size_t>(W.n));
    for (std::int32_t j = 0; j < W.n; ++j)
        for (HostIndex k = W.colStart[j]; k < W.colStart[j + 1]; ++k)
            if (std::fabs(p[k]) < W.weight[k]) {
                next[j].push_back(static_cast<std::int64_t>(W.rowIndex[k]));
                next[W.rowIndex[k]].push_back(j);
            }
    std::vector<double> merged(x.size());
    for (const std::vector<std::int64_t>& group : ConnectedGroups(next)) {
        double sum = 0;
        for (const std::int64_t i : group)
            sum = sum + x[i];
        for (const std::int64_t i : group)
            merged[i] = sum / static_cast<double>(group.size());
    }
    return merged;
}

// GraphTvMergedPoint on every team against the definition, bit for bit, on
// every layout: dual points with four entries in five strictly inside their
// boxes (groups over every member's nodes) and the rest on the box's edge.
TEST(GraphTvTeam, MergedPointOnEveryTeam)
{
    std::mt19937_64 rng(9);
    for (const Layout& l : Layouts()) {
        const SparseWeights W = l.View();
        std::vector<double> p(l.rowIndex.size());
        for (std::size_t k = 0; k < p.size(); ++k)
            p[k] = (rng() % 5 == 0 ? 1.0 : 0.9 * (double(rng() % 1000) / 500 - 1)) * l.weight[k];
        const std::vector<double> x = RandomVector(rng, std::size_t(l.n), 1.0);
        const std::vector<double> expected = MergedByDefinition(W, p, x);
        for (const int threads : {1, 2, 3, 7, 16}) {
            SCOPED_TRACE(l.name + ", " + std::to_string(threads) + " threads");
            GraphTvTeam team(W, threads);
            std::vector<double> merged(std::size_t(l.n));
            MergedGroups groups(l.n, nullptr);
            GraphTvMergedPoint(team, W, p.data(), x.data(), merged.data(), groups);
            EXPECT_BITEQ_ARRAY(expected, merged);
        }
    }
}

void ExpectSameResult(const GraphTvResult& one, const GraphTvResult& r)
{
    EXPECT_BITEQ_ARRAY(one.x, r.x);
    EXPECT_BITEQ_ARRAY(one.alpha, r.alpha);
    EXPECT_BITEQ(one.gap, r.gap);
    EXPECT_BITEQ(one.primal, r.primal);
    EXPECT_BITEQ(one.dual, r.dual);
    EXPECT_BITEQ(one.L, r.L);
    EXPECT_EQ(one.iterations, r.iterations);
    EXPECT_EQ(one.stop, r.stop);
    ASSERT_EQ(one.history.size(), r.history.size());
    for (std::size_t c = 0; c < one.history.size(); ++c) {
        EXPECT_EQ(one.history[c].iteration, r.history[c].iteration) << "check " << c;
        EXPECT_BITEQ(one.history[c].gap, r.history[c].gap) << "check " << c;
    }
}

TEST(GraphTvTeam, GraphTvGivesTheSameResultOnEveryTeam)
{
    std::mt19937_64 rng(31);
    struct Case {
        std::int32_t nodes;
        double perColumn;
        double tol;
        GraphTvCount maxIter;
        GraphTvCount checkEvery;
        bool warm;
    };
    const Case cases[] = {
        {6000, 4, 1e-5, 400, 0, false},   // to the tolerance, or out of iterations
        {6000, 4, 0, 90, 20, true},       // warm start, stopped by MaxIter
        {2500, 1.5, 1e-7, 600, 30, false},
        {12, 1, 1e-9, 50, 0, false},      // one block, fewer nodes than members
        {8000, 3, 1e-6, 300, 0, true},    // rows near their columns
    };
    for (const Case& c : cases) {
        const Problem q(rng, c.nodes, c.perColumn, c.nodes == 8000 ? 60 : 0);
        std::vector<double> start;
        GraphTvOptions o;
        o.tol = c.tol;
        o.maxIter = c.maxIter;
        o.checkEvery = c.checkEvery;
        o.beyondCores = true;
        o.workPerThread = 1;
        o.smallestTeam = 2;
        if (c.warm) {
            // Values beyond the box, and on diagonal entries, too.
            start = RandomVector(rng, static_cast<std::size_t>(q.graph.nnz()), 0.5);
            o.alphaStart = start.data();
        }
        const std::thread::id caller = std::this_thread::get_id();
        bool calledElsewhere = false;
        o.progress = [&](const GraphTvProgress&) {
            calledElsewhere = calledElsewhere || std::this_thread::get_id() != caller;
            return true;
        };
        o.threads = 1;
        const GraphTvResult one = GraphTv(q.graph.View(), q.s.data(), o);
        EXPECT_EQ(one.threads, 1);
        EXPECT_GT(one.iterations, 0);
        for (const int threads : kTeamSizes) {
            SCOPED_TRACE(std::to_string(c.nodes) + " nodes, " + std::to_string(threads) +
                         " threads");
            o.threads = threads;
            const GraphTvResult r = GraphTv(q.graph.View(), q.s.data(), o);
            EXPECT_EQ(r.threads, std::min<std::int64_t>(threads, 1 + q.graph.nnz() + c.nodes));
            ExpectSameResult(one, r);
        }
        EXPECT_FALSE(calledElsewhere);
    }
}

// The team the solve chooses: one thread where threads would not pay, the
// count asked for (within the cores) where they would.
TEST(GraphTvTeam, ThreadsReported)
{
    std::mt19937_64 rng(8);
    const Problem q(rng, 400, 3);
    GraphTvOptions o;
    o.maxIter = 5;
    for (const int threads : {0, 1, 4}) {
        o.threads = threads;
        EXPECT_EQ(GraphTv(q.graph.View(), q.s.data(), o).threads, 1) << threads;
    }
    o.workPerThread = 1;
    o.threads = 1;
    EXPECT_EQ(GraphTv(q.graph.View(), q.s.data(), o).threads, 1);
    o.beyondCores = true;
    o.threads = 5;
    EXPECT_EQ(GraphTv(q.graph.View(), q.s.data(), o).threads, 5);
    o.threads = 2;  // a team below smallestTeam does not pay
    EXPECT_EQ(GraphTv(q.graph.View(), q.s.data(), o).threads, 1);
    o.smallestTeam = 2;
    EXPECT_EQ(GraphTv(q.graph.View(), q.s.data(), o).threads, 2);
    o.threads = 5;
    o.maxIter = 0;  // too few iterations to pay for the team
    EXPECT_EQ(GraphTv(q.graph.View(), q.s.data(), o).threads, 1);
}

}  // namespace
