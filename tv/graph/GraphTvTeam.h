// The passes of graph_tv's iteration and certificate (GraphTv.cpp) on a
// team of threads, with doubles that do not depend on the team's size:
// every node's divergence (Bᵀp)[j] is formed from +0 with the terms of the
// entries touching j in storage order, and every sum is formed block by
// block over blocks fixed by W alone (kBlock columns, or kBlock nodes, each),
// each block summed in its own order from 0 and the blocks' sums added in
// block order on the calling thread.
//
// One iteration is one sweep over the entries (Step): the dual step of each
// entry, its divergence terms added to its two nodes, and each node's update
// as soon as the last entry touching it has been stepped (a node trails the
// sweep by the graph's lag, the largest j - i over its entries; on a grid
// stored once, one image column). Members sweep whole blocks of columns; a
// node touched from another member's columns is left to a second pass, and
// so are the other nodes of its block, so that the block's node sums keep
// their order. The pass folds its divergence from a list of its entries
// (the fold's doubles are the sweep's) or, where every term from other
// members' columns follows its own member's in storage order (kAfter: W
// stored once with row < column), adds those terms onto its member's pair
// and takes the last step's d, kept, as the d of the p the step began from.
//
// Working storage, laid out once per solve for the sweep: row indices at 32
// bits (or the host's where a team's fold lists would outgrow what they
// save), no weight array when all weights are equal, the dual point p and
// its predecessor in two arrays that swap roles every step (the
// extrapolated point y = p + (p - predecessor)·beta is formed on the fly),
// and on one thread the divergence of the nodes the sweep holds open in a
// ring of a power-of-two size where the lag is small. Runs of columns whose
// two entries have the same rows relative to the column (j + far and j - 1,
// or j + 1 and j + far: a grid stored once, in either triangle) are listed,
// and the wide sweep steps them four columns at a time from rows of node
// values and pairs, reading no row indices.
// A step may be told to form no sums (the loop reads them only for the
// descent test and at checks); its doubles are the same either way.
//
// Conventions, for stored entry k of column j with row i: (Bx)[k] =
// x[i] - x[j]; Bᵀ adds row terms as d + p[k] and column terms as d - p[k];
// a diagonal entry's dual value is held at 0 and adds nothing.
//
// A team may also run over a part of a larger graph (GraphTvPart: a
// process's columns in graph_tv_mpi): nodes outside the part's columns
// (the halo) are read and never updated, and a node that entries outside
// the part touch is one more shared node, finished (folded, or kAfter) once
// the caller has put those entries' dual values beside the part's
// (BeginStep, then FinishStep).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/SparseWeights.h"
#include "core/ThreadTeam.h"
#include "core/WorkArray.h"
#include "tv/exec/Lanes.h"
#include "tv/exec/LoopTrial.h"

// The box's projection on doubles, ClipToBox(a, bound) (tv/problem/DualSets.h).
#define DUAL_SETS_VALUE double
#define DUAL_SETS_ATTRIBUTES
#include "tv/problem/DualSets.h"
#undef DUAL_SETS_VALUE
#undef DUAL_SETS_ATTRIBUTES

// A node's term of D(p) = ⟨s, d⟩ - ½‖d‖² at its divergence d = (Bᵀp)_i:
// (s - ½d)·d, which holds no ½s² for the sum to cancel (½s² - ½(s - d)²
// loses every digit where d is far smaller than s).
inline double GraphTvDualTerm(double s, double d)
{
    return (s - 0.5 * d) * d;
}

// One node's update from its divergence d and the last step's dBefore: the
// node sums, s - d, and the next node point.
// Without Sums, the sums are left as they are; D's term is added only where
// s - d is formed (xFromDual not null: a check, the one reader of D).
template <bool Sums = true>
inline void GraphTvNodeUpdate(double d, double dBefore, std::int32_t i, const double* s, double* x,
                              double* xFromDual, double betaX, double& descent, double& dual)
{
    const double fromDual = s[i] - d;
    if constexpr (Sums) {
        const double moved = d - (s[i] - x[i]);
        descent = descent + moved * moved;
        if (xFromDual)
            dual = dual + GraphTvDualTerm(s[i], d);
    }
    if (xFromDual)
        xFromDual[i] = fromDual;
    x[i] = s[i] - ((1 + betaX) * d - betaX * dBefore);
}

