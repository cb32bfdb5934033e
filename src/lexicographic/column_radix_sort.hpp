#pragma once

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "common/dense_ranks.hpp"
#include "common/id_vector.hpp"
#include "common/ordered_key.hpp"
#include "common/poll.hpp"
#include "common/prefetch.hpp"
#include "common/radix_order.hpp"
#include "lexicographic/leading_stretches.hpp"
#include "lexicographic/stretch_sort.hpp"
#include "lexicographic/tolerance_buckets.hpp"
#include "lexicographic/working_rows.hpp"

// Tolerant lexicographic sort of rows without NaN, done mostly by radix
// passes. Sorting by one column's values (a stable radix sort) cuts the rows
// into stretches (stretch_cuts.hpp), across which that column decides every
// comparison exactly as the tolerant order does. The passes ignore the key
// bits finer than the tolerance (values that differ only there are within it
// of each other, so they never fall into different stretches), which saves
// passes and leaves such values in input order. Inside a stretch:
//   - when the column is within tolerance for every pair (its span is), the
//     decision passes to the next column: the stretch is sorted the same way
//     by that column, recursively;
//   - when every pair ties (no column left, or equal values that decide as a
//     tie), the stretch goes in input order for a stable sort, and stays as
//     the passes left it for an unstable one (input_order.hpp);
//   - otherwise values chain within the tolerance: the stretch is cut into
//     pieces narrower than the tolerance, each sorted by the later columns,
//     and the bounded comparison sort, with ties by input position, repairs
//     the order across the pieces.
// Where the tolerant order is a strict weak ordering the stable result is
// exactly that of a stable sort from input order. After the first pass the
// rows are gathered once into a working copy in value order
// (working_rows.hpp). Stretches too short for a radix pass are sorted the
// same way in small local arrays. Rows of one column whose values fill few
// buckets half a tolerance wide are ordered by those buckets in one scatter
// instead of the first column's passes (tolerance_buckets.hpp); the
// stretches they give are the same. At tolerance 0, leading columns that hold
// few distinct values (dense_ranks.hpp) are sorted together by one radix sort
// of each row's number of ranks in them: the stretches are then the runs of
// rows equal in all those columns, the same runs the column-by-column sort
// reaches, in the same order and with ties in input order as well.
//
// This file holds the first column's order and the rank path; the sort of
// one stretch by the later columns is stretch_sort.hpp, and the arrangement
// of the leading column's stretches that keeps far parts independent of
// each other is leading_stretches.hpp.

namespace rodu {
namespace internal {

template <bool Stable, class T, class Index>
class ColumnRadixSort {
 public:
  ColumnRadixSort(const T* data, Index width, T tolerance, Poller& poller)
      : data_(data),
        width_(width),
        tolerance_(tolerance),
        poller_(&poller),
        rows_(data, width),
        stretches_(rows_, width, tolerance, poller) {}
  // The stretch sort refers to the working rows inside the object.
  ColumnRadixSort(const ColumnRadixSort&) = delete;
  ColumnRadixSort& operator=(const ColumnRadixSort&) = delete;

