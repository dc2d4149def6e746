// LabelPasses (LabelPasses.h): the labels solve's edge and node passes.
#include "tv/graph/LabelPasses.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "tv/graph/GraphTvFold.h"
#include "tv/graph/GraphTvLayout.h"
#include "tv/exec/Lanes.h"
#include "tv/problem/LabelTerms.h"

// The dual sets' box on doubles (tv/problem/DualSets.h).
#define DUAL_SETS_VALUE double
#define DUAL_SETS_ATTRIBUTES
#include "tv/problem/DualSets.h"
#undef DUAL_SETS_VALUE
#undef DUAL_SETS_ATTRIBUTES

namespace {

constexpr double kRootHalf = 0.70710678118654752440;  // 1/√2
constexpr double kHuge = std::numeric_limits<double>::infinity();

}  // namespace

// The initialisers follow the declaration order in the header: nnz_ has to exist before the arrays
// sized by it, and team_ before byRow_, which is listed with it. blocks_ rounds up, so n = 2500
// gives 3 blocks. Only row_ and C_ get their values in the body; the points, g_ and both dual
// buffers are filled by Start, which must therefore come before Step, and the first Start must not
// ask to keep p.
LabelPasses::LabelPasses(const SparseWeights& W, const double* C, std::int32_t L,
                         LabelCoupling coupling, int threads, const double* columnScale)
    : W_(W), n_(W.n), nnz_(StoredEntries(W)), L_(L), coupled_(coupling == LabelCoupling::L2),
      sigma_(columnScale), scaledA_(columnScale ? std::size_t(nnz_) * L : 0),
      team_(std::max(threads, 1)), blocks_((W.n + kBlock - 1) / kBlock),
      row_(static_cast<std::size_t>(nnz_)), byRow_(ListEntriesByRow(W, team_)),
      C_(std::size_t(n_) * L), x_(std::size_t(n_) * L), z_(std::size_t(n_) * L),
      g_(std::size_t(n_) * L), pA_(std::size_t(nnz_) * L), pB_(std::size_t(nnz_) * L),
      p_(pA_.data()), predecessor_(pB_.data()), blockA_(std::size_t(blocks_)),
      blockB_(std::size_t(blocks_)), blockC_(std::size_t(blocks_))
{
    // OverBlocks reads blockAt_, so this has to be set before the first pass below.
    blockAt_ = GraphTvMemberBlocks(W.colStart, n_, kBlock, team_.Size());
    OverBlocks([&](std::int32_t, std::int32_t first, std::int32_t last) {
        // The rows are kept as 32-bit copies for the passes to read, and entry numbers are 32-bit
        // as well, so the number of entries must fit that type.
        for (auto k = static_cast<std::int32_t>(W.colStart[first]);
             k < static_cast<std::int32_t>(W.colStart[last]); ++k)
            row_[k] = static_cast<std::int32_t>(W.rowIndex[k]);
        // C is turned from column-major to a node's labels side by side. With n = 1000 and L = 3,
        // label 2 of node 5 moves from C[2005] to C_[17].
        for (std::int32_t i = first; i < last; ++i)
            for (std::int32_t l = 0; l < L_; ++l)
                C_[std::size_t(i) * L_ + l] = C[std::size_t(l) * n_ + i];
    });
}

// Calls perBlock(b, first, last) for each block of the member's share. With n = 2500 the ranges
// are 0..1024, 1024..2048 and 2048..2500 whatever the team's size; only which member runs them
// changes. A callback may write just its own block's nodes, columns and sum slots, since other
// blocks run at the same time.
template <class PerBlock>
void LabelPasses::OverBlocks(const PerBlock& perBlock)
{
    team_.Run([&](int member) {
        for (std::int32_t b = blockAt_[member]; b < blockAt_[member + 1]; ++b)
            perBlock(b, b * kBlock, std::min(n_, (b + 1) * kBlock));
    });
}

// The radii make the regulariser equal the Potts weight at one-hot points. Two nodes with
// different labels differ by +1 and -1: the absolute values sum to 2, times w/2 gives w, and the
// 2-norm is √2, times w/√2 gives w again. With column scales k is not used, so callers pass 0 even
// for an empty column.
double LabelPasses::Radius(std::int32_t k) const
{
    if (sigma_)
        return coupled_ ? kRootHalf : 0.5;
    return coupled_ ? W_.weight[k] * kRootHalf : 0.5 * W_.weight[k];
}

