#pragma once

#include <cstddef>
#include <vector>

#include "common/id_vector.hpp"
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
// order. With NaN present the less-than is no strict weak ordering; the
// bounded merge sort still ends in a permutation.
template <class Index, class T, class Allocator>
IdVector ArgSort(const std::vector<T, Allocator>& values) {
  const std::size_t size = values.size();
  IdVector order(size);
  for (std::size_t i = 0; i < size; ++i) order[i] = static_cast<Index>(i);
  // Radix passes beat comparison merging once the values outgrow the cache;
  // with a NaN the bounded merge sort decides.
  constexpr std::size_t kRadixFrom = 4096;
  if (size >= kRadixFrom && internal::RadixOrder(values.data(), order.data(), size)) return order;
  GuardedStableSort(order.data(), order.data() + size,
                    internal::ValueLess<T, Index>{values.data()});
  return order;
}

}  // namespace rodu