  // Sorts the row numbers rows[0, size) (rows without NaN) in place.
  void Sort(Index* rows, std::size_t size) {
    if (size < 2 || width_ == 0) return;  // without columns every pair ties
    rows_.Number(rows, size);
    if (SortByRanks(rows, size)) return;
    int low = 0;  // key bits the first column's passes ignore
    if (width_ >= 2) {
      // The passes read the first column where it lies, and borrow the
      // working copy, which the gather fills only after them, as scratch:
      // fewer large buffers, fewer pages touched for the first time.
      keys_.resize(size);
      LentMemory lent;
      if (width_ <= kGatherWidth) {
        UninitializedVector<T>& copy = rows_.Copy();
        copy.resize(size * static_cast<std::size_t>(width_));
        lent = {copy.data(), copy.size() * sizeof(T)};
      }
      const T tolerance = tolerance_;
      if (!RadixOrderOfColumn<T>(
              rows_.LeadingAddress(rows), rows_.Origin(), size, keys_.data(),
              [tolerance](T largest) { return IgnoredKeyBits(largest, tolerance); }, &low,
              *poller_, lent)) {
        keys_.clear();  // no memory for the passes: compare in input order
      }
    } else {
      UninitializedVector<T> leading;
      const T* values = rows_.LeadingColumn(rows, size, leading, *poller_);
      // Rows of one column in few tolerance buckets skip the radix passes:
      // in bucket order their values are the working copy. Wider rows are
      // gathered after the sort anyway, and there the scatter to many
      // buckets measured slower than the passes.
      if (width_ == 1) {
        buckets_ = OrderByToleranceBuckets(values, rows_.Origin(), size, tolerance_,
                                           rows_.Copy(), *poller_);
      }
      if (buckets_.empty()) {
        keys_.resize(size);
        low = IgnoredKeyBits(LargestFiniteMagnitude(values, rows_.Origin(), size), tolerance_);
        if (!RadixOrder(values, rows_.Origin(), size, keys_.data(), poller_, low)) {
          keys_.clear();  // no memory for the passes: compare in input order
        }
      }
    }
    if (width_ == 1 && !keys_.empty()) {
      // The sorted keys are the rows (either zero read back as +0.0, which
      // compares the same).
      UninitializedVector<T>& copy = rows_.Copy();
      copy.resize(size);
      PolledFor(size, *poller_, [&](std::size_t s) { copy[s] = ValueOfKey<T>(keys_[s]); });
      bit_copies_ = false;
    } else if (buckets_.empty()) {  // bucket order filled the copy already
      rows_.Gather(rows, size, *poller_);
    }
    slots_.resize(size);
    for (std::size_t s = 0; s < size; ++s) slots_[s] = static_cast<Index>(s);
    if (!buckets_.empty()) {
      Leading().SortByBuckets(slots_.data(), buckets_);
      buckets_ = std::vector<ToleranceBucket<T>>();
    } else if (keys_.empty()) {
      stretches_.CompareSort(slots_.data(), size, 0);
    } else {
      Leading().SortByKeys(slots_.data(), keys_.data(), size, low);
      keys_ = UninitializedVector<OrderedBits<T>>();
    }
    rows_.WriteBack(rows, slots_.data(), size, *poller_);
  }

  // Whether the working copy holds the rows bit for bit: not when it was
  // read back from keys, which turn -0.0 into +0.0.
  bool SortedRowsAreBitCopies() const noexcept { return bit_copies_; }

  // When every column was ranked: for each sorted position the number that
  // rows share exactly when they are equal (in every column, -0.0 equal to
  // +0.0); null otherwise.
  const Index* GroupNumbers() const noexcept {
    return group_numbers_.empty() ? nullptr : group_numbers_.data();
  }

  // The row at sorted position k after Sort, read from the working copy.
  const T* SortedRow(const T* fallback, std::size_t k) const noexcept {
    return slots_.empty() ? fallback : rows_.Row(slots_[k]);
  }

  // The same for the last reader of the sorted rows, who reads them in
  // ascending sorted positions (see WorkingRows::LastRead); `fallback` is
  // the row in the query.
  const T* LastRead(const T* fallback, std::size_t k) {
    return slots_.empty() ? fallback : rows_.LastRead(slots_[k], fallback);
  }

 private:
  LeadingStretches<Stable, T, Index> Leading() noexcept {
    return {stretches_, rows_, tolerance_, *poller_};
  }