namespace {

// count values stride apart scaled into the ball of radius r: by
// r/‖v‖ where ‖v‖ > r, the squares summed in order (a vector so large
// that they overflow is scaled by its largest value first).
void IntoBall(double* v, std::size_t stride, std::int32_t count, double r)
{
    double n2 = 0;
    for (std::int32_t c = 0; c < count; ++c)
        n2 = n2 + v[c * stride] * v[c * stride];
    // Values already inside the ball keep their exact bits. A zero vector also leaves here, even
    // for r = 0, so the division below has a norm above zero.
    if (!(n2 > r * r))
        return;
    double f;
    // Finite sum of squares: v = (3, 4) with r = 1 has n2 = 25, so f = 0.2 and v becomes (0.6,
    // 0.8).
    if (n2 < kHuge) {
        f = r / std::sqrt(n2);
    } else {
        // For v = (3e200, 4e200) the squares overflow. Dividing by most = 4e200 gives scaled =
        // 0.5625 + 1, whose root 1.25 times most is the true norm 5e200.
        double most = 0;
        for (std::int32_t c = 0; c < count; ++c)
            most = std::max(most, std::fabs(v[c * stride]));
        double scaled = 0;
        for (std::int32_t c = 0; c < count; ++c)
            scaled = scaled + (v[c * stride] / most) * (v[c * stride] / most);
        f = r / (most * std::sqrt(scaled));
    }
    for (std::int32_t c = 0; c < count; ++c)
        v[c * stride] = v[c * stride] * f;
}

}  // namespace

// Column j's dual values (v: its entries' L values each) into their sets:
// each entry's box or ball, or with column scales the column's balls (one
// per label over its entries, or, L2, one over entries and labels). A
// diagonal entry's values are held at 0; with column scales, the scaled
// values σ_k·p_k too, for the node pass to fold.
template <int Fixed>
void LabelPasses::IntoSets(std::int32_t j, double* v)
{
    const std::int32_t L = Fixed > 0 ? Fixed : L_;
    const auto begin = static_cast<std::int32_t>(W_.colStart[j]);
    const auto end = static_cast<std::int32_t>(W_.colStart[j + 1]);
    // The diagonal is cleared before any projection: in a column's ball a nonzero value there
    // would enter the norm and shrink the other entries.
    for (std::int32_t k = begin; k < end; ++k)
        if (row_[k] == j)
            for (std::int32_t l = 0; l < L; ++l)
                v[std::size_t(k - begin) * L + l] = 0;
    // A column's values are contiguous, so the L2 ball takes them all at stride 1, while label l's
    // ball starts at v + l and steps by L.
    if (sigma_) {
        if (coupled_)
            IntoBall(v, 1, (end - begin) * L, Radius(0));
        else
            for (std::int32_t l = 0; l < L; ++l)
                IntoBall(v + l, std::size_t(L), end - begin, Radius(0));
        // v starts at the column's first entry but scaledA_ is indexed from entry 0, hence the two
        // offsets. It must be refreshed whenever a column is projected, because the node pass
        // folds scaledA_ in place of p_.
        for (std::int32_t k = begin; k < end; ++k)
            for (std::int32_t l = 0; l < L; ++l)
                scaledA_[std::size_t(k) * L + l] = sigma_[k] * v[std::size_t(k - begin) * L + l];
        return;
    }
    for (std::int32_t k = begin; k < end; ++k) {
        double* const vk = v + std::size_t(k - begin) * L;
        const double r = Radius(k);
        if (coupled_)
            IntoBall(vk, 1, L, r);
        else
            for (std::int32_t l = 0; l < L; ++l)
                vk[l] = ClipToBox(vk[l], r);
    }
}

