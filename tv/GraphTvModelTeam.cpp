// GraphTvModelTeam (GraphTvModelTeam.h): the edge step and the node update
// of graph_tv on the model's d columns, boxes or balls, and node terms.
#include "GraphTvModelTeam.h"

#include <algorithm>
#include <cmath>

#include "GraphTvTeam.h"

namespace {

// How far ahead of a node's list of row entries the fold asks for p.
constexpr std::int32_t kAhead = kFoldPrefetch;

// The request is only a hint and changes no value. The builtin does not fault on an address
// outside valid memory, and where __GNUC__ is not defined the call does nothing.
inline void AskFor(const double* p)
{
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// A fixed start for the power method that no eigenvector of BᵀB is likely
// to be orthogonal to: values in [-0.5, 0.5) from a multiplicative hash.
double PowerStart(std::int32_t i)
{
    // The unsigned product wraps modulo 2^32, which is well defined, so the start depends on the
    // node number alone and not on the threads.
    const std::uint32_t h = static_cast<std::uint32_t>(i) * 2654435761u;
    // The upper 16 bits become the fraction: i = 0 gives -0.5, and i = 1 gives 40503 / 65536 -
    // 0.5, about 0.118.
    return static_cast<double>(h >> 16) / 65536.0 - 0.5;
}

}  // namespace

// Sizes the arrays, cuts the blocks among the members, and copies s into the layout the passes
// use, a node's d columns side by side. p_ and predecessor_ point at pA_ and pB_ and trade places
// at each step, so code must go through the pointers and never assume which array is current.
// gSum_ has a size only for a team of one, the one case in which the edge step scatters into it.
GraphTvModelTeam::GraphTvModelTeam(const SparseWeights& W, const GraphTvModel& model,
                                   const double* s, int threads)
    : W_(W), model_(model), team_(std::max(threads, 1)), n_(W.n), nnz_(StoredEntries(W)),
      d_(model.columns), blocks_((W.n + kBlock - 1) / kBlock),
      row_(static_cast<std::size_t>(nnz_)), byRow_(ListEntriesByRow(W, team_)),
      s_(std::size_t(n_) * d_), x_(std::size_t(n_) * d_), g_(std::size_t(n_) * d_),
      gy_(std::size_t(n_) * d_), pA_(std::size_t(nnz_) * d_ + 1), pB_(std::size_t(nnz_) * d_ + 1),
      p_(pA_.data()), predecessor_(pB_.data()), blockMoved_(std::size_t(blocks_)),
      blockDescent_(std::size_t(blocks_)), blockDual_(std::size_t(blocks_) * d_),
      columnDual_(std::size_t(d_)),
      gSum_(team_.Size() == 1 ? std::size_t(n_) * d_ : 0),
      unit_(model.mu.IsScalar(1.0) && !model.Bounded())
{
    // EdgeStep adds into gSum_ and NodeUpdate zeroes each value once it has read it, so this is
    // the one clear of the whole array. Without it the first step would add to whatever the
    // storage held.
    std::fill(gSum_.data(), gSum_.data() + (team_.Size() == 1 ? std::size_t(n_) * d_ : 0), 0.0);
    // Members take whole blocks, about even in entries plus columns.
    const int T = team_.Size();
    // Member m takes blocks blockAt_[m] .. blockAt_[m + 1] - 1. Every bound starts at blocks_, so
    // the last member ends there whatever the loop below finds.
    blockAt_.assign(std::size_t(T) + 1, blocks_);
    blockAt_[0] = 0;
    const double total = static_cast<double>(nnz_) + n_;
    // b is not reset between members, so the bounds never decrease and the ranges cover each block
    // once. A member's range may be empty when there are few blocks.
    std::int32_t b = 0;
    for (int m = 1; m < T; ++m) {
        const double target = total * m / T;
        while (b < blocks_) {
            const std::int32_t j = std::min(n_, (b + 1) * kBlock);
            // colStart[j] + j counts the entries and nodes up to the end of block b. With a total
            // of 1000 and four members the targets are 250, 500 and 750, and a block that ends
            // past the target is left to a later member.
            if (static_cast<double>(W.colStart[j]) + j > target)
                break;
            ++b;
        }
        blockAt_[m] = b;
    }
    // Entry rows are narrowed to 32 bits here once, and s is turned from column-major to node
    // order. With n = 5 and d = 3, node 4 in column 1 moves from index 1·5 + 4 = 9 to 4·3 + 1 =
    // 13.
    OverBlocks([&](std::int32_t, std::int32_t first, std::int32_t last) {
        for (auto k = static_cast<std::int32_t>(W.colStart[first]);
             k < static_cast<std::int32_t>(W.colStart[last]); ++k)
            row_[k] = static_cast<std::int32_t>(W.rowIndex[k]);
        for (std::int32_t i = first; i < last; ++i)
            for (std::int32_t c = 0; c < d_; ++c)
                s_[std::size_t(i) * d_ + c] = s[std::size_t(c) * n_ + i];
    });
}

template <class PerBlock>
void GraphTvModelTeam::OverBlocks(const PerBlock& perBlock)
{
    // Each block goes to exactly one member, so perBlock may write its block's slots and its
    // nodes' values without locks. Callers read those slots straight after this returns, and so
    // count on Run to finish every member first.
    team_.Run([&](int member) {
        for (std::int32_t b = blockAt_[member]; b < blockAt_[member + 1]; ++b)
            perBlock(b, b * kBlock, std::min(n_, (b + 1) * kBlock));
    });
}

// Forms g = (Bᵀp) at node j: the p of entries in row j are added, those of column j subtracted,
// strictly in storage order. Say node 1 has entry 0 in its row, entry 1 in its column and entry 2
// in its row: the result is p0 - p1 + p2, left to right. That is the order in which a scatter over
// all entries reaches the node, so both ways round alike. It relies on byRow_ listing a row's
// entries in ascending order.
void GraphTvModelTeam::Fold(const double* p, std::int32_t j, double* g) const
{
    const std::int32_t* e = byRow_.entry.data() + byRow_.start[j];
    const std::int32_t* const last = byRow_.entry.data() + byRow_.start[j + 1];
    const auto begin = static_cast<std::int32_t>(W_.colStart[j]);
    const auto end = static_cast<std::int32_t>(W_.colStart[j + 1]);
    const std::int32_t d = d_;
    for (std::int32_t c = 0; c < d; ++c)
        g[c] = 0;
    // Entries of row j stored before column j begins.
    for (; e < last && *e < begin; ++e) {
        AskFor(p + std::size_t(e[kAhead]) * d);
        const double* pk = p + std::size_t(*e) * d;
        for (std::int32_t c = 0; c < d; ++c)
            g[c] = pk[c] + g[c];
    }
    // Column j's own entries. A diagonal entry is in both lists, and is subtracted and then added
    // at its place, as EdgeStep's scatter does.
    for (std::int32_t k = begin; k < end; ++k) {
        const double* pk = p + std::size_t(k) * d;
        for (std::int32_t c = 0; c < d; ++c)
            g[c] = g[c] - pk[c];
        if (e < last && *e == k) {
            for (std::int32_t c = 0; c < d; ++c)
                g[c] = pk[c] + g[c];
            ++e;
        }
    }
    // What is left of row j's list lies in later columns.
    for (; e < last; ++e) {
        AskFor(p + std::size_t(e[kAhead]) * d);
        const double* pk = p + std::size_t(*e) * d;
        for (std::int32_t c = 0; c < d; ++c)
            g[c] = pk[c] + g[c];
    }
}

// Sets p to the projection of alpha (nnz×d, column-major) onto the boxes or balls, or to zero
// where alpha is null, then forms g, Bᵀy and x from it and returns D at that point. It overwrites
// p_, x_ and g_, which PowerEstimate uses as scratch, so the estimate has to be taken before this
// call and not between steps.
GraphTvModelTeam::StepSums GraphTvModelTeam::Start(const double* alpha, double scale)
{
    scale_ = scale;
    const std::int32_t d = d_;
    const bool coupled = model_.coupled;
    OverBlocks([&](std::int32_t b, std::int32_t first, std::int32_t last) {
        for (std::int32_t j = first; j < last; ++j) {
            for (auto k = static_cast<std::int32_t>(W_.colStart[j]);
                 k < static_cast<std::int32_t>(W_.colStart[j + 1]); ++k) {
                double* pk = p_ + std::size_t(k) * d;
                const bool diagonal = row_[k] == j;
                double n2 = 0;
                for (std::int32_t c = 0; c < d; ++c) {
                    // A diagonal entry joins a node to itself, so its difference is always zero.
                    // Started at 0 its p stays 0, whatever the caller passed.
                    const double a = alpha && !diagonal ? alpha[std::size_t(c) * nnz_ + k] : 0.0;
                    pk[c] = coupled ? a : ClipToBox(a, Radius(k));
                    n2 = n2 + pk[c] * pk[c];
                }
                const double r = Radius(k);
                // Projection onto the ball of radius r: for r = 2 and p = (3, 4), n2 = 25 and f =
                // 2/5 give (1.2, 1.6). The strict test also keeps r = 0 with p = 0 away from a
                // division of zero by zero.
                if (coupled && n2 > r * r) {
                    const double f = r / std::sqrt(n2);
                    for (std::int32_t c = 0; c < d; ++c)
                        pk[c] = pk[c] * f;
                }
                // With the predecessor equal to p, the first extrapolation p + (p -
                // predecessor)·beta is p itself for any beta.
                std::copy(pk, pk + d, predecessor_ + std::size_t(k) * d);
            }
        }
        (void)b;
    });
    // A second pass is needed because Fold reads entries of row j that lie in other blocks'
    // columns, so all of p must be in place first.
    OverBlocks([&](std::int32_t b, std::int32_t first, std::int32_t last) {
        double* dual = blockDual_.data() + std::size_t(b) * d;
        std::fill(dual, dual + d, 0.0);
        for (std::int32_t j = first; j < last; ++j) {
            const std::size_t at = std::size_t(j) * d;
            Fold(p_, j, g_.data() + at);
            const double mu = model_.mu.At(j);
            const double lo = model_.lower.At(j);
            const double hi = model_.upper.At(j);
            for (std::int32_t c = 0; c < d; ++c) {
                const double g = g_[at + c];
                const double z = ModelPoint(s_[at + c], g, mu, lo, hi);
                dual[c] = dual[c] + ModelDualTerm(s_[at + c], g, mu, z);
                // As y = p at the start, Bᵀy equals g, and x_ is the point of both.
                gy_[at + c] = g;
                x_[at + c] = z;
            }
        }
    });
    // Nothing has moved yet, so only the dual is filled. Block sums are added in block order,
    // which does not depend on which member ran a block.
    StepSums sums{0, 0, 0};
    for (std::int32_t c = 0; c < d; ++c) {
        double column = 0;
        for (std::int32_t b = 0; b < blocks_; ++b)
            column = column + blockDual_[std::size_t(b) * d + c];
        columnDual_[c] = column;
        sums.dual = sums.dual + column;
    }
    return sums;
}

// The edge step on the entries of columns first .. last - 1: the new p
// into the predecessor's array; with Scatter, each new value's divergence
// terms added into gSum as they come (storage order at every node, as the
// fold forms them). Returns Σ (a - y)².
template <int D, bool Coupled, bool FromP, bool Scatter>
double GraphTvModelTeam::EdgeStep(std::int32_t first, std::int32_t last, double step,
                                  double betaFrom)
{
    // For D > 0 the width is a compile-time constant, and the loops over c have a fixed length. D
    // = 0 takes it from d_.
    const std::int32_t d = D > 0 ? D : d_;
    const double* __restrict const x = x_.data();
    double* __restrict const gSum = gSum_.data();
    const std::int32_t* __restrict const row = row_.data();
    const double* __restrict const p = p_;
    // The array is read as the predecessor and written as the new p, entry by entry. This holds
    // because an entry's old value is used only for its own y, just before it is overwritten.
    double* __restrict const next = predecessor_;
    // Σ (a - y)² column by column (chains that do not wait on each other),
    // the columns' sums added in column order at the end; y and the sums in
    // registers where the width is fixed.
    const auto sweep = [&](double* y, double* movedOf) {
        for (std::int32_t j = first; j < last; ++j) {
            const double* xj = x + std::size_t(j) * d;
            const auto end = static_cast<std::int32_t>(W_.colStart[j + 1]);
            for (auto k = static_cast<std::int32_t>(W_.colStart[j]); k < end; ++k) {
                const std::int32_t i = row[k];
                const double* xi = x + std::size_t(i) * d;
                const double* pk = p + std::size_t(k) * d;
                double* ak = next + std::size_t(k) * d;
                const double r = Radius(k);
                double n2 = 0;
                for (std::int32_t c = 0; c < d; ++c) {
                    // For example p = 0.5, predecessor 0.3 and betaFrom = 0.5 give y = 0.6. With
                    // step = 0.25 and x_i - x_j = 2, a = 1.1, which a box of radius 1 clips to
                    // 1.0. The entry then adds (1.0 - 0.6)² = 0.16 to the moved sum. FromP drops
                    // the momentum and leaves the predecessor unread.
                    y[c] = FromP ? pk[c] : pk[c] + (pk[c] - ak[c]) * betaFrom;
                    const double a = y[c] + step * (xi[c] - xj[c]);
                    ak[c] = Coupled ? a : ClipToBox(a, r);
                    if (Coupled)
                        n2 = n2 + ak[c] * ak[c];
                }
                // The ball needs the norm over all columns, so a coupled entry is stored
                // unprojected above and scaled only here.
                if (Coupled && n2 > r * r) {
                    const double f = r / std::sqrt(n2);
                    for (std::int32_t c = 0; c < d; ++c)
                        ak[c] = ak[c] * f;
                }
                // The distance is taken after the projection, from the values p will really hold.
                for (std::int32_t c = 0; c < d; ++c)
                    movedOf[c] = movedOf[c] + (ak[c] - y[c]) * (ak[c] - y[c]);
                // Node i may belong to any block, so these writes would collide between members,
                // and StepOf asks for Scatter only with a team of one. Subtracting at j before
                // adding at i gives a diagonal entry the same order as in Fold.
                if (Scatter) {
                    double* gi = gSum + std::size_t(i) * d;
                    double* gj = gSum + std::size_t(j) * d;
                    for (std::int32_t c = 0; c < d; ++c)
                        gj[c] = gj[c] - ak[c];
                    for (std::int32_t c = 0; c < d; ++c)
                        gi[c] = ak[c] + gi[c];
                }
            }
        }
        double moved = 0;
        for (std::int32_t c = 0; c < d; ++c)
            moved = moved + movedOf[c];
        return moved;
    };
    if constexpr (D > 0) {
        double y[D];
        double movedOf[D] = {};
        return sweep(y, movedOf);
    } else {
        std::vector<double> y(static_cast<std::size_t>(d));
        std::vector<double> movedOf(static_cast<std::size_t>(d), 0.0);
        return sweep(y.data(), movedOf.data());
    }
}

// The node update of nodes first .. last - 1 from g = Bᵀp of the new p
// (folded here, or summed by the edge step into gSum, which is cleared
// for the next step); D's terms of each column into dual. Returns the
// descent test's Σ (g - Bᵀy)²/mu.
// Unit: mu = 1 and no bounds, where g/mu = g and the clip into
// [-Inf, Inf] are the identity, left out (the same doubles).
template <int D, bool Folded, bool Unit>
double GraphTvModelTeam::NodeUpdate(std::int32_t first, std::int32_t last, double betaX,
                                    double* dual)
{
    const std::int32_t d = D > 0 ? D : d_;
    double descentFixed[D > 0 ? D : 1] = {};
    std::vector<double> descentWide(D > 0 ? 0 : d, 0.0);
    double* const descentOf = D > 0 ? descentFixed : descentWide.data();
    std::fill(dual, dual + d, 0.0);
    double folded[D > 0 ? D : 1];
    std::vector<double> wide(D > 0 || !Folded ? 0 : d);
    for (std::int32_t j = first; j < last; ++j) {
        const std::size_t at = std::size_t(j) * d;
        // Folded, g is formed in a scratch row for one node at a time. Otherwise it is the node's
        // finished row in gSum_.
        double* gNew;
        if (Folded) {
            gNew = D > 0 ? folded : wide.data();
            Fold(p_, j, gNew);
        } else {
            gNew = gSum_.data() + at;
        }
        const double mu = Unit ? 1.0 : model_.mu.At(j);
        // Unit never reads lo and hi, so their zeros are placeholders and not bounds.
        const double lo = Unit ? 0.0 : model_.lower.At(j);
        const double hi = Unit ? 0.0 : model_.upper.At(j);
        for (std::int32_t c = 0; c < d; ++c) {
            const double g = gNew[c];
            const double s = s_[at + c];
            // gy_ still holds Bᵀy of the y this step started from. It must be read before it is
            // replaced below.
            const double moved = g - gy_[at + c];
            descentOf[c] = descentOf[c] + (Unit ? moved * moved : moved * moved / mu);
            // z is the point of the new p and serves the dual term only. x_ gets the point of the
            // extrapolated y instead.
            const double z = Unit ? s - g : ModelPoint(s, g, mu, lo, hi);
            dual[c] = dual[c] + ModelDualTerm(s, g, mu, z);
            // Bᵀ is linear, so Bᵀ of y = p + betaX·(p - previous p) follows from the two folds
            // without another pass over the entries. With g = 2, previous g = 1 and betaX = 0.5,
            // gy = 3 - 0.5 = 2.5, and for s = 4 in the Unit case x_ = 1.5. The next EdgeStep must
            // form that same y: its betaFrom has to equal this betaX, or it runs FromP after betaX
            // = 0.
            const double gy = (1 + betaX) * g - betaX * g_[at + c];
            x_[at + c] = Unit ? s - gy : ModelPoint(s, gy, mu, lo, hi);
            // g_ is replaced only after gy was formed, since gy needs the previous step's g.
            g_[at + c] = g;
            gy_[at + c] = gy;
            if (!Folded)
                gNew[c] = 0;
        }
    }
    double descent = 0;
    for (std::int32_t c = 0; c < d; ++c)
        descent = descent + descentOf[c];
    return descent;
}

template <int D, bool Coupled, bool FromP>
void GraphTvModelTeam::StepOf(double step, double betaFrom, double betaX)
{
    // Two loops over the blocks, not one: a later column's entry can still add to an earlier node,
    // so gSum_ is complete only when every block's edges are done.
    if (team_.Size() == 1) {
        // One thread: the divergence summed on the way, the nodes after.
        blockMoved_.assign(blockMoved_.size(), 0.0);
        blockDescent_.assign(blockDescent_.size(), 0.0);
        for (std::int32_t b = 0; b < blocks_; ++b) {
            const std::int32_t first = b * kBlock;
            blockMoved_[b] =
                EdgeStep<D, Coupled, FromP, true>(first, std::min(n_, first + kBlock), step, betaFrom);
        }
        // The new p was written into the predecessor's array. The swap makes it current and keeps
        // the old p as the next predecessor, with no copy.
        std::swap(p_, predecessor_);
        for (std::int32_t b = 0; b < blocks_; ++b) {
            const std::int32_t first = b * kBlock;
            double* const dual = blockDual_.data() + std::size_t(b) * d_;
            const std::int32_t last = std::min(n_, first + kBlock);
            blockDescent_[b] = unit_ ? NodeUpdate<D, false, true>(first, last, betaX, dual)
                                     : NodeUpdate<D, false, false>(first, last, betaX, dual);
        }
        return;
    }
    OverBlocks([&](std::int32_t b, std::int32_t first, std::int32_t last) {
        blockMoved_[b] = EdgeStep<D, Coupled, FromP, false>(first, last, step, betaFrom);
    });
    // This has to stand between the two passes: NodeUpdate folds p_, and before the swap that is
    // still the old p.
    std::swap(p_, predecessor_);
    OverBlocks([&](std::int32_t b, std::int32_t first, std::int32_t last) {
        double* const dual = blockDual_.data() + std::size_t(b) * d_;
        blockDescent_[b] = unit_ ? NodeUpdate<D, true, true>(first, last, betaX, dual)
                                 : NodeUpdate<D, true, false>(first, last, betaX, dual);
    });
}

// Turns the run-time choices into template arguments, so the loop over entries holds no test for
// them.
template <int D>
void GraphTvModelTeam::StepOfWidth(double step, bool fromP, double betaFrom, double betaX)
{
    if (model_.coupled)
        fromP ? StepOf<D, true, true>(step, betaFrom, betaX)
              : StepOf<D, true, false>(step, betaFrom, betaX);
    else
        fromP ? StepOf<D, false, true>(step, betaFrom, betaX)
              : StepOf<D, false, false>(step, betaFrom, betaX);
}

// One iteration: the edge step from y, the swap, the node update, then the block sums gathered.
// The returned dual is D at the new p, moved is Σ (p - y)² and descent is Σ (Bᵀ(p - y))²/mu. Start
// must have run before, as the step reads x_, g_, gy_ and both p arrays.
GraphTvModelTeam::StepSums GraphTvModelTeam::Step(double step, bool fromP, double betaFrom,
                                                  double betaX)
{
    // Widths 1 to 4 get their own code. A width of 7, say, runs as D = 0 and reads d_.
    switch (d_) {
    case 1: StepOfWidth<1>(step, fromP, betaFrom, betaX); break;
    case 2: StepOfWidth<2>(step, fromP, betaFrom, betaX); break;
    case 3: StepOfWidth<3>(step, fromP, betaFrom, betaX); break;
    case 4: StepOfWidth<4>(step, fromP, betaFrom, betaX); break;
    default: StepOfWidth<0>(step, fromP, betaFrom, betaX); break;
    }
    const std::int32_t d = d_;
    StepSums sums{0, 0, 0};
    for (std::int32_t b = 0; b < blocks_; ++b) {
        sums.moved = sums.moved + blockMoved_[b];
        sums.descent = sums.descent + blockDescent_[b];
    }
    for (std::int32_t c = 0; c < d; ++c) {
        double column = 0;
        for (std::int32_t b = 0; b < blocks_; ++b)
            column = column + blockDual_[std::size_t(b) * d + c];
        // Kept apart from the total, because independent columns are certified one by one against
        // their own dual values.
        columnDual_[c] = column;
        sums.dual = sums.dual + column;
    }
    return sums;
}

// The primal point that belongs to the current p, in node order. It is formed from g_ and not
// copied from x_, since after a step x_ belongs to the extrapolated y.
void GraphTvModelTeam::PointFromDual(double* x) const
{
    const std::int32_t d = d_;
    // OverBlocks is not const because it runs the team. The pass itself writes only to x.
    const_cast<GraphTvModelTeam*>(this)->OverBlocks(
        [&](std::int32_t, std::int32_t first, std::int32_t last) {
            for (std::int32_t j = first; j < last; ++j) {
                const std::size_t at = std::size_t(j) * d;
                const double mu = model_.mu.At(j);
                const double lo = model_.lower.At(j);
                const double hi = model_.upper.At(j);
                for (std::int32_t c = 0; c < d; ++c)
                    x[at + c] = ModelPoint(s_[at + c], g_[at + c], mu, lo, hi);
            }
        });
}

// Evaluates P at x, given in node order: the fidelity of every node plus each entry's radius times
// its jump. For r = 2 and a jump of (3, 4) a coupled entry counts 2·5 = 10, while independent
// columns count 6 and 8. Diagonal entries add zero. It reads neither p nor g, so any point can be
// tested.
GraphTvModelTeam::Objective GraphTvModelTeam::Primal(const double* x)
{
    const std::int32_t d = d_;
    const bool coupled = model_.coupled;
    // Per block and column: the fidelity of the block's nodes and the
    // variation of its columns' entries (coupled: the variation in slot 0).
    std::vector<double> fidelity(std::size_t(blocks_) * d);
    std::vector<double> variation(std::size_t(blocks_) * d);
    OverBlocks([&](std::int32_t b, std::int32_t first, std::int32_t last) {
        double* f = fidelity.data() + std::size_t(b) * d;
        double* v = variation.data() + std::size_t(b) * d;
        std::fill(f, f + d, 0.0);
        std::fill(v, v + d, 0.0);
        for (std::int32_t j = first; j < last; ++j) {
            const std::size_t at = std::size_t(j) * d;
            const double mu = model_.mu.At(j);
            for (std::int32_t c = 0; c < d; ++c)
                f[c] = f[c] + ModelFidelityTerm(s_[at + c], x[at + c], mu);
        }
        for (std::int32_t j = first; j < last; ++j) {
            const double* xj = x + std::size_t(j) * d;
            for (auto k = static_cast<std::int32_t>(W_.colStart[j]);
                 k < static_cast<std::int32_t>(W_.colStart[j + 1]); ++k) {
                const double* xi = x + std::size_t(row_[k]) * d;
                const double r = Radius(k);
                if (coupled) {
                    double n2 = 0;
                    for (std::int32_t c = 0; c < d; ++c)
                        n2 = n2 + (xi[c] - xj[c]) * (xi[c] - xj[c]);
                    v[0] = v[0] + r * std::sqrt(n2);
                } else {
                    for (std::int32_t c = 0; c < d; ++c)
                        v[c] = v[c] + r * std::fabs(xi[c] - xj[c]);
                }
            }
        }
    });
    Objective objective{0, std::vector<double>(std::size_t(d))};
    double fidelitySum = 0;
    double variationSum = 0;
    for (std::int32_t c = 0; c < d; ++c) {
        double fc = 0;
        double vc = 0;
        for (std::int32_t b = 0; b < blocks_; ++b) {
            fc = fc + fidelity[std::size_t(b) * d + c];
            vc = vc + variation[std::size_t(b) * d + c];
        }
        objective.column[c] = fc + vc;
        fidelitySum = fidelitySum + fc;
        variationSum = variationSum + vc;
    }
    // The coupled variation cannot be split among columns, so every column reports the whole.
    if (coupled) {
        objective.whole = fidelitySum + variationSum;
        std::fill(objective.column.begin(), objective.column.end(), objective.whole);
    } else {
        for (std::int32_t c = 0; c < d; ++c)
            objective.whole = objective.whole + objective.column[c];
    }
    return objective;
}

// Builds a second primal candidate: nodes joined by entries whose p lies strictly inside its box
// or ball are averaged, then clipped to their bounds. At an optimum such an entry has x equal at
// both ends, so the groups foresee the flat regions that x only approaches. Both arrays are in
// node order.
void GraphTvModelTeam::MergedPoint(const double* x, double* merged)
{
    const std::int32_t n = n_;
    const std::int32_t d = d_;
    std::vector<std::int32_t> root(static_cast<std::size_t>(n));
    std::vector<double> weight(static_cast<std::size_t>(n));
    const auto find = [&root](std::int32_t i) {
        while (root[i] != i) {
            // Each visited node is pointed at its grandparent, which shortens the path for later
            // searches.
            root[i] = root[root[i]];
            i = root[i];
        }
        return i;
    };
    // Independent columns each join their own groups; coupled ones share.
    const std::int32_t groupings = model_.coupled ? 1 : d;
    for (std::int32_t grouping = 0; grouping < groupings; ++grouping) {
        for (std::int32_t i = 0; i < n; ++i)
            root[i] = i;
        // k runs on from column to column, so each grouping passes over the entries once, in
        // storage order.
        std::int32_t k = 0;
        for (std::int32_t j = 0; j < n; ++j) {
            const auto end = static_cast<std::int32_t>(W_.colStart[j + 1]);
            for (; k < end; ++k) {
                const double* pk = p_ + std::size_t(k) * d;
                const double r = Radius(k);
                // The test is strict: an entry on the boundary may carry a jump, and one of radius
                // 0 never joins its nodes.
                bool inside;
                if (model_.coupled) {
                    double n2 = 0;
                    for (std::int32_t c = 0; c < d; ++c)
                        n2 = n2 + pk[c] * pk[c];
                    inside = n2 < r * r;
                } else {
                    inside = std::fabs(pk[grouping]) < r;
                }
                if (!inside)
                    continue;
                const std::int32_t a = find(row_[k]);
                const std::int32_t b = find(j);
                // The smaller root wins, so joining roots 5 and 2 sets root[5] = 2. The averaging
                // below depends on this.
                if (a != b)
                    root[std::max(a, b)] = std::min(a, b);
            }
        }
        const std::int32_t firstColumn = model_.coupled ? 0 : grouping;
        const std::int32_t endColumn = model_.coupled ? d : grouping + 1;
        // Every root is its group's smallest node: one pass in node order
        // meets each root before the rest of its group.
        for (std::int32_t i = 0; i < n; ++i) {
            const std::int32_t r = find(i);
            // Stored flat, so that the loops after this one can read root[i] directly.
            root[i] = r;
            const double mu = model_.mu.At(i);
            if (r == i) {
                weight[i] = 0;
                for (std::int32_t c = firstColumn; c < endColumn; ++c)
                    merged[std::size_t(i) * d + c] = 0;
            }
            // The average is weighted by mu, which minimises a quadratic fidelity over one common
            // value: x = 1 with mu = 1 and x = 4 with mu = 2 give 9/3 = 3.
            weight[r] = weight[r] + mu;
            for (std::int32_t c = firstColumn; c < endColumn; ++c)
                merged[std::size_t(r) * d + c] =
                    merged[std::size_t(r) * d + c] + mu * x[std::size_t(i) * d + c];
        }
        for (std::int32_t i = 0; i < n; ++i)
            if (root[i] == i)
                for (std::int32_t c = firstColumn; c < endColumn; ++c)
                    merged[std::size_t(i) * d + c] = merged[std::size_t(i) * d + c] / weight[i];
        // Roots come first in node order, so they still hold the average.
        for (std::int32_t i = 0; i < n; ++i) {
            const double lo = model_.lower.At(i);
            const double hi = model_.upper.At(i);
            for (std::int32_t c = firstColumn; c < endColumn; ++c) {
                const double v = merged[std::size_t(root[i]) * d + c];
                const double above = v < lo ? lo : v;
                merged[std::size_t(i) * d + c] = above > hi ? hi : above;
            }
        }
    }
}

// Writes p column-major, the layout in which Start reads alpha, so the result can serve as a warm
// start. With nnz = 10 and d = 3, entry 4 in column 1 goes from index 13 to 14.
void GraphTvModelTeam::DualPoint(double* alpha) const
{
    for (std::int32_t c = 0; c < d_; ++c)
        for (std::int32_t k = 0; k < nnz_; ++k)
            alpha[std::size_t(c) * nnz_ + k] = p_[std::size_t(k) * d_ + c];
}

// Power method on BᵀB. It returns ‖Bv‖²/‖v‖² for the last v, which, rounding aside, is never above
// ‖B‖², so a caller who needs an upper bound must add a margin. For two nodes and one edge, v =
// (1, -1) gives 4/2 = 2. It overwrites x_ and p_ and so belongs before Start.
double GraphTvModelTeam::PowerEstimate(int steps)
{
    // v in column 0 of x_, Bv in column 0 of p_, BᵀBv folded into g_.
    const std::int32_t d = d_;
    // Fold works on all d columns, so the ones not used here have to hold zeros and not leftovers.
    std::fill(p_, p_ + std::size_t(nnz_) * d, 0.0);
    for (std::int32_t i = 0; i < n_; ++i)
        x_[std::size_t(i) * d] = PowerStart(i);
    std::vector<double> edge(static_cast<std::size_t>(blocks_));
    std::vector<double> node(static_cast<std::size_t>(blocks_));
    const auto differences = [&] {
        OverBlocks([&](std::int32_t b, std::int32_t first, std::int32_t last) {
            double sum = 0;
            double squares = 0;
            for (std::int32_t j = first; j < last; ++j) {
                const double vj = x_[std::size_t(j) * d];
                squares = squares + vj * vj;
                for (auto k = static_cast<std::int32_t>(W_.colStart[j]);
                     k < static_cast<std::int32_t>(W_.colStart[j + 1]); ++k) {
                    const double e = row_[k] == j ? 0.0 : x_[std::size_t(row_[k]) * d] - vj;
                    p_[std::size_t(k) * d] = e;
                    sum = sum + e * e;
                }
            }
            edge[b] = sum;
            node[b] = squares;
        });
        double bv = 0;
        double v = 0;
        for (std::int32_t b = 0; b < blocks_; ++b) {
            bv = bv + edge[b];
            v = v + node[b];
        }
        // An empty graph gives v = 0, and the estimate is then 0 instead of a division by zero.
        return v > 0 ? bv / v : 0.0;
    };
    std::vector<double> folded(std::size_t(d) * n_);
    for (int step = 0; step < steps; ++step) {
        differences();
        OverBlocks([&](std::int32_t b, std::int32_t first, std::int32_t last) {
            double squares = 0;
            for (std::int32_t j = first; j < last; ++j) {
                Fold(p_, j, folded.data() + std::size_t(j) * d);
                const double w = folded[std::size_t(j) * d];
                squares = squares + w * w;
            }
            node[b] = squares;
        });
        double norm2 = 0;
        for (std::int32_t b = 0; b < blocks_; ++b)
            norm2 = norm2 + node[b];
        // Without an edge between different nodes Bᵀ B v is zero and cannot be normalised. Written
        // this way the test also stops on a NaN.
        if (!(norm2 > 0))
            return 0;
        // Scaling back to length 1 keeps v from growing or shrinking by a factor at every step.
        const double scale = 1 / std::sqrt(norm2);
        for (std::int32_t i = 0; i < n_; ++i)
            x_[std::size_t(i) * d] = folded[std::size_t(i) * d] * scale;
    }
    // The loop ends with a new v whose quotient has not been taken yet, hence one more pass.
    return differences();
}
