#pragma once

#include <cmath>
#include <cstddef>

#include "common/float_semantics.hpp"
#include "common/prefetch.hpp"
#include "common/row_view.hpp"

namespace rodu {
namespace internal {

// Three-way tolerant lexicographic comparison: at the first column whose
// coordinates are neither equal nor strictly within the tolerance of each
// other, the sign of the difference decides (-1: a goes first, +1: b goes
// first). Equal coordinates pass on to the next column at every tolerance,
// infinities included (their difference is NaN), so that rows equal in their
// leading columns are ordered by the later ones and identical rows compare
// alike with every other row; at tolerance 0 this orders by every column. A
// NaN difference of unequal coordinates (a NaN on either side) decides with 0
// (a tie), whatever later columns hold; all columns passed on also give 0.
// Arithmetic stays in T, so float32 rows are never widened.
template <class T, class Index>
int TolerantCompare(const T* row_a, const T* row_b, Index width, T tolerance) noexcept {
  for (Index j = 0; j < width; ++j) {
    const T a = row_a[j];
    const T b = row_b[j];
    const T difference = a - b;
    if (a == b || tolerance > std::fabs(difference)) continue;
    return (difference > T(0)) - (difference < T(0));
  }
  return 0;
}

// The order as a less-than on row numbers: row a goes before row b.
template <class T, class Index>
struct TolerantRowLess {
  const T* data;
  Index width;
  T tolerance;

  bool operator()(Index a, Index b) const noexcept {
    return TolerantCompare(RowPointer(data, a, width), RowPointer(data, b, width), width,
                           tolerance) < 0;
  }

  void Prefetch(Index row) const noexcept { PrefetchRead(RowPointer(data, row, width)); }
};

// A strict total order on the slots of a working copy of rows that refines
// the tolerant order: ties go by the rows' input positions, origin[slot].
// Columns before `first_column` are known to be within tolerance for every
// pair sorted with it. Where the tolerant order is a strict weak ordering, any
// sort with this comparator gives exactly the result of a stable sort from
// input order.
template <class T, class Index>
struct TolerantSlotLess {
  const T* rows;             // slot s: rows + s * width, or, when
  const Index* slot_rows;    // not null, rows + slot_rows[s] * width
  const Index* origin;
  Index width;
  Index first_column;
  T tolerance;

  const T* Row(Index slot) const noexcept {
    const Index row = slot_rows != nullptr ? slot_rows[slot] : slot;
    return rows + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
  }

  bool operator()(Index a, Index b) const noexcept {
    const int order = TolerantCompare(Row(a) + first_column, Row(b) + first_column,
                                      width - first_column, tolerance);
    return order < 0 || (order == 0 && origin[a] < origin[b]);
  }

  void Prefetch(Index slot) const noexcept { PrefetchRead(Row(slot) + first_column); }
};

// Row match test: the rows differ when some column differs by strictly more
// than the tolerance. A NaN difference (or a NaN tolerance) never differs.
template <class T, class Index>
bool RowsDiffer(const T* representative, const T* candidate, Index width, T tolerance) noexcept {
  for (Index j = 0; j < width; ++j) {
    if (std::fabs(representative[j] - candidate[j]) > tolerance) return true;
  }
  return false;
}

}  // namespace internal
}  // namespace rodu
