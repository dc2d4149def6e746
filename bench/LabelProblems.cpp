// The labels benchmark's problems (LabelProblems.h).
#include "LabelProblems.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace {

// A uniform double of [0, 1) from the generator's top 53 bits.
double Unit(std::mt19937_64& rng)
{
    // Dropping 11 of the 64 bits leaves an integer below 2^53, which a double holds exactly, so
    // the largest result is 1 - 2^-53 and rounding cannot reach 1.
    return std::ldexp(static_cast<double>(rng() >> 11), -53);
}

// A uniform integer of [0, m), m > 0 (its bias, below m/2^64, is no matter here).
std::int64_t Below(std::mt19937_64& rng, std::int64_t m)
{
    return static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(m));
}

// Standard normal values, two per Box–Muller draw.
class Gauss {
public:
    explicit Gauss(std::mt19937_64& rng) : rng_(rng) {}
    // Each draw gives a cosine value, returned at once, and a sine value, held for the next call,
    // so the generator advances by two on every other call.
    double operator()()
    {
        if (held_) {
            held_ = false;
            return next_;
        }
        const double u = 1 - Unit(rng_);  // (0, 1]
        const double v = Unit(rng_);
        const double radius = std::sqrt(-2 * std::log(u));
        const double angle = 6.283185307179586 * v;
        next_ = radius * std::sin(angle);
        held_ = true;
        return radius * std::cos(angle);
    }

private:
    // Held by reference: drawing here advances the caller's generator, which must outlive this
    // object.
    std::mt19937_64& rng_;
    bool held_ = false;
    double next_ = 0;
};

// The corners of the cube, the first four a regular tetrahedron.
const int kCorners[8][3] = {{0, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1},
                            {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};

}  // namespace

LabelProblem MakeImageLabels(std::int32_t side, std::int32_t L, double noise, double weight,
                             std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    LabelProblem p;
    p.name = "image" + std::to_string(side) + "x" + std::to_string(L);
    // The product is taken in 32 bits, so side may be at most 46340.
    p.n = side * side;
    p.L = L;
    p.side = side;
    p.gridWeight = weight;

    const std::int32_t sites = 8 * L;
    std::vector<double> sx(sites), sy(sites);
    for (std::int32_t s = 0; s < sites; ++s) {
        sx[s] = Unit(rng);
        sy[s] = Unit(rng);
    }
    // Corner coordinates 0 and 1 become 0.2 and 0.8. There are eight rows, and the cost loop reads
    // mu[l] for every l < L, so L must not exceed 8.
    double mu[8][3];
    for (int l = 0; l < 8; ++l)
        for (int c = 0; c < 3; ++c)
            mu[l][c] = 0.2 + 0.6 * kCorners[l][c];

    p.truth.resize(std::size_t(p.n));
    p.C.resize(std::size_t(p.n) * L);
    Gauss gauss(rng);
    // A noise of 0.3 gives about 5.56. Noise must not be 0: the scale would be infinite, and an
    // exact colour match would cost 0 times infinity, a NaN.
    const double scale = 0.5 / (noise * noise);
    for (std::int32_t i1 = 0; i1 < side; ++i1)
        for (std::int32_t i0 = 0; i0 < side; ++i0) {
            const std::int32_t j = i0 + side * i1;
            const double x = (i0 + 0.5) / side, y = (i1 + 0.5) / side;
            std::int32_t nearest = 0;
            double best = 0;
            for (std::int32_t s = 0; s < sites; ++s) {
                const double d = (x - sx[s]) * (x - sx[s]) + (y - sy[s]) * (y - sy[s]);
                // The strict comparison gives a tie to the lower-numbered site.
                if (s == 0 || d < best) {
                    best = d;
                    nearest = s;
                }
            }
            const std::int32_t label = nearest % L;
            p.truth[j] = label;
            double colour[3];
            // Three values a pixel leave one held over after every odd pixel, so gauss lives
            // outside the loops; making it anew per pixel would change the image a seed gives.
            for (int c = 0; c < 3; ++c)
                colour[c] = mu[label][c] + noise * gauss();
            for (std::int32_t l = 0; l < L; ++l) {
                double sum = 0;
                for (int c = 0; c < 3; ++c)
                    sum += (colour[c] - mu[l][c]) * (colour[c] - mu[l][c]);
                p.C[std::size_t(l) * p.n + j] = scale * sum;
            }
        }

    p.colStart.reserve(std::size_t(p.n) + 1);
    p.rowIndex.reserve(2 * std::size_t(p.n));
    p.colStart.push_back(0);
    for (std::int32_t i1 = 0; i1 < side; ++i1)
        for (std::int32_t i0 = 0; i0 < side; ++i0) {
            const std::int32_t j = i0 + side * i1;
            // The last column and row lack one neighbour each, so side 3 stores 12 edges, with
            // colStart 0, 2, 4, 5, 7, 9, 10, 11, 12, 12.
            if (i0 + 1 < side)
                p.rowIndex.push_back(HostIndex(j + 1));
            if (i1 + 1 < side)
                p.rowIndex.push_back(HostIndex(j + side));
            p.colStart.push_back(HostIndex(p.rowIndex.size()));
        }
    p.weight.assign(p.rowIndex.size(), weight);
    return p;
}

