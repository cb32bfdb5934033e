#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "common/dense_ranks.hpp"
#include "common/digit_sort.hpp"
#include "common/id_vector.hpp"
#include "common/insertion_sort.hpp"
#include "common/ordered_key.hpp"
#include "common/poll.hpp"
#include "common/radix_order.hpp"
#include "common/stable_sort.hpp"
#include "lexicographic/input_order.hpp"
#include "lexicographic/stretch_cuts.hpp"
#include "lexicographic/tolerance_buckets.hpp"
#include "lexicographic/tolerant_order.hpp"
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

namespace rodu {
namespace internal {

// Below this many rows a comparison sort beats a radix pass's fixed cost.
constexpr std::size_t kColumnRadixFrom = 64;
// Buckets of keys the column sort leaves unsorted are this many bits
// narrower than the tolerance would allow (see IgnoredBits).
constexpr int kFinerKeyBits = 2;
// Recursion into further columns stops here; deeper stretches are finished by
// comparisons, so the stack stays small for any width.
constexpr int kColumnRadixDepth = 16;

template <bool Stable, class T, class Index>
class ColumnRadixSort {
 public:
  ColumnRadixSort(const T* data, Index width, T tolerance, Poller& poller)
      : data_(data), width_(width), tolerance_(tolerance), poller_(&poller), rows_(data, width) {}

  // Sorts the row numbers rows[0, size) (rows without NaN) in place.
  void Sort(Index* rows, std::size_t size) {
    if (size < 2 || width_ == 0) return;  // without columns every pair ties
    rows_.Number(rows, size);
    if (SortByRanks(rows, size)) return;
    int low = 0;  // key bits the first column's passes ignore
    {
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
        low = IgnoredBits(LargestFiniteMagnitude(values, rows_.Origin(), size),
                                     tolerance_);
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
      bool apart = true;  // from every row before the stretch, by more than the tolerance
      T before = T(0);    // the largest value before the stretch
      CutBucketStretches(buckets_, tolerance_, *poller_,
                         [&](std::size_t begin, std::size_t end, T first, T last,
                             std::size_t bucket) {
                           if (begin > 0) apart = first - before > tolerance_;
                           SortLeadingBucketStretch(slots_.data() + begin, end - begin, first,
                                                    last, apart, begin, bucket);
                           before = last;
                         });
      buckets_ = std::vector<ToleranceBucket<T>>();
    } else if (keys_.empty()) {
      CompareSort(slots_.data(), size, 0);
    } else {
      SortLeadingStretches(size, low);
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
  // Key bits the passes over values of magnitude at most `largest` ignore:
  // kFinerKeyBits fewer than the tolerance allows. Values of one bucket keep
  // the order they came in, so finer buckets leave a chained stretch closer
  // to value order, which the piecewise sort and the repairs after it turn
  // into fewer groups (a bit or two more per pass costs little).
  static int IgnoredBits(T largest, T tolerance) noexcept {
    return std::max(0, LowBitsWithinTolerance(largest, tolerance) - kFinerKeyBits);
  }

  bool PassesOn(T first, T last) const noexcept {
    return PassesDecisionOn(first, last, tolerance_);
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
        SortFrom(slots_.data() + start, end - start, static_cast<Index>(ranked), 1);
        start = end;
      }
    }
    // Rows equal in every column are in input order already: the radix sort
    // is stable.
    rows_.WriteBack(rows, slots_.data(), size, *poller_);
    return true;
  }

  void InputOrder(Index* slots, std::size_t size) const {
    PutInInputOrder<Stable>(slots, size, rows_.Origin(), merge_buffer_, *poller_);
  }

  void CompareSort(Index* slots, std::size_t size, Index column) const {
    auto less = Polled(rows_.Less(column, tolerance_), *poller_);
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
      T low = rows_.Row(slots[0])[column];
      T high = low;
      for (std::size_t i = 1; i < size; ++i) {
        const T value = rows_.Row(slots[i])[column];
        low = std::min(low, value);
        high = std::max(high, value);
      }
      poller_->Tick(static_cast<std::ptrdiff_t>(size));
      if (PassesOn(low, high)) continue;
      const T span = high - low;
      // Distinct values whose difference is zero (flushed subnormals) decide
      // as a tie.
      if (span == T(0) || span != span) break;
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
      const T value = rows_.Row(slots[i])[column];
      const T magnitude = std::fabs(value);
      if (magnitude <= std::numeric_limits<T>::max() && magnitude > largest) largest = magnitude;
      keys[i] = OrderedKey(value);
    }
    const int low = IgnoredBits(largest, tolerance_);
    InsertionSortPairs(keys.data(), slots, size, low);
    poller_->Tick(static_cast<std::ptrdiff_t>(size));
    SortStretches(slots, size, column, depth, keys.data(), low);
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
      for (std::size_t i = 0; i < size; ++i) values[i] = rows_.Row(slots[i])[column];
      IdVector local(size);
      for (std::size_t i = 0; i < size; ++i) local[i] = static_cast<Index>(i);
      low = IgnoredBits(LargestFiniteMagnitude(values.data(), local.data(), size),
                                   tolerance_);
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

