// Four doubles in an AVX2 register as a value type: +, -, * and / lane by
// lane (each lane the scalar IEEE operation), construction from one double
// (every lane), and the clips LowerClip(z, lo) = z < lo ? lo : z and
// UpperClip(z, hi) = z > hi ? hi : z in the forms of max and min that keep
// z where it is NaN, as the scalar comparisons do. A struct rather than the
// raw vector type, so that its operations keep their target attributes
// wherever a template takes it. For callers compiled for AVX2 (target
// attribute) on x86 with GCC or Clang.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>

#define LANES4_ATTRIBUTES __attribute__((always_inline, target("avx2")))

struct Lanes4 {
    __m256d v;
    LANES4_ATTRIBUTES Lanes4(__m256d lanes) : v(lanes) {}
    LANES4_ATTRIBUTES explicit Lanes4(double a) : v(_mm256_set1_pd(a)) {}
};

LANES4_ATTRIBUTES inline Lanes4 operator+(Lanes4 a, Lanes4 b) { return _mm256_add_pd(a.v, b.v); }
LANES4_ATTRIBUTES inline Lanes4 operator-(Lanes4 a, Lanes4 b) { return _mm256_sub_pd(a.v, b.v); }
LANES4_ATTRIBUTES inline Lanes4 operator*(Lanes4 a, Lanes4 b) { return _mm256_mul_pd(a.v, b.v); }
LANES4_ATTRIBUTES inline Lanes4 operator/(Lanes4 a, Lanes4 b) { return _mm256_div_pd(a.v, b.v); }
// max(lo, z) and min(hi, z) return their second operand where either is NaN.
LANES4_ATTRIBUTES inline Lanes4 LowerClip(Lanes4 z, Lanes4 lo) { return _mm256_max_pd(lo.v, z.v); }
LANES4_ATTRIBUTES inline Lanes4 UpperClip(Lanes4 z, Lanes4 hi) { return _mm256_min_pd(hi.v, z.v); }

#endif
