#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/gathered_rows.hpp"
#include "common/id_vector.hpp"
#include "common/insertion_sort.hpp"
#include "common/poll.hpp"
#include "common/prefetch.hpp"
#include "common/radix_order.hpp"
#include "common/row_view.hpp"
#include "common/stable_sort.hpp"
#include "lexicographic/tolerance_buckets.hpp"
#include "lexicographic/tolerant_order.hpp"

// Tolerant lexicographic sort of rows without NaN, done mostly by radix
// passes. Sorting by one column's values (a stable radix sort) cuts the rows
// into stretches: neighbours in value order whose difference is within the
// tolerance (or zero) stay in one stretch, and across stretches that column
// decides every comparison exactly as the tolerant order does, since
// rounding is monotone and a gap not within the tolerance between neighbours
// is not within it between any pair farther apart. The passes ignore the key
// bits finer than the tolerance (values that differ only there are within it
// of each other, so they never fall into different stretches), which saves
// passes and leaves such values in input order. Inside a stretch:
//   - when the column is within tolerance for every pair (its span is), the
//     decision passes to the next column: the stretch is sorted the same way
//     by that column, recursively;
//   - when every pair ties (no column left, or equal values that decide as a
//     tie), the stretch goes in input order for a stable sort, and stays as
//     the passes left it for an unstable one (any order of tied rows gives
//     the same groups, since tied rows all match each other);
//   - otherwise values chain within the tolerance: the stretch is cut into
//     pieces narrower than the tolerance, each sorted by the later columns,
//     and the bounded comparison sort, with ties by input position, repairs
//     the order across the pieces.
// Where the tolerant order is a strict weak ordering the stable result is
// exactly that of a stable sort from input order. After the first pass the
// rows are gathered once into a working copy in value order, so that all
// later reads (comparisons, further passes, the caller's merge walk) touch
// neighbouring memory instead of rows scattered over the query. Stretches
// too short for a radix pass are sorted the same way in small local arrays.
// Rows of one column whose values fill few buckets half a tolerance wide are
// ordered by those buckets in one scatter instead of the first column's
// passes (tolerance_buckets.hpp); the stretches they give are the same.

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

template <bool Stable, class T, class Index>
class ColumnRadixSort {
 public:
  ColumnRadixSort(const T* data, Index width, T tolerance, Poller& poller)
      : data_(data), width_(width), tolerance_(tolerance), poller_(&poller) {}