  // The stretches of the leading column, from the first passes, which
  // ignored `low` key bits chosen for the largest magnitude of the whole
  // column. Each stretch is then brought into the arrangement its own values
  // give (see Rearrange) before it is sorted on, so that nothing derived from
  // rows outside it changes its order: a part of the rows whose leading
  // values lie farther than the tolerance from all others sorts exactly as
  // it would alone.
  void SortLeadingStretches(std::size_t size, int low) {
    Index* slots = slots_.data();
    OrderedBits<T>* keys = keys_.data();
    CutKeyStretches<T>(keys, size, low, tolerance_, *poller_,
                       [&](std::size_t begin, std::size_t end, T first, T last) {
                         const std::size_t length = end - begin;
                         if (length > 1 && first != last) {
                           Rearrange(slots + begin, keys + begin, length, low, first, last);
                         }
                         SortStretch(slots + begin, length, 0, 0, first, last, keys + begin);
                       });
  }

  // A leading stretch of distinct, hence finite, values from `first` to
  // `last` arrives in ascending order of keys >> low, in input order within.
  // Its own arrangement is the order of keys >> coarse, in input order
  // within, where coarse is the number of bits its own largest magnitude
  // lets the passes ignore, at least `low` since that magnitude is at most
  // the column's. Each run of equal keys >> coarse is a few runs of equal
  // keys >> low in input order: putting it back into input order is a merge.
  void Rearrange(Index* slots, OrderedBits<T>* keys, std::size_t length, int low, T first,
                 T last) {
    const int coarse =
        IgnoredBits(std::max(std::fabs(first), std::fabs(last)), tolerance_);
    if (coarse <= low) return;
    bool moved = false;
    for (std::size_t begin = 0; begin < length;) {
      const OrderedBits<T> high = keys[begin] >> coarse;
      bool several = false;  // more than one run of equal keys >> low
      std::size_t end = begin + 1;
      for (; end < length && (keys[end] >> coarse) == high; ++end) {
        several = several || (keys[end] >> low) != (keys[end - 1] >> low);
      }
      if (several) {
        PutInInputOrder<true>(slots + begin, end - begin, rows_.Origin(), merge_buffer_, *poller_);
        moved = true;
      }
      begin = end;
    }
    if (!moved) return;
    for (std::size_t i = 0; i < length; ++i) keys[i] = OrderedKey(rows_.Row(slots[i])[0]);
    poller_->Tick(static_cast<std::ptrdiff_t>(length));
  }

  // A stretch of the leading column of one-column rows in tolerance bucket
  // order: within a bucket the rows are in input order, and buckets are
  // anchored at the column's smallest value. Equal values, and stretches
  // within the tolerance of a stable sort (all their rows tie), end in input
  // order whatever their arrangement. Others are brought into the
  // arrangement the key order gives (Rearrange), from input order, by the
  // passes over the stretch alone, and sorted on from there. `apart`: every
  // value before the stretch lies more than the tolerance below it; the
  // stretch starts at position `begin` with bucket `bucket` of buckets_.
  void SortLeadingBucketStretch(Index* slots, std::size_t length, T first, T last, bool apart,
                                std::size_t begin, std::size_t bucket) {
    if (length < 2) return;
    if (first == last || (Stable && PassesOn(first, last))) {
      InputOrder(slots, length);
      return;
    }
    if (!Stable && apart && PassesOn(first, last)) {
      LeadWithFirstInKeyOrder(slots, length, first, last, begin, bucket);
      return;
    }
    PutInInputOrder<true>(slots, length, rows_.Origin(), merge_buffer_, *poller_);
    if (length <= kColumnRadixFrom) {
      SplitShort(slots, length, 0, 1);
    } else {
      SortFrom(slots, length, 0, 1);
    }
  }

