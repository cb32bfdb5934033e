#pragma once

#include <cstddef>

#include "common/id_vector.hpp"
#include "common/prefetch.hpp"
#include "common/row_view.hpp"
#include "lexicographic/arg_sort_along_height.hpp"
#include "lexicographic/tolerant_order.hpp"

namespace rodu {

// Sorts the rows tolerantly into `sorted_ids`, leaves in `unique_ids` the
// first sorted position of every group and, when `inverse` is non-null,
// writes each row's group number there. A group starts at each sorted row
// that differs from the first row of the current group, so chains of rows
// that are each close to the previous one do not merge without bound.
template <bool Stable, class T, class Index>
void UniqueIds(const T* data, Index height, Index width, T tolerance, IdVector& sorted_ids,
               IdVector& unique_ids, Index* inverse) {
  // A negative height converts to a size beyond max_size(): length error.
  sorted_ids.resize(static_cast<std::size_t>(height));
  unique_ids.resize(static_cast<std::size_t>(height));
  for (Index i = 0; i < height; ++i) sorted_ids[i] = i;

  internal::ArgSortAlongHeight<Stable, T, Index>(data, height, width, tolerance, sorted_ids);

  if (height == 0) return;
  // One pass finds the groups and, at the same representative per position,
  // the inverse: each sorted position is compared once with the first row of
  // its group.
  Index count = 1;
  unique_ids[0] = 0;
  const T* representative = internal::RowPointer(data, sorted_ids[0], width);
  if (inverse != nullptr) inverse[sorted_ids[0]] = 0;
  const internal::TolerantRowLess<T, Index> rows{data, width, tolerance};  // for its Prefetch
  for (Index k = 1; k < height; ++k) {
    internal::PrefetchAhead(rows, sorted_ids.data() + k, sorted_ids.data() + height);
    const Index row = sorted_ids[k];
    const T* candidate = internal::RowPointer(data, row, width);
    if (internal::RowsDiffer(representative, candidate, width, tolerance)) {
      unique_ids[count++] = k;
      representative = candidate;
    }
    if (inverse != nullptr) inverse[row] = count - 1;
  }
  unique_ids.resize(static_cast<std::size_t>(count));
}

}  // namespace rodu