LabelProblem MakePlantedLabels(std::int32_t n, std::int32_t L, std::int32_t seeds,
                               std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    LabelProblem p;
    p.name = "planted" + std::to_string(n) + "x" + std::to_string(L);
    p.n = n;
    p.L = L;
    // Rounds down: n = 10 and L = 3 give groups of 3 and leave node 9 over. With n > 0, L must not
    // exceed n, or Below would divide by a zero group.
    const std::int32_t group = n / L;
    std::vector<std::vector<std::int32_t>> rows(static_cast<std::size_t>(n));
    const std::int64_t draws = 10 * std::int64_t(n);
    for (std::int64_t e = 0; e < draws; ++e) {
        const std::int64_t home = Below(rng, L);
        const auto a = static_cast<std::int32_t>(home * group + Below(rng, group));
        // The draw from anywhere can land in the home group too, so with 10 equal groups about 91%
        // of pairs stay inside.
        const auto b = static_cast<std::int32_t>(Unit(rng) < 0.9 ? home * group + Below(rng, group)
                                                                 : Below(rng, n));
        // Filing a pair under its larger node puts (7, 3) and (3, 7) both in rows[7] as 3, where
        // the duplicates meet. Self-pairs are dropped.
        if (a != b)
            rows[std::max(a, b)].push_back(std::min(a, b));
    }
    p.colStart.reserve(std::size_t(n) + 1);
    p.colStart.push_back(0);
    for (std::int32_t j = 0; j < n; ++j) {
        std::vector<std::int32_t>& r = rows[j];
        // std::unique removes only adjacent repeats, so the sort must come first; it also leaves
        // each column's rows ascending.
        std::sort(r.begin(), r.end());
        r.erase(std::unique(r.begin(), r.end()), r.end());
        for (const std::int32_t i : r)
            p.rowIndex.push_back(HostIndex(i));
        p.colStart.push_back(HostIndex(p.rowIndex.size()));
        // The swap releases the list's memory, which clear() need not do, while rowIndex grows.
        std::vector<std::int32_t>().swap(r);
    }
    p.weight.assign(p.rowIndex.size(), 1.0);

    std::vector<double> degree(std::size_t(n), 0);
    // Each edge is stored once, so its weight is added at both ends.
    for (std::int32_t j = 0; j < n; ++j)
        for (HostIndex k = p.colStart[j]; k < p.colStart[j + 1]; ++k) {
            degree[j] += p.weight[k];
            degree[p.rowIndex[k]] += p.weight[k];
        }
    // If the largest degree is 31, large is 62, while a seed changing label can save at most 31 in
    // edges. An empty range has no maximum to dereference, hence the test of n.
    p.large = 2 * (n > 0 ? *std::max_element(degree.begin(), degree.end()) : 0);

    p.truth.resize(std::size_t(n));
    // Leftover nodes take the last label: with n = 10 and L = 3, node 9 gives 9 / 3 = 3, cut to 2.
    for (std::int32_t i = 0; i < n; ++i)
        p.truth[i] = std::min(i / std::max(group, 1), L - 1);
    p.C.assign(std::size_t(n) * L, 0.0);
    for (std::int32_t g = 0; g < L; ++g) {
        std::vector<std::int32_t> chosen;
        // A group holds only so many distinct nodes; without this cap the loop below, which
        // redraws repeats, would never end for larger seeds.
        const std::int32_t want = std::min(seeds, group);
        while (std::int32_t(chosen.size()) < want) {
            const auto i = static_cast<std::int32_t>(g * group + Below(rng, group));
            if (std::find(chosen.begin(), chosen.end(), i) == chosen.end())
                chosen.push_back(i);
        }
        for (const std::int32_t i : chosen)
            for (std::int32_t l = 0; l < L; ++l)
                p.C[std::size_t(l) * n + i] = l == g ? 0.0 : p.large;
    }
    return p;
}

double TruthAgreement(const LabelProblem& p, const std::int32_t* labels)
{
    std::int64_t same = 0;
    for (std::int32_t i = 0; i < p.n; ++i)
        same += labels[i] == p.truth[i];
    // An empty problem counts as full agreement, which avoids 0 / 0.
    return p.n > 0 ? double(same) / p.n : 1.0;
}