  // A stretch of one-column rows within the tolerance of each other for an
  // unstable sort, apart from every row before it: its first row starts a
  // group that all of its rows join, and the rows after it are compared with
  // that first row only, so the order of the others changes nothing. The
  // first row is put where the passes over the stretch from input order
  // (SortFrom, SplitShort) would put it: the smallest key without the bits
  // its own largest magnitude lets them ignore, the earliest in input order
  // among those. One scan instead of a sort by input position and the
  // passes; its loop body holds no branch on the data, since most rows
  // of a cluster share the smallest key. The values are finite, so the
  // largest magnitude is that of an end. Only the leading buckets whose
  // smallest value has the smallest key are scanned: keys ascend with the
  // values, so no row of a later bucket has it, and with the ignored bits
  // finer than the tolerance those are one or two buckets of the stretch.
  void LeadWithFirstInKeyOrder(Index* slots, std::size_t length, T first, T last,
                               std::size_t begin, std::size_t bucket) {
    const int low = IgnoredBits(std::max(std::fabs(first), std::fabs(last)), tolerance_);
    const auto key = [this, slots, low](std::size_t i) {
      return static_cast<OrderedBits<T>>(OrderedKey(rows_.Row(slots[i])[0]) >> low);
    };
    // Keys ascend with the values: the smallest is the smallest value's.
    const OrderedBits<T> smallest = static_cast<OrderedBits<T>>(OrderedKey(first) >> low);
    std::size_t scanned = length;
    for (std::size_t b = bucket + 1; b < buckets_.size() && buckets_[b - 1].end < begin + length;
         ++b) {
      if (static_cast<OrderedBits<T>>(OrderedKey(buckets_[b].low) >> low) != smallest) {
        scanned = buckets_[b - 1].end - begin;
        break;
      }
    }
    const Index* origin = rows_.Origin();
    std::size_t best = 0;
    Index earliest = std::numeric_limits<Index>::max();
    for (std::size_t i = 0; i < scanned; ++i) {
      const Index position = origin[slots[i]];
      const bool earlier = key(i) == smallest && position < earliest;
      earliest = earlier ? position : earliest;
      best = earlier ? i : best;
    }
    poller_->Tick(static_cast<std::ptrdiff_t>(length));
    std::swap(slots[0], slots[best]);
  }

  // slots[0, size) are in ascending order of `column`'s keys without their
  // low `low` bits, and keys[0, size) are their full keys in that order:
  // each stretch is sorted on.
  void SortStretches(Index* slots, std::size_t size, Index column, int depth,
                     const OrderedBits<T>* keys, int low) {
    CutKeyStretches<T>(keys, size, low, tolerance_, *poller_,
                       [&](std::size_t begin, std::size_t end, T first, T last) {
                         SortStretch(slots + begin, end - begin, column, depth, first, last,
                                     keys + begin);
                       });
  }

  // One stretch of `column` whose values run from `first` to `last`; `keys`
  // are its full keys in the order of the slots.
  void SortStretch(Index* slots, std::size_t length, Index column, int depth, T first, T last,
                   const OrderedBits<T>* keys) {
    if (length < 2) return;
    const T span = last - first;
    if (PassesOn(first, last)) {
      SortFrom(slots, length, column + 1, depth + 1);
    } else if (span == T(0) || span != span) {
      // Distinct values whose difference is zero (flushed subnormals) decide
      // as a tie: the whole rows tie.
      InputOrder(slots, length);
    } else {
      SortChained(slots, length, column, depth, keys);
    }
  }

  // A stretch whose values chain within the tolerance. Cut greedily into
  // pieces narrower than the tolerance, each sorted by the later columns, it
  // is already in the tolerant order wherever that order is consistent; the
  // comparison sort then only repairs the pairs across piece boundaries.
  // The pieces are sorted as the repair reaches them (its leaves come left
  // to right, and no piece is read before its leaf), so that a long stretch
  // is read once while it is in the cache instead of twice from memory; the
  // result is that of sorting all pieces first.
  void SortChained(Index* slots, std::size_t size, Index column, int depth,
                   const OrderedBits<T>* keys) {
    std::size_t start = 0;  // the first piece not sorted yet
    const auto sort_pieces_before = [&](std::size_t limit) {
      while (start < limit) {
        const T first = ValueOfKey<T>(keys[start]);
        std::size_t end = start + 1;
        while (end < size && PassesOn(first, ValueOfKey<T>(keys[end]))) ++end;
        if (column + 1 == width_) {
          // The piece's rows all tie, and the repair below orders ties by
          // input position: handing it the piece in that order, for an
          // unstable sort too, leaves it consistent pairs to keep. Left in
          // the passes' key order, equal values of a long chain ended far
          // apart and split into many groups.
          PutInInputOrder<true>(slots + start, end - start, rows_.Origin(), merge_buffer_,
                                *poller_);
        } else {
          SortFrom(slots + start, end - start, column + 1, depth + 1);
        }
        start = end;
      }
    };
    auto less = Polled(rows_.Less(column, tolerance_), *poller_);
    if (size <= 24) {
      sort_pieces_before(size);
      GuardedInsertionSort(slots, slots + size, less);
      return;
    }
    GuardedStableSort(slots, slots + size, less, [&](Index*, Index* leaf_end) {
      sort_pieces_before(static_cast<std::size_t>(leaf_end - slots));
    });
    sort_pieces_before(size);  // the leaves covered the stretch: nothing is left
  }

  const T* data_;
  Index width_;
  T tolerance_;
  Poller* poller_;
  WorkingRows<T, Index> rows_;
  IdVector slots_;
  UninitializedVector<OrderedBits<T>> keys_;
  std::vector<ToleranceBucket<T>> buckets_;  // the leading column's, when it fills few
  bool bit_copies_ = true;
  IdVector group_numbers_;  // see GroupNumbers
  mutable IdVector merge_buffer_;  // scratch of the merges into input order
};

}  // namespace internal
}  // namespace rodu
