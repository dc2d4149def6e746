// Certificates recomputed from their definitions, in long double, for the
// tests: graph_tv's model on a graph, graph_tv_grid's on a stencil.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/SparseWeights.h"
#include "tv/GraphTvModel.h"
#include "tv/grid/GridStencil.h"

// P and D of graph_tv's model (GraphTvModel.h) at weights scale·W, straight
// from their definitions in long double, whole and per column.
struct Certificate {
    long double P, D;
    // When the columns are coupled, columnP holds only the quadratic part, because a coupled edge
    // norm belongs to no single column; P is then larger than the sum of columnP by the variation.
    std::vector<long double> columnP, columnD;
};

// Makes one pass over the stored entries to gather the variation and the divergence g of alpha,
// then one over the nodes for the quadratic terms and the dual. x and sValues are column-major, n
// per column; alpha has one value per stored entry and column. Whether alpha respects the edge
// bounds is not checked here.
inline Certificate RecomputeGraphCertificate(const SparseWeights& W, const std::vector<double>& sValues,
                                      std::int32_t d, const GraphTvModel& m, double scale,
                                      const std::vector<double>& x,
                                      const std::vector<double>& alpha)
{
    const std::int32_t n = W.n, nnz = StoredEntries(W);
    Certificate c{0, 0, std::vector<long double>(d, 0), std::vector<long double>(d, 0)};
    std::vector<long double> g(std::size_t(n) * d, 0);
    long double coupledVariation = 0;
    for (std::int32_t j = 0; j < n; ++j)
        for (HostIndex k = W.colStart[j]; k < W.colStart[j + 1]; ++k) {
            const std::int32_t i = std::int32_t(W.rowIndex[k]);
            long double n2 = 0;
            for (std::int32_t col = 0; col < d; ++col) {
                // The cast widens before the subtraction, so the difference is not rounded to
                // double.
                const long double diff = (long double)x[col * n + i] - x[col * n + j];
                n2 += diff * diff;
                if (!m.coupled)
                    c.columnP[col] += scale * W.weight[k] * std::fabs(diff);
                // The row node gains alpha and the column node loses it, matching the sign of
                // diff, x[i] - x[j]. Swapping the two would flip g and with it the dual.
                g[std::size_t(col) * n + i] += alpha[std::size_t(col) * nnz + k];
                g[std::size_t(col) * n + j] -= alpha[std::size_t(col) * nnz + k];
            }
            // Coupled columns share one Euclidean norm per edge, so the root is taken only after
            // all columns have been added to n2.
            if (m.coupled)
                coupledVariation += scale * W.weight[k] * std::sqrt(n2);
        }
    for (std::int32_t col = 0; col < d; ++col)
        for (std::int32_t i = 0; i < n; ++i) {
            const long double mu = m.mu.At(i), s = sValues[col * n + i], xi = x[col * n + i];
            const long double gi = g[std::size_t(col) * n + i];
            c.columnP[col] += 0.5L * mu * (xi - s) * (xi - s);
            // D needs the z in [lower, upper] that minimises mu/2·(z - s)² + z·gi. The function is
            // a parabola in z, so clipping its free minimiser s - gi/mu gives the bounded one; mu
            // must be nonzero. With mu = 2, s = 1, gi = 3 and lower = 0, z goes from -0.5 to 0 and
            // the term is 1.
            long double z = s - gi / mu;
            z = std::min<long double>(std::max<long double>(z, m.lower.At(i)), m.upper.At(i));
            c.columnD[col] += 0.5L * mu * (z - s) * (z - s) + z * gi;
        }
    for (std::int32_t col = 0; col < d; ++col) {
        c.P += c.columnP[col];
        c.D += c.columnD[col];
    }
    c.P += coupledVariation;
    return c;
}

// Every edge of the grid, each once: (from j, to j + o_k, class k), straight
// from coordinates.
struct GridEdge {
    // Flat node numbers, with the first coordinate running fastest.
    std::int64_t from, to;
    int k;
};

// Edges come out ordered by from node, then by class. An edge appears once only if the classes do
// not hold both an offset and its negative.
inline std::vector<GridEdge> Edges(const GridStencil& g)
{
    std::vector<GridEdge> edges;
    for (std::int64_t i2 = 0; i2 < g.n[2]; ++i2)
        for (std::int64_t i1 = 0; i1 < g.n[1]; ++i1)
            for (std::int64_t i0 = 0; i0 < g.n[0]; ++i0)
                for (std::size_t k = 0; k < g.classes.size(); ++k) {
                    const int* o = g.classes[k].offset;
                    const std::int64_t t0 = i0 + o[0], t1 = i1 + o[1], t2 = i2 + o[2];
                    // Neighbours outside the grid are dropped, not wrapped. The test must be per
                    // coordinate: a step past the end of a row would otherwise yield the valid
                    // number of a node in the next row.
                    if (t0 < 0 || t0 >= g.n[0] || t1 < 0 || t1 >= g.n[1] || t2 < 0 || t2 >= g.n[2])
                        continue;
                    // On a 3 by 2 by 1 grid, node (1, 1, 0) is 1 + 3·1 = 4, and offset (1, 0, 0)
                    // leads to node 5.
                    edges.push_back({i0 + g.n[0] * (i1 + g.n[1] * i2),
                                     t0 + g.n[0] * (t1 + g.n[1] * t2), static_cast<int>(k)});
                }
    return edges;
}