GraphTvSums LabelPasses::Start(const double* alpha, bool keep)
{
    const std::int32_t L = L_;
    OverBlocks([&](std::int32_t, std::int32_t first, std::int32_t last) {
        for (std::int32_t j = first; j < last; ++j) {
            const auto begin = static_cast<std::int32_t>(W_.colStart[j]);
            const auto end = static_cast<std::int32_t>(W_.colStart[j + 1]);
            // With keep, p_ is already projected and scaledA_ still belongs to it from the last
            // projection, so neither is touched.
            if (!keep) {
                for (std::int32_t k = begin; k < end; ++k)
                    for (std::int32_t l = 0; l < L; ++l)
                        p_[std::size_t(k) * L + l] = alpha ? alpha[std::size_t(l) * nnz_ + k] : 0.0;
                IntoSets<0>(j, p_ + std::size_t(begin) * L);
            }
            // With the predecessor equal to p, the difference p - predecessor is 0 and the first
            // Step extrapolates to p itself, whatever its betaFrom.
            std::memcpy(predecessor_ + std::size_t(begin) * L, p_ + std::size_t(begin) * L,
                        sizeof(double) * std::size_t(L) * std::size_t(end - begin));
        }
    });
    // betaX = 0 keeps the pass from reading g_, which may hold nothing yet or the values of an
    // earlier run; the check fills z_ and duals_ for the starting p.
    NodePass<0>(0, true);
    return {0, 0, duals_.smoothed};
}

// The order matters: the edge pass uses the x_ left by the previous node pass and swaps in the new
// p_, which the node pass then folds. As x_ belongs to the extrapolated y, betaFrom must match the
// betaX of the call before, or fromP must be set if that was 0.
GraphTvSums LabelPasses::Step(double step, bool fromP, double betaFrom, double betaX, bool checking)
{
    // These label counts get loops of constant length; others, such as 7, take L_ at run time.
    switch (L_) {
    case 2: EdgePass<2>(step, fromP, betaFrom); NodePass<2>(betaX, checking); break;
    case 3: EdgePass<3>(step, fromP, betaFrom); NodePass<3>(betaX, checking); break;
    case 4: EdgePass<4>(step, fromP, betaFrom); NodePass<4>(betaX, checking); break;
    case 5: EdgePass<5>(step, fromP, betaFrom); NodePass<5>(betaX, checking); break;
    case 6: EdgePass<6>(step, fromP, betaFrom); NodePass<6>(betaX, checking); break;
    case 8: EdgePass<8>(step, fromP, betaFrom); NodePass<8>(betaX, checking); break;
    default: EdgePass<0>(step, fromP, betaFrom); NodePass<0>(betaX, checking); break;
    }
    // Without a check duals_ still holds the last check's values, so 0 is returned instead of a
    // stale sum.
    return {0, 0, checking ? duals_.smoothed : 0.0};
}

// The edge step on every entry, into the predecessor's storage (which the
// step no longer needs), then p and its predecessor trade places. Fixed:
// the labels L as a constant (0: L_ at run time), the same operations.
template <int Fixed>
void LabelPasses::EdgePass(double step, bool fromP, double betaFrom)
{
    const std::int32_t L = Fixed > 0 ? Fixed : L_;
    double* const next = predecessor_;
    OverBlocks([&](std::int32_t, std::int32_t first, std::int32_t last) {
        for (std::int32_t j = first; j < last; ++j) {
            const double* const xj = x_.data() + std::size_t(j) * L;
            const auto begin = static_cast<std::int32_t>(W_.colStart[j]);
            for (auto k = begin; k < static_cast<std::int32_t>(W_.colStart[j + 1]); ++k) {
                double* const out = next + std::size_t(k) * L;
                const double* const pk = p_ + std::size_t(k) * L;
                const double* const xi = x_.data() + std::size_t(row_[k]) * L;
                const double scale = sigma_ ? sigma_[k] : 1.0;
                for (std::int32_t l = 0; l < L; ++l) {
                    // out still holds the predecessor here, so it must be read before the write
                    // below. With p = 0.4, predecessor 0.1 and betaFrom = 0.5, y is 0.55; a step
                    // of 0.1 on a difference of 1 gives 0.65, which a box of radius 0.5 then cuts
                    // to 0.5.
                    const double y = fromP ? pk[l] : pk[l] + betaFrom * (pk[l] - out[l]);
                    out[l] = sigma_ ? y + step * (scale * (xi[l] - xj[l]))
                                    : y + step * (xi[l] - xj[l]);
                }
            }
            // Projection waits until the whole column is written, since with column scales one
            // ball spans all its entries.
            IntoSets<Fixed>(j, next + std::size_t(begin) * L);
        }
    });
    // The swap comes after the pass, as the members read p_ throughout it.
    predecessor_ = p_;
    p_ = next;
}

