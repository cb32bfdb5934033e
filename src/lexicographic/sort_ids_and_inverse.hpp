#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "common/radix_order.hpp"
#include "common/unstable_sort.hpp"

namespace rodu {

// Sorts ids[0, count) ascending and rewrites inverse[0, height) (when
// non-null) so that each entry still names the same id at its new position.
template <class Index>
void SortIdsAndInverse(Index count, Index* ids, Index height, Index* inverse,
                       internal::Poller* poller = nullptr) {
  if (count < 0) throw std::length_error("cannot create std::vector larger than max_size()");
  internal::Poller never;
  internal::Poller& polls = poller != nullptr ? *poller : never;

  IdVector id_order(static_cast<std::size_t>(count));
  for (Index i = 0; i < count; ++i) id_order[i] = i;
  // Any correct sort gives the same order of distinct ids; radix passes are
  // the fastest, the comparison sort the fallback without scratch memory.
  constexpr Index kRadixFrom = 1024;
  if (count < kRadixFrom ||
      !internal::RadixOrder(ids, id_order.data(), static_cast<std::size_t>(count), nullptr,
                            &polls)) {
    GuardedSort(id_order.data(), id_order.data() + count,
                internal::Polled([ids](Index a, Index b) { return ids[a] < ids[b]; }, polls));
  }

  {
    IdVector reordered(static_cast<std::size_t>(count));
    internal::PolledFor(static_cast<std::size_t>(count), polls,
                        [&](std::size_t i) { reordered[i] = ids[id_order[i]]; });
    std::copy(reordered.begin(), reordered.end(), ids);
  }
  if (inverse == nullptr) return;
  if (height < 0) throw std::length_error("cannot create std::vector larger than max_size()");

  // id_order is a permutation, so its inverse gives each old position's new
  // position directly.
  IdVector id_rank(static_cast<std::size_t>(count));
  internal::PolledFor(static_cast<std::size_t>(count), polls, [&](std::size_t i) {
    id_rank[id_order[i]] = static_cast<Index>(i);
  });
  internal::PolledFor(static_cast<std::size_t>(height), polls,
                      [&](std::size_t i) { inverse[i] = id_rank[inverse[i]]; });
}

}  // namespace rodu
