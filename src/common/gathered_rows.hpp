#pragma once

#include <cstddef>

#include "common/huge_pages.hpp"
#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "common/prefetch.hpp"
#include "common/row_view.hpp"


// A working copy of query rows in the order an algorithm will read them.
// Both methods read rows in an order unrelated to memory (the sweep by
// projection, the tolerant sort by value); reading them at random costs a
// cache miss per row once the query outgrows the cache, so they gather the
// rows once, with the reads announced ahead, and then stream the copy.

namespace rodu {
namespace internal {

// Copies `count` rows of `width` elements into `out`: out row s is query row
// row_of(s), the reads announced ahead since row_of(s) jumps about the query.
template <class T, class Index, class RowOf>
void CopyRowsAt(const T* data, Index width, std::size_t count, RowOf row_of, T* out,
                Poller& poller) {
  const std::size_t row_elements = static_cast<std::size_t>(width);
  if (row_elements == 0) return;
  const std::size_t ahead = static_cast<std::size_t>(kPrefetchDistance);
  PolledFor(count, poller, [&](std::size_t s) {
    if (count - s > ahead) PrefetchRead(RowPointer(data, row_of(s + ahead), width));
    CopyRowBits(RowPointer(data, row_of(s), width), out + s * row_elements, width);
  });
}

// Fills `copy` with `count` rows of `width` elements: copy row s is query row
// row_of(s).
template <class T, class Index, class RowOf>
void GatherRows(const T* data, Index width, std::size_t count, RowOf row_of,
                UninitializedVector<T>& copy, Poller& poller) {
  copy.resize(count * static_cast<std::size_t>(width));
  if (width == 0) return;
  AdviseHugePages(copy.data(), copy.size() * sizeof(T));
  CopyRowsAt(data, width, count, row_of, copy.data(), poller);
}

}  // namespace internal
}  // namespace rodu