  // Exact order (tolerance 0) of rows whose leading columns hold few
  // distinct values: one stable radix sort of the rows' rank numbers in those
  // columns (DenseRankNumbers) from input order, then each run of equal
  // numbers is sorted on from the first column not ranked. Infinite values
  // end the ranked columns, so ties between equal infinities stay those of
  // the column-by-column sort. False, with nothing changed but the numbering
  // of the slots, when column 0 does not qualify or memory is missing.
  bool SortByRanks(Index* rows, std::size_t size) {
    if (!(tolerance_ == T(0)) || width_ < 2 || size < kColumnRadixFrom) return false;
    const Index* origin = rows_.Origin();
    std::size_t extent = 0;
    for (std::size_t i = 0; i < size; ++i) {
      extent = std::max(extent, static_cast<std::size_t>(origin[i]) + 1);
    }
    IdVector numbers(extent);
    std::size_t domain = 0;  // numbers lie in [0, domain)
    const int ranked =
        DenseRankNumbers(data_, width_, rows, origin, size, numbers.data(), domain, *poller_);
    if (ranked == 0) return false;
    if (domain <= kCountingDomain && ranked == width_) {
      // Every column is ranked: rows are equal exactly when their numbers
      // are, so the numbers in sorted order tell the groups (GroupNumbers)
      // and no row needs to move; the caller reads rows in the query.
      group_numbers_.resize(size);
      struct KeepNumber {
        const Index* numbers;
        const Index* origin;
        Index* sorted;
        void operator()(std::size_t i, std::size_t slot) const noexcept {
          sorted[slot] = numbers[origin[i]];
        }
        void Prefetch(std::size_t slot) const noexcept { PrefetchWrite(sorted + slot); }
      };
      // origin is rewritten only after the scatter, so it still names the
      // position that stood at i when the number of i is placed.
      if (!CountingOrder(numbers.data(), rows_.Origin(), size, domain, *poller_,
                         KeepNumber{numbers.data(), origin, group_numbers_.data()})) {
        group_numbers_ = IdVector();
        return false;
      }
      IdVector identity(size);
      for (std::size_t s = 0; s < size; ++s) identity[s] = static_cast<Index>(s);
      rows_.WriteBack(rows, identity.data(), size, *poller_);
      return true;
    }
    if (domain <= kCountingDomain && width_ <= kGatherWidth) {
      // The rows move into the working copy in the counting sort's scatter,
      // read in sequence, instead of a gather that reads them at random.
      UninitializedVector<T>& copy = rows_.Copy();
      copy.resize(size * static_cast<std::size_t>(width_));
      struct MoveRow {
        const T* data;
        const Index* rows;
        T* out;
        Index width;
        void operator()(std::size_t i, std::size_t slot) const noexcept {
          CopyRowBits(RowPointer(data, rows[i], width),
                      out + slot * static_cast<std::size_t>(width), width);
        }
        void Prefetch(std::size_t slot) const noexcept {
          PrefetchWrite(out + slot * static_cast<std::size_t>(width));
        }
      };
      if (!CountingOrder(numbers.data(), rows_.Origin(), size, domain, *poller_,
                         MoveRow{data_, rows, copy.data(), width_})) {
        return false;
      }
    } else {
      if (!RadixOrder(numbers.data(), rows_.Origin(), size, nullptr, poller_)) return false;
      rows_.Gather(rows, size, *poller_);
    }
    slots_.resize(size);
    for (std::size_t s = 0; s < size; ++s) slots_[s] = static_cast<Index>(s);
    if (ranked < width_) {
      std::size_t start = 0;
      while (start < size) {
        const Index number = numbers[static_cast<std::size_t>(origin[start])];
        std::size_t end = start + 1;
        while (end < size && numbers[static_cast<std::size_t>(origin[end])] == number) ++end;
        poller_->Tick(static_cast<std::ptrdiff_t>(end - start));
        stretches_.SortFrom(slots_.data() + start, end - start, static_cast<Index>(ranked), 1);
        start = end;
      }
    }
    // Rows equal in every column are in input order already: the radix sort
    // is stable.
    rows_.WriteBack(rows, slots_.data(), size, *poller_);
    return true;
  }

  const T* data_;
  Index width_;
  T tolerance_;
  Poller* poller_;
  WorkingRows<T, Index> rows_;
  StretchSort<Stable, T, Index> stretches_;
  IdVector slots_;
  UninitializedVector<OrderedBits<T>> keys_;
  std::vector<ToleranceBucket<T>> buckets_;  // the leading column's, when it fills few
  bool bit_copies_ = true;
  IdVector group_numbers_;  // see GroupNumbers
};

}  // namespace internal
}  // namespace rodu