// g = Bᵀp at every node, the node point of the next y from it (and g's
// value before, held in g_), and at a check the point of p and the duals.
template <int Fixed>
void LabelPasses::NodePass(double betaX, bool checking)
{
    const std::int32_t L = Fixed > 0 ? Fixed : L_;
    const double eps = eps_;
    // eps_ must not be 0 here.
    const double inverse = 1 / eps_;
    OverBlocks([&](std::int32_t b, std::int32_t first, std::int32_t last) {
        // Scratch belongs to the block's call, so members share none of it; g and a are the two
        // halves of one buffer.
        std::vector<double> scratch(2 * static_cast<std::size_t>(L));
        std::vector<std::int32_t> active(static_cast<std::size_t>(L));
        double* const g = scratch.data();
        double* const a = g + L;
        double smoothed = 0;
        double bound = 0;
        for (std::int32_t j = first; j < last; ++j) {
            // Node j collects both the entries that have it as row and those of its own column,
            // the transpose of the differences x_i - x_j.
            GraphTvFoldAt(byRow_.entry.data() + byRow_.start[j],
                          byRow_.entry.data() + byRow_.start[j + 1],
                          static_cast<std::int32_t>(W_.colStart[j]),
                          static_cast<std::int32_t>(W_.colStart[j + 1]),
                          sigma_ ? scaledA_.data() : p_, std::size_t(L), L, g);
            const double* const cj = C_.data() + std::size_t(j) * L;
            double* const gj = g_.data() + std::size_t(j) * L;
            double* const xj = x_.data() + std::size_t(j) * L;
            // The check uses p itself, without extrapolation. It has to finish before the code
            // below, which reuses a for the next y.
            if (checking) {
                double* const zj = z_.data() + std::size_t(j) * L;
                for (std::int32_t l = 0; l < L; ++l)
                    a[l] = cj[l] + g[l];
                LabelPoint(a, inverse, L, zj, active.data());
                smoothed = smoothed + LabelSmoothedTerm(a, eps, L, zj);
                bound = bound + LabelLeast(a, L);
            }
            // This case is separate so that the old g_ is not read: even times 0, an infinity or
            // NaN in it would spoil the result.
            if (betaX == 0) {
                for (std::int32_t l = 0; l < L; ++l) {
                    gj[l] = g[l];
                    a[l] = cj[l] + g[l];
                }
            } else {
                for (std::int32_t l = 0; l < L; ++l) {
                    // Bᵀ is linear, so extrapolating g equals folding the extrapolated p, without
                    // a second fold. With g = 2, 1 before and betaX = 0.5, gy = 1.5·2 - 0.5·1 =
                    // 2.5. gj may be overwritten only after this.
                    const double gy = (1 + betaX) * g[l] - betaX * gj[l];
                    gj[l] = g[l];
                    a[l] = cj[l] + gy;
                }
            }
            // Without extrapolation both points come from the same a, so the check's point is
            // copied rather than solved for again.
            if (checking && betaX == 0)
                std::memcpy(xj, z_.data() + std::size_t(j) * L, sizeof(double) * std::size_t(L));
            else
                LabelPoint(a, inverse, L, xj, active.data());
        }
        blockA_[b] = smoothed;
        blockB_[b] = bound;
    });
    // Adding in block order on the calling thread keeps the rounding independent of the team's
    // size. Outside a check duals_ is left alone.
    if (checking) {
        duals_ = {0, 0};
        for (std::int32_t b = 0; b < blocks_; ++b) {
            duals_.smoothed = duals_.smoothed + blockA_[b];
            duals_.bound = duals_.bound + blockB_[b];
        }
    }
}

