// GraphTvPartitionOf and GraphTvGridPartitionOf: small graphs and grids
// whose partition is known, random piecewise-constant points and solved
// ones against the connected components of a breadth-first search on every
// team, the grid against its explicit graph, and bad arguments.
#include "tv/GraphTvPartition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BitExact.h"
#include "Certificates.h"
#include "ConnectedGroups.h"
#include "EdgeListGraph.h"
#include "RandomGraph.h"
#include "tv/GraphTvGrid.h"
#include "tv/GraphTvSolve.h"

namespace {

// The partition from its definition: the connected groups (breadth-first)
// of the entries of weight > 0 whose two nodes are equal in every column.
GraphTvPartition Reference(const SparseWeights& W, const std::vector<double>& x, std::int32_t d)
{
    const std::int64_t n = W.n;
    std::vector<std::vector<std::int64_t>> next(static_cast<std::size_t>(n));
    for (std::int64_t j = 0; j < n; ++j)
        for (HostIndex k = W.colStart[j]; k < W.colStart[j + 1]; ++k) {
            // The matrix is stored by columns: entry k of column j joins row i to node j. x is
            // laid out column by column too, so node i's value in column c is x[c * n + i].
            const std::int64_t i = W.rowIndex[k];
            // Plain == sets the rule for odd values: -0 and +0 count as equal and join, while NaN
            // differs even from itself, so a node holding a NaN stays alone. Entries of zero or
            // negative weight drop out before the values are looked at.
            bool equal = W.weight[k] > 0;
            for (std::int32_t c = 0; c < d; ++c)
                equal = equal && x[c * n + i] == x[c * n + j];
            if (equal) {
                // An entry may be stored in one orientation only, so both nodes list each other;
                // otherwise the search could reach j from i but not i from j. A diagonal entry or
                // one stored twice merely repeats a neighbour and changes no group.
                next[i].push_back(j);
                next[j].push_back(i);
            }
        }
    // Group m becomes component number m, and the tests compare these numbers exactly. The
    // reference therefore relies on the groups coming in order of their smallest node, with that
    // node first in each group.
    const std::vector<std::vector<std::int64_t>> groups = ConnectedGroups(next);
    GraphTvPartition p;
    p.count = static_cast<std::int64_t>(groups.size());
    p.component.resize(static_cast<std::size_t>(n));
    // Values lie column by column with count as the stride, not n. With 2 groups and 2 columns,
    // {1, 1, 4, 5} gives group 1 the value 1 in column 0 and, at index 1 * 2 + 1 = 3, the value 5
    // in column 1.
    p.value.resize(static_cast<std::size_t>(p.count * d));
    for (std::int64_t m = 0; m < p.count; ++m) {
        for (const std::int64_t i : groups[m])
            p.component[i] = static_cast<std::int32_t>(m);
        // Which member the value is copied from matters although all are equal: a group may mix -0
        // and +0, and the values are compared by their bits. The group's first node decides.
        for (std::int32_t c = 0; c < d; ++c)
            p.value[c * p.count + m] = x[c * n + groups[m][0]];
    }
    return p;
}

// Bits rather than == for the values: this tells -0 from +0 and lets a NaN match the same NaN,
// which == would get wrong both ways.
void ExpectSamePartition(const GraphTvPartition& expected, const GraphTvPartition& actual)
{
    EXPECT_EQ(expected.count, actual.count);
    EXPECT_EQ(expected.component, actual.component);
    EXPECT_BITEQ_ARRAY(expected.value, actual.value);
}

// Teams of every size on graphs this small: 1, 2, 3, 7 threads and all cores.
GraphTvOptions Team(int threads)
{
    GraphTvOptions o;
    o.threads = threads;
    // One unit of work is enough for a thread and one thread enough for a team, so graphs of two
    // or three nodes still get the team asked for instead of falling back to a single thread.
    o.workPerThread = 1;
    o.smallestTeam = 1;
    o.beyondCores = true;
    return o;
}
const int kTeams[] = {1, 2, 3, 7, 0};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The expected count is not a field: it is value.size() / d. So d must not be 0, even in the case
// without nodes, which uses 3.
struct KnownCase {
    const char* name;
    Graph graph;
    std::int32_t d;
    std::vector<double> x;  // n×d
    std::vector<std::int32_t> component;
    std::vector<double> value;  // count×d
};

TEST(GraphTvPartition, KnownPartitions)
{
    // The next double after 1. Any tolerance in the comparison would join it to 1, so this case
    // pins the test to exact equality.
    const double above1 = std::nextafter(1.0, 2.0);
    // Edges are {row, column, weight}. In the case numbered by smallest node, 4-1 joins (5 and 5),
    // 0-3 joins (7 and 7) and 2-4 does not (9 and 5). The groups {0, 3}, {1, 4}, {2} are then
    // numbered 0, 1, 2 by their smallest nodes, giving {0, 1, 2, 0, 1}.
    const std::vector<KnownCase> cases = {
        {"a chain of two plateaus", Graph(4, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}}), 1,
         {1, 1, 2, 2}, {0, 0, 1, 1}, {1, 2}},
        {"equal values not joined stay apart", Graph(3, {{0, 1, 1}, {1, 2, 1}}), 1,
         {1, 2, 1}, {0, 1, 2}, {1, 2, 1}},
        {"one ulp apart", Graph(2, {{0, 1, 1}}), 1, {1, above1}, {0, 1}, {1, above1}},
        {"-0 and +0 equal, the value the smallest node's", Graph(2, {{0, 1, 1}}), 1,
         {-0.0, 0.0}, {0, 0}, {-0.0}},
        {"+0 and -0 equal, the value the smallest node's", Graph(2, {{0, 1, 1}}), 1,
         {0.0, -0.0}, {0, 0}, {0.0}},
        {"an entry of weight 0 joins nothing", Graph(2, {{0, 1, 0}}), 1, {3, 3}, {0, 1}, {3, 3}},
        {"a diagonal entry joins nothing", Graph(2, {{1, 1, 2}}), 1, {5, 5}, {0, 1}, {5, 5}},
        {"an edge stored twice, both ways", Graph(2, {{1, 0, 1}, {0, 1, 1}}), 1, {2, 2}, {0, 0}, {2}},
        // Storage meets 4-1 before 0-3: the numbers follow the smallest nodes.
        {"numbered by smallest node, not by storage",
         Graph(5, {{4, 1, 1}, {0, 3, 1}, {2, 4, 1}}), 1, {7, 5, 9, 7, 5}, {0, 1, 2, 0, 1}, {7, 5, 9}},
        {"joined through a larger node", Graph(4, {{3, 0, 1}, {1, 2, 1}, {2, 3, 1}}), 1,
         {1, 2, 1, 1}, {0, 1, 0, 0}, {1, 2}},
        {"two columns: equal in one is not enough", Graph(3, {{0, 1, 1}, {1, 2, 1}}), 2,
         {1, 1, 1, 4, 4, 5}, {0, 0, 1}, {1, 1, 4, 5}},
        {"NaN equals nothing", Graph(2, {{0, 1, 1}}), 1, {kNaN, kNaN}, {0, 1}, {kNaN, kNaN}},
        {"no edges", Graph(3, {}), 1, {1, 1, 1}, {0, 1, 2}, {1, 1, 1}},
        {"no nodes", Graph(0, {}), 3, {}, {}, {}},
    };
    for (const KnownCase& c : cases)
        for (const int threads : kTeams) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            const GraphTvPartition p = GraphTvPartitionOf(c.graph.View(), c.x.data(), c.d, Team(threads));
            EXPECT_EQ(p.count, static_cast<std::int64_t>(c.value.size()) / c.d);
            EXPECT_EQ(p.component, c.component);
            EXPECT_BITEQ_ARRAY(c.value, p.value);
        }
}

