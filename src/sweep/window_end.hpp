#pragma once

#include <cstdint>

#include "common/id_set.hpp"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define RODU_WINDOW_END_SSE2 1
#include <emmintrin.h>
#endif

// How far a seed's window reaches into the next kWindowStep positions past
// the window pointer, from their projections laid out in a row: the number
// of them, from the first on, for which `tolerance > projection - seed`
// holds, the window test, each difference rounded to T and a NaN failing.
// The count stops at the first position that fails, so it is what a loop
// over the positions one at a time, stopping there, would count, whatever
// the later ones answer. Where a seed's window end moves by a position or
// two, that loop's exit is a branch the processor misses about once a seed;
// here the eight tests are one or two vector comparisons and the count a
// count of trailing bits, with no branch on the data. SSE2 is in every
// x86-64 processor and its subtraction and ordered comparison are those of
// the scalar code in T, so the answers are the scalar ones bit for bit;
// other processors test the positions one at a time.

namespace rodu {
namespace internal {

constexpr int kWindowStep = 8;

// The positions' bits of the test, bit j for projections[j].
inline unsigned WindowBits(const float* projections, float seed, float tolerance) noexcept {
#if defined(RODU_WINDOW_END_SSE2)
  const __m128 s = _mm_set1_ps(seed);
  const __m128 t = _mm_set1_ps(tolerance);
  const __m128 low = _mm_sub_ps(_mm_loadu_ps(projections), s);
  const __m128 high = _mm_sub_ps(_mm_loadu_ps(projections + 4), s);
  return static_cast<unsigned>(_mm_movemask_ps(_mm_cmplt_ps(low, t))) |
         (static_cast<unsigned>(_mm_movemask_ps(_mm_cmplt_ps(high, t))) << 4);
#else
  unsigned bits = 0;
  for (int j = 0; j < kWindowStep; ++j) {
    bits |= static_cast<unsigned>(tolerance > projections[j] - seed) << j;
  }
  return bits;
#endif
}

inline unsigned WindowBits(const double* projections, double seed, double tolerance) noexcept {
#if defined(RODU_WINDOW_END_SSE2)
  const __m128d s = _mm_set1_pd(seed);
  const __m128d t = _mm_set1_pd(tolerance);
  unsigned bits = 0;
  for (int j = 0; j < kWindowStep; j += 2) {
    const __m128d difference = _mm_sub_pd(_mm_loadu_pd(projections + j), s);
    bits |= static_cast<unsigned>(_mm_movemask_pd(_mm_cmplt_pd(difference, t))) << j;
  }
  return bits;
#else
  unsigned bits = 0;
  for (int j = 0; j < kWindowStep; ++j) {
    bits |= static_cast<unsigned>(tolerance > projections[j] - seed) << j;
  }
  return bits;
#endif
}

// The count of positions, from the first, in the window: 0 to kWindowStep.
template <class T>
inline int LeadingInWindow(const T* projections, T seed, T tolerance) noexcept {
  const unsigned failed = ~WindowBits(projections, seed, tolerance);  // bit kWindowStep is set
  return LowestBit(static_cast<std::uint64_t>(failed));
}

}  // namespace internal
}  // namespace rodu
