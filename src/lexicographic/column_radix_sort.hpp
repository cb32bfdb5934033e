#pragma once

#include <algorithm>
#include <cstddef>

#include "common/id_vector.hpp"
#include "common/insertion_sort.hpp"
#include "common/radix_order.hpp"
#include "common/row_view.hpp"
#include "common/stable_sort.hpp"
#include "common/unstable_sort.hpp"
#include "lexicographic/tolerant_order.hpp"

// Tolerant lexicographic sort of rows without NaN, done mostly by radix
// passes. Sorting positions by one column's values (a stable radix sort) cuts
// them into stretches: neighbours in value order whose difference is within
// the tolerance (or zero) stay in one stretch, and across stretches that
// column decides every comparison exactly as the tolerant order does, since
// rounding is monotone and a gap not within the tolerance between neighbours
// is not within it between any pair farther apart. Inside a stretch:
//   - when the column is within tolerance for every pair (its span is), the
//     decision passes to the next column: the stretch is sorted the same way
//     by that column, recursively;
//   - when every pair ties (no column left, or equal values that decide as a
//     tie), the stretch goes in input order;
//   - otherwise values chain within the tolerance and a comparison sort with
//     TolerantPositionLess finishes it, starting from value order, which is
//     nearly sorted.
// The comparison sort is the bounded one, so any data keeps reads and writes
// in range. Where the tolerant order is a strict weak ordering the result is
// exactly that of a stable sort from input order.

namespace rodu {
namespace internal {

// Below this many positions a comparison sort beats a radix pass's fixed cost.
constexpr std::size_t kColumnRadixFrom = 64;
// Recursion into further columns stops here; deeper stretches are finished by
// comparisons, so the stack stays small for any width.
constexpr int kColumnRadixDepth = 16;

template <class T, class Index>
class ColumnRadixSort {
 public:
  ColumnRadixSort(const T* data, const Index* rows, Index width, T tolerance)
      : data_(data), rows_(rows), width_(width), tolerance_(tolerance) {}

  // Sorts positions[0, size): each names the row rows[position].
  void Sort(Index* positions, std::size_t size) { SortFrom(positions, size, 0, 0); }

 private:
  bool PassesOn(T span) const noexcept {
    return tolerance_ > span || (tolerance_ == T(0) && span == T(0));
  }

  void CompareSort(Index* positions, std::size_t size, Index column) const {
    const TolerantPositionLess<T, Index> less{data_, rows_, width_, column, tolerance_};
    if (size <= 24) {
      TolerantPositionLess<T, Index> local = less;
      GuardedInsertionSort(positions, positions + size, local);
    } else {
      GuardedStableSort(positions, positions + size, less);
    }
  }

  void SortFrom(Index* positions, std::size_t size, Index column, int depth) {
    if (size < 2) return;
    if (column == width_) {  // every column passed: all tie
      std::sort(positions, positions + size);
      return;
    }
    if (size < kColumnRadixFrom || depth >= kColumnRadixDepth) {
      CompareSort(positions, size, column);
      return;
    }
    UninitializedVector<T> values(size);
    for (std::size_t i = 0; i < size; ++i) {
      values[i] = RowPointer(data_, rows_[positions[i]], width_)[column];
    }
    IdVector local(size);
    for (std::size_t i = 0; i < size; ++i) local[i] = static_cast<Index>(i);
    if (!RadixOrder(values.data(), local.data(), size)) {
      CompareSort(positions, size, column);
      return;
    }
    {
      IdVector reordered(size);
      for (std::size_t i = 0; i < size; ++i) reordered[i] = positions[local[i]];
      std::copy(reordered.begin(), reordered.end(), positions);
    }
    std::size_t start = 0;
    while (start < size) {
      const T first = values[local[start]];
      T previous = first;
      std::size_t end = start + 1;
      for (; end < size; ++end) {
        const T value = values[local[end]];
        if (!(value == previous || tolerance_ > value - previous)) break;
        previous = value;
      }
      const std::size_t length = end - start;
      if (length > 1) {
        const T span = previous - first;
        if (PassesOn(span)) {
          SortFrom(positions + start, length, column + 1, depth + 1);
        } else if (span == T(0) || span != span) {
          // Equal values (or equal infinities) whose difference decides as a
          // tie: the order of the whole rows is a tie.
          std::sort(positions + start, positions + end);
        } else {
          CompareSort(positions + start, length, column);
        }
      }
      start = end;
    }
  }

  const T* data_;
  const Index* rows_;
  Index width_;
  T tolerance_;
};

}  // namespace internal
}  // namespace rodu