// Random graphs (loops, zero and negative weights, both orientations) and
// points of a few levels per column, -0 and +0 among them: large groups
// that cross every member's columns, on every team.
TEST(GraphTvPartition, RandomPiecewiseConstantPointsOnEveryTeam)
{
    // A spread of 2 draws only from the first two levels, -0 and +0, which are equal: each entry
    // of positive weight then joins its nodes, and the signs test only whose value a group takes.
    // A spread of 4 also brings in values that really differ.
    const double levels[] = {-0.0, 0.0, 0.75, -1.5};
    for (const std::int32_t band : {0, 30})
        for (const std::int32_t d : {1, 3})
            for (const int spread : {2, 4}) {
                SCOPED_TRACE("band " + std::to_string(band) + ", columns " + std::to_string(d) +
                             ", levels " + std::to_string(spread));
                // The seed is fixed by the case, so a failure can be repeated. The graph draws
                // from the generator before x does; swapping the two would change both.
                std::mt19937_64 rng(7 + band + d + spread);
                const std::int32_t n = 5000;
                const RandomGraph graph(rng, n, 1.2, true, band);
                std::vector<double> x(std::size_t(n) * d);
                for (double& v : x)
                    v = levels[rng() % spread];
                const GraphTvPartition expected = Reference(graph.View(), x, d);
                // At least one join must have happened, or an answer that leaves each node alone
                // would pass.
                ASSERT_LT(expected.count, n);
                for (const int threads : kTeams) {
                    SCOPED_TRACE("threads " + std::to_string(threads));
                    ExpectSamePartition(expected,
                                        GraphTvPartitionOf(graph.View(), x.data(), d, Team(threads)));
                }
            }
}

