// The passes of the labels solve (tv/GraphTvLabels.h) on a sparse W, for
// the loop of tv/solve/GraphTvFista.h, on a team of threads, with doubles
// that do not depend on the team's size: each node's (Bᵀp)_j,: is folded
// from +0 over its entries in storage order (GraphTvFold.h), and every sum
// is formed block by block over kBlock nodes (and those nodes' columns),
// the blocks' sums added in block order on the calling thread.
//
// One iteration, with the node point x of y at hand, is two passes:
//   edges  y = p (fromP) or p + betaFrom·(p - predecessor),
//          a = y + step·(x_i,: - x_j,:) (or step·(σ_k·(x_i,: - x_j,:))
//          with column scales), column by column, each column's values
//          then projected into their sets: the boxes |a_ℓ| <= w_k/2
//          (coupling None) or the ball ‖a‖ <= w_k/√2 (L2) of each entry,
//          or a column's balls (column scales, below);
//   nodes  g = Bᵀa, the node point x = LabelPoint(C_j + gy) of the next y,
//          gy = (1 + betaX)·g - betaX·gBefore (gy = g for betaX = 0), and,
//          when the step is a check's, the point of a and its dual terms.
// The smoothing ε is the caller's, changed between runs of the loop.
// Storage in the passes' own layout: a node's (an entry's) labels side by
// side; a diagonal entry's dual values are held at 0 and add nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "core/NodeFold.h"
#include "core/SparseWeights.h"
#include "core/ThreadTeam.h"
#include "core/WorkArray.h"
#include "tv/GraphTvLabels.h"
#include "tv/solve/GraphTvFista.h"

// The Potts energy's terms of the nodes first .. last - 1 and of their
// columns' entries, each sum from +0 in order: the labels' costs
// cost(i, labels_i), and the weights of the entries whose two labels
// differ. Every energy is the sum over blocks of kBlock nodes of these, in
// block order, data + cut.
struct PottsTerms {
    double data;
    double cut;
};

template <class Cost, class Row>
PottsTerms PottsTermsOf(const SparseWeights& W, std::int32_t first, std::int32_t last,
                        const std::int32_t* labels, const Cost& cost, const Row& row)
{
    PottsTerms terms{0, 0};
    for (std::int32_t j = first; j < last; ++j)
        terms.data = terms.data + cost(j, labels[j]);
    for (std::int32_t j = first; j < last; ++j)
        for (auto k = static_cast<std::int32_t>(W.colStart[j]);
             k < static_cast<std::int32_t>(W.colStart[j + 1]); ++k)
            if (labels[row(k)] != labels[j])
                terms.cut = terms.cut + W.weight[k];
    return terms;
}

class LabelPasses {
public:
    static constexpr std::int32_t kBlock = 1024;

    // The sums of a check: D of the smoothed problem, and D itself.
    struct Duals {
        double smoothed;
        double bound;
    };
    // P of a point, without smoothing, and its Σ ‖X_i‖².
    struct Primal {
        double value;
        double squares;
    };

    // A team of at most threads members over W (borrowed, like C: n×L
    // values, column-major). With columnScale (nnz values σ_k, borrowed),
    // the isotropic form: each difference is σ_k·(x_i - x_j), and the
    // entries of a column j form one ball of radius ½ per label (or 1/√2
    // over every label, L2) instead of each its own box or ball; then
    // Polish does nothing and Energy is P at the labels' one-hot point.
    // Throws std::bad_alloc.
    LabelPasses(const SparseWeights& W, const double* C, std::int32_t L, LabelCoupling coupling,
                int threads, const double* columnScale = nullptr);

    int Size() const { return team_.Size(); }
    void SetSmoothing(double eps) { eps_ = eps; }

    // Starts from alpha (nnz×L column-major, projected) or zeros (null), or,
    // keep, from the p the passes hold (a run at another ε). Returns the
    // smoothed D in dual.
    GraphTvSums Start(const double* alpha, bool keep);
    GraphTvSums Step(double step, bool fromP, double betaFrom, double betaX, bool checking);
    // The last Start's or checking Step's duals, and the point of its p
    // (n×L, a node's labels side by side).
    Duals CheckDuals() const { return duals_; }
    const double* PointOfDual() const { return z_.data(); }

    // P(X) for X n×L in the passes' layout.
    Primal PrimalOf(const double* X);
    // Each node's label of largest X (the first of them), n values.
    void Argmax(const double* X, std::int32_t* labels);
    // E(labels), the Potts energy, in the sums' order of PottsEnergy.
    double Energy(const std::int32_t* labels);
    // Sweeps of per-node best response on the calling thread, in node
    // order: a node moves to the label of least local energy (the first of
    // them) when that is strictly below its own label's; at most `sweeps`,
    // ending at the first without a move.
    void Polish(std::int32_t* labels, int sweeps) const;

    // p in the passes' layout (nnz×L, an entry's labels side by side), and
    // the passes' layouts to the caller's column-major ones: a dual point
    // (nnz×L) and a node point (n×L).
    const double* Dual() const { return p_; }
    void DualToCaller(const double* own, double* alpha) const;
    void PointToCaller(const double* X, double* to) const;

    double Radius(std::int32_t k) const;

private:
    template <class PerBlock>
    void OverBlocks(const PerBlock& perBlock);
    template <int Fixed>
    void IntoSets(std::int32_t j, double* v);
    template <class Value>
    double RegulariserOf(std::int32_t j, const Value& value) const;
    template <int Fixed>
    void EdgePass(double step, bool fromP, double betaFrom);
    template <int Fixed>
    void NodePass(double betaX, bool checking);

    SparseWeights W_;
    std::int32_t n_;
    std::int32_t nnz_;
    std::int32_t L_;
    bool coupled_;
    const double* sigma_;        // column scales, or null
    WorkArray<double> scaledA_;  // with them: σ_k·p_k, what the node pass folds
    ThreadTeam team_;
    std::int32_t blocks_;
    std::vector<std::int32_t> blockAt_;
    WorkArray<std::int32_t> row_;
    EntriesByRow byRow_;
    WorkArray<double> C_;
    WorkArray<double> x_;
    WorkArray<double> z_;
    WorkArray<double> g_;
    WorkArray<double> pA_;
    WorkArray<double> pB_;
    double* p_;
    double* predecessor_;
    double eps_ = 1;
    Duals duals_{0, 0};
    std::vector<double> blockA_;
    std::vector<double> blockB_;
    std::vector<double> blockC_;
};