// A part of a graph for a team: columns 0 .. n - 1, whose nodes are the
// part's; rows are node indices from -below to n + above - 1, the halo
// nodes lying below node 0 and above node n - 1 in every node array. The
// dual arrays hold, around the part's entries 0 .. nnz - 1 (nnz =
// colStart[n]), termsBelow values of entries stored before them and
// termsAbove of entries stored after them whose rows are the part's nodes;
// outside[outsideStart[i] .. outsideStart[i + 1] - 1] are node i's, as
// positions relative to entry 0 (negative below, nnz and up above),
// ascending. All of it stays borrowed and is not checked.
struct GraphTvPart {
    std::int32_t n = 0;
    const std::int32_t* colStart = nullptr;  // n + 1, colStart[0] = 0
    const std::int32_t* row = nullptr;       // nnz
    const double* weight = nullptr;          // nnz
    std::int32_t below = 0, above = 0;
    std::int32_t termsBelow = 0, termsAbove = 0;
    const std::int32_t* outsideStart = nullptr;  // n + 1
    const std::int32_t* outside = nullptr;       // outsideStart[n]
};

class GraphTvTeam {
public:
    static constexpr std::int32_t kBlock = 1024;
    // Shared nodes: folded whole from their lists after the sweep, or
    // (kAfter: every term from another member's columns or from outside the
    // part comes after the owning member's in storage order) finished from
    // the owner's pair with those later terms added on.
    static constexpr unsigned char kFolded = 1;
    static constexpr unsigned char kAfter = 2;

    struct NodeSums {
        double descent;  // Σ (d - (s - x))²: ‖Bᵀ(p - y)‖² of the last step
        double dual;     // Σ GraphTvDualTerm(s, d): D(p), where s - d was formed (else 0)
    };
    struct StepSums {
        double moved;    // Σ (a - yFrom[k])²: ‖p - y‖² of the step
        NodeSums nodes;  // of the node updates that close it
    };

    // A team of at most threads members (at least 1) over W, which stays
    // borrowed, and the storage of one solve: n node values and nnz dual
    // values besides the caller's. Throws std::bad_alloc; a thread that
    // cannot be started makes the team smaller. wide: four entries per step
    // where the processor allows and the layout gains (stencil runs, or
    // rows near their columns); the same doubles; tests turn it off.
    GraphTvTeam(const SparseWeights& W, int threads, bool wide = true);
    // A team over a part (GraphTvPart), on the borrowed threads of team.
    // Variation and PowerEstimate are for whole graphs only.
    GraphTvTeam(const GraphTvPart& part, ThreadTeam& team, bool wide = true);

    int Size() const { return team_.Size(); }
    ThreadTeam& Threads() { return team_; }
    // The sweep as laid out for this machine and graph, and (far-flung rows)
    // the prefetch distance its first steps chose (benches print it).
    std::string Schedule() const;

    // task(member, first, last) once on every member, for its columns (and
    // nodes) first .. last - 1, in column order across members; returns when
    // all have returned.
    void OverColumns(const std::function<void(int, std::int32_t, std::int32_t)>& task);

    // Starts the iteration from the dual point in p (nnz values, diagonal
    // entries 0), which the team then owns until the end of the solve as one
    // of its two dual arrays: d = Bᵀp at each node, the node point x = s - d,
    // s - d written into xFromDual (when not null), and the node sums of d
    // against x = s (descent is then ‖Bᵀp‖²).
    NodeSums Start(const double* s, double* p, double* xFromDual);

