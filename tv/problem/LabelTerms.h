// The node terms of the labels problem (tv/GraphTvLabels.h) smoothed by
// ε/2·‖X_i‖², at one node of L labels with a = C_i + (Bᵀp)_i:
//   LabelPoint(a, inverse, L, z, active)
//                                     z = argmin over the simplex of
//                                     ⟨a, z⟩ + ε/2·‖z‖², the projection of
//                                     -a/ε onto it (inverse = 1/ε), formed
//                                     from v_ℓ = max(-((a_ℓ - min a)·inverse), -1):
//                                     the shift leaves the projection as it
//                                     is, and a label 1 or more below the
//                                     top one takes 0 either way, so no
//                                     value overflows (ProjKSimplex, active:
//                                     L indices of scratch). Where one label
//                                     alone is above -1, z is its one-hot
//                                     point (1 and +0: ProjKSimplex's
//                                     doubles) without the projection's
//                                     passes
//   LabelSmoothedTerm(a, eps, L, z)   the node's term of the smoothed dual
//                                     at that z: Σ_ℓ a_ℓ·z_ℓ + ε/2·z_ℓ²
//   LabelLeast(a, L)                  its term of the dual itself, min_ℓ a_ℓ
//   LabelArgmin(a, L)                 the first ℓ of least a_ℓ
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/ProjKSimplex.h"

inline int LabelPointSink(const char*, ...) { return 0; }

inline double LabelLeast(const double* a, std::int32_t L)
{
    double least = a[0];
    for (std::int32_t l = 1; l < L; ++l)
        least = std::min(least, a[l]);
    return least;
}

inline std::int32_t LabelArgmin(const double* a, std::int32_t L)
{
    std::int32_t best = 0;
    for (std::int32_t l = 1; l < L; ++l)
        if (a[l] < a[best])
            best = l;
    return best;
}

inline void LabelPoint(const double* a, double inverse, std::int32_t L, double* z,
                       std::int32_t* active)
{
    const double least = LabelLeast(a, L);
    double sum = 0;
    std::int32_t above = 0;  // labels above -1
    std::int32_t top = 0;
    for (std::int32_t l = 0; l < L; ++l) {
        z[l] = std::max(-((a[l] - least) * inverse), -1.0);
        sum = sum + z[l];
        above = above + (z[l] > -1.0 ? 1 : 0);
        top = z[l] > -1.0 ? l : top;
    }
    if (above == 1) {
        for (std::int32_t l = 0; l < L; ++l)
            z[l] = l == top ? 1.0 : +0.0;
        return;
    }
    ProjKSimplex(z, L, 1, sum, LabelPointSink, active);
}

inline double LabelSmoothedTerm(const double* a, double eps, std::int32_t L, const double* z)
{
    double term = 0;
    for (std::int32_t l = 0; l < L; ++l)
        term = term + (a[l] * z[l] + 0.5 * eps * (z[l] * z[l]));
    return term;
}
