// GridMergedPoint (GridGroups.h): the joins of an edge whose both ends lie
// in a member's lines on that member; those from one member's lines into a
// later member's (from its last lineReach lines) across. The partition of
// tv/GraphTvPartition.h (GraphTvGridPartitionOf) joins equal nodes the same
// way on a team of its own.
#include "tv/grid/GridGroups.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "core/ThreadTeam.h"
#include "tv/GraphTvPartition.h"
#include "tv/solve/Partition.h"


namespace {

// Calls joined(j, j + o_k) for every edge of line `line` that p leaves
// joined, class by class, node by node. inside: n0 values of scratch.
template <class Joined>
void JoinedEdges(const GridStencil& g, const double* p, std::int64_t line, std::int64_t cFirst,
                 std::int64_t cEnd, double* inside, const Joined& joined)
{
    const std::int64_t N = g.nodes;
    const std::int64_t n0 = g.n[0];
    const std::int64_t C = g.channels;
    const std::int64_t K = static_cast<std::int64_t>(g.classes.size());
    const bool isotropic = g.norm == GridNorm::Isotropic;
    const double r = K > 0 ? g.classes[0].radius : 1.0;  // isotropic: the balls' radius
    const double r2 = r * r;
    const std::int64_t base = line * n0;
    if (isotropic) {
        for (std::int64_t i = 0; i < n0; ++i)
            inside[i] = 0;
        for (std::int64_t k = 0; k < K; ++k)
            for (std::int64_t c = cFirst; c < cEnd; ++c) {
                const double* pk = p + (k * C + c) * N + base;
                for (std::int64_t i = 0; i < n0; ++i)
                    inside[i] = inside[i] + pk[i] * pk[i];
            }
    }
    for (std::int64_t k = 0; k < K; ++k) {
        const GridClass& e = g.classes[k];
        if (!g.LineHasOut(e, line) || e.weight == 0)
            continue;
        const double w2 = e.weight * e.weight;
        for (std::int64_t i = e.outFirst; i < e.outEnd; ++i) {
            bool in;
            if (isotropic) {
                in = inside[i] < r2;
            } else if (cEnd - cFirst == 1) {
                in = std::fabs(p[(k * C + cFirst) * N + base + i]) < e.weight;
            } else {
                double n2 = 0;
                for (std::int64_t c = cFirst; c < cEnd; ++c) {
                    const double v = p[(k * C + c) * N + base + i];
                    n2 = n2 + v * v;
                }
                in = n2 < w2;
            }
            if (in)
                joined(base + i, base + i + e.stride);
        }
    }
}

// The joined edges of the members' lines: JoinedEdges over each line,
// inside the member's nodes (Own) or out of them (Across).
struct StencilJoins {
    const GridStencil& g;
    const double* p;
    std::int64_t cFirst, cEnd;
    std::vector<std::vector<double>>& inside;  // n0 values per member

    template <class Join>
    void Own(int q, std::int64_t first, std::int64_t last, const Join& join) const
    {
        const std::int64_t n0 = g.n[0];
        for (std::int64_t line = first / n0; line < last / n0; ++line)
            JoinedEdges(g, p, line, cFirst, cEnd, inside[q].data(), [&](std::int64_t u, std::int64_t v) {
                if (v < last)
                    join(u, v);
            });
    }
    template <class Join>
    void Across(int q, std::int64_t first, std::int64_t last, const Join& join) const
    {
        const std::int64_t n0 = g.n[0];
        for (std::int64_t line = std::max(first / n0, last / n0 - g.lineReach); line < last / n0; ++line)
            JoinedEdges(g, p, line, cFirst, cEnd, inside[q].data(), [&](std::int64_t u, std::int64_t v) {
                if (v >= last)
                    join(u, v);
            });
    }
};

// The joins of a partition (tv/solve/Partition.h): every edge of a class
// of weight > 0 whose two nodes hold equal values in every channel of x
// (C·N, channel c at c·N), inside the member's lines (Own) or from them
// into a later member's (Across), as StencilJoins takes them.
struct EqualStencilJoins {
    const GridStencil& g;
    const double* x;

    template <class Join>
    void Own(int, std::int64_t first, std::int64_t last, const Join& join) const
    {
        const std::int64_t n0 = g.n[0];
        for (std::int64_t line = first / n0; line < last / n0; ++line)
            EqualEdges(line, [&](std::int64_t u, std::int64_t v) {
                if (v < last)
                    join(u, v);
            });
    }
    template <class Join>
    void Across(int, std::int64_t first, std::int64_t last, const Join& join) const
    {
        const std::int64_t n0 = g.n[0];
        for (std::int64_t line = std::max(first / n0, last / n0 - g.lineReach); line < last / n0; ++line)
            EqualEdges(line, [&](std::int64_t u, std::int64_t v) {
                if (v >= last)
                    join(u, v);
            });
    }
    // each(j, j + o_k) for every such edge of line `line`, class by class.
    template <class Each>
    void EqualEdges(std::int64_t line, const Each& each) const
    {
        const std::int64_t base = line * g.n[0];
        for (const GridClass& e : g.classes) {
            if (!(e.weight > 0) || !g.LineHasOut(e, line))
                continue;
            for (std::int64_t i = base + e.outFirst; i < base + e.outEnd; ++i)
                if (EqualNodes(x, g.nodes, g.channels, i, i + e.stride))
                    each(i, i + e.stride);
        }
    }
};

}  // namespace

void GridMergedPoint(GridTeam& team, const GridStencil& g, const double* p, const double* x,
                     double* merged, std::int64_t cFirst, std::int64_t cEnd, MergedGroups& groups)
{
    const std::int64_t n0 = g.n[0];
    if (g.nodes == 0)
        return;
    std::vector<std::vector<double>> inside(static_cast<std::size_t>(team.Size()),
                                            std::vector<double>(static_cast<std::size_t>(n0)));
    const auto over = [&team, n0](const auto& task) {
        team.OverLines([&task, n0](int q, std::int64_t first, std::int64_t last) {
            task(q, first * n0, last * n0);
        });
    };
    groups.Point(team.Size(), over, StencilJoins{g, p, cFirst, cEnd, inside},
                 team.LinesPerBlock() * n0, GroupedValues{x, merged, 1, g.nodes, cFirst, cEnd});
}

GraphTvPartition GraphTvGridPartitionOf(const GridProblem& problem, const double* x,
                                        const GraphTvOptions& options)
{
    const GridStencil g = MakeGridStencil(problem);
    if (options.threads < 0)
        throw std::invalid_argument("graph_tv_grid:badOption: Threads must be >= 0");
    GraphTvPartition out;
    if (g.nodes == 0)
        return out;
    const std::int64_t n0 = g.n[0];
    const auto K = static_cast<std::int64_t>(g.classes.size());
    ThreadTeam team(PartitionThreads(options, (K + 1) * g.channels * g.nodes));
    const int members = team.Size();
    // Whole lines to each member, as equal in number as they go.
    std::vector<std::int64_t> bounds(static_cast<std::size_t>(members) + 1);
    for (int q = 0; q <= members; ++q)
        bounds[q] = g.lines * q / members * n0;
    const NodeRanges over{team, bounds};
    MergedGroups groups(g.nodes, nullptr);
    groups.Groups(members, over, EqualStencilJoins{g, x});
    NumberPartition(members, over, groups, x, g.nodes, g.channels, out);
    return out;
}
