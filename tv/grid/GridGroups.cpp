// GridMergedPoint (GridGroups.h): union-find over the joined edges, every
// link from a node to a smaller one of its group, so that whatever the
// order of the joins each group's root is its smallest node. The phases,
// each a run of the team (every member its own lines' nodes) or a step on
// the calling thread:
//   1. members: root_j = j; the joins whose both ends are a member's; each
//      node then linked straight to its smallest node in the member;
//   2. caller:  the joins from one member's lines into a later member's
//      (from the last lineReach lines of each);
//   3. members: count_j = the root of j, read through links no one writes;
//   4. members: root_j = count_j; each block's sums of each group, kept at
//      the group's first node in the block (count, or the weight Σ mu, and
//      merged there); a group's first node in its root's block is the root;
//   5. caller:  the later blocks' sums added onto the roots, in node order
//      of those first nodes, which is block order for every group;
//   6. members: the averages at the roots; then every other node's value
//      from its root's (clipped to its own bounds); then, with a model,
//      the roots' own clipped values (last: the others read the average).
#include "tv/grid/GridGroups.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tv/solve/SmallestRoots.h"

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

// The first node in the current block of the groups that reach into it
// from before it: open addressing on the group's root, grown when half
// full; entries of earlier blocks count as empty.
class FirstInBlock {
public:
    void Begin(std::int64_t block)
    {
        block_ = block;
        used_ = 0;
    }

    // The first node of group r in the block; j (and inserted) when r has none yet.
    std::int32_t Find(std::int32_t r, std::int32_t j, bool& inserted)
    {
        if (2 * (used_ + 1) > static_cast<std::int64_t>(slots_.size()))
            Grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = Hash(r) & mask;; at = (at + 1) & mask) {
            Slot& s = slots_[at];
            if (s.block != block_) {
                s = Slot{r, j, block_};
                ++used_;
                inserted = true;
                return j;
            }
            if (s.root == r) {
                inserted = false;
                return s.first;
            }
        }
    }

private:
    struct Slot {
        std::int32_t root, first;
        std::int64_t block;
    };
    static std::size_t Hash(std::int32_t r)
    {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(r)) *
                                         0x9E3779B97F4A7C15ull) >> 20);
    }
    void Grow()
    {
        std::vector<Slot> old(std::max<std::size_t>(1024, 2 * slots_.size()), Slot{0, 0, -1});
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& s : old)
            if (s.block == block_) {
                std::size_t at = Hash(s.root) & mask;
                while (slots_[at].block == block_)
                    at = (at + 1) & mask;
                slots_[at] = s;
            }
    }

    std::vector<Slot> slots_;
    std::int64_t block_ = -1;
    std::int64_t used_ = 0;
};

}  // namespace