    // One step from the node point x = s - Bᵀy, on every stored entry:
    //   yFrom = p, or p + (p - predecessor)·betaFrom (fromP false),
    //   a = clip(yFrom + (Bx)[k]·step, ±weight[k]),  the predecessor = p,  p = a;
    // then at every node, with d = Bᵀp of the new p: the node sums, s - d into
    // xFromDual (when not null), and the next node point
    // x = s - ((1 + betaX)·d - betaX·dBefore) for dBefore the last step's d.
    // Without sums, the sums it returns are not formed (they are
    // meaningless), and the step runs faster where they bind it.
    StepSums Step(const double* s, double step, bool fromP, double betaFrom, double betaX,
                  double* xFromDual, bool sums = true);
    // Step in two halves: BeginStep sweeps (every dual value, and every node
    // no entry outside the part touches), FinishStep folds the shared nodes
    // and returns Step's sums. Between them, on a part, the caller puts the
    // outside entries' new dual values around Stepped().
    void BeginStep(const double* s, double step, bool fromP, double betaFrom, double betaX,
                   double* xFromDual, bool sums = true);
    // The dual array BeginStep wrote (its own entries; on a part, the
    // outside values go around them).
    double* Stepped() { return predecessor_; }
    StepSums FinishStep();

    // The last Start's or step's sums of the blocks, added in block order
    // onto running (from zeros: the sums Start and Step return; a part
    // continues the totals of the parts before it).
    StepSums AddBlockSums(StepSums running) const;

    // The current dual point (one of the two arrays).
    const double* P() const { return p_; }
    // The node point x: the node array, halo included (a part's halo values
    // are the caller's to set before each step).
    double* NodePoint() { return x_.data(); }

    // Σ weight[k]·|(Bx)[k]|.
    double Variation(const double* x);

    // Σ v[i]·v[i]; Σ (u[i] - v[i])².
    double SumOfSquares(const double* v);
    double DistanceSquared(const double* u, const double* v);

    // The Rayleigh quotient vᵀBᵀBv after `steps` steps of the power method
    // from a fixed start (a lower bound of ‖B‖²); 0 when n = 0 or v
    // vanishes. Uses v (n values) and g (nnz values) as working storage; call
    // it before Start.
    double PowerEstimate(int steps, double* v, double* g);

    // Bytes one Step reads and writes in memory (each array once, the
    // ring's divergences held in cache).
    double StepBytes() const;

private:
    struct BlockSums {
        double first;
        double second;
    };
    // One step's inputs, as the sweeps take them.
    struct Sweep {
        const double* s;
        double step;
        double betaFrom;
        double betaX;
        double* xFromDual;
        const double* p;  // the dual point the step starts from
        double* next;     // its predecessor on entry, the new p on return
    };

    // Runs perBlock(first, last) over every block of nodes (columns) on the
    // team and returns the sums of its results in block order.
    template <class PerBlock>
    BlockSums OverBlocks(const PerBlock& perBlock);
    // Sums of the blocks' results in edgeSums_ and nodeSums_, in block order.
    StepSums SumBlocks() const;
    // The layout of both kinds of team, rowOf(k) the row of entry k; part
    // null for a whole graph.
    template <class RowOf>
    void Lay(bool wide, const RowOf& rowOf, const GraphTvPart* part);
    // The node point and the shared flags at node 0 (a part's halo below it).
    double* X() { return x_.data() + below_; }
    const unsigned char* Shared() const { return shared_.data() + below_; }
    // d = Bᵀg into u (n values), as the sweep forms it.
    void Divergence(const double* g, double* u);
    // The same onto u zeroed, entry k's term termOf(k, row, column) (g[k]
    // wherever a shared node's fold or later terms read it).
    template <class TermOf>
    void DivergenceOf(const TermOf& termOf, const double* g, double* u);
    // (Bᵀv)[j] folded from j's entries in storage order (j shared).
    double FoldAt(const double* v, std::int32_t j) const;
    void FinishDeferred(const Sweep& sweep, int member);
    template <class Row>
    const Row* RowsOf() const;
    // The sweeps where the open nodes fit a ring (GraphTvSweep.cpp): two
    // entries per step, or four where the processor has AVX2.
    template <class Row, bool Uniform, bool FromP, bool Team, bool Sums>
    void SweepRing(const Sweep& sweep, int member);
    template <class Row, bool Uniform, bool FromP, bool Team, bool Sums>
    void SweepRingWide(const Sweep& sweep, int member);
    template <class Row>
    double VariationOf(const Row* row, const double* x, std::int32_t first, std::int32_t last) const;

