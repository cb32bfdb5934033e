#pragma once

#include <cstddef>

// Window scan of two- and three-column rows, four (float64) or eight
// (float32) candidates at a time in AVX2 lanes, where the processor has AVX2
// (asked at run time: the module is built for any x86-64). Each lane forms
// exactly the scalar scan's sum for its candidate: differences seed minus
// row, squared, added left to right from the first column, rounded to T
// after every operation; 0 + d0*d0 is d0*d0 itself, since a square is
// never -0. No fused multiply-add is enabled here, so every decision is
// the scalar one bit for bit.
//
// Four rows of three columns are twelve consecutive values. For doubles they
// are loaded by halves into three vectors that pair the rows' columns so
// that three shuffles within the halves give one vector per column. For
// floats, whose four-value vectors are half a register, two blocks of four
// rows share each register (three loads of four values per block, in
// order), and blends gather the columns with the rows in the lane order
// a d c b, which the taken bits are mapped back from. Either way the
// differences are taken in the loaded layout (against the seed's columns
// repeated in the same pattern) and squared before any value is moved.
// Two columns need one unpack (float64) or shuffle (float32) per column.
//
// A range that is not a whole number of blocks ends with a block that
// overlaps the one before it, ending where the range ends, instead of a
// scalar loop over the rest: a row of the overlap is decided twice, with
// the same sum, and taking it twice gives it the same group. Nothing else
// writes between the two, and no block starts before the range, so the
// range's rows are taken exactly as one pass over them would take them. At
// windows of tens of rows the scalar rest was a loop of one to seven
// candidates whose exit the processor could not foresee.

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define RODU_WINDOW_SCAN_AVX2 1
#include <immintrin.h>
#endif

namespace rodu {
namespace internal {

#if defined(RODU_WINDOW_SCAN_AVX2)

// _mm256_loadu2_m128d and _mm256_loadu2_m128, spelled out: GCC before 10
// lacks them. The low half is loaded into the register, the high half
// inserted above it: the same two unaligned loads, the same lanes.
__attribute__((target("avx2"))) inline __m256d LoadHalves(const double* high,
                                                          const double* low) noexcept {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(low)), _mm_loadu_pd(high), 1);
}
__attribute__((target("avx2"))) inline __m256 LoadHalves(const float* high,
                                                         const float* low) noexcept {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
}