void GridMergedPoint(GridTeam& team, const GridStencil& g, const double* p, const double* x,
                     double* merged, std::int32_t* root, std::int32_t* count, std::int64_t cFirst,
                     std::int64_t cEnd, const GraphTvModel* model, double* weight)
{
    const std::int64_t N = g.nodes;
    const std::int64_t n0 = g.n[0];
    const int members = team.Size();
    std::vector<std::vector<double>> inside(static_cast<std::size_t>(members),
                                            std::vector<double>(static_cast<std::size_t>(n0)));
    std::vector<std::int64_t> lastLine(static_cast<std::size_t>(members));

    // 1. Each member's own joins.
    team.OverLines([&](int q, std::int64_t first, std::int64_t last) {
        lastLine[q] = last;
        const std::int64_t begin = first * n0;
        const std::int64_t end = last * n0;
        for (std::int64_t j = begin; j < end; ++j)
            root[j] = static_cast<std::int32_t>(j);
        for (std::int64_t line = first; line < last; ++line)
            JoinedEdges(g, p, line, cFirst, cEnd, inside[q].data(), [&](std::int64_t u, std::int64_t v) {
                if (v < end)
                    JoinSmallest(root, static_cast<std::int32_t>(u), static_cast<std::int32_t>(v));
            });
        for (std::int64_t j = begin; j < end; ++j)
            root[j] = root[root[j]];
    });

    // 2. The joins between members.
    for (int q = 0; q + 1 < members; ++q) {
        const std::int64_t first = q > 0 ? lastLine[q - 1] : 0;
        const std::int64_t end = lastLine[q] * n0;
        for (std::int64_t line = std::max(first, lastLine[q] - g.lineReach); line < lastLine[q]; ++line)
            JoinedEdges(g, p, line, cFirst, cEnd, inside[0].data(), [&](std::int64_t u, std::int64_t v) {
                if (v >= end)
                    JoinSmallest(root, static_cast<std::int32_t>(u), static_cast<std::int32_t>(v));
            });
    }

    // 3. Every node's root.
    team.OverLines([&](int, std::int64_t first, std::int64_t last) {
        for (std::int64_t j = first * n0; j < last * n0; ++j) {
            std::int32_t r = root[j];
            while (root[r] != r)
                r = root[r];
            count[j] = r;
        }
    });

    // 4. Each block's sums of each group at the group's first node in the
    // block. A run of consecutive nodes of one group keeps its sums in
    // registers (the same additions in the same order) until another
    // group's node or the block's end.
    const std::int64_t width = cEnd - cFirst;
    const std::int64_t stride = (width + 7) / 8 * 8 + 8;  // members' sums a cache line apart
    std::vector<double> runSums(static_cast<std::size_t>(members * stride));
    std::vector<FirstInBlock> firsts(static_cast<std::size_t>(members));
    std::vector<std::vector<std::int32_t>> later(static_cast<std::size_t>(members));  // firsts past the root's block
    struct Run {
        std::int32_t group = -1;
        std::int32_t first = -1;  // where the block's sums are kept
        std::int32_t count = 0;
        double weight = 0;
        double* sums;  // width values
    };
    const auto flush = [&](Run& run) {
        if (run.group < 0)
            return;
        count[run.first] = run.count;
        if (model)
            weight[run.first] = run.weight;
        for (std::int64_t c = 0; c < width; ++c)
            merged[(cFirst + c) * N + run.first] = run.sums[c];
        run.group = -1;
    };
    team.OverLines([&](int q, std::int64_t first, std::int64_t last) {
        const std::int64_t per = team.LinesPerBlock();
        Run run;
        run.sums = runSums.data() + q * stride;
        for (std::int64_t line = first; line < last; line += per) {
            const std::int64_t blockFirst = line * n0;
            const std::int64_t blockEnd = std::min(last, line + per) * n0;
            firsts[q].Begin(line);
            for (std::int64_t j = blockFirst; j < blockEnd; ++j) {
                const std::int32_t r = count[j];
                root[j] = r;
                if (r != run.group) {
                    flush(run);
                    std::int32_t at = r;
                    bool inserted = false;
                    if (r < blockFirst) {
                        at = firsts[q].Find(r, static_cast<std::int32_t>(j), inserted);
                        if (inserted)
                            later[q].push_back(at);
                    }
                    run.group = r;
                    run.first = at;
                    const bool fresh = at == j;
                    run.count = fresh ? 0 : count[at];
                    run.weight = fresh || !model ? 0.0 : weight[at];
                    for (std::int64_t c = 0; c < width; ++c)
                        run.sums[c] = fresh ? 0.0 : merged[(cFirst + c) * N + at];
                }
                if (model) {
                    const double mu = model->mu.At(j);
                    run.weight = run.weight + mu;
                    for (std::int64_t c = 0; c < width; ++c)
                        run.sums[c] = run.sums[c] + mu * x[(cFirst + c) * N + j];
                } else {
                    run.count = run.count + 1;
                    for (std::int64_t c = 0; c < width; ++c)
                        run.sums[c] = run.sums[c] + x[(cFirst + c) * N + j];
                }
            }
            flush(run);
        }
    });

    // 5. The later blocks' sums onto the roots.
    for (int q = 0; q < members; ++q)
        for (const std::int32_t at : later[q]) {
            const std::int32_t r = root[at];
            count[r] = count[r] + count[at];
            if (model)
                weight[r] = weight[r] + weight[at];
            for (std::int64_t c = cFirst; c < cEnd; ++c)
                merged[c * N + r] = merged[c * N + r] + merged[c * N + at];
        }

    // 6. The averages, then every node's value.
    team.OverLines([&](int, std::int64_t first, std::int64_t last) {
        for (std::int64_t j = first * n0; j < last * n0; ++j)
            if (root[j] == j)
                for (std::int64_t c = cFirst; c < cEnd; ++c)
                    merged[c * N + j] = merged[c * N + j] / (model ? weight[j] : count[j]);
    });
    team.OverLines([&](int, std::int64_t first, std::int64_t last) {
        for (std::int64_t j = first * n0; j < last * n0; ++j) {
            const std::int32_t r = root[j];
            if (r == j)
                continue;
            if (model) {
                const double lo = model->lower.At(j);
                const double hi = model->upper.At(j);
                for (std::int64_t c = cFirst; c < cEnd; ++c)
                    merged[c * N + j] = ModelPoint(merged[c * N + r], 0.0, 1.0, lo, hi);
            } else {
                for (std::int64_t c = cFirst; c < cEnd; ++c)
                    merged[c * N + j] = merged[c * N + r];
            }
        }
    });
    if (model)
        team.OverLines([&](int, std::int64_t first, std::int64_t last) {
            for (std::int64_t j = first * n0; j < last * n0; ++j)
                if (root[j] == j) {
                    const double lo = model->lower.At(j);
                    const double hi = model->upper.At(j);
                    for (std::int64_t c = cFirst; c < cEnd; ++c)
                        merged[c * N + j] = ModelPoint(merged[c * N + j], 0.0, 1.0, lo, hi);
                }
        });
}
