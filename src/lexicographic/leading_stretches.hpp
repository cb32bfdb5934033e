#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "common/ordered_key.hpp"
#include "common/poll.hpp"
#include "lexicographic/input_order.hpp"
#include "lexicographic/stretch_cuts.hpp"
#include "lexicographic/stretch_sort.hpp"
#include "lexicographic/tolerance_buckets.hpp"
#include "lexicographic/working_rows.hpp"

// The leading column's stretches, as the column sort's first order (radix
// passes over the whole column, or tolerance buckets of one-column rows)
// leaves them, brought into the arrangement their own values give before
// they are sorted on (stretch_sort.hpp): the first order depends on the
// whole column (how many key bits the passes ignore follows its largest
// magnitude, buckets are anchored at its smallest value), and a part of the
// rows far from all others must sort exactly as it would alone.

namespace rodu {
namespace internal {

template <bool Stable, class T, class Index>
class LeadingStretches {
 public:
  LeadingStretches(StretchSort<Stable, T, Index>& sort, const WorkingRows<T, Index>& rows,
                   T tolerance, Poller& poller)
      : sort_(sort), rows_(rows), tolerance_(tolerance), poller_(&poller) {}

  // The stretches of the leading column, from the first passes, which
  // ignored `low` key bits chosen for the largest magnitude of the whole
  // column. Each stretch is then brought into the arrangement its own values
  // give (see Rearrange) before it is sorted on, so that nothing derived from
  // rows outside it changes its order: a part of the rows whose leading
  // values lie farther than the tolerance from all others sorts exactly as
  // it would alone.
  void SortByKeys(Index* slots, OrderedBits<T>* keys, std::size_t size, int low) {
    CutKeyStretches<T>(keys, size, low, tolerance_, *poller_,
                       [&](std::size_t begin, std::size_t end, T first, T last) {
                         const std::size_t length = end - begin;
                         if (length > 1 && first != last) {
                           Rearrange(slots + begin, keys + begin, length, low, first, last);
                         }
                         sort_.SortStretch(slots + begin, length, 0, 0, first, last, keys + begin,
                                           low);
                       });
  }

  // The stretches of the leading column of one-column rows ordered by
  // tolerance buckets (slots in bucket order), each sorted on.
  void SortByBuckets(Index* slots, const std::vector<ToleranceBucket<T>>& buckets) {
    buckets_ = &buckets;
    bool apart = true;  // from every row before the stretch, by more than the tolerance
    T before = T(0);    // the largest value before the stretch
    CutBucketStretches(buckets, tolerance_, *poller_,
                       [&](std::size_t begin, std::size_t end, T first, T last,
                           std::size_t bucket) {
                         if (begin > 0) apart = first - before > tolerance_;
                         SortLeadingBucketStretch(slots + begin, end - begin, first, last, apart,
                                                  begin, bucket);
                         before = last;
                       });
    buckets_ = nullptr;
  }

 private:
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
        IgnoredKeyBits(std::max(std::fabs(first), std::fabs(last)), tolerance_);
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
        sort_.PutInOrderOfInput(slots + begin, end - begin);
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
  // stretch starts at position `begin` with bucket `bucket` of the buckets.
  void SortLeadingBucketStretch(Index* slots, std::size_t length, T first, T last, bool apart,
                                std::size_t begin, std::size_t bucket) {
    if (length < 2) return;
    if (first == last || (Stable && sort_.PassesOn(first, last))) {
      sort_.InputOrder(slots, length);
      return;
    }
    if (!Stable && apart && sort_.PassesOn(first, last)) {
      LeadWithFirstInKeyOrder(slots, length, first, last, begin, bucket);
      return;
    }
    sort_.PutInOrderOfInput(slots, length);
    if (length <= kColumnRadixFrom) {
      sort_.SplitShort(slots, length, 0, 1);
    } else {
      sort_.SortFrom(slots, length, 0, 1);
    }
  }

  // A stretch of one-column rows within the tolerance of each other for an
  // unstable sort, apart from every row before it: its first row starts a
  // group that all of its rows join, and the rows after it are compared with
  // that first row only, so the order of the others changes nothing. The
  // first row is put where the passes over the stretch from input order
  // (SortFrom, SplitShort) would put it: the smallest key without the bits
  // its own largest magnitude lets them ignore, the earliest in input order
  // among those. The values are finite, so the largest magnitude is that of
  // an end. Keys ascend with the values, so only the leading buckets whose
  // smallest value has the smallest key hold it, each at least once (at its
  // smallest value); a bucket holds its rows in input order, so its first
  // row with that key is its earliest. The search thus reads each such
  // bucket only up to its first row with the smallest key, as a rule a few
  // rows in since that key covers a good share of a cluster's values, and
  // compares one candidate per bucket, instead of reading every row of the
  // stretch.
  void LeadWithFirstInKeyOrder(Index* slots, std::size_t length, T first, T last,
                               std::size_t begin, std::size_t bucket) {
    const int low = IgnoredKeyBits(std::max(std::fabs(first), std::fabs(last)), tolerance_);
    const auto key = [this, low](Index slot) {
      return static_cast<OrderedBits<T>>(OrderedKey(rows_.Row(slot)[0]) >> low);
    };
    const OrderedBits<T> smallest = static_cast<OrderedBits<T>>(OrderedKey(first) >> low);
    const std::vector<ToleranceBucket<T>>& buckets = *buckets_;
    const Index* origin = rows_.Origin();
    std::size_t best = 0;
    Index earliest = std::numeric_limits<Index>::max();
    std::size_t start = 0;  // the bucket's first position in the stretch
    for (std::size_t b = bucket; b < buckets.size() && start < length; ++b) {
      if (b > bucket &&
          static_cast<OrderedBits<T>>(OrderedKey(buckets[b].low) >> low) != smallest) {
        break;
      }
      const std::size_t end = std::min(buckets[b].end - begin, length);
      std::size_t i = start;
      while (i < end && key(slots[i]) != smallest) ++i;
      if (i < end && origin[slots[i]] < earliest) {
        earliest = origin[slots[i]];
        best = i;
      }
      start = end;
    }
    poller_->Tick(static_cast<std::ptrdiff_t>(length));
    std::swap(slots[0], slots[best]);
  }

  StretchSort<Stable, T, Index>& sort_;
  const WorkingRows<T, Index>& rows_;
  T tolerance_;
  Poller* poller_;
  const std::vector<ToleranceBucket<T>>* buckets_ = nullptr;  // while SortByBuckets runs
};

}  // namespace internal
}  // namespace rodu
