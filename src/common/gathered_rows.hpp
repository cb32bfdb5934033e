#pragma once

#include <cstddef>
#include <cstring>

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

// Fills `copy` with `count` rows of `width` elements: copy row s is query row
// row_of(s).
template <class T, class Index, class RowOf>
void GatherRows(const T* data, Index width, std::size_t count, RowOf row_of,
                UninitializedVector<T>& copy, Poller& poller) {
  const std::size_t row_elements = static_cast<std::size_t>(width);
  copy.resize(count * row_elements);
  if (row_elements == 0) return;
  AdviseHugePages(copy.data(), copy.size() * sizeof(T));
  const std::size_t row_bytes = row_elements * sizeof(T);
  const std::size_t ahead = static_cast<std::size_t>(kPrefetchDistance);
  PolledFor(count, poller, [&](std::size_t s) {
    if (count - s > ahead) PrefetchRead(RowPointer(data, row_of(s + ahead), width));
    const T* from = RowPointer(data, row_of(s), width);
    T* to = copy.data() + s * row_elements;
    // Short rows are copied element by element: a library call per row of
    // a few elements costs more than the copy.
    if (row_elements <= 8) {
      for (std::size_t j = 0; j < row_elements; ++j) std::memcpy(to + j, from + j, sizeof(T));
    } else {
      std::memcpy(to, from, row_bytes);
    }
  });
}

}  // namespace internal
}  // namespace rodu