  // Sorts the row numbers rows[0, size) (rows without NaN) in place.
  void Sort(Index* rows, std::size_t size) {
    if (size < 2 || width_ == 0) return;  // without columns every pair ties
    // Slot s of the working copy holds the row at input position origin_[s].
    // Rows that arrive in ascending order (the usual case) are numbered by
    // the row itself, which orders ties the same way and saves looking the
    // row up through its position afterwards.
    bool ascending = true;
    for (std::size_t i = 1; i < size && ascending; ++i) ascending = rows[i - 1] < rows[i];
    row_is_origin_ = ascending;
    origin_.resize(size);
    for (std::size_t i = 0; i < size; ++i) origin_[i] = ascending ? rows[i] : static_cast<Index>(i);
    int low = 0;  // key bits the first column's passes ignore
    {
      // The leading column, indexed like origin_'s entries.
      const std::size_t extent = ascending ? static_cast<std::size_t>(rows[size - 1]) + 1 : size;
      UninitializedVector<T> leading;
      const T* values = data_;
      if (!(ascending && width_ == 1)) {  // one column: the query is the leading column
        leading.resize(extent);
        PolledFor(size, *poller_, [&](std::size_t i) {
          leading[ascending ? static_cast<std::size_t>(rows[i]) : i] =
              RowPointer(data_, rows[i], width_)[0];
        });
        values = leading.data();
      }
      // Rows of one column in few tolerance buckets skip the radix passes:
      // in bucket order their values are the working copy. Wider rows are
      // gathered after the sort anyway, and there the scatter to many
      // buckets measured slower than the passes.
      if (width_ == 1) {
        buckets_ = OrderByToleranceBuckets(values, origin_.data(), size, tolerance_, copy_,
                                           *poller_);
      }
      if (buckets_.empty()) {
        keys_.resize(size);
        low = LowBitsWithinTolerance(LargestFinite(values, origin_.data(), size), tolerance_);
        if (!RadixOrder(values, origin_.data(), size, keys_.data(), poller_, low)) {
          keys_.clear();  // no memory for the passes: compare in input order
        }
      }
    }
    const Index* origin = origin_.data();
    if (width_ == 1 && !keys_.empty()) {
      // The sorted keys are the rows (either zero read back as +0.0, which
      // compares the same).
      copy_.resize(size);
      PolledFor(size, *poller_, [&](std::size_t s) { copy_[s] = ValueOfKey<T>(keys_[s]); });
    } else if (!buckets_.empty()) {
      // copy_ holds the rows already
    } else if (width_ <= kGatherWidth) {
      GatherRows(data_, width_, size,
                 [this, rows, origin](std::size_t s) { return RowOf(rows, origin[s]); }, copy_,
                 *poller_);
    } else {
      slot_rows_.resize(size);
      PolledFor(size, *poller_, [&](std::size_t s) { slot_rows_[s] = RowOf(rows, origin[s]); });
    }
    slots_.resize(size);
    for (std::size_t s = 0; s < size; ++s) slots_[s] = static_cast<Index>(s);
    if (!buckets_.empty()) {
      SortBucketStretches(slots_.data());
      buckets_ = std::vector<ToleranceBucket<T>>();
    } else if (keys_.empty()) {
      CompareSort(slots_.data(), size, 0);
    } else {
      SortStretches(slots_.data(), size, 0, 0, keys_.data(), low);
      keys_ = UninitializedVector<OrderedBits<T>>();
    }
    if (row_is_origin_) {
      PolledFor(size, *poller_, [&](std::size_t k) { rows[k] = origin_[slots_[k]]; });
    } else {
      IdVector sorted(size);
      PolledFor(size, *poller_, [&](std::size_t k) { sorted[k] = rows[origin_[slots_[k]]]; });
      std::copy(sorted.begin(), sorted.end(), rows);
    }
  }

  // The row at sorted position k after Sort, read from the working copy.
  const T* SortedRow(const T* fallback, std::size_t k) const noexcept {
    return slots_.empty() ? fallback : CopyRow(slots_[k]);
  }

 private:
  Index RowOf(const Index* rows, Index origin) const noexcept {
    return row_is_origin_ ? origin : rows[origin];
  }

  // Largest magnitude among the finite values[order[0, size)]; NaN when there
  // is a NaN, which the radix pass refuses anyway.
  static T LargestFinite(const T* values, const Index* order, std::size_t size) noexcept {
    T largest = T(0);
    for (std::size_t i = 0; i < size; ++i) {
      const T magnitude = std::fabs(values[order[i]]);
      if (magnitude != magnitude) return magnitude;
      if (magnitude <= std::numeric_limits<T>::max() && magnitude > largest) largest = magnitude;
    }
    return largest;
  }

  // The row in slot `slot`: in the working copy, or in the query for wide rows.
  const T* CopyRow(Index slot) const noexcept {
    if (!slot_rows_.empty()) return RowPointer(data_, slot_rows_[slot], width_);
    return copy_.data() + static_cast<std::size_t>(slot) * static_cast<std::size_t>(width_);
  }

