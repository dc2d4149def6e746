#include "ProjKSimplex.h"

#include <memory>

double* ProjKSimplex(double* v, std::int32_t n, std::int32_t k, DiagnosticSink sink)
{
    const std::unique_ptr<std::int32_t[]> active(new std::int32_t[n]);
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
            for (std::int32_t p = 0; p < count; ++p) {
                const std::int32_t i = active[p];
                v[i] = v[i] - shift;
                if (v[i] > 0) {
                    active[survivors] = i;
                    survivors = survivors + 1;
                    newSum = newSum + v[i];
                } else {
                    v[i] = +0.0;
                }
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