    SparseWeights W_;                     // on a part: n and the weights alone
    std::unique_ptr<ThreadTeam> ownTeam_; // the team's threads, unless borrowed
    ThreadTeam& team_;
    std::int32_t n_;
    std::int32_t nnz_;
    std::int32_t below_ = 0;              // a part's halo nodes below node 0
    std::int32_t termsBelow_ = 0;         // a part's dual values below entry 0
    std::int32_t blocks_;
    std::vector<std::int32_t> colStart_;  // n + 1, at 32 bits
    WorkArray<std::int32_t> row_;         // nnz when rows32_ on a whole graph, else empty
    const std::int32_t* rows_ = nullptr;  // the 32-bit rows (row_'s, or a part's)
    bool rows32_ = true;
    bool folds_ = false;                  // shared nodes exist: a team, or a part with outside terms or a halo
    bool uniform_ = false;                // every weight equals weight0_
    bool wide_ = false;                   // the ring sweeps four entries per step
    double weight0_ = 0;
    std::int32_t lag_ = 0;                // max(0, largest j - i)
    std::int32_t mask_ = -1;              // ring index mask, -1: a pair for every node
    // Without a ring (far-flung rows), how many entries ahead the sweep asks
    // for a row's node values: one of kPrefetchAheads, tried on the first
    // steps (Step).
    static constexpr std::int32_t kPrefetchAheads[3] = {96, 48, 192};
    std::int32_t prefetchAhead_ = kPrefetchAheads[0];
    LoopTrial prefetchTrial_{3};
    std::vector<std::int32_t> blockAt_;   // members + 1 bounds, in blocks
    // The blocks FinishDeferred finishes on each member (members + 1 bounds,
    // in blocks): split by the work of their shared nodes, not by owner.
    std::vector<std::int32_t> finishAt_;
    // Runs of columns first .. last - 1 (both multiples of 4) of two entries
    // each, rows j + far (far <= -8) and j - 1, or j + 1 and j + far
    // (far >= 8), whose terms all go into the member's own pairs: the wide
    // sweep steps them four columns at a time. Member q's are
    // runs_[runAt_[q] .. runAt_[q + 1] - 1], in column order.
    struct StencilRun {
        std::int32_t first, last, far;
    };
    std::vector<StencilRun> runs_;
    std::vector<std::size_t> runAt_;
    // Teams (folds_): nodes touched from another member's columns or from
    // outside the part, and a part's halo (below + n + above flags on a
    // part), whether each block's nodes are all updated in the sweep, and
    // the kFolded nodes' row entries (start: n + 1, empty lists for the
    // others; a part's outside positions among them).
    std::vector<unsigned char> shared_;
    std::vector<unsigned char> inSweep_;
    std::vector<std::int32_t> foldStart_;
    WorkArray<std::int32_t> foldEntry_{0};
    // kAfter nodes' later entries alone, node after node in storage order,
    // ending with kFoldPrefetch spare entries (the finish asks for them
    // ahead): each node's count (at most kAfterMost) and each block's first
    // (blocks + 1).
    static constexpr std::int32_t kAfterMost = 255;
    std::vector<unsigned char> afterCount_;
    std::vector<std::int32_t> afterAt_;
    std::vector<std::int32_t> afterEntry_;
    // Each kAfter node's d of the last step, node after node (each block's
    // first at afterNodeAt_, blocks + 1): the next step's dBefore, which is
    // that d to the bit (the same terms in the same order), so the later
    // entries' old dual values are not read again.
    std::vector<std::int32_t> afterNodeAt_;
    WorkArray<double> afterD_{0};
    std::vector<double> edgeSums_;        // one per block
    std::vector<BlockSums> nodeSums_;     // one per block
    Sweep sweep_{};                       // the step BeginStep began
    // The iteration's node and dual storage.
    WorkArray<double> x_;
    // Pairs {d, dBefore} of the open nodes: a ring of mask_ + 1 for each
    // member (ringStride_ doubles apart), or one pair for every node.
    WorkArray<double> ring_;
    std::size_t ringStride_ = 0;
    std::vector<std::int64_t> deferredAt_;  // teams with rings: each block's first pair in deferred_, or -1
    WorkArray<double> deferred_;          // pairs of the nodes of blocks FinishDeferred finishes
    WorkArray<double> other_;             // the dual array that is not the caller's
    double* p_ = nullptr;
    double* predecessor_ = nullptr;
};
