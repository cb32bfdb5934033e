#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/gathered_rows.hpp"
#include "common/id_vector.hpp"
#include "common/insertion_sort.hpp"
#include "common/poll.hpp"
#include "common/prefetch.hpp"
#include "common/radix_order.hpp"
#include "common/row_view.hpp"
#include "common/stable_sort.hpp"
#include "lexicographic/tolerant_order.hpp"

// Tolerant lexicographic sort of rows without NaN, done mostly by radix
// passes. Sorting by one column's values (a stable radix sort) cuts the rows
// into stretches: neighbours in value order whose difference is within the
// tolerance (or zero) stay in one stretch, and across stretches that column
// decides every comparison exactly as the tolerant order does, since
// rounding is monotone and a gap not within the tolerance between neighbours
// is not within it between any pair farther apart. Inside a stretch:
//   - when the column is within tolerance for every pair (its span is), the
//     decision passes to the next column: the stretch is sorted the same way
//     by that column, recursively;
//   - when every pair ties (no column left, or equal values that decide as a
//     tie), the stretch goes in input order;
//   - otherwise values chain within the tolerance and the bounded comparison
//     sort finishes it, with ties by input position, starting from value
//     order, which is nearly sorted.
// Where the tolerant order is a strict weak ordering the result is exactly
// that of a stable sort from input order. After the first pass the rows are
// gathered once into a working copy in value order, so that all later reads
// (comparisons, further passes, the caller's merge walk) touch neighbouring
// memory instead of rows scattered over the query.

namespace rodu {
namespace internal {

// Below this many rows a comparison sort beats a radix pass's fixed cost.
constexpr std::size_t kColumnRadixFrom = 64;
// Rows up to this wide are gathered into a working copy; wider ones are read
// where they lie, since comparisons mostly stop at their first columns and a
// copy would double the memory for little gain.
constexpr int kGatherWidth = 16;
// Recursion into further columns stops here; deeper stretches are finished by
// comparisons, so the stack stays small for any width.
constexpr int kColumnRadixDepth = 16;

template <class T, class Index>
class ColumnRadixSort {
 public:
  ColumnRadixSort(const T* data, Index width, T tolerance, Poller& poller)
      : data_(data), width_(width), tolerance_(tolerance), poller_(&poller) {}

  // Sorts the row numbers rows[0, size) (rows without NaN) in place.
  void Sort(Index* rows, std::size_t size) {
    if (size < 2 || width_ == 0) return;  // without columns every pair ties
    // Slot s of the working copy holds the row at input position origin_[s].
    origin_.resize(size);
    for (std::size_t i = 0; i < size; ++i) origin_[i] = static_cast<Index>(i);
    {
      UninitializedVector<T> leading(size);
      PolledFor(size, *poller_,
                [&](std::size_t i) { leading[i] = RowPointer(data_, rows[i], width_)[0]; });
      keys_.resize(size);
      if (!RadixOrder(leading.data(), origin_.data(), size, keys_.data(), poller_)) {
        keys_.clear();  // no memory for the passes: compare in input order
      }
    }
    const Index* origin = origin_.data();
    if (width_ <= kGatherWidth) {
      GatherRows(data_, width_, size, [rows, origin](std::size_t s) { return rows[origin[s]]; },
                 copy_, *poller_);
    } else {
      slot_rows_.resize(size);
      PolledFor(size, *poller_, [&](std::size_t s) { slot_rows_[s] = rows[origin[s]]; });
    }
    slots_.resize(size);
    for (std::size_t s = 0; s < size; ++s) slots_[s] = static_cast<Index>(s);
    if (keys_.empty()) {
      CompareSort(slots_.data(), size, 0);
    } else {
      SortStretches(slots_.data(), size, 0, 0, keys_.data());
      keys_ = UninitializedVector<OrderedBits<T>>();
    }
    IdVector sorted(size);
    PolledFor(size, *poller_, [&](std::size_t k) { sorted[k] = rows[origin_[slots_[k]]]; });
    std::copy(sorted.begin(), sorted.end(), rows);
  }

  // The row at sorted position k after Sort, read from the working copy.
  const T* SortedRow(const T* fallback, std::size_t k) const noexcept {
    return slots_.empty() ? fallback : CopyRow(slots_[k]);
  }

 private:
  // The row in slot `slot`: in the working copy, or in the query for wide rows.
  const T* CopyRow(Index slot) const noexcept {
    if (!slot_rows_.empty()) return RowPointer(data_, slot_rows_[slot], width_);
    return copy_.data() + static_cast<std::size_t>(slot) * static_cast<std::size_t>(width_);
  }

  bool PassesOn(T span) const noexcept {
    return tolerance_ > span || (tolerance_ == T(0) && span == T(0));
  }

