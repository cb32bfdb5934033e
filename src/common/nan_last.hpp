#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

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

// Whether any of values[0, count) is NaN. float32 is tested on its bits (a
// NaN's magnitude bits exceed those of +inf), an integer compare that SSE2
// does four at a time, where the compilers leave a float self-compare that
// feeds a bool scalar. float64 would need 64-bit compares SSE2 lacks.
template <class T>
bool AnyNaN(const T* values, std::size_t count) noexcept {
  if constexpr (std::is_same<T, float>::value && sizeof(float) == sizeof(std::int32_t)) {
    std::int32_t nan = 0;
    for (std::size_t e = 0; e < count; ++e) {
      std::int32_t bits;
      std::memcpy(&bits, values + e, sizeof bits);
      nan |= static_cast<std::int32_t>((bits & 0x7fffffff) > 0x7f800000);
    }
    return nan != 0;
  } else {
    bool nan = false;
    for (std::size_t e = 0; e < count; ++e) nan |= values[e] != values[e];
    return nan;
  }
}

// Whether any of the rows ids[0, size) holds a NaN. Ids that run 0, 1, ...
// (the usual order on entry) are read as one contiguous block of elements,
// which the compiler turns into vector compares (also for the test of the
// ids, written as an OR of differences for that reason).
template <class T, class Index>
bool AnyRowHasNaN(const T* data, Index width, const Index* ids, std::size_t size,
                  Poller& poller) {
  using Unsigned = std::make_unsigned_t<Index>;
  Unsigned apart = 0;
  for (std::size_t i = 0; i < size; ++i) {
    apart |= static_cast<Unsigned>(static_cast<Unsigned>(ids[i]) ^ static_cast<Unsigned>(i));
  }
  bool nan = false;
  if (apart == 0) {
    const std::size_t elements = size * static_cast<std::size_t>(width);
    constexpr std::size_t kBlock = std::size_t{1} << 14;
    for (std::size_t begin = 0; begin < elements && !nan; begin += kBlock) {
      const std::size_t end = std::min(elements, begin + kBlock);
      nan = AnyNaN(data + begin, end - begin);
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
