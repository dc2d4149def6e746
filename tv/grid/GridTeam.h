// The passes of graph_tv_grid's iteration and certificate (GraphTvGrid.cpp)
// over a grid's stencil (GridStencil.h), on a team of threads, with doubles
// that do not depend on the team: every value is formed from its own
// inputs in one fixed order, and every sum block by block over blocks of
// whole lines fixed by the shape alone (at least 2^12 nodes each), each
// block summed in its own order from 0, the blocks' sums added in block
// order on the calling thread. Members take whole blocks.
//
// Notation: K the operator (Kx)_{k,c,j} = σ_k·(x_{c,j+o_k} - x_{c,j}) on
// the grid's edges; dual arrays hold stencil.DualCount() values in the
// layout of GridStencil.h (0 where the edge leaves the grid, and kept so),
// node arrays C·N values (channel c at c·N). In divergence sums the terms
// of node j come class by class, each class's in-edge (+σ·y at j - o_k)
// before its out-edge (-σ·y at j), from +0; a projection's squares class
// by class, channel by channel. The projections:
//   anisotropic, one channel:  clip to [-w_k, w_k] (exact);
//   anisotropic, C channels:   each edge's C values into the ball of w_k;
//   isotropic:                 each node's values (every class, channel)
//                              into the ball of 1,
// the balls shrunk by 2(m + 4)·2^-52 relatively (m values in one ball), so
// that the rounded results lie inside the true ball: v·f with
// f = r/sqrt(Σv²) where Σv² > r², else f = 1.
// The fused sweep (2-D, 4 neighbours, any channels) takes the lines in
// order, each in chunks of 256 nodes: y and x of the chunk (channel by
// channel), then the steps of the edges whose x are known (class 0 one
// node behind, class 1 of the line before; isotropic: the line before's
// nodes). A member first forms the x of its first line, before any member
// writes (the team's first run), and takes that of the line after its last
// from the next member. Where the processor has AVX2 the one-channel sweep
// runs in its lanes; every form gives the two passes' doubles.
// With a model (GraphTvModel.h: mu, bounds per node) the node update is
// x = ModelPoint(s, Kᵀy, mu, lo, hi) instead of s - Kᵀy, in the fused
// sweep (mu, lo and hi read along each line for every channel, a scalar's
// copies from a line of scratch) or the two passes. With separate
// channels (GridStencil::Separate) the projections are each channel's own
// (anisotropic: the clip of each value; isotropic: a node's K values of
// one channel into its ball, shrunk for K values): the fused sweep runs
// the one-channel sweep on each channel in turn. Otherwise the passes are
// the plain ones above.
// Workers call nothing but the passes' loops (and OverLines' tasks).
// Nothing here checks sizes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/ThreadTeam.h"
#include "tv/GraphTvModel.h"
#include "tv/exec/LoopTrial.h"
#include "tv/grid/GridStencil.h"

class GridTeam {
public:
    static constexpr std::int64_t kBlockNodes = std::int64_t{1} << 12;

    struct Sums {
        double first;
        double second;
    };

    // A team of at most threads members (at least 1, at most one per
    // block) over the stencil, which stays borrowed. fused: take the pass
    // of one sweep per iteration where the stencil has one (2-D,
    // 4 neighbours); else (and for tests) the two passes.
    // wide: the fused sweep in AVX2 where the processor has it (else, for
    // tests, in SSE2). Throws std::bad_alloc.
    // model (or null: x = s - Kᵀy) stays borrowed: the node update of Step.
    GridTeam(const GridStencil& stencil, int threads, bool fused, bool wide = true,
             const GraphTvModel* model = nullptr);

    int Size() const { return team_.Size(); }
    // The lines of one block (the last block may have fewer).
    std::int64_t LinesPerBlock() const { return linesPerBlock_; }
    bool Fused() const { return fused_; }
    // The passes as chosen for this machine: "two passes", or the fused
    // sweep's lanes and loop (SweepInner's tight or paced loop, tried on the
    // first steps: "trying" until settled).
    std::string Schedule() const;

    // One dual FISTA step from a (the last point) and b (the one before):
    // y = a + beta·(a - b) on every stored value, x = s - Kᵀy, and
    // b = proj(y + step·Kx) on every edge of the grid. x (C·N values) is
    // working storage of the two-pass form (left with s - Kᵀy); the fused
    // sweep forms x line by line and leaves it alone.
    void Step(const double* s, const double* a, double* b, double beta, double step, double* x);

    // to = proj(from) on every edge of the grid, 0 elsewhere (a -0 as +0);
    // s (C·N finite values) is read but changes nothing.
    void Project(const double* from, double* to, const double* s);

