#pragma once

#include <cstddef>
#include <vector>

#include "common/id_vector.hpp"
#include "common/stable_sort.hpp"

namespace rodu {

// Positions of `values` in ascending order of value, equal values in position
// order. With NaN present the less-than is no strict weak ordering; the
// bounded merge sort still ends in a permutation.
template <class Index, class T, class Allocator>
IdVector ArgSort(const std::vector<T, Allocator>& values) {
  const std::size_t size = values.size();
  IdVector order(size);
  for (std::size_t i = 0; i < size; ++i) order[i] = static_cast<Index>(i);
  const T* value = values.data();
  GuardedStableSort(order.data(), order.data() + size,
                    [value](Index a, Index b) { return value[a] < value[b]; });
  return order;
}

}  // namespace rodu
