#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "common/ordered_key.hpp"
#include "common/poll.hpp"
#include "lexicographic/tolerance_buckets.hpp"

// Cuts a column's values, already in value order, into stretches: runs of
// neighbours each within the tolerance of (or equal to) the one before.
// Across stretches the column decides every comparison exactly as the
// tolerant order does, since rounding is monotone and a gap not within the
// tolerance between neighbours is not within it between any pair farther
// apart; inside a stretch the tolerant sort looks further. The order comes
// either as keys (with low bits the order ignored) or as tolerance buckets;
// both group values into buckets strictly within the tolerance, so a bucket
// never straddles two stretches.

namespace rodu {
namespace internal {

// Whether a value `next` not below `last` continues the stretch `last` ends:
// equal, or within the tolerance of it.
template <class T>
bool ContinuesStretch(T next, T last, T tolerance) noexcept {
  return next == last || tolerance > next - last;
}

// Whether a stretch whose values run from `first` to `last` passes the
// decision to the next column for every pair: all its values are equal
// (infinities included, whose difference is NaN), or they span less than the
// tolerance. The tolerant order passes on at equal coordinates whatever the
// tolerance, so that rows equal in their leading columns are ordered by the
// later ones.
template <class T>
bool PassesDecisionOn(T first, T last, T tolerance) noexcept {
  return first == last || tolerance > last - first;
}

// keys[0, size) are in ascending order of key >> low. Keys that agree apart
// from those bits form a bucket whose values lie strictly within the
// tolerance of each other (LowBitsWithinTolerance), in any order; every value
// of a later bucket is above every value of an earlier one, so the gap
// between buckets is the one between the earlier's largest and the later's
// smallest value. With low 0 a bucket is a run of equal values. Calls
// stretch(begin, end, first, last) for each stretch in order, with its
// smallest and largest value. The keys are those of values without NaN, so
// their order is the values' order (either zero has the key of +0.0): a
// bucket's extremes are found on the keys, in integer registers, and only
// they are turned back into values.
template <class T, class Stretch>
void CutKeyStretches(const OrderedBits<T>* keys, std::size_t size, int low, T tolerance,
                     Poller& poller, Stretch stretch) {
  using Bits = OrderedBits<T>;
  std::size_t start = 0;
  std::size_t bucket_end = 0;
  T bucket_min = T(0), bucket_max = T(0);
  const auto next_bucket = [&](std::size_t begin) {
    const Bits high = keys[begin] >> low;
    Bits smallest = keys[begin];
    Bits largest = smallest;
    std::size_t end = begin + 1;
    for (; end < size && (keys[end] >> low) == high; ++end) {
      smallest = std::min(smallest, keys[end]);
      largest = std::max(largest, keys[end]);
    }
    bucket_min = ValueOfKey<T>(smallest);
    bucket_max = ValueOfKey<T>(largest);
    bucket_end = end;
  };
  if (size == 0) return;
  next_bucket(0);
  while (start < size) {
    const T first = bucket_min;
    T last = bucket_max;
    std::size_t end = bucket_end;
    while (end < size) {
      next_bucket(end);
      if (!ContinuesStretch(bucket_min, last, tolerance)) break;
      last = bucket_max;
      end = bucket_end;
    }
    poller.Tick(static_cast<std::ptrdiff_t>(end - start));
    stretch(start, end, first, last);
    start = end;
  }
}

// The same cut for values ordered by OrderByToleranceBuckets: its buckets
// play the part of the key buckets, in value order, each strictly within the
// tolerance. The call is stretch(begin, end, first, last, bucket), `bucket`
// being the index of the stretch's first bucket.
template <class T, class Stretch>
void CutBucketStretches(const std::vector<ToleranceBucket<T>>& buckets, T tolerance,
                        Poller& poller, Stretch stretch) {
  std::size_t start = 0;
  std::size_t b = 0;
  while (b < buckets.size()) {
    const std::size_t first_bucket = b;
    const T first = buckets[b].low;
    T last = buckets[b].high;
    std::size_t end = buckets[b].end;
    for (++b; b < buckets.size(); ++b) {
      if (!ContinuesStretch(buckets[b].low, last, tolerance)) break;
      last = buckets[b].high;
      end = buckets[b].end;
    }
    poller.Tick(static_cast<std::ptrdiff_t>(end - start));
    stretch(start, end, first, last, first_bucket);
    start = end;
  }
}

}  // namespace internal
}  // namespace rodu
