// The direction classes of a grid and its step constant (GridStencil.h).
#include "tv/grid/GridStencil.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// Builds the what() text as "graph_tv_grid:", the id, then the message, so Reject("badShape", ...)
// starts with "graph_tv_grid:badShape: ". It never returns, which is why the checks below need no
// else branch.
[[noreturn]] void Reject(const char* id, const std::string& text)
{
    throw std::invalid_argument(std::string("graph_tv_grid:") + id + ": " + text);
}

struct Offset {
    int o[3];
};

// Every class of the largest stencil of each dimension, in the order of
// GridStencil.h; a smaller stencil takes the first GridClassCount of them.
const Offset kOffsets2[] = {{{1, 0, 0}}, {{0, 1, 0}}, {{1, 1, 0}}, {{-1, 1, 0}}};
// The order is relied on twice: a smaller stencil is a prefix (6 neighbours take the first 3 rows,
// 18 the first 9), and the axis classes come first, so for them the class index is also the axis
// index.
const Offset kOffsets3[] = {{{1, 0, 0}},  {{0, 1, 0}},  {{0, 0, 1}},  {{1, 1, 0}},  {{-1, 1, 0}},
                            {{1, 0, 1}},  {{-1, 0, 1}}, {{0, 1, 1}},  {{0, -1, 1}}, {{1, 1, 1}},
                            {{-1, 1, 1}}, {{1, -1, 1}}, {{-1, -1, 1}}};

// A neighbour count of 0 fails here; MakeGridStencil turns it into the axis stencil before asking.
bool StencilFits(int dims, int neighbours)
{
    switch (dims) {
    case 1: return neighbours == 2;
    case 2: return neighbours == 4 || neighbours == 8;
    case 3: return neighbours == 6 || neighbours == 18 || neighbours == 26;
    }
    return false;
}

// 4 sin²(π(n - 1)/(2n)): the largest eigenvalue of the Laplacian of a path
// of n nodes.
double PathTop(std::int64_t n)
{
    constexpr double kPi = 3.14159265358979323846;
    // A path of 0 or 1 nodes has no edge; returning early also keeps n = 0 out of the division
    // below.
    if (n < 2)
        return 0;
    // For n = 2 the angle is π/4 and the result 2; for n = 3 it is π/3 and the result 3; long
    // paths approach 4.
    const double s = std::sin(kPi * static_cast<double>(n - 1) / (2.0 * static_cast<double>(n)));
    return 4 * s * s;
}

}  // namespace

// Half the neighbours, since an edge is stored once, at the end its offset starts from.
int GridClassCount(int neighbours)
{
    switch (neighbours) {
    case 2: return 1;
    case 4: return 2;
    case 8: return 4;
    case 6: return 3;
    case 18: return 9;
    case 26: return 13;
    }
    return 0;
}

// Tests axes 1 and 2 only; the limits along axis 0 are outFirst and outEnd, so an edge exists only
// where both tests agree.
bool GridStencil::LineHasOut(const GridClass& k, std::int64_t line) const
{
    const std::int64_t i1 = line % n[1] + k.offset[1];
    const std::int64_t i2 = line / n[1] + k.offset[2];
    return i1 >= 0 && i1 < n[1] && i2 >= 0 && i2 < n[2];
}

bool GridStencil::LineHasIn(const GridClass& k, std::int64_t line) const
{
    const std::int64_t i1 = line % n[1] - k.offset[1];
    const std::int64_t i2 = line / n[1] - k.offset[2];
    return i1 >= 0 && i1 < n[1] && i2 >= 0 && i2 < n[2];
}

