#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "common/id_set.hpp"
#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "common/radix_order.hpp"
#include "common/unstable_sort.hpp"

namespace rodu {
namespace internal {

// Distinct non-negative ids below a small multiple of their number (the row
// numbers of the groups' representatives) are ordered by a bitmap of them:
// it stays in the cache, their ranks take two reads each, and the ascending
// order comes from one walk over its words, where sorting would pass through
// memory several times. Fills id_rank (when asked) with each old position's
// new position and rewrites ids ascending; returns false, having changed
// nothing, for any other ids.
template <class Index>
bool OrderDistinctIds(Index count, Index* ids, bool want_ranks, IdVector& id_rank,
                      Poller& poller) {
  if (count <= 0) return false;
  Index low = ids[0];
  Index high = ids[0];
  PolledFor(static_cast<std::size_t>(count), poller, [&](std::size_t i) {
    low = std::min(low, ids[i]);
    high = std::max(high, ids[i]);
  });
  const std::size_t bound = static_cast<std::size_t>(high) + 1;
  if (low < 0 || bound / 64 > static_cast<std::size_t>(count)) return false;
  IdSet<Index> set(bound);
  bool distinct = true;
  PolledFor(static_cast<std::size_t>(count), poller,
            [&](std::size_t i) { distinct = set.Insert(ids[i]) && distinct; });
  if (!distinct) return false;
  set.Seal();
  if (want_ranks) {
    id_rank.resize(static_cast<std::size_t>(count));
    PolledFor(static_cast<std::size_t>(count), poller,
              [&](std::size_t i) { id_rank[i] = set.Rank(ids[i]); });
  }
  Index next = 0;
  set.ForEachAscending(poller, [&](Index id) { ids[next++] = id; });
  return true;
}

}  // namespace internal

// Sorts ids[0, count) ascending and rewrites inverse[0, height) (when
// non-null) so that each entry still names the same id at its new position.
template <class Index>
void SortIdsAndInverse(Index count, Index* ids, Index height, Index* inverse,
                       internal::Poller* poller = nullptr) {
  if (count < 0) throw std::length_error("cannot create std::vector larger than max_size()");
  internal::Poller never;
  internal::Poller& polls = poller != nullptr ? *poller : never;

  // New position of the id at each old position, for rewriting inverse.
  IdVector id_rank;
  if (!internal::OrderDistinctIds(count, ids, inverse != nullptr, id_rank, polls)) {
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
    if (inverse != nullptr) {
      // id_order is a permutation, so its inverse gives each old position's
      // new position directly.
      id_rank.resize(static_cast<std::size_t>(count));
      internal::PolledFor(static_cast<std::size_t>(count), polls, [&](std::size_t i) {
        id_rank[id_order[i]] = static_cast<Index>(i);
      });
    }
  }
  if (inverse == nullptr) return;
  if (height < 0) throw std::length_error("cannot create std::vector larger than max_size()");
  internal::PolledFor(static_cast<std::size_t>(height), polls,
                      [&](std::size_t i) { inverse[i] = id_rank[inverse[i]]; });
}

}  // namespace rodu
