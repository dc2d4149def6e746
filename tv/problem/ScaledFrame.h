// The frame a graph_tv solve runs in. Every problem of this family is
// positively homogeneous and blind to one shift of all values: with
//   s' = (s - t)·2^-e,  lo' = (lo - t)·2^-e,  hi' = (hi - t)·2^-e,  w' = w·2^-e,
// the solution is x = x'·2^e + t, the dual alpha = alpha'·2^e, P and D are
// 4^e times the frame's and the relative gap is the frame's. The frame is
// chosen from the values the solution lies among (s, and s clipped to its
// bounds), so that their squares, products and sums neither overflow nor
// underflow, and so that a signal far from 0 next to its own spread is
// solved about its centre, where x - s and D keep their digits.
//
// Problems of ordinary size and offset get the identity (t = 0, e = 0):
// their doubles are untouched. A power of two is exact for normal numbers,
// so a scaled frame (e != 0, t = 0) gives the same iterates scaled; only a
// centred one (t != 0) solves a rounded problem, values within half an ulp
// of the caller's, whose solution differs from the caller's by no more
// than that rounding. Weights that 2^-e would lift beyond kWeightCeiling
// are held there: far above any dual value the frame's problem reaches, so
// their edges stay joined as an infinite weight would keep them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tv/GraphTv.h"
#include "tv/GraphTvModel.h"

struct ScaledFrame {
    // The values' extent M = max |v - t| is left alone within
    // [2^-kOrdinary, 2^kOrdinary]; values whose centre exceeds kOffset times
    // their spread are centred.
    static constexpr int kOrdinary = 128;
    static constexpr double kOffset = 65536;
    static constexpr double kWeightCeiling = 0x1p960;

    double centre = 0;     // t
    int exponent = 0;      // e: values times 2^-e
    // Dual values and the radii of their boxes or balls times 2^-dualExponent:
    // e where the weights are the radii (graphs, anisotropic grids); an
    // isotropic grid's operator carries its weights and its balls have no
    // units, and may be rescaled apart (GridFrame).
    int dualExponent = 0;

    bool Identity() const { return centre == 0 && exponent == 0 && dualExponent == 0; }

    // Into the frame: a value of s or a bound (±Inf stays), a radius or a
    // dual value (the ceiling keeps both finite).
    double Value(double v) const { return std::ldexp(v - centre, -exponent); }
    double Weight(double w) const
    {
        const double framed = std::ldexp(w, -dualExponent);
        return std::max(std::min(framed, kWeightCeiling), -kWeightCeiling);
    }
    // Back to the caller's units: x, a dual value, P or D.
    double ValueOut(double v) const { return std::ldexp(v, exponent) + centre; }
    double DualOut(double a) const { return std::ldexp(a, dualExponent); }
    double ObjectiveOut(double v) const { return std::ldexp(v, 2 * exponent); }
};

// The power of two that brings an extent > 0 to [1, 2), or 0 where it lies
// within [2^-kOrdinary, 2^kOrdinary] already.
inline int FrameExponent(double extent)
{
    if (!(extent > 0) || (extent >= std::ldexp(1.0, -ScaledFrame::kOrdinary) &&
                          extent <= std::ldexp(1.0, ScaledFrame::kOrdinary)))
        return 0;
    return std::ilogb(extent);
}

// The frame for values that lie within [low, high] (finite, low <= high).
inline ScaledFrame FrameOfHull(double low, double high)
{
    ScaledFrame frame;
    // Halves first: neither the centre nor the spread overflows.
    const double centre = 0.5 * low + 0.5 * high;
    const double halfSpread = 0.5 * high - 0.5 * low;
    // (Not a constant signal: its solution is s itself, which s - Bᵀp
    // reaches in the caller's doubles, and about its centre P* = 0 leaves
    // the relative gap nothing to close on.)
    if (halfSpread > 0 && std::fabs(centre) > ScaledFrame::kOffset * 2 * halfSpread)
        frame.centre = centre;
    const double extent = std::max(std::fabs(high - frame.centre), std::fabs(low - frame.centre));
    frame.exponent = FrameExponent(extent);
    frame.dualExponent = frame.exponent;
    return frame;
}

