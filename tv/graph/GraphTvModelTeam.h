// The passes of graph_tv's iteration on the model of GraphTvModel.h (d
// signals, fidelity mu per node, bounds, columns independent or coupled),
// on a team of threads, with doubles that do not depend on the team's size:
// each node's (Bᵀp)[j, c] is folded from +0 in storage order from j's list
// of entries (GraphTvFold.h), and every sum is formed block
// by block over kBlock columns (or nodes) and the blocks' sums added in
// block order on the calling thread.
//
// One iteration is the edge step on every entry, all columns of an entry
// together,
//   y = p (fromP), or p + (p - predecessor)·beta,
//   a = y + step·(x_i,: - x_j,:),  projected into |a_c| <= r_k (independent)
//       or ‖a‖ <= r_k (coupled), r_k = scale·weight[k],
// and at every node, with g = Bᵀa and gBefore = Bᵀp: the node sums (the
// descent test's Σ (g - Bᵀy)²/mu and D's terms of each column), Bᵀy of the
// next step (1 + betaX)·g - betaX·gBefore, and the node point
// x = ModelPoint(s, Bᵀy). On one thread that is one sweep over the entries
// (as GraphTvTeam's): each entry's terms of g and gBefore are added into
// its two nodes as it is stepped, and a node is updated as soon as the last
// entry touching it has been (it trails the sweep by the graph's lag, the
// largest j - i over the entries), the open nodes' sums held in a ring. A
// team sweeps the same way where the processor has AVX2 (two or more
// columns in lanes of four) and at most a quarter of the nodes are shared,
// touched by entries of another member's columns: each member sweeps its
// own blocks of columns with its own ring and leaves the shared nodes (and
// the rest of their blocks) to a second pass that folds them. Elsewhere a
// team runs two passes, the edge step on every entry and then the node
// update, each node folding g from its list of entries.
// Storage in the solve's own layout: the columns of an entry (of a node)
// side by side, 32-bit rows, p and its predecessor in two arrays that swap.
// A diagonal entry's dual values are held at 0 and add nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "core/NodeFold.h"
#include "core/SparseWeights.h"
#include "core/ThreadTeam.h"
#include "core/WorkArray.h"
#include "tv/GraphTvModel.h"
#include "tv/graph/GraphTvLayout.h"
#include "tv/solve/MergedGroups.h"

class GraphTvModelTeam {
public:
    static constexpr std::int32_t kBlock = 1024;
    // Zeros past the last node's values of x and the last entry's of p.
    static constexpr std::size_t kPad = 4;

    struct StepSums {
        double moved;    // ‖p - y‖² of the step (0 for Start)
        double descent;  // Σ (Bᵀp - Bᵀy)²/mu over nodes and columns
        double dual;     // D(p), the columns' terms summed
    };
    // One candidate's objective, whole and by column.
    struct Objective {
        double whole;
        std::vector<double> column;  // d values (coupled: the whole in each)
    };

    // A team of at most threads members over W (borrowed, like model's
    // vectors and s: n×d values, column-major) with the storage of one
    // solve. Throws std::bad_alloc. wide: one thread's sweep takes two or
    // more columns in lanes of four where the processor has AVX2 (the same
    // doubles; tests turn it off).
    GraphTvModelTeam(const SparseWeights& W, const GraphTvModel& model, const double* s,
                     int threads, bool wide = true);

    int Size() const { return team_.Size(); }
    std::int32_t Columns() const { return d_; }

    // Starts from alpha (nnz×d, column-major, projected at scale) or from
    // zeros (null). Returns D(p) in dual; descent and moved are 0.
    StepSums Start(const double* alpha, double scale);
    // fromDual: null, or n×d values (a node's columns side by side) that
    // take the point PointFromDual would give of the new p.
    StepSums Step(double step, bool fromP, double betaFrom, double betaX,
                  double* fromDual = nullptr);
    // D(p) of each column (the last Start or Step), d values.
    const std::vector<double>& ColumnDual() const { return columnDual_; }

    // The point s - Bᵀp/mu clipped into the bounds, n×d (a node's columns
    // side by side).
    void PointFromDual(double* x) const;
    // P(x) of x (n×d column-major) at scale, whole and by column.
    Objective Primal(const double* x);
    // x averaged (weighted by mu) over the groups of nodes that entries
    // with p strictly inside their box or ball join (each column's own
    // groups when independent), clipped into the bounds: n×d into merged.
    void MergedPoint(const double* x, double* merged);
    // p in the caller's layout: nnz×d column-major.
    void DualPoint(double* alpha) const;

