#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <new>

#include "common/digit_sort.hpp"
#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "common/radix_order.hpp"
#include "common/stable_sort.hpp"

// Puts a stretch of slots whose rows all tie back into input order, the order
// a stable sort leaves tied rows in. Positions are distinct integers, so the
// order is unique and any of the sorts below gives it: insertion for short
// stretches, a merge when the stretch arrives as a few ascending runs (what
// stable passes by keys that ignore low bits leave), a radix sort of the
// positions otherwise. An unstable sort leaves tied rows as they are: any
// order of them gives the same groups, since tied rows all match each other.

namespace rodu {
namespace internal {

// Puts slots[0, size) in order of origin[slot] when they form at most
// kFewRuns ascending runs; false, leaving them as they were, when there are
// more. The merges run through `buffer`, which grows to the longest left run
// and is kept by the caller for the next stretch, so no merge allocates.
template <class Index>
bool MergeFewRuns(Index* slots, std::size_t size, const Index* origin, IdVector& buffer,
                  Poller& poller) {
  constexpr std::size_t kFewRuns = 8;
  std::array<std::size_t, kFewRuns + 1> starts{};
  std::size_t runs = 1;
  for (std::size_t i = 1; i < size; ++i) {
    if (origin[slots[i]] < origin[slots[i - 1]]) {
      if (runs == kFewRuns) return false;
      starts[runs++] = i;
    }
  }
  poller.Tick(static_cast<std::ptrdiff_t>(size));
  starts[runs] = size;
  auto by_origin = [origin](Index a, Index b) { return origin[a] < origin[b]; };
  for (std::size_t width = 1; width < runs; width *= 2) {
    for (std::size_t left = 0; left + width < runs; left += 2 * width) {
      const std::size_t right_end = std::min(left + 2 * width, runs);
      Index* first = slots + starts[left];
      Index* middle = slots + starts[left + width];
      Index* last = slots + starts[right_end];
      // Positions are distinct, so any merge gives the one ascending order;
      // the shorter run goes through the buffer.
      const std::size_t shorter = static_cast<std::size_t>(std::min(middle - first, last - middle));
      if (buffer.size() < shorter) {
        try {
          buffer.resize(shorter);
        } catch (const std::bad_alloc&) {
          // MergeAdaptive splits the runs by rotations to fit what there is
        }
      }
      MergeAdaptive(first, middle, last, buffer.data(), static_cast<std::ptrdiff_t>(buffer.size()),
                    by_origin);
    }
    poller.Tick(static_cast<std::ptrdiff_t>(size));
  }
  return true;
}

// Every pair of slots[0, size) ties: for a stable sort they go in order of
// their input positions origin[slot]. `buffer` is scratch the caller keeps
// between calls.
template <bool Stable, class Index>
void PutInInputOrder(Index* slots, std::size_t size, const Index* origin, IdVector& buffer,
                     Poller& poller) {
  if (!Stable) return;
  constexpr std::size_t kRadixFrom = 64;  // below, a radix pass's fixed cost dominates
  if (size <= kInsertionPairs) {
    // Short stretches: the insertion sort of pairs, keyed by input positions
    // copied into a local array, so that no step looks a position up.
    std::array<Index, kInsertionPairs> positions;
    for (std::size_t i = 0; i < size; ++i) positions[i] = origin[slots[i]];
    InsertionSortPairs(positions.data(), slots, size, 0);
    poller.Tick(static_cast<std::ptrdiff_t>(size));
    return;
  }
  if (MergeFewRuns(slots, size, origin, buffer, poller)) return;
  if (size >= kRadixFrom) {
    IdVector positions(size);
    IdVector local(size);
    for (std::size_t i = 0; i < size; ++i) {
      positions[i] = origin[slots[i]];
      local[i] = static_cast<Index>(i);
    }
    if (RadixOrder(positions.data(), local.data(), size, nullptr, &poller)) {
      for (std::size_t i = 0; i < size; ++i) positions[i] = slots[local[i]];
      std::copy(positions.begin(), positions.end(), slots);
      return;
    }
  }
  poller.Tick(static_cast<std::ptrdiff_t>(size));  // short, or no memory for a radix pass
  std::sort(slots, slots + size, [origin](Index a, Index b) { return origin[a] < origin[b]; });
}

}  // namespace internal
}  // namespace rodu
