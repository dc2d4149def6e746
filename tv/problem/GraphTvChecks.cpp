// CheckGraphTvOptions (GraphTvChecks.h).
#include "tv/problem/GraphTvChecks.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// Does not return, so the first failed check alone decides the message.
[[noreturn]] void Reject(const char* function, const char* id, const char* text)
{
    throw std::invalid_argument(std::string(function) + ":" + id + ": " + text);
}

}  // namespace

void CheckGraphTvOptions(const GraphTvOptions& o, std::int64_t alphaCount, const char* function)
{
    // Negated so that NaN, which fails every ordered comparison, is rejected too; +Inf passes.
    if (!(o.tol >= 0))
        Reject(function, "badOption", "Tol must be >= 0");
    if (o.maxIter < 0)
        Reject(function, "badOption", "MaxIter must be >= 0");
    // Unlike the other limits, 0 is rejected here, and so is NaN.
    if (!(o.maxTime > 0))
        Reject(function, "badOption", "MaxTime must be > 0");
    if (o.threads < 0)
        Reject(function, "badOption", "Threads must be >= 0");
    if (o.checkEvery < 0)
        Reject(function, "badOption", "CheckEvery must be >= 0");
    // Null skips the scan whatever alphaCount is; otherwise alphaCount values must be readable.
    if (o.alphaStart)
        for (std::int64_t k = 0; k < alphaCount; ++k)
            if (!std::isfinite(o.alphaStart[k]))
                Reject(function, "badAlpha", "every value of Alpha must be finite");
}