// A solved x: a planted partition denoised until its plateaus are exact
// (the merged candidate's copies of a group's value), one column and two.
TEST(GraphTvPartition, SolvedPointsOnEveryTeam)
{
    for (const std::int32_t d : {1, 2}) {
        SCOPED_TRACE("columns " + std::to_string(d));
        std::mt19937_64 rng(3 + d);
        const std::int32_t n = 4000;
        const RandomGraph graph(rng, n, 2, false, 12);
        // The floor of 0.2 and the absolute value make each weight positive, so here the partition
        // depends on the values of x alone.
        std::vector<double> weight(graph.weight.size());
        for (std::size_t k = 0; k < weight.size(); ++k)
            weight[k] = 0.2 + std::fabs(graph.weight[k]);
        // W only points into graph and weight: both must outlive it, and weight must not be
        // resized while W is in use.
        const SparseWeights W{n, graph.colStart.data(), graph.rowIndex.data(), weight.data()};
        const std::vector<double> noise = Signal(11 + d, std::size_t(n) * d, 0.3);
        std::vector<double> s(noise.size());
        // Blocks of 500 nodes take the levels 0, 1, 2 in turn, and the second column lies 1 lower.
        // For i = 5700 and n = 4000: 1700 / 500 = 3, 3 % 3 = 0, less 1 gives -1 plus noise. The
        // sum starts with a double, so the subtraction cannot wrap around in unsigned arithmetic.
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = noise[i] + ((i % n) / 500 % 3) - (i / n);
        GraphTvModel model;
        model.columns = d;
        GraphTvOptions o;
        o.tol = 1e-10;
        const GraphTvResult r = GraphTvSolve(W, s.data(), model, o);
        // Plateaus are found by exact equality, so a run that ended for another reason than its
        // tolerance might not have them and would say little about the partition.
        ASSERT_EQ(r.stop, GraphTvStop::Tol);
        // Reference and tested code read the same r.x, so the comparison does not depend on how
        // accurate the solution is.
        const GraphTvPartition expected = Reference(W, r.x, d);
        EXPECT_LT(expected.count, n / 4) << "too few plateaus to show anything";
        for (const int threads : kTeams) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            ExpectSamePartition(expected, GraphTvPartitionOf(W, r.x.data(), d, Team(threads)));
        }
    }
}

// The grid's explicit graph, every class's edges (weight 0 too) stored at
// row j + o_k, column j.
Graph ExplicitGraph(const GridStencil& g)
{
    std::vector<Edge> list;
    for (const GridEdge& e : Edges(g))
        list.push_back({static_cast<std::int32_t>(e.to), static_cast<std::int32_t>(e.from),
                        g.classes[e.k].weight});
    // Entries are read through colStart, one column after another, so the list is put in column
    // order, with rows ascending inside a column.
    std::sort(list.begin(), list.end(),
              [](const Edge& a, const Edge& b) { return a.j != b.j ? a.j < b.j : a.i < b.i; });
    return Graph(static_cast<std::int32_t>(g.nodes), list);
}

