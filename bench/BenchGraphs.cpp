/*
 * Generates compressed-column weight matrices together with the node vectors that belong to them.
 * Each generator appends columns in order, closing each one by pushing the current rowIndex size
 * onto colStart, keeps weight parallel to rowIndex, and finishes with FillNodeData. A single
 * engine supplies all the draws for a graph, so adding, dropping or reordering a draw changes
 * everything drawn after it for the same seed.
 */
#include "BenchGraphs.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// Needs n, colStart and rowIndex finished, because the incidence count walks the stored columns.
void FillNodeData(BenchGraph& g, std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    g.s.resize(g.n);
    g.b.resize(g.n);
    for (std::int32_t i = 0; i < g.n; ++i) {
        double v = 0;
        // The interval includes 0, so a zero is drawn again to keep every s nonzero.
        while (v == 0)
            v = value(rng);
        g.s[i] = v;
        g.b[i] = 0.25 * value(rng);
    }
    std::vector<std::int32_t> incidence(g.n, 0);
    for (std::int32_t j = 0; j < g.n; ++j) {
        for (HostIndex k = g.colStart[j]; k < g.colStart[j + 1]; ++k) {
            ++incidence[j];
            // An entry counts at its column and at its row, so a diagonal entry adds two to its
            // node. The centre of a 3 × 3 grid gets 4 + 4 = 8, or 4 when edges are stored once.
            ++incidence[static_cast<std::int32_t>(g.rowIndex[k])];
        }
    }
    // With no nodes max_element would return end(), which must not be dereferenced.
    g.maxIncidence = g.n > 0 ? *std::max_element(incidence.begin(), incidence.end()) : 0;
}

// rows × cols grid; once: each edge in the upper triangle only, else in
// both orientations.
BenchGraph GridGraph(std::int32_t rows, std::int32_t cols, std::uint64_t seed, bool once)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> w(0.5, 1.5);
    BenchGraph g;
    g.kind = once ? "grid-once" : "grid";
    g.n = rows * cols;
    g.colStart.reserve(std::size_t(g.n) + 1);
    g.rowIndex.reserve(std::size_t(g.n) * 4);
    g.colStart.push_back(0);
    // Node (r, c) is number c*rows + r (column-major, as an image's pixels);
    // its neighbours in increasing node order.
    for (std::int32_t c = 0; c < cols; ++c) {
        for (std::int32_t r = 0; r < rows; ++r) {
            const std::int32_t j = c * rows + r;
            if (c > 0)
                g.rowIndex.push_back(HostIndex(j - rows));
            if (r > 0)
                g.rowIndex.push_back(HostIndex(j - 1));
            if (!once && r + 1 < rows)
                g.rowIndex.push_back(HostIndex(j + 1));
            if (!once && c + 1 < cols)
                g.rowIndex.push_back(HostIndex(j + rows));
            g.colStart.push_back(HostIndex(g.rowIndex.size()));
        }
    }
    // Symmetric weights: edge {i, j} gets one value in both orientations.
    g.weight.resize(g.rowIndex.size());
    // Both values are drawn for every node, even on the border where no such edge exists. The draw
    // count therefore does not depend on once, and both grid forms get the same edge weights and
    // node data from one seed.
    std::vector<double> right(std::size_t(g.n)), down(std::size_t(g.n));
    for (std::int32_t i = 0; i < g.n; ++i) {
        right[i] = w(rng);
        down[i] = w(rng);
    }
    for (std::int32_t j = 0; j < g.n; ++j) {
        for (HostIndex k = g.colStart[j]; k < g.colStart[j + 1]; ++k) {
            const auto i = static_cast<std::int32_t>(g.rowIndex[k]);
            const std::int32_t lo = std::min(i, j), hi = std::max(i, j);
            // The lower node owns the edge. With rows = 3, edge {3, 4} takes down[3] and edge {4,
            // 7} takes right[4].
            g.weight[k] = (hi - lo == 1) ? down[lo] : right[lo];
        }
    }
    FillNodeData(g, rng);
    return g;
}

}  // namespace

