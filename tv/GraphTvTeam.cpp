#include "GraphTvTeam.h"

#include <algorithm>
#include <cmath>

namespace {

// One entry's step from its difference g and start value from:
// a = clip(from + g·step, ±w), p = a, y = a + (a - p before)·beta, and
// (a - from)² added to moved. Returns a.
inline double EntryStep(double g, double from, double w, double step, double beta, double& p,
                        double& y, double& moved)
{
    const double a = ClipToBox(from + g * step, w);
    const double before = p;
    moved = moved + (a - from) * (a - from);
    p = a;
    y = a + (a - before) * beta;
    return a;
}

}  // namespace

GraphTvTeam::GraphTvTeam(const SparseWeights& W, int threads)
    : W_(W),
      team_(std::max(threads, 1)),
      byRow_(ListEntriesByRow(W, team_)),
      blocks_((W.n + kBlock - 1) / kBlock),
      blockAt_(static_cast<std::size_t>(team_.Size()) + 1, 0),
      blockSums_(static_cast<std::size_t>(blocks_), BlockSums{0, 0})
{
    // Whole blocks to each member, about the same entries plus nodes each.
    const std::int32_t n = W.n;
    std::vector<double> work(static_cast<std::size_t>(blocks_) + 1, 0.0);
    for (std::int32_t b = 0; b < blocks_; ++b) {
        const std::int32_t last = std::min(n, (b + 1) * kBlock);
        work[b + 1] = static_cast<double>(W.colStart[last]) + byRow_.start[last] + last;
    }
    const int members = team_.Size();
    std::int32_t b = 0;
    for (int q = 1; q < members; ++q) {
        const double target = work[blocks_] * q / members;
        while (b < blocks_ && work[b] < target)
            ++b;
        blockAt_[q] = b;
    }
    blockAt_[members] = blocks_;
}

double GraphTvTeam::FoldAt(const double* v, std::int32_t j) const
{
    const std::int32_t* p = byRow_.entry.data() + byRow_.start[j];
    const std::int32_t* const last = byRow_.entry.data() + byRow_.start[j + 1];
    const auto begin = static_cast<std::int32_t>(W_.colStart[j]);
    const auto end = static_cast<std::int32_t>(W_.colStart[j + 1]);
    double d = 0;
    // Row entries of earlier columns, column j's own, then those of later
    // columns: the order a pass over the entries in storage order adds them.
    for (; p < last && *p < begin; ++p) {
        FoldPrefetch(v, p);
        d = d + v[*p];
    }
    for (std::int32_t k = begin; k < end; ++k) {
        if (p < last && *p == k)
            ++p;  // a diagonal entry: no term
        else
            d = d - v[k];
    }
    for (; p < last; ++p) {
        FoldPrefetch(v, p);
        d = d + v[*p];
    }
    return d;
}

template <class PerBlock>
GraphTvTeam::BlockSums GraphTvTeam::OverBlocks(const PerBlock& perBlock)
{
    const std::int32_t n = W_.n;
    team_.Run([&](int member) {
        for (std::int32_t b = blockAt_[member]; b < blockAt_[member + 1]; ++b)
            blockSums_[b] = perBlock(b * kBlock, std::min(n, (b + 1) * kBlock));
    });
    BlockSums sums{0, 0};
    for (const BlockSums& block : blockSums_) {
        sums.first = sums.first + block.first;
        sums.second = sums.second + block.second;
    }
    return sums;
}

GraphTvTeam::NodeSums GraphTvTeam::NodePass(const double* s, const double* p, NodePair* nodes,
                                            double* previous, double beta, double* xFromDual)
{
    // The divergence the last edge pass formed, or the fold.
    const bool formed = team_.Size() == 1 && dOf_ == p;
    dOf_ = nullptr;
    const BlockSums sums = OverBlocks([&, beta, formed](std::int32_t first, std::int32_t last) {
        double descent = 0;
        double squares = 0;
        for (std::int32_t i = first; i < last; ++i) {
            const double d = formed ? nodes[i].d : FoldAt(p, i);
            const double fromDual = s[i] - d;
            const double moved = d - (s[i] - nodes[i].x);
            descent = descent + moved * moved;
            squares = squares + fromDual * fromDual;
            if (xFromDual)
                xFromDual[i] = fromDual;
            const double dy = (1 + beta) * d - beta * previous[i];
            previous[i] = d;
            nodes[i].x = s[i] - dy;
            nodes[i].d = 0;
        }
        return BlockSums{descent, squares};
    });
    return {sums.first, sums.second};
}

double GraphTvTeam::EdgeStepPass(NodePair* nodes, const double* yFrom, double* y, double* p,
                                 double step, double beta)
{
    const SparseWeights& W = W_;
    if (team_.Size() == 1)
        return EdgeStepDivergencePass(nodes, yFrom, y, p, step, beta);
    // The scalars by value: stores to p and y cannot change them.
    return OverBlocks([&, step, beta](std::int32_t first, std::int32_t last) {
               double moved = 0;
               for (std::int32_t j = first; j < last; ++j) {
                   const double xj = nodes[j].x;
                   const auto end = static_cast<std::int32_t>(W.colStart[j + 1]);
                   for (auto k = static_cast<std::int32_t>(W.colStart[j]); k < end; ++k) {
                       const double g = nodes[static_cast<std::int32_t>(W.rowIndex[k])].x - xj;
                       EntryStep(g, yFrom[k], W.weight[k], step, beta, p[k], y[k], moved);
                   }
               }
               return BlockSums{moved, 0};
           })
        .first;
}

