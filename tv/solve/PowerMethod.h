// The estimate of ‖B‖² every step constant starts from (GraphTvSetUp.h),
// one method over any operator's passes: the graph's team, the model's,
// graph_tv_mpi's parts. The same doubles from each for the same graph.
#pragma once

#include <cmath>
#include <cstdint>

// The power method's fixed start: a spread of values in [-0.5, 0.5) from
// integer arithmetic alone (every build starts from the same doubles), of
// the node's number in the whole graph.
inline double GraphTvPowerStart(std::int64_t i)
{
    return static_cast<double>((static_cast<std::uint32_t>(i) * 2654435761u) >> 8) / 16777216.0 -
           0.5;
}

// The power method on BᵀB: the Rayleigh quotient of v/‖v‖ after `steps`
// steps from the fixed start, a lower bound of ‖B‖² (0 when v vanishes).
// The operator's passes, each summing block by block in block order:
//   start()       v = GraphTvPowerStart at every node; returns ‖v‖²
//   apply(norm)   v = v/norm, u = BᵀBv (each node's terms in storage
//                 order from +0); returns {uᵀv, ‖u‖²} and leaves v = u
struct GraphTvPowerSums {
    double product;
    double squares;
};

template <class Start, class Apply>
double GraphTvPowerMethod(int steps, const Start& start, const Apply& apply)
{
    double squares = start();
    double quotient = 0;
    for (int step = 0; step < steps; ++step) {
        const double norm = std::sqrt(squares);
        if (!(norm > 0))
            return 0;
        const GraphTvPowerSums sums = apply(norm);
        quotient = sums.product;
        squares = sums.squares;
    }
    return quotient;
}
