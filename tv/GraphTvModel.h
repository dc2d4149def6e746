// The problems graph_tv and graph_tv_grid solve beyond ½‖x - s‖² + R(x):
// d signals at once (s and x n×d, column-major), a fidelity weighted per
// node, bounds per node,
//   minimise over lo <= x <= hi:
//     P(x) = Σ_i ½·mu_i·‖x_i,: - s_i,:‖² + R(x),
// R summing each edge's differences over the columns as Σ_c |·| (columns
// independent) or as ‖·‖₂ (coupled, vectorial total variation). With
// g = Bᵀp column by column and z = min(max(s - g/mu, lo), hi) node by node,
// the dual is
//   maximise D(p) = Σ_i Σ_c ½·mu_i·(z - s)² + z·g
// over p in the boxes |p_k,c| <= w_k (independent) or the balls
// ‖p_k,:‖ <= w_k (coupled); D(p) <= P(x) for every such p and feasible x.
// D is concave with a gradient whose Lipschitz constant is at most
// ‖B‖²/min mu, and the descent test ‖M^-½·Bᵀ(p - y)‖² <= L‖p - y‖² keeps
// FISTA's bound (each node's term has curvature at most 1/mu_i).
// The helpers below are the node terms in the order both forms use.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "tv/exec/Lanes.h"

// A value per node, or one value for all (values null).
struct NodeValues {
    const double* values = nullptr;
    double scalar = 0;

    double At(std::int64_t i) const { return values ? values[i] : scalar; }
    bool IsScalar(double v) const { return !values && scalar == v; }
};

struct GraphTvModel {
    std::int32_t columns = 1;  // d, at least 1
    bool coupled = false;      // R with ‖·‖₂ over the columns
    NodeValues mu{nullptr, 1.0};
    NodeValues lower{nullptr, -std::numeric_limits<double>::infinity()};
    NodeValues upper{nullptr, std::numeric_limits<double>::infinity()};

    bool Bounded() const
    {
        return !lower.IsScalar(-std::numeric_limits<double>::infinity()) ||
               !upper.IsScalar(std::numeric_limits<double>::infinity());
    }
    // The problem of one signal with unit fidelity and no bounds.
    bool Plain() const { return columns == 1 && mu.IsScalar(1.0) && !Bounded(); }
};

// The node terms on doubles (tv/problem/NodeTerms.h): ModelPoint,
// ModelDualTerm, ModelFidelityTerm.
#define NODE_TERMS_VALUE double
#define NODE_TERMS_ATTRIBUTES
#include "tv/problem/NodeTerms.h"
#undef NODE_TERMS_VALUE
#undef NODE_TERMS_ATTRIBUTES

// The least mu over n nodes (1 for no model, or none): every node's term has
// curvature 1/mu at most, so the step constant is ‖B‖² over it.
inline double GraphTvLeastMu(const GraphTvModel* model, std::int64_t n)
{
    if (!model)
        return 1;
    double least = model->mu.values ? std::numeric_limits<double>::infinity() : model->mu.scalar;
    for (std::int64_t i = 0; model->mu.values && i < n; ++i)
        least = std::min(least, model->mu.values[i]);
    return least < std::numeric_limits<double>::infinity() ? least : 1;
}


// Throws std::invalid_argument "<function>:<id>: <text>" for a model that
// is not well posed: mu not finite or not > 0 (badFidelity), a bound NaN,
// lo = +Inf, hi = -Inf or lo > hi (badBounds), no columns. n values are
// read from each vector given.
void CheckModel(const GraphTvModel& model, std::int64_t n, const char* function);