// X is only read, including rows of other blocks through the edges. The block sums share blockA_
// and blockB_ with NodePass and Energy, so these methods cannot overlap in time on one object.
LabelPasses::Primal LabelPasses::PrimalOf(const double* X)
{
    const std::int32_t L = L_;
    OverBlocks([&](std::int32_t b, std::int32_t first, std::int32_t last) {
        double linear = 0;
        double squares = 0;
        for (std::size_t e = std::size_t(first) * L; e < std::size_t(last) * L; ++e) {
            linear = linear + C_[e] * X[e];
            squares = squares + X[e] * X[e];
        }
        double regulariser = 0;
        for (std::int32_t j = first; j < last; ++j)
            regulariser = regulariser + RegulariserOf(j, [&](std::int32_t i, std::int32_t l) {
                              return X[std::size_t(i) * L + l];
                          });
        blockA_[b] = linear;
        blockB_[b] = regulariser;
        blockC_[b] = squares;
    });
    double linear = 0;
    double regulariser = 0;
    double squares = 0;
    for (std::int32_t b = 0; b < blocks_; ++b) {
        linear = linear + blockA_[b];
        regulariser = regulariser + blockB_[b];
        squares = squares + blockC_[b];
    }
    return {linear + regulariser, squares};
}

// value(i, l) supplies the point, so PrimalOf can read a stored array while Energy forms one-hot
// values on the fly. Each term is a radius times the norm matching the dual set: absolute values
// for a box, the 2-norm for a ball. Diagonal entries give a difference of 0.
template <class Value>
double LabelPasses::RegulariserOf(std::int32_t j, const Value& value) const
{
    const std::int32_t L = L_;
    const auto begin = static_cast<std::int32_t>(W_.colStart[j]);
    const auto end = static_cast<std::int32_t>(W_.colStart[j + 1]);
    double term = 0;
    if (sigma_) {
        // The column's balls: ‖(σ_k·(X_i,ℓ - X_j,ℓ))_k‖ per label, or over
        // the labels too.
        double whole = 0;
        // For two entries with scaled differences 3 and 4 in one label, the term is 0.5·5 = 2.5,
        // not the 3.5 that separate boxes would give.
        for (std::int32_t l = 0; l < L; ++l) {
            double sum = 0;
            for (std::int32_t k = begin; k < end; ++k) {
                const double v = sigma_[k] * (value(row_[k], l) - value(j, l));
                sum = sum + v * v;
            }
            whole = whole + sum;
            if (!coupled_)
                term = term + Radius(0) * std::sqrt(sum);
        }
        return coupled_ ? Radius(0) * std::sqrt(whole) : term;
    }
    for (std::int32_t k = begin; k < end; ++k) {
        double sum = 0;
        for (std::int32_t l = 0; l < L; ++l) {
            const double v = value(row_[k], l) - value(j, l);
            sum = sum + (coupled_ ? v * v : std::fabs(v));
        }
        term = term + Radius(k) * (coupled_ ? std::sqrt(sum) : sum);
    }
    return term;
}

void LabelPasses::Argmax(const double* X, std::int32_t* labels)
{
    const std::int32_t L = L_;
    OverBlocks([&](std::int32_t, std::int32_t first, std::int32_t last) {
        for (std::int32_t j = first; j < last; ++j) {
            const double* const xj = X + std::size_t(j) * L;
            std::int32_t best = 0;
            // The strict comparison keeps the first of equal values: (0.4, 0.4, 0.2) gives label
            // 0.
            for (std::int32_t l = 1; l < L; ++l)
                if (xj[l] > xj[best])
                    best = l;
            labels[j] = best;
        }
    });
}

// Labels count from 0 and must be below L, as they index the costs directly.
double LabelPasses::Energy(const std::int32_t* labels)
{
    const std::int32_t L = L_;
    OverBlocks([&](std::int32_t b, std::int32_t first, std::int32_t last) {
        const auto cost = [&](std::int32_t i, std::int32_t l) { return C_[std::size_t(i) * L + l]; };
        PottsTerms terms{0, 0};
        if (sigma_) {
            // The costs, and the regulariser at the labels' one-hot point.
            for (std::int32_t j = first; j < last; ++j)
                terms.data = terms.data + cost(j, labels[j]);
            for (std::int32_t j = first; j < last; ++j)
                terms.cut = terms.cut + RegulariserOf(j, [&](std::int32_t i, std::int32_t l) {
                                return labels[i] == l ? 1.0 : 0.0;
                            });
        } else {
            terms = PottsTermsOf(W_, first, last, labels, cost,
                                 [&](std::int32_t k) { return row_[k]; });
        }
        blockA_[b] = terms.data;
        blockB_[b] = terms.cut;
    });
    PottsTerms whole{0, 0};
    for (std::int32_t b = 0; b < blocks_; ++b) {
        whole.data = whole.data + blockA_[b];
        whole.cut = whole.cut + blockB_[b];
    }
    // Costs and cut are summed apart and joined only here; adding them block by block would round
    // differently.
    return whole.data + whole.cut;
}

