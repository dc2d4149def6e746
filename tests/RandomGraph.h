// Random test problems: compressed columns with what the host can hand
// over, random vectors, and NaN made one for comparing special values.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/SparseWeights.h"

// Random compressed columns with what the host can hand over: empty columns,
// diagonal entries, zero, negative and odd weights, both orientations of an edge.
struct RandomGraph {
    std::int32_t n;
    std::vector<HostIndex> colStart, rowIndex;
    std::vector<double> weight;

    // With band > 0 every row lies within band of its column (a local
    // graph, like a grid's).
    RandomGraph(std::mt19937_64& rng, std::int32_t nodes, double perColumn, bool loops = true,
                std::int32_t band = 0)
        : n(nodes)
    {
        std::uniform_real_distribution<double> unit(0, 1);
        colStart.push_back(0);
        for (std::int32_t j = 0; j < n; ++j) {
            const int count = unit(rng) < 0.1 ? 0 : int(unit(rng) * 2 * perColumn);
            std::vector<HostIndex> rows;
            for (int c = 0; c < count; ++c)
                rows.push_back(unit(rng) < 0.05 ? HostIndex(j)
                               : band > 0 ? HostIndex(std::clamp<std::int64_t>(
                                                j + std::int64_t(rng() % (2 * band + 1)) - band,
                                                0, n - 1))
                                          : HostIndex(rng() % n));
            if (!loops)
                rows.erase(std::remove(rows.begin(), rows.end(), HostIndex(j)), rows.end());
            std::sort(rows.begin(), rows.end());
            rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
            for (const HostIndex i : rows) {
                rowIndex.push_back(i);
                const double u = unit(rng);
                weight.push_back(u < 0.05 ? 0.0 : u < 0.1 ? 1e-300 : u < 0.15 ? -3 * u : 3 * u);
            }
            colStart.push_back(rowIndex.size());
        }
    }
    std::int32_t nnz() const { return std::int32_t(rowIndex.size()); }
    SparseWeights View() const { return {n, colStart.data(), rowIndex.data(), weight.data()}; }
};

inline std::vector<double> RandomVector(std::mt19937_64& rng, std::size_t count, double scale)
{
    std::normal_distribution<double> normal(0, scale);
    std::vector<double> v(count);
    for (double& x : v)
        x = normal(rng);
    return v;
}

// Which NaN a sum of two NaNs keeps is the compiler's choice of operand
// order for a commutative operation, not part of any result: tests of
// special values compare with every NaN made one.
inline std::vector<double> OneNaN(std::vector<double> v)
{
    for (double& x : v)
        if (std::isnan(x))
            x = std::numeric_limits<double>::quiet_NaN();
    return v;
}

// Values of mean 0 and spread about `scale` from the generator's bits alone
// (no library function of the two trees' own libm): exactly the same
// doubles in both trees.
inline std::vector<double> Signal(std::uint64_t seed, std::size_t count, double scale)
{
    std::mt19937_64 rng(seed);
    std::vector<double> v(count);
    for (double& x : v) {
        double sum = 0;
        for (int u = 0; u < 3; ++u)
            sum = sum + std::ldexp(static_cast<double>(rng() >> 11), -53);
        x = scale * 2 * (sum - 1.5);
    }
    return v;
}