    // x = s - Kᵀp; returns {Σ (x - s)², D(p)}, D(p) = Σ (s - ½d)·d over
    // d = Kᵀp (⟨s, d⟩ - ½‖d‖², with no ½‖s‖² to cancel).
    Sums FromDual(const double* s, const double* p, double* x);

    // The regulariser R(x): Σ_{k,c,edges} w_k|x_{j+o} - x_j| (anisotropic,
    // one channel), Σ_{k,edges} w_k‖(x_{c,j+o} - x_{c,j})_c‖ (anisotropic,
    // C channels), Σ_j r·‖(σ_k(x_{c,j+o_k} - x_{c,j}))_{k,c}‖ (isotropic;
    // r the balls' radius, 1 but in a ScaledStencil). Coupled channels.
    double Variation(const double* x);

    // The model's certificate terms, channel by channel: x = ModelPoint(s,
    // Kᵀp, ...) (C·N values), sums[c] = Σ_i ModelDualTerm (D of channel c)
    // and sums[C + c] = Σ_i ModelFidelityTerm(s, x, mu) (2C values).
    void ModelFromDual(const GraphTvModel& model, const double* s, const double* p, double* x,
                       double* sums);

    // sums[c] = Σ_i ModelFidelityTerm(s, x, mu) of channel c (C values).
    void ModelFidelity(const GraphTvModel& model, const double* s, const double* x, double* sums);

    // R_c(x) of each channel of a separate stencil (C values):
    // Σ_{k,edges} w_k|x_{c,j+o} - x_{c,j}| (anisotropic),
    // Σ_j r·‖(σ_k(x_{c,j+o_k} - x_{c,j}))_k‖ (isotropic, r the ball's radius).
    void ChannelVariation(const double* x, double* sums);

    // task(member, first, last) once on every member, for its whole lines
    // first .. last - 1 (those of its blocks, in line order across members);
    // returns when all have returned.
    void OverLines(const std::function<void(int, std::int64_t, std::int64_t)>& task);

    // Σ (u - v)² and Σ v² over C·N values.
    double DistanceSquared(const double* u, const double* v);
    double SumOfSquares(const double* v);

private:
    template <class PerBlock>
    Sums OverBlocks(const PerBlock& perBlock);
    // m values per block (perBlock(member, first, last, out) writes them),
    // summed slot by slot in block order into sums.
    template <class PerBlock>
    void OverBlocksMany(std::int64_t m, double* sums, const PerBlock& perBlock);
    // x = s - Kᵀy (Model: ModelPoint(s, Kᵀy, ...) of model_ or `model`,
    // with sums, when given, as ModelFromDual's, added to).
    template <bool Extrapolate, bool Model>
    void LinesFromDual(std::int64_t first, std::int64_t last, const double* s, const double* a,
                       const double* b, double beta, double* x, double* d,
                       const GraphTvModel* model = nullptr, double* sums = nullptr) const;
    void LinesStep(std::int64_t first, std::int64_t last, const double* a, double* b, double beta,
                   double step, const double* x, double* scratch) const;
    // The fused sweep over lines first .. last - 1: xFirst (or null) the
    // x of line first, xAfter (or null) that of line last.
    // Step's fused sweep on every member, in the loop paced_ names.
    void FusedStep(const double* s, const double* a, double* b, double beta, double step);
    void FusedSweep(std::int64_t first, std::int64_t last, const double* s, const double* a,
                    double* b, double beta, double step, const double* xFirst,
                    const double* xAfter, double* scratch) const;
    void FusedLineX(std::int64_t line, const double* s, const double* a, const double* b,
                    double beta, double* x, double* scratch) const;

    const GridStencil& g_;
    const GraphTvModel* model_;  // the node update's model, or null
    ThreadTeam team_;
    bool wide_;  // the fused sweep in AVX2 (the same doubles)
    bool fused_;
    // SweepInner's loop for the fused sweep (paced or tight), as trial_ chooses.
    bool paced_ = false;
    LoopTrial trial_;
    std::int64_t linesPerBlock_;
    std::int64_t blocks_;
    std::vector<std::int64_t> blockAt_;        // members + 1 bounds, in blocks
    std::vector<Sums> blockSums_;              // one per block
    std::vector<double> blockMany_;            // m per block (OverBlocksMany)
    std::vector<std::vector<double>> scratch_;  // one per member
    std::vector<double> halo_;                 // n0 per member: x of its first line
    std::vector<double> shrunk_;               // per class: the ball's radius, shrunk
};