void LabelPasses::Polish(std::int32_t* labels, int sweeps) const
{
    const std::int32_t L = L_;
    // With column scales the energy takes a root over a whole column, so the per-edge sums below
    // would not measure a move.
    if (sigma_)
        return;
    // byRow_ gives entry numbers only, so the column of each entry is listed once to find the
    // neighbour at its other end.
    std::vector<std::int32_t> column(static_cast<std::size_t>(nnz_));
    for (std::int32_t j = 0; j < n_; ++j)
        for (auto k = static_cast<std::int32_t>(W_.colStart[j]);
             k < static_cast<std::int32_t>(W_.colStart[j + 1]); ++k)
            column[k] = j;
    std::vector<double> local(static_cast<std::size_t>(L));
    for (int sweep = 0; sweep < sweeps; ++sweep) {
        bool moved = false;
        for (std::int32_t j = 0; j < n_; ++j) {
            // The local energy of each label: its cost, and the weight of
            // every edge to a neighbour of another label.
            double around = 0;
            for (std::int32_t l = 0; l < L; ++l)
                local[l] = 0;
            const auto neighbour = [&](std::int32_t k, std::int32_t q) {
                // A diagonal entry links the node to itself and costs nothing under any label;
                // counting it would favour the current one.
                if (q == j)
                    return;
                // With neighbours labelled 0, 0, 1 and weights 1, 2, 4, around is 7 and local is
                // (3, 4). Label 0 then pays 7 - 3 = 4 and label 1 pays 3, so at equal costs the
                // node takes label 1.
                around = around + W_.weight[k];
                local[labels[q]] = local[labels[q]] + W_.weight[k];
            };
            // Both the row's and the column's entries are visited, so a pair stored in both
            // directions counts twice, as it does in Energy.
            for (std::int32_t e = byRow_.start[j]; e < byRow_.start[j + 1]; ++e)
                neighbour(byRow_.entry[e], column[byRow_.entry[e]]);
            for (auto k = static_cast<std::int32_t>(W_.colStart[j]);
                 k < static_cast<std::int32_t>(W_.colStart[j + 1]); ++k)
                neighbour(k, row_[k]);
            const double* const cj = C_.data() + std::size_t(j) * L;
            // Starting from the node's own label means a tie leaves it in place, so nodes do not
            // move back and forth between equal energies.
            std::int32_t best = labels[j];
            double bestEnergy = cj[best] + (around - local[best]);
            for (std::int32_t l = 0; l < L; ++l) {
                const double e = cj[l] + (around - local[l]);
                if (e < bestEnergy) {
                    best = l;
                    bestEnergy = e;
                }
            }
            moved = moved || best != labels[j];
            // Written in place, so later nodes in the sweep see the move. If two neighbours with
            // different labels moved at once, each could take the other's label and gain nothing,
            // which is why this runs serially.
            labels[j] = best;
        }
        if (!moved)
            return;
    }
}

// Gives the layout Start reads alpha in. The source is an argument, so a saved copy of the dual
// can be converted as well as the current p_.
void LabelPasses::DualToCaller(const double* own, double* alpha) const
{
    for (std::int32_t l = 0; l < L_; ++l)
        for (std::int32_t k = 0; k < nnz_; ++k)
            alpha[std::size_t(l) * nnz_ + k] = own[std::size_t(k) * L_ + l];
}

// Undoes the transposition that the constructor applies to C: with n = 1000 and L = 3, X[17] goes
// to to[2005].
void LabelPasses::PointToCaller(const double* X, double* to) const
{
    for (std::int32_t l = 0; l < L_; ++l)
        for (std::int32_t i = 0; i < n_; ++i)
            to[std::size_t(l) * n_ + i] = X[std::size_t(i) * L_ + l];
}
