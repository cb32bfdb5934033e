#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "common/bucket_pass.hpp"
#include "common/digit_sort.hpp"
#include "common/id_vector.hpp"
#include "common/insertion_sort.hpp"
#include "common/ordered_key.hpp"
#include "common/poll.hpp"
#include "common/radix_order.hpp"
#include "common/stable_sort.hpp"
#include "lexicographic/input_order.hpp"
#include "lexicographic/stretch_cuts.hpp"
#include "lexicographic/tolerant_order.hpp"
#include "lexicographic/working_rows.hpp"

// The tolerant sort of one stretch of rows, in slots of the working copy,
// whose leading columns already pass the decision on: radix passes over the
// next column's keys (small local arrays for short stretches) cut it into
// stretches of that column, each sorted the same way by the columns after,
// recursively; chained stretches are cut into pieces narrower than the
// tolerance and repaired by the bounded comparison sort; stretches whose
// rows all tie go into input order (input_order.hpp). The column sort
// (column_radix_sort.hpp) hands its leading column's stretches here.

namespace rodu {
namespace internal {

// Below this many rows a comparison sort beats a radix pass's fixed cost.
constexpr std::size_t kColumnRadixFrom = 64;
// Buckets of keys the column sort leaves unsorted are this many bits
// narrower than the tolerance would allow (see IgnoredKeyBits).
constexpr int kFinerKeyBits = 2;
// Stretches up to this many rows are sorted by the later columns in buffers
// kept for the whole sort: their passes run in the cache.
constexpr std::size_t kLocalRadixPairs = std::size_t{1} << 14;
// Recursion into further columns stops here; deeper stretches are finished by
// comparisons, so the stack stays small for any width.
constexpr int kColumnRadixDepth = 16;

// Key bits the passes over values of magnitude at most `largest` ignore:
// kFinerKeyBits fewer than the tolerance allows. Values of one bucket keep
// the order they came in, so finer buckets leave a chained stretch closer
// to value order, which the piecewise sort and the repairs after it turn
// into fewer groups (a bit or two more per pass costs little).
template <class T>
int IgnoredKeyBits(T largest, T tolerance) noexcept {
  return std::max(0, LowBitsWithinTolerance(largest, tolerance) - kFinerKeyBits);
}

// The tolerant order from `column` on (`less`) on the slots of a stretch
// that the column's passes left in slot order: slot first + i held position
// i, whose full key is keys[i], and the keys ascend once their `low` bits are
// dropped (masked by `mask`). A slot whose key bucket lies wholly below
// another slot's value, by at least the tolerance, goes before it whatever
// the later columns say; those slots form a prefix of the numbers, found by a
// search over the buckets, so SureBefore costs no read of a row.
template <class T, class Index, class Less>
struct SlotsInKeyOrderLess {
  using Bits = OrderedBits<T>;
  Less less;
  const Bits* keys;
  Index first;
  Bits mask;
  T tolerance;

  template <class Id>
  bool operator()(Id a, Id b) {
    return less(a, b);
  }

  void Prefetch(Index slot) const noexcept { less.Prefetch(slot); }