  TolerantSlotLess<T, Index> Less(Index column) const noexcept {
    if (!slot_rows_.empty()) {
      return {data_, slot_rows_.data(), origin_.data(), width_, column, tolerance_};
    }
    return {copy_.data(), nullptr, origin_.data(), width_, column, tolerance_};
  }

  void CompareSort(Index* slots, std::size_t size, Index column) const {
    auto less = Polled(Less(column), *poller_);
    if (size <= 24) {
      GuardedInsertionSort(slots, slots + size, less);
    } else {
      GuardedStableSort(slots, slots + size, less);
    }
  }

  // Every pair ties: input order, by a radix sort of the input positions
  // (distinct integers) where the stretch is long enough to pay for one.
  void InputOrder(Index* slots, std::size_t size) const {
    const Index* origin = origin_.data();
    if (size >= kColumnRadixFrom) {
      IdVector positions(size);
      IdVector local(size);
      for (std::size_t i = 0; i < size; ++i) {
        positions[i] = origin[slots[i]];
        local[i] = static_cast<Index>(i);
      }
      if (RadixOrder(positions.data(), local.data(), size, nullptr, poller_)) {
        for (std::size_t i = 0; i < size; ++i) positions[i] = slots[local[i]];
        std::copy(positions.begin(), positions.end(), slots);
        return;
      }
    }
    poller_->Tick(static_cast<std::ptrdiff_t>(size));  // short, or no memory for a radix pass
    std::sort(slots, slots + size, [origin](Index a, Index b) { return origin[a] < origin[b]; });
  }

  void SortFrom(Index* slots, std::size_t size, Index column, int depth) {
    if (size < 2) return;
    if (column == width_) {
      InputOrder(slots, size);
      return;
    }
    if (size < kColumnRadixFrom || depth >= kColumnRadixDepth) {
      CompareSort(slots, size, column);
      return;
    }
    UninitializedVector<OrderedBits<T>> keys(size);
    {
      UninitializedVector<T> values(size);
      for (std::size_t i = 0; i < size; ++i) values[i] = CopyRow(slots[i])[column];
      IdVector local(size);
      for (std::size_t i = 0; i < size; ++i) local[i] = static_cast<Index>(i);
      if (!RadixOrder(values.data(), local.data(), size, keys.data(), poller_)) {
        CompareSort(slots, size, column);
        return;
      }
      IdVector reordered(size);
      for (std::size_t i = 0; i < size; ++i) reordered[i] = slots[local[i]];
      std::copy(reordered.begin(), reordered.end(), slots);
    }
    SortStretches(slots, size, column, depth, keys.data());
  }

  // slots[0, size) are in ascending order of `column`, whose keys in that
  // order are keys[0, size).
  void SortStretches(Index* slots, std::size_t size, Index column, int depth,
                     const OrderedBits<T>* keys) {
    std::size_t start = 0;
    while (start < size) {
      const T first = ValueOfKey<T>(keys[start]);
      T previous = first;
      std::size_t end = start + 1;
      for (; end < size; ++end) {
        const T value = ValueOfKey<T>(keys[end]);
        if (!(value == previous || tolerance_ > value - previous)) break;
        previous = value;
      }
      const std::size_t length = end - start;
      poller_->Tick(static_cast<std::ptrdiff_t>(length));
      if (length > 1) {
        const T span = previous - first;
        if (PassesOn(span)) {
          SortFrom(slots + start, length, column + 1, depth + 1);
        } else if (span == T(0) || span != span) {
          // Equal values (or equal infinities) whose difference decides as a
          // tie: the whole rows tie.
          InputOrder(slots + start, length);
        } else {
          SortChained(slots + start, length, column, depth, keys + start);
        }
      }
      start = end;
    }
  }

  // A stretch whose values chain within the tolerance. Cut greedily into
  // pieces narrower than the tolerance, each sorted by the later columns, it
  // is already in the tolerant order wherever that order is consistent; the
  // comparison sort then only repairs the pairs across piece boundaries.
  void SortChained(Index* slots, std::size_t size, Index column, int depth,
                   const OrderedBits<T>* keys) {
    std::size_t start = 0;
    while (start < size) {
      const T first = ValueOfKey<T>(keys[start]);
      std::size_t end = start + 1;
      while (end < size && PassesOn(ValueOfKey<T>(keys[end]) - first)) ++end;
      SortFrom(slots + start, end - start, column + 1, depth + 1);
      start = end;
    }
    CompareSort(slots, size, column);
  }

  const T* data_;
  Index width_;
  T tolerance_;
  Poller* poller_;
  IdVector origin_;
  IdVector slots_;
  UninitializedVector<T> copy_;
  IdVector slot_rows_;  // used instead of copy_ for wide rows
  UninitializedVector<OrderedBits<T>> keys_;
};

}  // namespace internal
}  // namespace rodu