// The hull of count values of s (n nodes, count / n whole columns,
// column-major) and of them clipped to the model's bounds (the model may be
// null: none); low > high where there are none.
struct ValueHull {
    double low, high;
};

inline ValueHull HullOf(const double* s, std::int64_t count, std::int64_t n,
                        const GraphTvModel* model)
{
    // The hull of s and of s clipped to each node's bounds: the solution
    // lies within the clipped values' hull, and P and D read s itself. Four
    // running pairs, column by column (a pass over s costs a few
    // iterations' worth of nothing); min and max do not depend on order.
    constexpr double kInf = std::numeric_limits<double>::infinity();
    double low[4] = {kInf, kInf, kInf, kInf}, high[4] = {-kInf, -kInf, -kInf, -kInf};
    const bool bounded = model && model->Bounded();
    for (std::int64_t first = 0; first < count; first += n) {
        const double* const column = s + first;
        std::int64_t i = 0;
        if (!bounded)
            for (; i + 4 <= n; i += 4)
                for (int lane = 0; lane < 4; ++lane) {
                    low[lane] = std::min(low[lane], column[i + lane]);
                    high[lane] = std::max(high[lane], column[i + lane]);
                }
        for (; i < n; ++i) {
            double lowHere = column[i], highHere = column[i];
            if (bounded) {
                const double clipped =
                    std::min(std::max(column[i], model->lower.At(i)), model->upper.At(i));
                lowHere = std::min(lowHere, clipped);
                highHere = std::max(highHere, clipped);
            }
            low[0] = std::min(low[0], lowHere);
            high[0] = std::max(high[0], highHere);
        }
    }
    for (int lane = 1; lane < 4; ++lane) {
        low[0] = std::min(low[0], low[lane]);
        high[0] = std::max(high[0], high[lane]);
    }
    return {low[0], high[0]};
}

// The frame for count values of s (n nodes, count / n whole columns, column-major)
// and the model's bounds (the model may be null: none). Values must be
// finite and the bounds well posed (CheckModel).
inline ScaledFrame ChooseFrame(const double* s, std::int64_t count, std::int64_t n,
                               const GraphTvModel* model)
{
    if (count <= 0 || n <= 0)
        return ScaledFrame{};
    const ValueHull hull = HullOf(s, count, n, model);
    return FrameOfHull(hull.low, hull.high);
}

// The values of the frame's problem in storage the caller keeps: s', the
// bounds' vectors or scalars, the weights and the start.
inline void FrameValues(const ScaledFrame& frame, const double* v, std::int64_t count, double* out)
{
    for (std::int64_t k = 0; k < count; ++k)
        out[k] = frame.Value(v[k]);
}

inline void FrameWeights(const ScaledFrame& frame, const double* w, std::int64_t count, double* out)
{
    for (std::int64_t k = 0; k < count; ++k)
        out[k] = frame.Weight(w[k]);
}

// A result of the frame's problem in the caller's units: x (clipped to the
// caller's bounds, which a centred frame's rounding could leave by an ulp),
// alpha, P and D; the gap, the history and L are the frame's.
template <class Result>
void RestoreResult(const ScaledFrame& frame, const GraphTvModel* model, std::int64_t n, Result& r)
{
    if (frame.Identity())
        return;
    const bool bounded = model && model->Bounded();
    for (std::size_t v = 0; v < r.x.size(); ++v) {
        double x = frame.ValueOut(r.x[v]);
        if (bounded) {
            const auto i = static_cast<std::int64_t>(v) % n;
            x = std::min(std::max(x, model->lower.At(i)), model->upper.At(i));
        }
        r.x[v] = x;
    }
    for (double& a : r.alpha)
        a = frame.DualOut(a);
    r.primal = frame.ObjectiveOut(r.primal);
    r.dual = frame.ObjectiveOut(r.dual);
}