// The number of sizes sets the dimension: {300} is a signal, {40, 36} an image, {9, 8, 10} a
// volume.
GridProblem Shape(std::vector<std::int64_t> size, int neighbours, std::vector<double> w,
                  std::int64_t channels = 1)
{
    GridProblem p;
    p.dims = static_cast<int>(size.size());
    for (std::size_t a = 0; a < size.size(); ++a)
        p.size[a] = size[a];
    p.neighbours = neighbours;
    p.weights = std::move(w);
    p.channels = channels;
    return p;
}

TEST(GraphTvPartition, KnownGridPartitions)
{
    // The 2×2 image [1 2; 2 1]: apart along the axes, joined along the diagonals.
    const std::vector<double> checker = {1, 2, 2, 1};
    // Nodes run along the first dimension fastest: in a 2×2 image, node 1 is below node 0 and node
    // 2 to its right. With 8 neighbours the checkers join 1 with 2 and 0 with 3 across the
    // diagonals, hence {0, 1, 1, 0}.
    const struct {
        const char* name;
        GridProblem problem;
        std::vector<double> x;
        std::vector<std::int32_t> component;
        std::vector<double> value;
    } cases[] = {
        {"checkers, 4 neighbours", Shape({2, 2}, 4, {1}), checker, {0, 1, 2, 3}, checker},
        {"checkers, 8 neighbours", Shape({2, 2}, 8, {1}), checker, {0, 1, 1, 0}, {1, 2}},
        // Weight 0 across the columns: each column its own, the diagonals too.
        {"a class of weight 0 joins nothing", Shape({2, 2}, 8, {1, 0}), {4, 4, 4, 4}, {0, 0, 1, 1}, {4, 4}},
        {"a signal", Shape({5}, 2, {0.5}), {3, 3, 1, 3, 3}, {0, 0, 1, 2, 2}, {3, 1, 3}},
        // Channels: node 1 differs from node 0 in the second channel alone.
        {"two channels", Shape({3}, 2, {1}, 2), {6, 6, 6, 0, 1, 1}, {0, 1, 1}, {6, 6, 0, 1}},
        {"no nodes", Shape({0, 4}, 4, {1}), {}, {}, {}},
    };
    for (const auto& c : cases)
        for (const int threads : kTeams) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            const GraphTvPartition p = GraphTvGridPartitionOf(c.problem, c.x.data(), Team(threads));
            EXPECT_EQ(p.component, c.component);
            EXPECT_BITEQ_ARRAY(c.value, p.value);
            EXPECT_EQ(p.count, static_cast<std::int64_t>(c.value.size()) / c.problem.channels);
        }
}

// Points of two levels per channel, so that every class of the stencil
// joins: the grid's partition is its explicit graph's, on every team.
TEST(GraphTvPartition, GridIsItsExplicitGraphOnEveryTeam)
{
    // Between them the shapes cover one to three dimensions, each neighbourhood size from 2 to 26
    // used here, a class of weight 0, several channels, and a dimension of size 1, along which no
    // node has a neighbour.
    const std::vector<GridProblem> cases = {
        Shape({300}, 2, {0.3}),        Shape({40, 36}, 4, {0.5}),      Shape({33, 30}, 8, {0.3}),
        Shape({30, 28}, 8, {0.5, 0}),  Shape({14, 12, 11}, 6, {0.25}), Shape({9, 8, 10}, 18, {0.2}),
        Shape({9, 8, 10}, 26, {0.2}),  Shape({30, 25}, 4, {0.4}, 3),   Shape({1, 40}, 4, {0.4})};
    for (const GridProblem& p : cases) {
        const GridStencil g = MakeGridStencil(p);
        SCOPED_TRACE(std::to_string(g.n[0]) + "x" + std::to_string(g.n[1]) + "x" +
                     std::to_string(g.n[2]) + ", " + std::to_string(p.neighbours) +
                     " neighbours, " + std::to_string(g.channels) + " channels");
        std::mt19937_64 rng(g.nodes + p.neighbours);
        std::vector<double> x(static_cast<std::size_t>(g.channels * g.nodes));
        // About a third of the values are 0.5 and the rest -2, so two neighbours agree in one
        // channel with probability 1/9 + 4/9 = 5/9. With three channels that falls to about 0.17,
        // still enough for joins.
        for (double& v : x)
            v = rng() % 3 == 0 ? 0.5 : -2.0;
        const Graph graph = ExplicitGraph(g);
        // The graph routine, on default options, supplies the expected result and is itself
        // checked against the breadth-first reference next. A failure there points to the graph
        // routine; one in the team loop alone points to the grid routine.
        const GraphTvPartition expected = GraphTvPartitionOf(graph.View(), x.data(),
                                                             static_cast<std::int32_t>(g.channels));
        ExpectSamePartition(Reference(graph.View(), x, static_cast<std::int32_t>(g.channels)), expected);
        for (const int threads : kTeams) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            ExpectSamePartition(expected, GraphTvGridPartitionOf(p, x.data(), Team(threads)));
        }
    }
}