  // Every slot below the result goes before `slot`: its value v is at most
  // the largest value m of its bucket, m < a, a - m > 0 and a - m >=
  // tolerance, where a is the value of `slot`, so a - v >= a - m by monotone
  // rounding (flushing subnormals to zero included, which is why a - m > 0
  // is asked for apart from m < a), and the column decides for `slot` to go
  // second. The conditions hold for a prefix of the buckets, which ascend;
  // its end lies a little below `slot`'s own position (about a tolerance's
  // worth of rows), so it is searched from there, in steps that double,
  // within a few cache lines. No key here is a NaN's (rows holding one are
  // sorted apart, by comparisons); a bucket whose largest key reads as a NaN
  // (an infinity's with low bits set) fails m < a, so it is never sure.
  Index SureBefore(Index slot) const noexcept {
    const std::size_t at = static_cast<std::size_t>(slot - first);
    const T a = ValueOfKey<T>(keys[at]);
    const auto sure = [this, a](std::size_t i) {
      const T m = ValueOfKey<T>(static_cast<Bits>(keys[i] | mask));
      const T difference = a - m;
      return m < a && difference > T(0) && !(tolerance > difference);
    };
    std::size_t low = 0;    // sure below here
    std::size_t high = at;  // not sure here (m >= a in a's own bucket)
    for (std::size_t step = 1; step <= at; step *= 2) {
      if (sure(at - step)) {
        low = at - step + 1;
        break;
      }
      high = at - step;
    }
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (sure(middle)) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return static_cast<Index>(first + static_cast<Index>(low));
  }
};

template <bool Stable, class T, class Index>
class StretchSort {
 public:
  StretchSort(const WorkingRows<T, Index>& rows, Index width, T tolerance, Poller& poller)
      : rows_(rows), width_(width), tolerance_(tolerance), poller_(&poller) {}
  StretchSort(const StretchSort&) = delete;
  StretchSort& operator=(const StretchSort&) = delete;

  // Whether a stretch of values from `first` to `last` passes the decision
  // to the next column for every pair.
  bool PassesOn(T first, T last) const noexcept {
    return PassesDecisionOn(first, last, tolerance_);
  }


  // Slots whose rows all tie into input order, for an unstable sort too.
  void PutInOrderOfInput(Index* slots, std::size_t size) const {
    PutInInputOrder<true>(slots, size, rows_.Origin(), merge_buffer_, *poller_);
  }

  // Tied slots into input order for a stable sort; left as they are for an
  // unstable one.
  void InputOrder(Index* slots, std::size_t size) const {
    if (!Stable && size >= 2) in_order_ = false;  // ties not by input position
    PutInInputOrder<Stable>(slots, size, rows_.Origin(), merge_buffer_, *poller_);
  }

  // The bounded comparison sort from `column` on, ties by input position.
  void CompareSort(Index* slots, std::size_t size, Index column) const {
    in_order_ = false;  // rare; not worth following through the merges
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
      if (span == T(0) || span != span) {
        in_order_ = false;  // the comparisons may still look at later columns
        break;
      }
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
    const int low = IgnoredKeyBits(largest, tolerance_);
    InsertionSortPairs(keys.data(), slots, size, low);
    poller_->Tick(static_cast<std::ptrdiff_t>(size));
    SortStretches(slots, size, column, depth, keys.data(), low);
  }

