#pragma once

#include <algorithm>
#include <cstddef>

#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "common/row_view.hpp"

// Both methods put the rows (or projections) that hold a NaN behind all
// others before sorting: a NaN compares as tied with every value, so left
// among the others it would scramble their order and keep close rows apart.

namespace rodu {
namespace internal {

template <class T, class Index>
bool RowHasNaN(const T* row, Index width) noexcept {
  bool nan = false;
  for (Index j = 0; j < width; ++j) nan |= row[j] != row[j];  // only NaN differs from itself
  return nan;
}

// Whether any of the rows ids[0, size) holds a NaN. Ids that run 0, 1, ...
// (the usual order on entry) are read as one contiguous block of elements,
// which the compiler turns into vector compares.
template <class T, class Index>
bool AnyRowHasNaN(const T* data, Index width, const Index* ids, std::size_t size,
                  Poller& poller) {
  bool counting = true;
  for (std::size_t i = 0; i < size; ++i) counting &= ids[i] == static_cast<Index>(i);
  bool nan = false;
  if (counting) {
    const std::size_t elements = size * static_cast<std::size_t>(width);
    constexpr std::size_t kBlock = std::size_t{1} << 14;
    for (std::size_t begin = 0; begin < elements && !nan; begin += kBlock) {
      const std::size_t end = std::min(elements, begin + kBlock);
      for (std::size_t e = begin; e < end; ++e) nan |= data[e] != data[e];
      poller.Tick(static_cast<std::ptrdiff_t>((end - begin) / static_cast<std::size_t>(width)));
    }
    return nan;
  }
  PolledFor(size, poller, [&](std::size_t i) {
    nan |= RowHasNaN(RowPointer(data, ids[i], width), width);
  });
  return nan;
}

// Moves the ids for which `goes_last(id)` holds behind all others, keeping
// the order within both parts. Returns the number of ids that stay in front.
template <class Id, class GoesLast>
std::size_t StablePartitionLast(Id* ids, std::size_t size, GoesLast goes_last, Poller& poller) {
  IdVector last;
  std::size_t front = 0;
  PolledFor(size, poller, [&](std::size_t i) {
    const Id id = ids[i];
    if (goes_last(id)) {
      last.push_back(id);
    } else {
      ids[front++] = id;
    }
  });
  std::copy(last.begin(), last.end(), ids + front);
  return front;
}

}  // namespace internal
}  // namespace rodu