BenchGraph MakeGridGraph(std::int32_t rows, std::int32_t cols, std::uint64_t seed)
{
    return GridGraph(rows, cols, seed, false);
}

BenchGraph MakeGridOnceGraph(std::int32_t rows, std::int32_t cols, std::uint64_t seed)
{
    return GridGraph(rows, cols, seed, true);
}

BenchGraph MakeRandomGraph(std::int32_t n, std::int32_t perColumn, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> w(0.5, 1.5);
    // Needs n >= 1, since the range 0 to n - 1 must not be empty.
    std::uniform_int_distribution<std::int32_t> row(0, n - 1);
    BenchGraph g;
    g.kind = "random";
    g.n = n;
    g.colStart.reserve(std::size_t(n) + 1);
    g.rowIndex.reserve(std::size_t(n) * perColumn);
    g.colStart.push_back(0);
    std::vector<std::int32_t> rows;
    for (std::int32_t j = 0; j < n; ++j) {
        rows.clear();
        // Repeated rows are rejected, so without the cap at n a larger perColumn would never be
        // reached and the loop would not end.
        while (static_cast<std::int32_t>(rows.size()) < std::min(perColumn, n)) {
            const std::int32_t i = row(rng);
            if (std::find(rows.begin(), rows.end(), i) == rows.end())
                rows.push_back(i);
        }
        std::sort(rows.begin(), rows.end());
        for (std::int32_t i : rows)
            g.rowIndex.push_back(HostIndex(i));
        g.colStart.push_back(HostIndex(g.rowIndex.size()));
    }
    g.weight.resize(g.rowIndex.size());
    for (double& v : g.weight)
        v = w(rng);
    FillNodeData(g, rng);
    return g;
}

BenchGraph MakeGraphOfSize(const std::string& kind, double entries)
{
    if (kind == "grid") {
        // An r × r grid stores 4r(r - 1) entries.
        const auto side = static_cast<std::int32_t>(std::lround(0.5 + std::sqrt(entries / 4)));
        return MakeGridGraph(side, side, 1000 + std::uint64_t(side));
    }
    if (kind == "grid-once") {
        // Half of that: 2r(r - 1).
        const auto side = static_cast<std::int32_t>(std::lround(0.5 + std::sqrt(entries / 2)));
        return MakeGridOnceGraph(side, side, 3000 + std::uint64_t(side));
    }
    // Any other kind ends up here; 1e5 entries give n = 10000 with 10 per column.
    const auto n = static_cast<std::int32_t>(std::lround(entries / 10));
    return MakeRandomGraph(n, 10, 2000 + std::uint64_t(n));
}

BenchGraph MakeIrregularGraph(std::int32_t n, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> w(0.0, 2.0);
    std::uniform_int_distribution<std::int32_t> row(0, n - 1);
    std::uniform_int_distribution<std::int32_t> length(0, 9);
    BenchGraph g;
    g.kind = "irregular";
    g.n = n;
    g.colStart.push_back(0);
    for (std::int32_t j = 0; j < n; ++j) {
        std::int32_t count = length(rng);
        // Lengths 7, 8 and 9 join 0, so four of the ten equally likely lengths leave the column
        // empty.
        if (count > 6)
            count = 0;  // a good share of empty columns
        std::vector<std::int32_t> rows;
        for (std::int32_t c = 0; c < count; ++c)
            rows.push_back(c == 0 && j % 3 == 0 ? j : row(rng));  // diagonal entries
        std::sort(rows.begin(), rows.end());
        for (std::int32_t i : rows) {
            g.rowIndex.push_back(HostIndex(i));
            // The size is taken before the push, so entries 5, 16, 27 and so on are stored zeros,
            // and they use no draw.
            g.weight.push_back(g.weight.size() % 11 == 5 ? 0.0 : w(rng));
        }
        g.colStart.push_back(HostIndex(g.rowIndex.size()));
    }
    FillNodeData(g, rng);
    return g;
}