  // Sorts a stretch whose columns before `column` pass the decision on, by
  // `column` and on; `depth` counts the columns recursed into.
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
    if (size <= kLocalRadixPairs) {
      SortFromInCache(slots, size, column, depth);
      return;
    }
    UninitializedVector<OrderedBits<T>> keys(size);
    int low = 0;
    {
      UninitializedVector<T> values(size);
      for (std::size_t i = 0; i < size; ++i) values[i] = rows_.Row(slots[i])[column];
      IdVector local(size);
      for (std::size_t i = 0; i < size; ++i) local[i] = static_cast<Index>(i);
      low = IgnoredKeyBits(LargestFiniteMagnitude(values.data(), local.data(), size),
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

  // slots[0, size) are in ascending order of `column`'s keys without their
  // low `low` bits, and keys[0, size) are their full keys in that order:
  // each stretch is sorted on.
  void SortStretches(Index* slots, std::size_t size, Index column, int depth,
                     const OrderedBits<T>* keys, int low) {
    CutKeyStretches<T>(keys, size, low, tolerance_, *poller_,
                       [&](std::size_t begin, std::size_t end, T first, T last) {
                         SortStretch(slots + begin, end - begin, column, depth, first, last,
                                     keys + begin, low);
                       });
  }

  // One stretch of `column` whose values run from `first` to `last`; `keys`
  // are its full keys in the order of the slots, ascending without their
  // `low` bits.
  void SortStretch(Index* slots, std::size_t length, Index column, int depth, T first, T last,
                   const OrderedBits<T>* keys, int low) {
    if (length < 2) return;
    const T span = last - first;
    if (PassesOn(first, last)) {
      SortFrom(slots, length, column + 1, depth + 1);
    } else if (span == T(0) || span != span) {
      // Distinct values whose difference is zero (flushed subnormals) decide
      // as a tie: the whole rows tie.
      in_order_ = false;  // the comparisons may still look at later columns
      InputOrder(slots, length);
    } else {
      SortChained(slots, length, column, depth, keys, low);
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
  //
  // Most leaves of the repair lie inside one piece. When the sort of the
  // piece by the later columns left each slot in order with the one before
  // it under the order from `column + 1` on (in_order_), and every pair of
  // the leaf passes the decision on at `column` (its smallest and largest
  // values do), the repair's order from `column` on says the same of the
  // leaf's neighbours, so its insertion sort would move nothing: it is
  // skipped.
  void SortChained(Index* slots, std::size_t size, Index column, int depth,
                   const OrderedBits<T>* keys, int low) {
    in_order_ = false;  // for a caller's piece: the repair below is not followed
    std::size_t start = 0;  // the first piece not sorted yet
    std::size_t piece_start = 0;  // the last piece sorted, and whether it
    bool piece_in_order = false;  // stands in order (see above)
    const auto sort_pieces_before = [&](std::size_t limit) {
      while (start < limit) {
        const T first = ValueOfKey<T>(keys[start]);
        std::size_t end = start + 1;
        while (end < size && PassesOn(first, ValueOfKey<T>(keys[end]))) ++end;
        in_order_ = true;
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
        piece_start = start;
        piece_in_order = in_order_;
        start = end;
      }
    };
    auto less = Polled(rows_.Less(column, tolerance_), *poller_);
    if (size <= 24) {
      sort_pieces_before(size);
      in_order_ = false;
      GuardedInsertionSort(slots, slots + size, less);
      return;
    }
    const auto before_leaf = [&](Index* leaf, Index* leaf_end) {
      sort_pieces_before(static_cast<std::size_t>(leaf_end - slots));
      if (!piece_in_order || static_cast<std::size_t>(leaf - slots) < piece_start) return false;
      T smallest = rows_.Row(*leaf)[column];
      T largest = smallest;
      for (const Index* slot = leaf + 1; slot < leaf_end; ++slot) {
        const T value = rows_.Row(*slot)[column];
        smallest = std::min(smallest, value);
        largest = std::max(largest, value);
      }
      return PassesOn(smallest, largest);
    };
    // Slots still in the order the passes gave them (slots[i] = slots[0] + i,
    // as a rule at the leading column) let the merges pass over the slots
    // of earlier buckets unread: in a long chained stretch most of each
    // merge's first run lies more than the tolerance below the other run.
    bool in_slot_order = true;
    for (std::size_t i = 1; i < size && in_slot_order; ++i) {
      in_slot_order = slots[i] == slots[0] + static_cast<Index>(i);
    }
    if (in_slot_order) {
      using Bits = OrderedBits<T>;
      const Bits mask = low > 0 ? static_cast<Bits>((Bits(1) << low) - 1) : Bits(0);
      GuardedStableSort(slots, slots + size,
                        SlotsInKeyOrderLess<T, Index, decltype(less)>{less, keys, slots[0], mask,
                                                                      tolerance_},
                        before_leaf);
    } else {
      GuardedStableSort(slots, slots + size, less, before_leaf);
    }
    sort_pieces_before(size);  // the leaves covered the stretch: nothing is left
    in_order_ = false;
  }

 private:
  // SortFrom for a stretch that fits the cache (the usual piece of a chained
  // stretch, a few hundred rows): the same stable order by the column's keys
  // without their `low` bits, so the same result, but with the keys and ids
  // in buffers kept for the whole sort instead of allocated per stretch, and
  // the key pass finding NaN, the largest magnitude and the key range at once.
  void SortFromInCache(Index* slots, std::size_t size, Index column, int depth) {
    using Bits = OrderedBits<T>;
    UninitializedVector<Bits>& keys = depth_keys_[static_cast<std::size_t>(depth)];
    if (keys.size() < size) keys.resize(size);
    if (spare_keys_.size() < size) {
      spare_keys_.resize(size);
      spare_ids_.resize(size);
      sorted_ids_.resize(size);
      moved_slots_.resize(size);
    }
    if (words_.size() < size && size <= kBucketPassPairs) {
      words_.resize(kBucketPassPairs);
      sorted_words_.resize(kBucketPassPairs);
    }
    bool nan = false;
    T largest = T(0);  // the largest finite magnitude
    Bits smallest_key = ~Bits(0);
    Bits largest_key = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const T value = rows_.Row(slots[i])[column];
      nan |= value != value;
      const T magnitude = std::fabs(value);
      if (magnitude <= std::numeric_limits<T>::max() && magnitude > largest) largest = magnitude;
      const Bits key = OrderedKey(value);
      smallest_key = std::min(smallest_key, key);
      largest_key = std::max(largest_key, key);
      spare_keys_[i] = key;
      spare_ids_[i] = static_cast<Index>(i);
    }
    poller_->Tick(static_cast<std::ptrdiff_t>(size));
    if (nan) {
      CompareSort(slots, size, column);
      return;
    }
    const int low = IgnoredKeyBits(largest, tolerance_);
    const Bits base = static_cast<Bits>(smallest_key >> low);
    const Bits span = static_cast<Bits>((largest_key >> low) - base);
    int top = -1;  // the most significant digit of the offsets from base
    for (Bits rest = span; rest != 0; rest = static_cast<Bits>(rest >> kRadixBits)) ++top;
    if (top >= 0 && SortPositionsByBucketPass(spare_keys_.data(), words_.data(),
                                              sorted_words_.data(), size, low, base, span)) {
      // Each word's low half is the position the pair came from.
      for (std::size_t i = 0; i < size; ++i) {
        const std::size_t from = static_cast<std::uint32_t>(sorted_words_[i]);
        keys[i] = spare_keys_[from];
        moved_slots_[i] = slots[from];
      }
      poller_->Tick(static_cast<std::ptrdiff_t>(size));
    } else {
      SortPairsByDigits<kRadixBits>(spare_keys_.data(), spare_ids_.data(), keys.data(),
                                    sorted_ids_.data(), size, top, low, *poller_, base);
      for (std::size_t i = 0; i < size; ++i) moved_slots_[i] = slots[sorted_ids_[i]];
    }
    std::copy(moved_slots_.begin(), moved_slots_.begin() + static_cast<std::ptrdiff_t>(size),
              slots);
    SortStretches(slots, size, column, depth, keys.data(), low);
  }

  const WorkingRows<T, Index>& rows_;
  Index width_;
  T tolerance_;
  Poller* poller_;
  mutable IdVector merge_buffer_;  // scratch of the merges into input order
  // Cleared by every step that may leave a slot out of order with the one
  // before it under the order from its column on, ties by input position
  // (see SortChained); set again before each piece of a chained stretch.
  mutable bool in_order_ = true;
  // SortFromInCache's: the sorted keys of each depth, which SortStretches
  // reads while deeper stretches use the next depth's, and the scratch of one
  // sort.
  std::array<UninitializedVector<OrderedBits<T>>, kColumnRadixDepth> depth_keys_;
  UninitializedVector<OrderedBits<T>> spare_keys_;
  IdVector spare_ids_;
  IdVector sorted_ids_;
  IdVector moved_slots_;
  // SortPositionsByBucketPass's words, for stretches of up to kBucketPassPairs.
  UninitializedVector<std::uint64_t> words_;
  UninitializedVector<std::uint64_t> sorted_words_;
};

}  // namespace internal
}  // namespace rodu