// The caller's progress callback, shown P and D in the caller's units.
template <class Callback, class Progress>
Callback ProgressOutOfFrame(const ScaledFrame& frame, const Callback& progress)
{
    if (!progress || frame.Identity())
        return progress;
    return [frame, progress](const Progress& at) {
        Progress out = at;
        out.primal = frame.ObjectiveOut(at.primal);
        out.dual = frame.ObjectiveOut(at.dual);
        return progress(out);
    };
}

// x of the frame's problem (count values, column-major over n nodes) as the
// caller will get it, in the frame: moved to the caller's doubles (x·2^e + t
// rounded once, then clipped to the caller's bounds: callerModel may be
// null) and back, exactly. A centred frame's certificate is valued anew at
// this point, so that info.primal and info.gap are those of the x returned.
inline void RoundThroughCaller(const ScaledFrame& frame, const GraphTvModel* callerModel,
                               std::int64_t n, double* x, std::int64_t count)
{
    const bool bounded = callerModel && callerModel->Bounded();
    for (std::int64_t v = 0; v < count; ++v) {
        double y = frame.ValueOut(x[v]);
        if (bounded)
            y = std::min(std::max(y, callerModel->lower.At(v % n)), callerModel->upper.At(v % n));
        x[v] = frame.Value(y);
    }
}

// A bound of the model in the frame: a vector into storage (n values), or
// the scalar.
inline void FrameBound(const ScaledFrame& frame, std::int64_t n, std::vector<double>& storage,
                       NodeValues& bound)
{
    if (bound.values) {
        storage.resize(static_cast<std::size_t>(n));
        FrameValues(frame, bound.values, n, storage.data());
        bound.values = storage.data();
    } else {
        bound.scalar = frame.Value(bound.scalar);
    }
}

// A problem's values moved into a frame: s' (count values over n nodes),
// the start (dualCount values, when given), the bounds in a copy of the
// model (givenModel may be null: none) and the options pointing at them,
// the progress shown in the caller's units.
struct FramedValues {
    std::vector<double> s, start, lower, upper;
    GraphTvModel model;
    GraphTvOptions options;

    FramedValues(const ScaledFrame& frame, const double* values, std::int64_t count,
                 std::int64_t n, const GraphTvModel* givenModel,
                 const GraphTvOptions& givenOptions, std::int64_t dualCount)
        : s(static_cast<std::size_t>(count)),
          start(givenOptions.alphaStart ? static_cast<std::size_t>(dualCount) : 0),
          model(givenModel ? *givenModel : GraphTvModel{}),
          options(givenOptions)
    {
        FrameValues(frame, values, count, s.data());
        FrameWeights(frame, givenOptions.alphaStart, static_cast<std::int64_t>(start.size()),
                     start.data());
        options.alphaStart = givenOptions.alphaStart ? start.data() : nullptr;
        options.progress =
            ProgressOutOfFrame<GraphTvCallback, GraphTvProgress>(frame, givenOptions.progress);
        FrameBound(frame, n, lower, model.lower);
        FrameBound(frame, n, upper, model.upper);
    }
    // Its views point into its own storage.
    FramedValues(const FramedValues&) = delete;
    FramedValues& operator=(const FramedValues&) = delete;
};

// A graph problem moved into a frame: its values, and the weights in W.
struct FramedGraphProblem : FramedValues {
    std::vector<double> weight;
    SparseWeights W;

    FramedGraphProblem(const ScaledFrame& frame, const SparseWeights& given, const double* values,
                       std::int64_t count, const GraphTvModel* givenModel,
                       const GraphTvOptions& givenOptions, std::int64_t dualCount)
        : FramedValues(frame, values, count, given.n, givenModel, givenOptions, dualCount),
          weight(static_cast<std::size_t>(StoredEntries(given))),
          W(given)
    {
        FrameWeights(frame, given.weight, StoredEntries(given), weight.data());
        W.weight = weight.data();
    }
};