double GraphTvTeam::EdgeStepDivergencePass(NodePair* nodes, const double* yFrom, double* y,
                                           double* p, double step, double beta)
{
    const SparseWeights& W = W_;
    const std::int32_t n = W.n;
    double moved = 0;
    std::int32_t k = 0;
    for (std::int32_t first = 0; first < n; first += kBlock) {
        const std::int32_t last = std::min(n, first + kBlock);
        double blockMoved = 0;
        for (std::int32_t j = first; j < last; ++j) {
            const auto end = static_cast<std::int32_t>(W.colStart[j + 1]);
            if (k == end)
                continue;
            const double xj = nodes[j].x;
            double dj = nodes[j].d;
            for (; k < end; ++k) {
                const auto i = static_cast<std::int32_t>(W.rowIndex[k]);
                const double a = EntryStep(nodes[i].x - xj, yFrom[k], W.weight[k], step, beta, p[k],
                                           y[k], blockMoved);
                // A diagonal entry adds 0 here and takes 0 from dj, which
                // is stored over it below.
                nodes[i].d = nodes[i].d + a;
                dj = dj - a;
            }
            nodes[j].d = dj;
        }
        moved = moved + blockMoved;
    }
    dOf_ = p;
    return moved;
}

void GraphTvTeam::Divergence(const double* p, double* d)
{
    OverBlocks([&](std::int32_t first, std::int32_t last) {
        for (std::int32_t i = first; i < last; ++i)
            d[i] = FoldAt(p, i);
        return BlockSums{0, 0};
    });
}

double GraphTvTeam::Variation(const double* x)
{
    const SparseWeights& W = W_;
    return OverBlocks([&](std::int32_t first, std::int32_t last) {
               double sum = 0;
               for (std::int32_t j = first; j < last; ++j) {
                   const double xj = x[j];
                   const auto end = static_cast<std::int32_t>(W.colStart[j + 1]);
                   for (auto k = static_cast<std::int32_t>(W.colStart[j]); k < end; ++k)
                       sum = sum + W.weight[k] *
                                       std::fabs(x[static_cast<std::int32_t>(W.rowIndex[k])] - xj);
               }
               return BlockSums{sum, 0};
           })
        .first;
}

double GraphTvTeam::SumOfSquares(const double* v)
{
    return OverBlocks([&](std::int32_t first, std::int32_t last) {
               double sum = 0;
               for (std::int32_t i = first; i < last; ++i)
                   sum = sum + v[i] * v[i];
               return BlockSums{sum, 0};
           })
        .first;
}

double GraphTvTeam::DistanceSquared(const double* u, const double* v)
{
    return OverBlocks([&](std::int32_t first, std::int32_t last) {
               double sum = 0;
               for (std::int32_t i = first; i < last; ++i) {
                   const double e = u[i] - v[i];
                   sum = sum + e * e;
               }
               return BlockSums{sum, 0};
           })
        .first;
}

double GraphTvTeam::PowerEstimate(int steps, double* v, double* g)
{
    const SparseWeights& W = W_;
    dOf_ = nullptr;  // g may be the p of the last edge pass
    // A fixed spread of values in [-0.5, 0.5), from integer arithmetic alone
    // so that every build starts from the same doubles.
    double squares = OverBlocks([&](std::int32_t first, std::int32_t last) {
                         double sum = 0;
                         for (std::int32_t i = first; i < last; ++i) {
                             v[i] = static_cast<double>((static_cast<std::uint32_t>(i) *
                                                         2654435761u) >> 8) /
                                        16777216.0 -
                                    0.5;
                             sum = sum + v[i] * v[i];
                         }
                         return BlockSums{sum, 0};
                     }).first;
    double quotient = 0;
    for (int step = 0; step < steps; ++step) {
        const double norm = std::sqrt(squares);
        if (!(norm > 0))
            return 0;
        // g = B(v/‖v‖), then v = Bᵀg with the quotient and the next ‖v‖².
        OverBlocks([&, norm](std::int32_t first, std::int32_t last) {
            for (std::int32_t i = first; i < last; ++i)
                v[i] = v[i] / norm;
            return BlockSums{0, 0};
        });
        OverBlocks([&](std::int32_t first, std::int32_t last) {
            for (std::int32_t j = first; j < last; ++j) {
                const double vj = v[j];
                const auto end = static_cast<std::int32_t>(W.colStart[j + 1]);
                for (auto k = static_cast<std::int32_t>(W.colStart[j]); k < end; ++k)
                    g[k] = v[static_cast<std::int32_t>(W.rowIndex[k])] - vj;
            }
            return BlockSums{0, 0};
        });
        const BlockSums sums = OverBlocks([&](std::int32_t first, std::int32_t last) {
            double product = 0;
            double sum = 0;
            for (std::int32_t i = first; i < last; ++i) {
                const double u = FoldAt(g, i);
                product = product + u * v[i];
                v[i] = u;
                sum = sum + u * u;
            }
            return BlockSums{product, sum};
        });
        quotient = sums.first;
        squares = sums.second;
    }
    return quotient;
}