    // The Rayleigh quotient vᵀBᵀBv after steps steps of the power method
    // from a fixed start: a lower bound of ‖B‖² (0 when there is no edge).
    // It works in the solve's storage: call it before Start.
    double PowerEstimate(int steps);

private:
    template <class PerBlock>
    void OverBlocks(const PerBlock& perBlock);
    // task(member, first, last) on every member, for its columns (and nodes).
    template <class Task>
    void OverMembers(const Task& task);
    // g = (Bᵀp)[j, 0 .. columns - 1], an entry's values stride apart (all
    // d columns of p, or the power method's one).
    void Fold(const double* p, std::size_t stride, std::int32_t j, double* g,
              std::int32_t columns) const;
    void Fold(const double* p, std::int32_t j, double* g) const { Fold(p, d_, j, g, d_); }
    template <int D, bool Coupled, bool FromP>
    double EdgeStep(std::int32_t first, std::int32_t last, double step, double betaFrom);
    template <int D, bool Unit>
    double NodeUpdate(std::int32_t first, std::int32_t last, double betaX, double* dual);
    template <int D, bool Coupled, bool FromP, bool Unit>
    void Sweep(double step, double betaFrom, double betaX);
    template <int D, bool Coupled, bool FromP, bool Unit, bool Team>
    void SweepWide(int member, double step, double betaFrom, double betaX);
    template <int D, bool Unit>
    void FinishWide(int member, double betaX);
    void LaySweep(const GraphTvShape& shape);
    void AddLaneSums();
    template <int D, bool Coupled, bool FromP>
    void StepOf(double step, double betaFrom, double betaX);
    template <int D>
    void StepOfWidth(double step, bool fromP, double betaFrom, double betaX);
    double Radius(std::int32_t k) const { return scale_ * W_.weight[k]; }

    SparseWeights W_;
    GraphTvModel model_;
    ThreadTeam team_;
    std::int32_t n_;
    std::int32_t nnz_;
    std::int32_t d_;
    std::int32_t blocks_;
    std::vector<std::int32_t> blockAt_;  // members + 1 bounds, in blocks
    WorkArray<std::int32_t> row_;        // nnz
    EntriesByRow byRow_;
    WorkArray<double> s_;                // n·d, a node's columns side by side
    WorkArray<double> x_;                // the node point, n·d
    WorkArray<double> g_;                // Bᵀp, n·d
    WorkArray<double> gy_;               // Bᵀy of the step to come, n·d
    WorkArray<double> pA_;
    WorkArray<double> pB_;
    double* p_;
    double* predecessor_;
    double scale_ = 1;
    std::vector<double> blockMoved_;
    std::vector<double> blockDescent_;
    std::vector<double> blockDual_;      // blocks·d
    std::vector<double> columnDual_;
    // The sweep (one thread, or a team in lanes): {g, gBefore} of the open
    // nodes (slotValues_: 2·d values, or wide 8 per group of four columns),
    // in a ring of mask_ + 1 slots for each member (ringValues_ apart), or
    // a slot for every node (mask_ -1). A team's shared nodes (n flags),
    // whether each block's nodes are all updated in the sweep, and the
    // slots of the others kept for the second pass (from keptAt_[b]).
    std::int32_t lag_ = 0;
    std::int32_t mask_ = -1;
    bool wide_ = false;
    bool teamSweeps_ = true;  // a team sweeps (wide_, few shared nodes)
    std::size_t slotValues_ = 0;
    std::size_t ringValues_ = 0;
    WorkArray<double> open_;
    double* openAt_ = nullptr;  // open_'s first slot
    std::vector<unsigned char> shared_;
    std::vector<unsigned char> inSweep_;
    std::vector<std::int64_t> keptAt_;
    WorkArray<double> kept_{0};
    std::vector<double> blockDescentOf_;  // blocks·d, the sweep's per column
    std::vector<double> laneSums_;        // wide: per block, the descent's and D's lanes
    MergedGroups groups_;                // MergedPoint's storage
    bool unit_;                          // mu = 1 and no bounds
    bool uniform_ = false;               // all weights one value
    double* fromDual_ = nullptr;         // Step's fromDual while it runs
};