inline bool HasAvx2() noexcept {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Hands the group to the rows of a block whose lanes passed: bit b of
// `taken` is lane b, which holds the row block + row_of_lane[b].
template <class Index>
inline void TakeLanes(int taken, const int* row_of_lane, Index block, Index group,
                      Index* group_at) noexcept {
  while (taken != 0) {
    group_at[block + row_of_lane[__builtin_ctz(static_cast<unsigned>(taken))]] = group;
    taken &= taken - 1;
  }
}

// Scans [begin, end) by blocks of four and returns where the blocks stop:
// `end` when the range holds a block, else `begin` (the caller scans the
// rest). The last block ends at `end` and may overlap the one before it.
template <class Index>
__attribute__((target("avx2"))) Index TakeThreeColumnsAvx2(
    const double* rows, const double* seed_row, Index begin, Index end,
    double squared_tolerance, Index group, Index* group_at) noexcept {
  const double s0 = seed_row[0];
  const double s1 = seed_row[1];
  const double s2 = seed_row[2];
  // _mm256_set_pd lists lanes from the highest down.
  const __m256d seed0 = _mm256_set_pd(s1, s0, s1, s0);
  const __m256d seed1 = _mm256_set_pd(s0, s2, s0, s2);
  const __m256d seed2 = _mm256_set_pd(s2, s1, s2, s1);
  const __m256d bound = _mm256_set1_pd(squared_tolerance);
  constexpr int kRowOfLane[4] = {0, 1, 2, 3};
  if (end - begin < 4) return begin;
  const double* block = rows + static_cast<std::size_t>(begin) * 3;
  const double* const last = rows + static_cast<std::size_t>(end - 4) * 3;
  for (;;) {
    // Rows a to d, loaded by halves straight into the pairs t0 = a0 a1 c0
    // c1, t1 = a2 b0 c2 d0, t2 = b1 b2 d1 d2: the loads do what would
    // otherwise be three shuffles across the halves.
    __m256d t0 = _mm256_sub_pd(seed0, LoadHalves(block + 6, block));
    __m256d t1 = _mm256_sub_pd(seed1, LoadHalves(block + 8, block + 2));
    __m256d t2 = _mm256_sub_pd(seed2, LoadHalves(block + 10, block + 4));
    t0 = _mm256_mul_pd(t0, t0);
    t1 = _mm256_mul_pd(t1, t1);
    t2 = _mm256_mul_pd(t2, t2);
    const __m256d x = _mm256_shuffle_pd(t0, t1, 0xA);  // a0 b0 c0 d0
    const __m256d y = _mm256_shuffle_pd(t0, t2, 0x5);  // a1 b1 c1 d1
    const __m256d z = _mm256_shuffle_pd(t1, t2, 0xA);  // a2 b2 c2 d2
    const __m256d sum = _mm256_add_pd(_mm256_add_pd(x, y), z);
    // Ordered comparison: a NaN sum is not taken, as in the scalar test.
    const int taken = _mm256_movemask_pd(_mm256_cmp_pd(bound, sum, _CMP_GT_OQ));
    if (taken != 0) {
      TakeLanes(taken, kRowOfLane, static_cast<Index>((block - rows) / 3), group, group_at);
    }
    if (block == last) break;
    block = last - block > 12 ? block + 12 : last;
  }
  return end;
}

template <class Index>
__attribute__((target("avx2"))) Index TakeThreeColumnsAvx2(
    const float* rows, const float* seed_row, Index begin, Index end, float squared_tolerance,
    Index group, Index* group_at) noexcept {
  const float s0 = seed_row[0];
  const float s1 = seed_row[1];
  const float s2 = seed_row[2];
  // _mm256_set_ps lists lanes from the highest down; both halves alike.
  const __m256 seed0 = _mm256_set_ps(s0, s2, s1, s0, s0, s2, s1, s0);
  const __m256 seed1 = _mm256_set_ps(s1, s0, s2, s1, s1, s0, s2, s1);
  const __m256 seed2 = _mm256_set_ps(s2, s1, s0, s2, s2, s1, s0, s2);
  const __m256 bound = _mm256_set1_ps(squared_tolerance);
  // Row offset, within its block of four, of each lane of the sums.
  constexpr int kRowOfLane[8] = {0, 3, 2, 1, 4, 7, 6, 5};
  if (end - begin < 8) return begin;
  for (Index i = begin;;) {
    const float* low = rows + static_cast<std::size_t>(i) * 3;
    const float* high = low + 12;
    // Per half: q0 = a0 a1 a2 b0, q1 = b1 b2 c0 c1, q2 = c2 d0 d1 d2.
    __m256 q0 = _mm256_sub_ps(seed0, LoadHalves(high, low));
    __m256 q1 = _mm256_sub_ps(seed1, LoadHalves(high + 4, low + 4));
    __m256 q2 = _mm256_sub_ps(seed2, LoadHalves(high + 8, low + 8));
    q0 = _mm256_mul_ps(q0, q0);
    q1 = _mm256_mul_ps(q1, q1);
    q2 = _mm256_mul_ps(q2, q2);
    // Each column's four values sit in four different lanes of q0 to q2.
    const __m256 x = _mm256_blend_ps(_mm256_blend_ps(q0, q1, 0x44), q2, 0x22);  // a0 d0 c0 b0
    __m256 y = _mm256_blend_ps(_mm256_blend_ps(q1, q0, 0x22), q2, 0x44);        // b1 a1 d1 c1
    __m256 z = _mm256_blend_ps(_mm256_blend_ps(q2, q1, 0x22), q0, 0x44);        // c2 b2 a2 d2
    y = _mm256_permute_ps(y, _MM_SHUFFLE(0, 3, 2, 1));                          // a1 d1 c1 b1
    z = _mm256_permute_ps(z, _MM_SHUFFLE(1, 0, 3, 2));                          // a2 d2 c2 b2
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(x, y), z);
    TakeLanes(_mm256_movemask_ps(_mm256_cmp_ps(bound, sum, _CMP_GT_OQ)), kRowOfLane, i, group,
              group_at);
    if (i == end - 8) break;
    i = end - i >= 16 ? i + 8 : end - 8;
  }
  return end;
}