  // Whether a value `next` above `last` continues the stretch `last` ends:
  // equal, or within the tolerance of it.
  bool Continues(T next, T last) const noexcept {
    return next == last || tolerance_ > next - last;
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

  // A stretch too short for a radix pass. Columns whose span passes the
  // decision on are skipped, as SortStretches would skip them, so the
  // comparison sort starts at the first column that can decide, and the
  // usual short stretch (a few copies of one row) needs none at all.
  void SortShort(Index* slots, std::size_t size, Index column, int depth) {
    if (depth >= kColumnRadixDepth) {  // bounds the recursion for any width
      CompareSort(slots, size, column);
      return;
    }
    for (; column < width_; ++column) {
      T low = CopyRow(slots[0])[column];
      T high = low;
      for (std::size_t i = 1; i < size; ++i) {
        const T value = CopyRow(slots[i])[column];
        low = std::min(low, value);
        high = std::max(high, value);
      }
      poller_->Tick(static_cast<std::ptrdiff_t>(size));
      const T span = high - low;
      if (PassesOn(span)) continue;
      if (span == T(0) || span != span) break;  // equal values decide as a tie
      SplitShort(slots, size, column, depth);
      return;
    }
    InputOrder(slots, size);
  }

  // The column decides somewhere in the stretch: it is sorted as the radix
  // passes would sort it, by the column's keys without the bits finer than
  // the tolerance, and split into stretches the same way. The sort is a
  // stable insertion sort of the slots with their keys held in a small local
  // array, much cheaper than tolerant comparisons through the slots; rows of
  // one cluster mostly share a key, so they keep their order.
  void SplitShort(Index* slots, std::size_t size, Index column, int depth) {
    static_assert(kColumnRadixFrom <= 64, "the local array stays small");
    if (size > kColumnRadixFrom) {  // callers pass short stretches only
      CompareSort(slots, size, column);
      return;
    }
    std::array<OrderedBits<T>, kColumnRadixFrom> keys;
    T largest = T(0);  // the largest finite magnitude
    for (std::size_t i = 0; i < size; ++i) {
      const T value = CopyRow(slots[i])[column];
      const T magnitude = std::fabs(value);
      if (magnitude <= std::numeric_limits<T>::max() && magnitude > largest) largest = magnitude;
      keys[i] = OrderedKey(value);
    }
    const int low = LowBitsWithinTolerance(largest, tolerance_);
    InsertionSortPairs(keys.data(), slots, size, low);
    poller_->Tick(static_cast<std::ptrdiff_t>(size));
    SortStretches(slots, size, column, depth, keys.data(), low);
  }

  // Every pair ties: input order, by a radix sort of the input positions
  // (distinct integers) where the stretch is long enough to pay for one.
  void InputOrder(Index* slots, std::size_t size) const {
    if (!Stable) return;
    const Index* origin = origin_.data();
    if (size <= kInsertionPairs) {
      // Short stretches: the radix module's insertion sort of pairs, keyed by
      // input positions copied into a local array, so that no step looks a
      // position up. Positions are distinct, so the order is unique.
      std::array<Index, kInsertionPairs> positions;
      for (std::size_t i = 0; i < size; ++i) positions[i] = origin[slots[i]];
      InsertionSortPairs(positions.data(), slots, size, 0);
      poller_->Tick(static_cast<std::ptrdiff_t>(size));
      return;
    }
    // Stable passes by keys that ignore low bits leave rows of one bucket in
    // input order, so a stretch often arrives as a few ascending runs: merging
    // those is a linear pass or two.
    if (MergeFewRuns(slots, size)) return;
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

  // Puts slots[0, size) in input order when they form at most kFewRuns
  // ascending runs; false, leaving them as they were, when there are more.
  bool MergeFewRuns(Index* slots, std::size_t size) const {
    constexpr std::size_t kFewRuns = 8;
    const Index* origin = origin_.data();
    std::array<std::size_t, kFewRuns + 1> starts{};
    std::size_t runs = 1;
    for (std::size_t i = 1; i < size; ++i) {
      if (origin[slots[i]] < origin[slots[i - 1]]) {
        if (runs == kFewRuns) return false;
        starts[runs++] = i;
      }
    }
    poller_->Tick(static_cast<std::ptrdiff_t>(size));
    starts[runs] = size;
    const auto by_origin = [origin](Index a, Index b) { return origin[a] < origin[b]; };
    for (std::size_t width = 1; width < runs; width *= 2) {
      for (std::size_t left = 0; left + width < runs; left += 2 * width) {
        const std::size_t right_end = std::min(left + 2 * width, runs);
        std::inplace_merge(slots + starts[left], slots + starts[left + width],
                           slots + starts[right_end], by_origin);
      }
      poller_->Tick(static_cast<std::ptrdiff_t>(size));
    }
    return true;
  }

  void SortFrom(Index* slots, std::size_t size, Index column, int depth) {
    if (size < 2) return;
    if (column == width_) {
      InputOrder(slots, size);
      return;
    }
    if (depth >= kColumnRadixDepth) {
      CompareSort(slots, size, column);
      return;
    }
    if (size < kColumnRadixFrom) {
      SortShort(slots, size, column, depth);
      return;
    }
    UninitializedVector<OrderedBits<T>> keys(size);
    int low = 0;
    {
      UninitializedVector<T> values(size);
      for (std::size_t i = 0; i < size; ++i) values[i] = CopyRow(slots[i])[column];
      IdVector local(size);
      for (std::size_t i = 0; i < size; ++i) local[i] = static_cast<Index>(i);
      low = LowBitsWithinTolerance(LargestFinite(values.data(), local.data(), size), tolerance_);
      if (!RadixOrder(values.data(), local.data(), size, keys.data(), poller_, low)) {
        CompareSort(slots, size, column);
        return;
      }
      IdVector reordered(size);
      for (std::size_t i = 0; i < size; ++i) reordered[i] = slots[local[i]];
      std::copy(reordered.begin(), reordered.end(), slots);
    }
    SortStretches(slots, size, column, depth, keys.data(), low);
  }

  // slots[0, size) are in ascending order of `column`'s keys without their
  // low `low` bits, and keys[0, size) are their full keys in that order.
  // Keys that agree apart from those bits form a bucket whose values lie
  // strictly within the tolerance of each other (LowBitsWithinTolerance), in
  // any order; every value of a later bucket is above every value of an
  // earlier one. A bucket therefore never straddles two stretches, and the
  // gap between buckets is the one between the earlier's largest and the
  // later's smallest value. With low 0 a bucket is a run of equal values.
  void SortStretches(Index* slots, std::size_t size, Index column, int depth,
                     const OrderedBits<T>* keys, int low) {
    std::size_t start = 0;
    std::size_t bucket_end = 0;
    T bucket_min = T(0), bucket_max = T(0);
    const auto next_bucket = [&](std::size_t begin) {
      const OrderedBits<T> high = keys[begin] >> low;
      bucket_min = bucket_max = ValueOfKey<T>(keys[begin]);
      std::size_t end = begin + 1;
      for (; end < size && (keys[end] >> low) == high; ++end) {
        const T value = ValueOfKey<T>(keys[end]);
        bucket_min = std::min(bucket_min, value);
        bucket_max = std::max(bucket_max, value);
      }
      bucket_end = end;
    };
    next_bucket(0);
    while (start < size) {
      const T first = bucket_min;
      T last = bucket_max;
      std::size_t end = bucket_end;
      while (end < size) {
        next_bucket(end);
        if (!Continues(bucket_min, last)) break;
        last = bucket_max;
        end = bucket_end;
      }
      poller_->Tick(static_cast<std::ptrdiff_t>(end - start));
      SortStretch(slots + start, end - start, column, depth, first, last, keys + start);
      start = end;
    }
  }

  // The same cut into stretches for the leading column ordered by
  // OrderByToleranceBuckets: buckets play the part of the key buckets above,
  // in value order, each strictly within the tolerance. Inside a bucket the
  // values are in no order, so a stretch that chains is first sorted by this
  // column's keys.
  void SortBucketStretches(Index* slots) {
    const std::vector<ToleranceBucket<T>>& buckets = buckets_;
    std::size_t start = 0;
    std::size_t b = 0;
    while (b < buckets.size()) {
      const T first = buckets[b].low;
      T last = buckets[b].high;
      std::size_t end = buckets[b].end;
      for (++b; b < buckets.size(); ++b) {
        if (!Continues(buckets[b].low, last)) break;
        last = buckets[b].high;
        end = buckets[b].end;
      }
      poller_->Tick(static_cast<std::ptrdiff_t>(end - start));
      SortStretch(slots + start, end - start, 0, 0, first, last, nullptr);
      start = end;
    }
  }

  // One stretch of `column` whose values run from `first` to `last`; `keys`
  // are its full keys in value order, or null when it is not in value order.
  void SortStretch(Index* slots, std::size_t length, Index column, int depth, T first, T last,
                   const OrderedBits<T>* keys) {
    if (length < 2) return;
    const T span = last - first;
    if (PassesOn(span)) {
      SortFrom(slots, length, column + 1, depth + 1);
    } else if (span == T(0) || span != span) {
      // Equal values (or equal infinities) whose difference decides as a
      // tie: the whole rows tie.
      InputOrder(slots, length);
    } else if (keys != nullptr) {
      SortChained(slots, length, column, depth, keys);
    } else {
      SortFrom(slots, length, column, depth + 1);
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
  std::vector<ToleranceBucket<T>> buckets_;  // the leading column's, when it fills few
  bool row_is_origin_ = false;  // origin_ holds rows rather than input positions
};

}  // namespace internal
}  // namespace rodu
