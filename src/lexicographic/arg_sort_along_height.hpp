#pragma once

#include <stdexcept>

#include "common/id_vector.hpp"
#include "common/stable_sort.hpp"
#include "common/unstable_sort.hpp"
#include "lexicographic/tolerant_order.hpp"

namespace rodu {
namespace internal {

// Sorts the row numbers in `sorted_ids` by the tolerant order of the rows
// they name; the rows themselves never move.
template <bool Stable, class T, class Index>
void ArgSortAlongHeight(const T* data, Index height, Index width, T tolerance,
                        IdVector& sorted_ids) {
  if (static_cast<Index>(sorted_ids.size()) != height) {
    throw std::runtime_error(
        "internal::ArgSortAlongHeight - input sorted_ids does not match size of arrays to be "
        "sorted.");
  }
  const TolerantRowLess<T, Index> less{data, width, tolerance};
  Index* first = sorted_ids.data();
  Index* last = first + sorted_ids.size();
  if (Stable) {
    GuardedStableSort(first, last, less);
  } else {
    GuardedSort(first, last, less);
  }
}

}  // namespace internal
}  // namespace rodu
