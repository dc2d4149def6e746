// CheckModel (GraphTvModel.h).
#include "tv/GraphTvModel.h"

#include <stdexcept>
#include <string>

namespace {

[[noreturn]] void Reject(const char* function, const char* id, const char* text)
{
    throw std::invalid_argument(std::string(function) + ":" + id + ": " + text);
}

}  // namespace

void CheckModel(const GraphTvModel& model, std::int64_t n, const char* function)
{
    if (model.columns < 1)
        Reject(function, "badS", "s must have at least one column");
    // A scalar mu is tested once, even when n is 0; a vector is read at all n nodes.
    const std::int64_t muCount = model.mu.values ? n : 1;
    for (std::int64_t i = 0; i < muCount; ++i) {
        const double mu = model.mu.At(i);
        // The node point s - g/mu divides by mu, so zero cannot pass.
        if (!(std::isfinite(mu) && mu > 0))
            Reject(function, "badFidelity", "every value of Fidelity must be finite and > 0");
    }
    // One vector is enough to visit every node: At repeats the scalar side, so each pair is
    // compared.
    const std::int64_t boundCount = model.lower.values || model.upper.values ? n : 1;
    for (std::int64_t i = 0; i < boundCount; ++i) {
        const double lo = model.lower.At(i);
        const double hi = model.upper.At(i);
        // This comes first because comparisons with NaN are false, and the tests below would let
        // it through.
        if (std::isnan(lo) || std::isnan(hi))
            Reject(function, "badBounds", "Lower and Upper must not be NaN");
        // Equal infinities, such as lo = hi = +Inf, would pass lo > hi yet leave no finite x.
        if (lo == std::numeric_limits<double>::infinity() ||
            hi == -std::numeric_limits<double>::infinity())
            Reject(function, "badBounds", "Lower must be below Inf and Upper above -Inf");
        // Equal bounds pass: lo = hi = 2 pins the node at 2.
        if (lo > hi)
            Reject(function, "badBounds", "Lower must not exceed Upper");
    }
}
