#include "ProjKSimplex.h"

#include <memory>

double* ProjKSimplex(double* v, std::int32_t n, std::int32_t k, DiagnosticSink sink)
{
    const std::unique_ptr<std::int32_t[]> active(new std::int32_t[n]);
    return ProjKSimplex(v, n, k, sink, active.get());
}

double* ProjKSimplex(double* v, std::int32_t n, std::int32_t k, DiagnosticSink sink,
                     std::int32_t* active)
{
    double sum = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        active[i] = i;
        sum = sum + v[i];
    }
    std::int32_t passes = 0;
    std::int32_t count = n;
    for (;;) {
        std::int32_t survivors = 0;
        double newSum = 0;
        if (count > 0) {
            const double shift = (sum - static_cast<double>(k)) / static_cast<double>(count);
            // Without branches, since which entries retire is data: every
            // slot is written at or before the one read, a retired entry
            // adds +0 to a sum that is never -0, and is itself set to +0.
            for (std::int32_t p = 0; p < count; ++p) {
                const std::int32_t i = active[p];
                const double shifted = v[i] - shift;
                const bool survives = shifted > 0;
                const double kept = survives ? shifted : +0.0;
                v[i] = kept;
                active[survivors] = i;
                survivors = survivors + (survives ? 1 : 0);
                newSum = newSum + kept;
            }
        }
        if (survivors == count)
            return v;
        passes = passes + 1;
        if (passes == 10000) {
            sink("Bug in Projection: %i, Fval: %i\n", survivors, survivors);
            return v;
        }
        count = survivors;
        sum = newSum;
    }
}
