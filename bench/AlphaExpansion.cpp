// α-expansion for the Potts model: each move a minimum cut (AlphaExpansion.h).
//
// The cut of a move toward α: a node whose label is α already stays so and
// is no node of the cut graph; every other node i is one, on the source
// side when it keeps its label f_i (x_i = 0) and on the sink side when it
// takes α (x_i = 1). Its terminal arcs carry its two costs: source → i (cut
// when x_i = 1) the cost of α, i → sink (cut when x_i = 0) the cost of f_i,
// plus w for every entry to a node already α. An entry k of weight w between
// two nodes of the cut graph costs w·[f_i ≠ f_j] at (0, 0), w at (0, 1) and
// (1, 0), 0 at (1, 1):
//   f_i = f_j: w·[x_i ≠ x_j], the arcs i → j and j → i of capacity w;
//   f_i ≠ f_j: w·(1 - x_j) + w·(1 - x_i)·x_j, w on j's arc to the sink and an
//              arc i → j of capacity w.
// So every cut costs the energy of its labelling, less the terms that no
// move changes.
#include "AlphaExpansion.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>

#include <maxflow.h>

namespace {

using CutGraph = maxflow::Graph<double, double, double>;

[[noreturn]] void CutGraphFailed(const char*)
{
    throw std::bad_alloc();
}

void CheckProblem(const SparseWeights& W, const double* C, std::int32_t L)
{
    if (L < 1)
        throw std::invalid_argument("AlphaExpansion: L must be at least 1");
    const std::int64_t nnz = StoredEntries(W);
    for (std::int64_t k = 0; k < nnz; ++k)
        if (!(W.weight[k] >= 0) || !std::isfinite(W.weight[k]))
            throw std::invalid_argument("AlphaExpansion: weights must be finite and >= 0");
    const std::int64_t count = std::int64_t(W.n) * L;
    for (std::int64_t c = 0; c < count; ++c)
        if (!std::isfinite(C[c]))
            throw std::invalid_argument("AlphaExpansion: costs must be finite");
}

// The cut graph of the moves of one problem, its storage kept from move to
// move (reset, not freed).
class MoveCut {
public:
    explicit MoveCut(const SparseWeights& W)
        : W_(W), node_(std::size_t(W.n)), keep_(std::size_t(W.n)),
          graph_(new CutGraph(W.n, StoredEntries(W), CutGraphFailed))
    {
    }

    // Writes the least-energy move toward alpha from labels into next.
    void Move(const double* C, std::int32_t alpha, const std::int32_t* labels, std::int32_t* next)
    {
        const std::int32_t n = W_.n;
        graph_->reset();
        std::int32_t nodes = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            node_[i] = labels[i] == alpha ? -1 : nodes++;
            keep_[i] = labels[i] == alpha ? 0 : C[std::int64_t(labels[i]) * n + i];
        }
        if (nodes > 0)
            graph_->add_node(nodes);
        for (std::int32_t j = 0; j < n; ++j)
            for (HostIndex k = W_.colStart[j]; k < W_.colStart[j + 1]; ++k) {
                const auto i = static_cast<std::int32_t>(W_.rowIndex[k]);
                const double w = W_.weight[k];
                if (i == j || w == 0)
                    continue;
                if (node_[i] < 0 && node_[j] < 0)
                    continue;
                if (node_[j] < 0)
                    keep_[i] += w;
                else if (node_[i] < 0)
                    keep_[j] += w;
                else if (labels[i] == labels[j])
                    graph_->add_edge(node_[i], node_[j], w, w);
                else {
                    keep_[j] += w;
                    graph_->add_edge(node_[i], node_[j], w, 0);
                }
            }
        for (std::int32_t i = 0; i < n; ++i)
            if (node_[i] >= 0)
                graph_->add_tweights(node_[i], C[std::int64_t(alpha) * n + i], keep_[i]);
        if (nodes > 0)
            graph_->maxflow();
        for (std::int32_t i = 0; i < n; ++i)
            next[i] = node_[i] >= 0 && graph_->what_segment(node_[i]) == CutGraph::SINK ? alpha
                                                                                      : labels[i];
    }

private:
    SparseWeights W_;
    std::vector<CutGraph::node_id> node_;  // the node's number in the cut graph, -1 when α already
    std::vector<double> keep_;             // its cost of keeping its label
    std::unique_ptr<CutGraph> graph_;
};

}  // namespace

double PottsEnergyOf(const SparseWeights& W, const double* C, const std::int32_t* labels)
{
    double energy = 0;
    for (std::int32_t i = 0; i < W.n; ++i)
        energy += C[std::int64_t(labels[i]) * W.n + i];
    for (std::int32_t j = 0; j < W.n; ++j)
        for (HostIndex k = W.colStart[j]; k < W.colStart[j + 1]; ++k)
            if (labels[W.rowIndex[k]] != labels[j])
                energy += W.weight[k];
    return energy;
}

double ExpansionMove(const SparseWeights& W, const double* C, std::int32_t L, std::int32_t alpha,
                     const std::int32_t* labels, std::int32_t* next)
{
    CheckProblem(W, C, L);
    if (alpha < 0 || alpha >= L)
        throw std::invalid_argument("ExpansionMove: alpha must lie in 0 .. L - 1");
    MoveCut cut(W);
    cut.Move(C, alpha, labels, next);
    return PottsEnergyOf(W, C, next);
}

AlphaExpansionResult AlphaExpansion(const SparseWeights& W, const double* C, std::int32_t L,
                                    const std::int32_t* start)
{
    const auto begin = std::chrono::steady_clock::now();
    CheckProblem(W, C, L);
    const std::int32_t n = W.n;
    AlphaExpansionResult r;
    r.labels.resize(std::size_t(n));
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t best = 0;
        if (start) {
            if (start[i] < 0 || start[i] >= L)
                throw std::invalid_argument("AlphaExpansion: start labels must lie in 0 .. L - 1");
            best = start[i];
        } else {
            for (std::int32_t l = 1; l < L; ++l)
                if (C[std::int64_t(l) * n + i] < C[std::int64_t(best) * n + i])
                    best = l;
        }
        r.labels[i] = best;
    }
    r.energy = PottsEnergyOf(W, C, r.labels.data());
    r.energies.push_back(r.energy);
    if (L > 1) {
        MoveCut cut(W);
        std::vector<std::int32_t> next(static_cast<std::size_t>(n));
        // Moves since the energy last went down: L of them in a row means
        // every α has been tried on the labelling kept.
        for (std::int32_t alpha = 0, idle = 0; idle < L; alpha = (alpha + 1) % L) {
            cut.Move(C, alpha, r.labels.data(), next.data());
            ++r.moves;
            const double energy = PottsEnergyOf(W, C, next.data());
            if (energy < r.energy) {
                r.labels.swap(next);
                r.energy = energy;
                ++r.kept;
                idle = 0;
            } else {
                ++idle;
            }
            r.energies.push_back(r.energy);
        }
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return r;
}