// Two columns, four float64 rows a to d per step: a0 a1 b0 b1 | c0 c1 d0 d1,
// unpacked to the lane order a c b d.
template <class Index>
__attribute__((target("avx2"))) Index TakeTwoColumnsAvx2(
    const double* rows, const double* seed_row, Index begin, Index end,
    double squared_tolerance, Index group, Index* group_at) noexcept {
  const __m256d seed = _mm256_set_pd(seed_row[1], seed_row[0], seed_row[1], seed_row[0]);
  const __m256d bound = _mm256_set1_pd(squared_tolerance);
  constexpr int kRowOfLane[4] = {0, 2, 1, 3};
  if (end - begin < 4) return begin;
  for (Index i = begin;;) {
    const double* block = rows + static_cast<std::size_t>(i) * 2;
    __m256d q0 = _mm256_sub_pd(seed, _mm256_loadu_pd(block));
    __m256d q1 = _mm256_sub_pd(seed, _mm256_loadu_pd(block + 4));
    q0 = _mm256_mul_pd(q0, q0);
    q1 = _mm256_mul_pd(q1, q1);
    const __m256d sum = _mm256_add_pd(_mm256_unpacklo_pd(q0, q1), _mm256_unpackhi_pd(q0, q1));
    TakeLanes(_mm256_movemask_pd(_mm256_cmp_pd(bound, sum, _CMP_GT_OQ)), kRowOfLane, i, group,
              group_at);
    if (i == end - 4) break;
    i = end - i >= 8 ? i + 4 : end - 4;
  }
  return end;
}

// Two columns, eight float32 rows a to h per step: per half, a0 a1 b0 b1
// c0 c1 d0 d1 and e0 ... h1, shuffled to the lane order a b e f | c d g h.
template <class Index>
__attribute__((target("avx2"))) Index TakeTwoColumnsAvx2(
    const float* rows, const float* seed_row, Index begin, Index end, float squared_tolerance,
    Index group, Index* group_at) noexcept {
  const float s0 = seed_row[0];
  const float s1 = seed_row[1];
  const __m256 seed = _mm256_set_ps(s1, s0, s1, s0, s1, s0, s1, s0);
  const __m256 bound = _mm256_set1_ps(squared_tolerance);
  constexpr int kRowOfLane[8] = {0, 1, 4, 5, 2, 3, 6, 7};
  if (end - begin < 8) return begin;
  for (Index i = begin;;) {
    const float* block = rows + static_cast<std::size_t>(i) * 2;
    __m256 q0 = _mm256_sub_ps(seed, _mm256_loadu_ps(block));
    __m256 q1 = _mm256_sub_ps(seed, _mm256_loadu_ps(block + 8));
    q0 = _mm256_mul_ps(q0, q0);
    q1 = _mm256_mul_ps(q1, q1);
    const __m256 x = _mm256_shuffle_ps(q0, q1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 y = _mm256_shuffle_ps(q0, q1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256 sum = _mm256_add_ps(x, y);
    TakeLanes(_mm256_movemask_ps(_mm256_cmp_ps(bound, sum, _CMP_GT_OQ)), kRowOfLane, i, group,
              group_at);
    if (i == end - 8) break;
    i = end - i >= 16 ? i + 8 : end - 8;
  }
  return end;
}

// The kernel for rows of Width (2 or 3) columns.
template <int Width, class T, class Index>
Index TakeInAvx2Lanes(const T* rows, const T* seed_row, Index begin, Index end,
                      T squared_tolerance, Index group, Index* group_at) noexcept {
  static_assert(Width == 2 || Width == 3, "two or three columns");
  if constexpr (Width == 2) {
    return TakeTwoColumnsAvx2(rows, seed_row, begin, end, squared_tolerance, group, group_at);
  } else {
    return TakeThreeColumnsAvx2(rows, seed_row, begin, end, squared_tolerance, group, group_at);
  }
}

#endif

}  // namespace internal
}  // namespace rodu
