// GridMergedPoint (GridGroups.h): the joins of an edge whose both ends lie
// in a member's lines on that member; those from one member's lines into a
// later member's (from its last lineReach lines) across.
#include "tv/grid/GridGroups.h"

#include <algorithm>
#include <cmath>
#include <vector>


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
