#include "GraphTvTeam.h"

#include <cmath>

namespace {

inline double Clip(double a, double bound)
{
    const double low = -bound;
    const double clippedLow = low > a ? low : a;
    return a > bound ? bound : clippedLow;
}

}  // namespace

GraphTvTeam::GraphTvTeam(const SparseWeights& W, int threads)
    : W_(W),
      team_(threads),
      parts_(SplitGraph(W, team_, 1, 1)),
      blocks_((W.n + kBlockColumns - 1) / kBlockColumns),
      blockAt_(team_.Size() + 1, 0),
      blockSums_(static_cast<std::size_t>(blocks_), 0.0)
{
    // Whole blocks to each member, about the same entries plus nodes each.
    const std::int32_t n = W.n;
    std::vector<std::int64_t> work(static_cast<std::size_t>(blocks_) + 1, 0);
    for (std::int32_t b = 0; b < blocks_; ++b) {
        const std::int32_t last = std::min(n, (b + 1) * kBlockColumns);
        work[b + 1] = static_cast<std::int64_t>(W.colStart[last]) + parts_.byRow.start[last] + last;
    }
    const int members = team_.Size();
    std::int32_t b = 0;
    for (int q = 1; q < members; ++q) {
        const double target = static_cast<double>(work[blocks_]) * q / members;
        while (b < blocks_ && static_cast<double>(work[b]) < target)
            ++b;
        blockAt_[q] = b;
    }
    blockAt_[members] = blocks_;
}

double GraphTvTeam::FoldAt(const double* v, std::int32_t j) const
{
    const EntriesByRow& byRow = parts_.byRow;
    const std::int32_t* p = byRow.entry.data() + byRow.start[j];
    const std::int32_t* const last = byRow.entry.data() + byRow.start[j + 1];
    const auto begin = static_cast<std::int32_t>(W_.colStart[j]);
    const auto end = static_cast<std::int32_t>(W_.colStart[j + 1]);
    double d = 0;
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
double GraphTvTeam::OverBlocks(const PerBlock& perBlock)
{
    const std::int32_t n = W_.n;
    team_.Run([&](int member) {
        for (std::int32_t b = blockAt_[member]; b < blockAt_[member + 1]; ++b)
            blockSums_[b] = perBlock(b * kBlockColumns, std::min(n, (b + 1) * kBlockColumns));
    });
    double sum = 0;
    for (const double blockSum : blockSums_)
        sum = sum + blockSum;
    return sum;
}

double GraphTvTeam::NodePass(const double* s, const double* y, double* x)
{
    return OverBlocks([&](std::int32_t first, std::int32_t last) {
        double squares = 0;
        for (std::int32_t i = first; i < last; ++i) {
            const double d = FoldAt(y, i);
            x[i] = s[i] - d;
            squares = squares + d * d;
        }
        return squares;
    });
}

double GraphTvTeam::EdgeStepPass(const double* x, double* y, double* p, double step, double beta,
                                 bool variation)
{
    const SparseWeights& W = W_;
    return OverBlocks([&](std::int32_t first, std::int32_t last) {
        double sum = 0;
        for (std::int32_t j = first; j < last; ++j) {
            const double xj = x[j];
            const auto end = static_cast<std::int32_t>(W.colStart[j + 1]);
            for (auto k = static_cast<std::int32_t>(W.colStart[j]); k < end; ++k) {
                const double w = W.weight[k];
                const double g = x[W.rowIndex[k]] - xj;
                if (variation)
                    sum = sum + w * std::fabs(g);
                const double a = Clip(y[k] + g * step, w);
                const double before = p[k];
                p[k] = a;
                y[k] = a + (a - before) * beta;
            }
        }
        return sum;
    });
}

void GraphTvTeam::Divergence(const double* p, double* d)
{
    OverBlocks([&](std::int32_t first, std::int32_t last) {
        for (std::int32_t i = first; i < last; ++i)
            d[i] = FoldAt(p, i);
        return 0.0;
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
                sum = sum + W.weight[k] * std::fabs(x[W.rowIndex[k]] - xj);
        }
        return sum;
    });
}

double GraphTvTeam::SumOfSquares(const double* v)
{
    return OverBlocks([&](std::int32_t first, std::int32_t last) {
        double sum = 0;
        for (std::int32_t i = first; i < last; ++i)
            sum = sum + v[i] * v[i];
        return sum;
    });
}

double GraphTvTeam::DistanceSquared(const double* u, const double* v)
{
    return OverBlocks([&](std::int32_t first, std::int32_t last) {
        double sum = 0;
        for (std::int32_t i = first; i < last; ++i) {
            const double e = u[i] - v[i];
            sum = sum + e * e;
        }
        return sum;
    });
}
