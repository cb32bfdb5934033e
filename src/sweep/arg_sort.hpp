#pragma once

#include <cstddef>
#include <vector>

#include "common/huge_pages.hpp"
#include "common/id_vector.hpp"
#include "common/nan_last.hpp"
#include "common/poll.hpp"
#include "common/prefetch.hpp"
#include "common/radix_order.hpp"
#include "common/stable_sort.hpp"

namespace rodu {
namespace internal {

// Ascending order of values named by their positions.
template <class T, class Index>
struct ValueLess {
  const T* values;
  bool operator()(Index a, Index b) const noexcept { return values[a] < values[b]; }
  void Prefetch(Index position) const noexcept { PrefetchRead(values + position); }
};

}  // namespace internal

// Positions of `values` in ascending order of value, equal values in position
// order. NaN values go behind all others, in position order: a NaN compares
// as tied with every value, so left among them it would keep values apart
// that belong together.
template <class Index, class T, class Allocator>
IdVector ArgSort(const std::vector<T, Allocator>& values, internal::Poller* poller = nullptr,
                 internal::LentMemory lent = {}) {
  internal::Poller never;
  internal::Poller& polls = poller != nullptr ? *poller : never;
  const std::size_t size = values.size();
  IdVector order(size);
  internal::AdviseHugePages(order);
  internal::PolledFor(size, polls, [&](std::size_t i) { order[i] = static_cast<Index>(i); });
  const T* data = values.data();
  const std::size_t numbers =
      internal::StablePartitionLast(order.data(), size,
                                    [data](Index i) { return data[i] != data[i]; }, polls);
  // Radix passes beat comparison merging once the values outgrow the cache.
  constexpr std::size_t kRadixFrom = 4096;
  if (numbers >= kRadixFrom &&
      internal::RadixOrder(data, order.data(), numbers, nullptr, &polls, 0, lent)) {
    return order;
  }
  GuardedStableSort(order.data(), order.data() + numbers,
                    internal::Polled(internal::ValueLess<T, Index>{data}, polls));
  return order;
}

}  // namespace rodu
