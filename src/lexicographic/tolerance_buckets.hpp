#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "common/id_vector.hpp"
#include "common/poll.hpp"

// Orders positions by buckets half a tolerance wide, when a column's values
// fill few of them: one counting pass and one scatter instead of a radix
// sort's passes over keys and positions. Values that gather in a few
// clusters (1-D clustering, the leading column of rows on a coarse grid)
// cover a span of a few thousand tolerances however many rows there are.
//
// A bucket is floor((v - smallest) / (tolerance / 2)), computed in double.
// Both steps are monotone in v, so buckets come in value order; two values
// of one bucket differ by less than half the tolerance up to rounding errors
// of a few ulps of the span, which is at most kMaxBuckets half-tolerances, so
// they are strictly within the tolerance of each other, in T too. The
// scatter is stable: a bucket holds its positions in their incoming order.

namespace rodu {
namespace internal {

template <class T>
struct ToleranceBucket {
  std::size_t end;  // one past the bucket's last position in the order
  T low;            // its smallest value
  T high;           // its largest value
};

// Spans wider than this many half-tolerances are left to the radix passes,
// whose few passes through memory beat a scatter to more places at once.
constexpr std::size_t kMaxToleranceBuckets = std::size_t{1} << 14;
// Fewer rows per bucket than this and the table costs more than it saves.
constexpr std::size_t kRowsPerToleranceBucket = 8;

// Reorders order[0, size) by the buckets of values[order[i]], puts those
// values in the new order into sorted_values (resized to size), and returns
// the non-empty buckets in value order. Returns nothing, leaving the order
// and sorted_values as they are, when the values (finite, without NaN) would
// fill too many buckets or the tolerance gives none.
template <class T, class Index>
std::vector<ToleranceBucket<T>> OrderByToleranceBuckets(const T* values, Index* order,
                                                        std::size_t size, T tolerance,
                                                        UninitializedVector<T>& sorted_values,
                                                        Poller& poller) {
  std::vector<ToleranceBucket<T>> buckets;
  if (size == 0) return buckets;
  T smallest = values[order[0]];
  T largest = smallest;
  bool finite = true;
  PolledFor(size, poller, [&](std::size_t i) {
    const T value = values[order[i]];
    finite = finite && std::isfinite(value);
    smallest = std::min(smallest, value);
    largest = std::max(largest, value);
  });
  const double half = static_cast<double>(tolerance) / 2;
  const double scale = 1 / half;
  const double span = static_cast<double>(largest) - static_cast<double>(smallest);
  const double limit = static_cast<double>(
      std::min(kMaxToleranceBuckets, size / kRowsPerToleranceBucket));
  if (!finite || !(half > 0) || !std::isfinite(scale) || !(span * scale < limit)) {
    return buckets;
  }
  const std::size_t count = static_cast<std::size_t>(span * scale) + 1;
  const double base = static_cast<double>(smallest);
  // v >= smallest, so the offset is never negative; rounding may carry the
  // largest value to `count`, which the last bucket takes.
  const auto bucket_of = [base, scale, count](T value) {
    const auto bucket = static_cast<std::size_t>((static_cast<double>(value) - base) * scale);
    return std::min(bucket, count - 1);
  };
  std::vector<std::size_t> next(count + 1, 0);
  PolledFor(size, poller, [&](std::size_t i) { ++next[bucket_of(values[order[i]]) + 1]; });
  for (std::size_t b = 0; b < count; ++b) {
    if (next[b + 1] != 0) buckets.push_back({next[b] + next[b + 1], T(0), T(0)});
    next[b + 1] += next[b];
  }
  sorted_values.resize(size);
  IdVector sorted(size);
  PolledFor(size, poller, [&](std::size_t i) {
    const Index position = order[i];
    const T value = values[position];
    const std::size_t slot = next[bucket_of(value)]++;
    sorted[slot] = position;
    sorted_values[slot] = value;
  });
  std::copy(sorted.begin(), sorted.end(), order);
  // Each bucket's extremes, from its values now lying side by side.
  std::size_t start = 0;
  for (ToleranceBucket<T>& bucket : buckets) {
    T low = sorted_values[start];
    T high = low;
    for (std::size_t i = start + 1; i < bucket.end; ++i) {
      low = std::min(low, sorted_values[i]);
      high = std::max(high, sorted_values[i]);
    }
    bucket.low = low;
    bucket.high = high;
    poller.Tick(static_cast<std::ptrdiff_t>(bucket.end - start));
    start = bucket.end;
  }
  return buckets;
}

}  // namespace internal
}  // namespace rodu