// P(x), D(p) and p's place in its balls, from their definitions in long double.
// P(x), D(p) of the model's form (GraphTvGrid.h) at the stencil of scale t,
// from their definitions in long double, whole and per channel; p's place
// in its balls, x's in its bounds.
struct ModelReference {
    long double primal = 0, dual = 0;
    // Where channels are coupled, channel 0 carries the whole variation and the others only their
    // quadratic part, so the sum over channels is still the primal.
    std::vector<long double> channelPrimal, channelDual;
    bool feasible = true;  // p in every ball, x in every bound
};

inline ModelReference EvaluateModel(const GridStencil& g, const GraphTvModel& m,
                             const std::vector<double>& s, const std::vector<double>& x,
                             const std::vector<double>& p)
{
    const std::int64_t N = g.nodes, C = g.channels;
    const bool iso = g.norm == GridNorm::Isotropic;
    const bool separate = !g.coupled && C > 1;
    ModelReference ref;
    ref.channelPrimal.assign(C, 0);
    ref.channelDual.assign(C, 0);
    std::vector<long double> kp(static_cast<std::size_t>(C * N), 0);  // Kᵀp
    std::vector<long double> nodeTv(static_cast<std::size_t>(C * N), 0), nodeBall(kp);
    // Without classes there are no edges and every nodeTv entry stays zero, so the 1 merely avoids
    // reading an empty list.
    const long double radius = g.classes.empty() ? 1 : g.classes[0].radius;
    for (const GridEdge& e : Edges(g)) {
        const GridClass& c = g.classes[e.k];
        long double squares = 0, balls = 0;
        for (std::int64_t ch = 0; ch < C; ++ch) {
            // p is laid out by class, then channel, then the node the edge starts from.
            const long double v = p[(e.k * C + ch) * N + e.from];
            kp[ch * N + e.to] += c.scale * v;
            kp[ch * N + e.from] -= c.scale * v;
            const long double diff = static_cast<long double>(x[ch * N + e.to]) - x[ch * N + e.from];
            if (iso) {
                // Isotropic terms are grouped at the edge's from node across all classes. Unless
                // channels are separate, they also share the first N slots, giving one norm per
                // node.
                const std::int64_t at = (separate ? ch : 0) * N + e.from;
                nodeTv[at] += (c.scale * diff) * (c.scale * diff);
                nodeBall[at] += v * v;
            } else if (separate || C == 1) {
                ref.channelPrimal[ch] += c.weight * std::fabs(diff);
                if (std::fabs(v) > c.weight)
                    ref.feasible = false;
            } else {
                squares += diff * diff;
                balls += v * v;
            }
        }
        if (!iso && !separate && C > 1) {
            ref.channelPrimal[0] += c.weight * std::sqrt(squares);
            // Comparing squares avoids a root, and the cast keeps the squared weight from rounding
            // in double. A point exactly on the ball's surface counts as feasible.
            if (balls > static_cast<long double>(c.weight) * c.weight)
                ref.feasible = false;
        }
    }
    // The node norms can be closed only now, since each one collects edges from several classes.
    if (iso)
        for (std::int64_t ch = 0; ch < (separate ? C : 1); ++ch)
            for (std::int64_t j = 0; j < N; ++j) {
                ref.channelPrimal[ch] += radius * std::sqrt(nodeTv[ch * N + j]);
                if (nodeBall[ch * N + j] > radius * radius)
                    ref.feasible = false;
            }
    for (std::int64_t ch = 0; ch < C; ++ch)
        for (std::int64_t j = 0; j < N; ++j) {
            const std::int64_t i = ch * N + j;
            const long double mu = m.mu.At(j), lo = m.lower.At(j), hi = m.upper.At(j);
            if (x[i] < lo || x[i] > hi)
                ref.feasible = false;
            const long double e = static_cast<long double>(x[i]) - s[i];
            ref.channelPrimal[ch] += 0.5L * mu * e * e;
            // Same clipped minimiser as in the graph certificate, with kp in the role of the
            // divergence.
            const long double z = std::min(std::max(s[i] - kp[i] / mu, lo), hi);
            ref.channelDual[ch] += 0.5L * mu * (z - s[i]) * (z - s[i]) + z * kp[i];
        }
    for (std::int64_t ch = 0; ch < C; ++ch) {
        ref.primal += ref.channelPrimal[ch];
        ref.dual += ref.channelDual[ch];
    }
    return ref;
}

