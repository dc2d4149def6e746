// AddLanes(sum, v): sum + v[0] + v[1] (+ v[2] + v[3]), the lanes added one
// by one in lane order, as a scalar loop over the same entries adds them:
// a vector step's terms join a running sum with the scalar step's doubles.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

__attribute__((always_inline)) inline double AddLanes(double sum, __m128d v)
{
    sum = sum + _mm_cvtsd_f64(v);
    return sum + _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
}
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>

__attribute__((always_inline, target("avx2"))) inline double AddLanes(double sum, __m256d v)
{
    sum = AddLanes(sum, _mm256_castpd256_pd128(v));
    return AddLanes(sum, _mm256_extractf128_pd(v, 1));
}
#endif
