#pragma once

#include <cstddef>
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
  // Equivalent rows may end in any order without Stable, so the faster sort
  // is free to serve: partitioning wins while the rows fit in a last-level
  // cache (16 MiB here); beyond, comparisons miss it and the merges' two
  // sequential streams overlap those misses better, and keep doing so as the
  // rows grow (measured with rows of 3 doubles: partitioning 20% faster at
  // 5e5 rows, 12 MB; 3-7% faster at 1e6 rows, 24 MB; merging 10% faster at
  // 1.5e6 rows and 20% faster at 4e6 rows).
  constexpr std::size_t kMergeBeyondRowBytes = std::size_t{16} << 20;
  const std::size_t row_bytes =
      static_cast<std::size_t>(height) * static_cast<std::size_t>(width) * sizeof(T);
  if (Stable || row_bytes > kMergeBeyondRowBytes) {
    GuardedStableSort(first, last, less);
  } else {
    GuardedSort(first, last, less);
  }
}

}  // namespace internal
}  // namespace rodu