// A denoised image, 4 and 8 neighbours, its plateaus exact.
TEST(GraphTvPartition, SolvedGridOnEveryTeam)
{
    for (const GridProblem& p : {Shape({60, 50}, 4, {0.4}), Shape({40, 30}, 8, {0.3})}) {
        const GridStencil g = MakeGridStencil(p);
        SCOPED_TRACE(std::to_string(p.neighbours) + " neighbours, " + std::to_string(g.channels) +
                     " channels");
        const std::vector<double> noise = Signal(5, static_cast<std::size_t>(g.channels * g.nodes), 0.2);
        std::vector<double> s(noise.size());
        // A step along the first dimension: its first half is raised by 1. On the 60×50 image, i =
        // 80 has first coordinate 20, below 30, and gets 1; i = 95 has 35 and gets 0.
        for (std::int64_t i = 0; i < g.channels * g.nodes; ++i)
            s[i] = noise[i] + ((i % g.nodes) % g.n[0] < g.n[0] / 2 ? 1.0 : 0.0);
        GraphTvOptions o;
        o.tol = 1e-10;
        const GraphTvResult r = GraphTvGrid(p, s.data(), o);
        ASSERT_EQ(r.stop, GraphTvStop::Tol);
        const Graph graph = ExplicitGraph(g);
        const GraphTvPartition expected =
            Reference(graph.View(), r.x, static_cast<std::int32_t>(g.channels));
        // A quarter of the nodes is 750 for the 60×50 image and 300 for the 40×30 one; above that,
        // too little would have merged for the comparison to mean much.
        EXPECT_LT(expected.count, g.nodes / 4) << "too few plateaus to show anything";
        for (const int threads : kTeams) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            ExpectSamePartition(expected, GraphTvGridPartitionOf(p, r.x.data(), Team(threads)));
        }
    }
}

TEST(GraphTvPartition, BadArgumentsThrowTheirIdentifiers)
{
    const Graph graph = TwoNodes();
    const double x[] = {1, 1};
    GridProblem grid = Shape({2}, 2, {1});
    // Five neighbours fit no image stencil. This grid has four nodes but is passed the two values
    // of x, so it must be rejected before x is read.
    GridProblem badStencil = Shape({2, 2}, 5, {1});
    const struct {
        const char* id;
        // The calls capture the graph, the grids and x by reference and run only in the loop
        // below, while these are still alive.
        std::function<void()> call;
    } cases[] = {
        {"graph_tv:badOption", [&] { GraphTvPartitionOf(graph.View(), x, 0); }},
        {"graph_tv:badOption", [&] { GraphTvPartitionOf(graph.View(), x, 1, Team(-1)); }},
        {"graph_tv_grid:badOption", [&] { GraphTvGridPartitionOf(grid, x, Team(-1)); }},
        {"graph_tv_grid:badNeighbours", [&] { GraphTvGridPartitionOf(badStencil, x); }},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            // This records a failure without leaving the loop, so the remaining cases still run.
            // An exception of another type is not caught here and fails the test.
            ADD_FAILURE() << c.id << ": nothing thrown";
        } catch (const std::invalid_argument& e) {
            // rfind from position 0 can match only at the start, so this is a prefix test. The
            // added colon closes the identifier: a longer one that merely begins with the same
            // letters does not pass.
            EXPECT_EQ(std::string(e.what()).rfind(std::string(c.id) + ":", 0), 0u) << e.what();
        }
    }
}

}  // namespace