GridStencil MakeGridStencil(const GridProblem& p)
{
    if (p.dims < 1 || p.dims > 3)
        Reject("badShape", "the grid must have 1, 2 or 3 spatial axes");
    GridStencil g;
    g.dims = p.dims;
    for (int a = 0; a < 3; ++a) {
        const std::int64_t extent = a < p.dims ? p.size[a] : 1;
        // An extent of 0 is accepted and gives an empty grid.
        if (extent < 0 || (a >= p.dims && p.size[a] != 1))
            Reject("badShape", "the extents must be >= 0 (and 1 beyond the spatial axes)");
        g.n[a] = extent;
    }
    if (p.channels < 1)
        Reject("badShape", "there must be at least one channel");
    g.channels = p.channels;
    // A single channel counts as coupled whatever the caller asked, so Separate() is false for it.
    g.coupled = p.coupled || p.channels == 1;
    // Node and dual counts below 2^31 (nodes) and 2^62 bytes: the index
    // arithmetic below stays in 64 bits.
    const double nodes = static_cast<double>(g.n[0]) * static_cast<double>(g.n[1]) *
                         static_cast<double>(g.n[2]);
    const int neighbours = p.neighbours == 0 ? 2 * p.dims : p.neighbours;
    if (!StencilFits(p.dims, neighbours))
        Reject("badNeighbours", "Neighbours must be 2 in 1-D, 4 or 8 in 2-D, 6, 18 or 26 in 3-D (" +
                                    std::to_string(p.dims) + "-D, " + std::to_string(neighbours) +
                                    " asked)");
    if (p.norm == GridNorm::Isotropic && neighbours != 2 * p.dims)
        Reject("badNeighbours", "the isotropic norm takes the axis neighbours only (2, 4 or 6)");
    const int K = GridClassCount(neighbours);
    // Compared in double because the integer product of large extents could wrap round and look
    // small.
    if (!(nodes < 2147483648.0) || !(nodes * static_cast<double>(p.channels) * (K + 2) < 1e17))
        Reject("tooLarge", "the grid must have fewer than 2^31 nodes");
    g.nodes = g.n[0] * g.n[1] * g.n[2];
    g.lines = g.n[1] * g.n[2];
    g.norm = p.norm;

    const std::size_t given = p.weights.size();
    if (given != 1 && given != static_cast<std::size_t>(p.dims) && given != static_cast<std::size_t>(K))
        Reject("badWeights", "w must hold 1, " + std::to_string(p.dims) + " (one per axis) or " +
                                 std::to_string(K) + " (one per direction class) values");
    for (double w : p.weights) {
        // Tested before the sign because NaN < 0 is false and would pass the next check.
        if (!std::isfinite(w))
            Reject("nonFinite", "every weight must be finite");
        if (w < 0)
            Reject("negativeWeight", "every weight must be >= 0");
    }
    const Offset* offsets = p.dims == 3 ? kOffsets3 : kOffsets2;
    for (int k = 0; k < K; ++k) {
        GridClass c{};
        for (int a = 0; a < 3; ++a)
            c.offset[a] = offsets[k].o[a];
        // With n0 = 5 and n1 = 4, offset (-1, 1, 0) gives stride 4 and lineOffset 1, while (0, -1,
        // 1) gives 15 and 3.
        c.stride = c.offset[0] + g.n[0] * (c.offset[1] + g.n[1] * c.offset[2]);
        c.lineOffset = c.offset[1] + g.n[1] * c.offset[2];
        if (given == static_cast<std::size_t>(K)) {
            c.weight = p.weights[k];
        } else {
            // One weight per axis (or one for all): the diagonal classes'
            // follow from the axes they move along.
            double inverse = 0;
            bool zero = false;
            int axes = 0;
            for (int a = 0; a < p.dims; ++a) {
                if (c.offset[a] == 0)
                    continue;
                const double w = p.weights[given == 1 ? 0 : a];
                zero = zero || w == 0;
                // Axis weights 3 and 4 sum to 1/9 + 1/16 = 25/144, so their diagonal gets 12/5 =
                // 2.4.
                inverse = inverse + 1 / (w * w);
                ++axes;
            }
            // An axis class copies its weight directly, free of the rounding of 1/sqrt(1/w²).
            // Indexing by k works there because axis classes lead the table.
            c.weight = zero ? 0.0 : axes == 1 ? p.weights[given == 1 ? 0 : k] : 1 / std::sqrt(inverse);
        }
        const bool isotropic = p.norm == GridNorm::Isotropic;
        c.scale = isotropic ? c.weight : 1.0;
        c.radius = isotropic ? 1.0 : c.weight;
        // With n0 = 5 and a first offset of -1, out-edges belong to nodes 1 to 4 and in-edges to
        // nodes 0 to 3; an offset of +1 swaps the two ranges.
        c.outFirst = c.offset[0] < 0 ? 1 : 0;
        c.outEnd = c.offset[0] > 0 ? g.n[0] - 1 : g.n[0];
        c.inFirst = c.offset[0] > 0 ? 1 : 0;
        c.inEnd = c.offset[0] < 0 ? g.n[0] - 1 : g.n[0];
        // With n0 = 0 the end can fall below the start; clamping makes the range empty rather than
        // negative in length.
        if (c.outEnd < c.outFirst)
            c.outEnd = c.outFirst;
        if (c.inEnd < c.inFirst)
            c.inEnd = c.inFirst;
        g.lineReach = std::max(g.lineReach, c.lineOffset);
        g.classes.push_back(c);
    }
    // Must come last: the bound reads the extents, the node count and every class's scale.
    g.L = GridStepBound(g);
    return g;
}

double GridStepBound(const GridStencil& g)
{
    double bound = 0;
    for (const GridClass& c : g.classes) {
        int axes = 0;
        int axis = 0;
        bool edges = true;
        for (int a = 0; a < 3; ++a) {
            if (c.offset[a] != 0) {
                ++axes;
                axis = a;
                // A class has edges only if each axis it moves along has at least two nodes.
                edges = edges && g.n[a] >= 2;
            }
        }
        if (!edges || g.nodes == 0)
            continue;
        const double top = axes == 1 ? PathTop(g.n[axis]) : 4.0;
        // Uses the scale, not the weight: an anisotropic 3 by 2 image with axis neighbours sums to
        // 3 + 2 = 5 for any weights.
        bound = bound + c.scale * c.scale * top;
    }
    return bound > 0 ? bound * (1 + std::ldexp(1.0, -40)) : 1.0;
}

// L is copied unchanged because it depends on the scales, which t leaves alone. With t = 2 and w =
// 3, an anisotropic class gets radius and weight 6; an isotropic one gets radius 2 and keeps
// weight and scale 3.
GridStencil ScaledStencil(const GridStencil& stencil, double t)
{
    GridStencil g = stencil;
    for (GridClass& c : g.classes) {
        c.radius = c.radius * t;
        if (g.norm == GridNorm::Anisotropic)
            c.weight = c.weight * t;
    }
    return g;
}
