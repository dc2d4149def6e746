#include "ProjKSimplex.h"

#include <memory>

double* ProjKSimplex(double* v, std::int32_t n, std::int32_t k, DiagnosticSink sink)
{
    const std::unique_ptr<std::int32_t[]> active(new std::int32_t[n]);
    double sum = 0;
    for (std::int32_t i = 0; i < n; ++i)
        sum = sum + v[i];
    return ProjKSimplex(v, n, k, sum, sink, active.get());
}

namespace {

// One pass over the count active entries listed (or over v[0..count-1] in
// order when listed is null): each is shifted, and kept if still strictly
// positive, else set to +0. The survivors move to the front of active, in
// order, and their sum is formed as they are met. Without branches, since
// which entries retire is data: every slot of active is written at or before
// the one read, and a retired entry adds +0 to a sum that is never -0.
struct PassResult {
    std::int32_t survivors;
    double sum;
};

inline PassResult ShiftAndRetire(double* v, const std::int32_t* listed, std::int32_t count,
                                 double shift, std::int32_t* active)
{
    std::int32_t survivors = 0;
    double sum = 0;
    for (std::int32_t p = 0; p < count; ++p) {
        const std::int32_t i = listed ? listed[p] : p;
        const double shifted = v[i] - shift;
        const bool survives = shifted > 0;
        const double kept = survives ? shifted : +0.0;
        v[i] = kept;
        active[survivors] = i;
        survivors = survivors + (survives ? 1 : 0);
        sum = sum + kept;
    }
    return {survivors, sum};
}

}  // namespace

double* ProjKSimplex(double* v, std::int32_t n, std::int32_t k, double sum, DiagnosticSink sink,
                     std::int32_t* active)
{
    // The first pass runs over v in order, the list being the identity.
    std::int32_t passes = 0;
    std::int32_t count = n;
    for (;;) {
        PassResult pass{0, 0};
        if (count > 0) {
            const double shift = (sum - static_cast<double>(k)) / static_cast<double>(count);
            pass = ShiftAndRetire(v, passes == 0 ? nullptr : active, count, shift, active);
        }
        if (pass.survivors == count)
            return v;
        passes = passes + 1;
        if (passes == 10000) {
            sink("Bug in Projection: %i, Fval: %i\n", pass.survivors, pass.survivors);
            return v;
        }
        count = pass.survivors;
        sum = pass.sum;
    }
}
