// The value types the passes' terms are written once for (tv/problem/
// NodeTerms.h, DualSets.h): double, and on x86 two (SSE2) or four (AVX2)
// doubles in a register, each with the same operations lane by lane:
//   + - * /, unary -          each lane the scalar IEEE operation
//   construction from a double  every lane
//   LowerClip(z, lo)          z < lo ? lo : z  (z where it is NaN)
//   UpperClip(z, hi)          z > hi ? hi : z  (z where it is NaN)
// The lanes' clips are max(lo, z) and min(hi, z), which return their second
// operand where either is NaN: the scalar comparisons' values. Structs
// rather than the raw vector types, so that their operations keep their
// target attributes wherever a template takes them. Lanes4 is for callers
// compiled for AVX2 (target attribute).
#pragma once

inline double LowerClip(double z, double lo) { return z < lo ? lo : z; }
inline double UpperClip(double z, double hi) { return z > hi ? hi : z; }

#if defined(__SSE2__)
#include <emmintrin.h>

#define LANES2_ATTRIBUTES __attribute__((always_inline))

struct Lanes2 {
    __m128d v;
    LANES2_ATTRIBUTES Lanes2(__m128d lanes) : v(lanes) {}
    LANES2_ATTRIBUTES explicit Lanes2(double a) : v(_mm_set1_pd(a)) {}
};

LANES2_ATTRIBUTES inline Lanes2 operator+(Lanes2 a, Lanes2 b) { return _mm_add_pd(a.v, b.v); }
LANES2_ATTRIBUTES inline Lanes2 operator-(Lanes2 a, Lanes2 b) { return _mm_sub_pd(a.v, b.v); }
LANES2_ATTRIBUTES inline Lanes2 operator*(Lanes2 a, Lanes2 b) { return _mm_mul_pd(a.v, b.v); }
LANES2_ATTRIBUTES inline Lanes2 operator/(Lanes2 a, Lanes2 b) { return _mm_div_pd(a.v, b.v); }
LANES2_ATTRIBUTES inline Lanes2 operator-(Lanes2 a) { return _mm_xor_pd(a.v, _mm_set1_pd(-0.0)); }
LANES2_ATTRIBUTES inline Lanes2 LowerClip(Lanes2 z, Lanes2 lo) { return _mm_max_pd(lo.v, z.v); }
LANES2_ATTRIBUTES inline Lanes2 UpperClip(Lanes2 z, Lanes2 hi) { return _mm_min_pd(hi.v, z.v); }
#endif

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
LANES4_ATTRIBUTES inline Lanes4 operator-(Lanes4 a) { return _mm256_xor_pd(a.v, _mm256_set1_pd(-0.0)); }
LANES4_ATTRIBUTES inline Lanes4 LowerClip(Lanes4 z, Lanes4 lo) { return _mm256_max_pd(lo.v, z.v); }
LANES4_ATTRIBUTES inline Lanes4 UpperClip(Lanes4 z, Lanes4 hi) { return _mm256_min_pd(hi.v, z.v); }
#endif
