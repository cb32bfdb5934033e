#pragma once

#include <cstddef>

#include "common/poll.hpp"
#include "sweep/distance.hpp"
#include "sweep/window_scan_simd.hpp"

// The scan of one seed's window: every position in [begin, end) whose row is
// within the squared tolerance of the seed's row joins the seed's group. The
// window's end is known beforehand, so the scan tests distances only, and the
// candidates are independent of each other. Rows of up to four columns are
// compiled for their width: each candidate is then a few straight-line
// operations the processor overlaps with the next candidate's, instead of a
// loop with a data-dependent exit (FixedSquaredDistance). The sums are the
// ones WithinSquaredTolerance forms (from zero, left to right in T; with at
// most four columns its early exit is the final test), so the decisions are
// the same bit for bit. Two and three columns, the common cases of points
// and vertices, are scanned several candidates at a time in vector lanes
// where the processor has them (window_scan_simd.hpp), with the same sums
// per lane.

namespace rodu {
namespace internal {

template <int Width, class T, class Index>
void TakeFixedWidth(const T* rows, const T* seed_row, Index begin, Index end,
                    T squared_tolerance, Index group, Index* group_at) noexcept {
  for (Index i = begin; i < end; ++i) {
    const T* row = rows + static_cast<std::size_t>(i) * Width;
    if (squared_tolerance > FixedSquaredDistance<Width>(seed_row, row)) group_at[i] = group;
  }
}

// In vector lanes where the processor has them and the range holds a block
// (its last block overlapping the one before), else by TakeFixedWidth.
template <int Width, class T, class Index>
void TakeWithLanes(const T* rows, const T* seed_row, Index begin, Index end, T squared_tolerance,
                   Index group, Index* group_at) noexcept {
  Index from = begin;
#if defined(RODU_WINDOW_SCAN_AVX2)
  if (HasAvx2()) {
    from = TakeInAvx2Lanes<Width>(rows, seed_row, begin, end, squared_tolerance, group, group_at);
  }
#endif
  TakeFixedWidth<Width>(rows, seed_row, from, end, squared_tolerance, group, group_at);
}

template <class T, class Index>
void TakeAnyWidth(const T* rows, Index width, const T* seed_row, Index begin, Index end,
                  T squared_tolerance, Index group, Index* group_at) noexcept {
  const std::size_t stride = static_cast<std::size_t>(width);
  for (Index i = begin; i < end; ++i) {
    if (WithinSquaredTolerance(seed_row, rows + static_cast<std::size_t>(i) * stride, width,
                               squared_tolerance)) {
      group_at[i] = group;
    }
  }
}

// Scans [begin, end) of `rows` (sweep order, `width` columns) for the seed
// row, in chunks with a check between them: one window may hold most rows.
template <class T, class Index>
void TakeWithinWindow(const T* rows, Index width, const T* seed_row, Index begin, Index end,
                      T squared_tolerance, Index group, Index* group_at, Poller& poller) {
  constexpr Index kChunk = static_cast<Index>(kPollInterval);
  while (begin < end) {
    const Index stop = end - begin > kChunk ? begin + kChunk : end;
    switch (width) {
      case 1:
        TakeFixedWidth<1>(rows, seed_row, begin, stop, squared_tolerance, group, group_at);
        break;
      case 2:
        TakeWithLanes<2>(rows, seed_row, begin, stop, squared_tolerance, group, group_at);
        break;
      case 3:
        TakeWithLanes<3>(rows, seed_row, begin, stop, squared_tolerance, group, group_at);
        break;
      case 4:
        TakeFixedWidth<4>(rows, seed_row, begin, stop, squared_tolerance, group, group_at);
        break;
      default:
        TakeAnyWidth(rows, width, seed_row, begin, stop, squared_tolerance, group, group_at);
    }
    poller.Tick(stop - begin);
    begin = stop;
  }
}

// The same for rows of Width columns (1 to 4; 0 for any width), as the
// sweep calls it once per seed. A window shorter than one block of vector
// lanes (four float64 or eight float32 rows) is scanned right here in
// straight-line code: at low occupancy nearly every window is that short,
// and the calls, the dispatch on the width and the check for vector lanes
// would cost more than its few distance tests. Longer windows of a fixed
// width go to that width's scan straight away, without the dispatch on
// the width that TakeWithinWindow makes for any width.
template <int Width, class T, class Index>
inline void TakeWithinWindowOf(const T* rows, Index width, const T* seed_row, Index begin,
                               Index end, T squared_tolerance, Index group, Index* group_at,
                               Poller& poller) {
  if constexpr (Width >= 1 && Width <= 4) {
    constexpr Index kShort = static_cast<Index>(32 / sizeof(T));
    if (end - begin < kShort) {
      TakeFixedWidth<Width>(rows, seed_row, begin, end, squared_tolerance, group, group_at);
      poller.Tick(end - begin);
      return;
    }
    constexpr Index kChunk = static_cast<Index>(kPollInterval);
    while (begin < end) {
      const Index stop = end - begin > kChunk ? begin + kChunk : end;
      if constexpr (Width == 2 || Width == 3) {
        TakeWithLanes<Width>(rows, seed_row, begin, stop, squared_tolerance, group, group_at);
      } else {
        TakeFixedWidth<Width>(rows, seed_row, begin, stop, squared_tolerance, group, group_at);
      }
      poller.Tick(stop - begin);
      begin = stop;
    }
  } else {
    TakeWithinWindow(rows, width, seed_row, begin, end, squared_tolerance, group, group_at,
                     poller);
  }
}

}  // namespace internal
}  // namespace rodu
