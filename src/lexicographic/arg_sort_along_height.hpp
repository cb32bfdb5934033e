#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "common/id_vector.hpp"
#include "common/nan_last.hpp"
#include "common/row_view.hpp"
#include "common/stable_sort.hpp"
#include "common/unstable_sort.hpp"
#include "lexicographic/column_radix_sort.hpp"
#include "lexicographic/tolerant_order.hpp"

namespace rodu {
namespace internal {

// Sorts the row numbers in `sorted_ids` by the tolerant order of the rows
// they name; the rows themselves never move. Rows holding a NaN go behind
// all others (a NaN ties with every value, so among the others it would
// scramble their order), sorted among themselves by comparisons; the rest
// by ColumnRadixSort.
template <bool Stable, class T, class Index>
void ArgSortAlongHeight(const T* data, Index height, Index width, T tolerance,
                        IdVector& sorted_ids) {
  if (static_cast<Index>(sorted_ids.size()) != height) {
    throw std::runtime_error(
        "internal::ArgSortAlongHeight - input sorted_ids does not match size of arrays to be "
        "sorted.");
  }
  Index* ids = sorted_ids.data();
  const std::size_t size = sorted_ids.size();
  const std::size_t clean = StablePartitionLast(ids, size, [data, width](Index row) {
    return RowHasNaN(RowPointer(data, row, width), width);
  });

  if (clean > 1) {
    IdVector positions(clean);
    for (std::size_t i = 0; i < clean; ++i) positions[i] = static_cast<Index>(i);
    ColumnRadixSort<T, Index>(data, ids, width, tolerance).Sort(positions.data(), clean);
    IdVector rows(clean);
    for (std::size_t i = 0; i < clean; ++i) rows[i] = ids[positions[i]];
    std::copy(rows.begin(), rows.end(), ids);
  }

  const TolerantRowLess<T, Index> less{data, width, tolerance};
  if (Stable) {
    GuardedStableSort(ids + clean, ids + size, less);
  } else {
    GuardedSort(ids + clean, ids + size, less);
  }
}

}  // namespace internal
}  // namespace rodu
