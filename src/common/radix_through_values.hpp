#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "common/digit_sort.hpp"
#include "common/huge_pages.hpp"
#include "common/ordered_key.hpp"
#include "common/poll.hpp"
#include "common/prefetch.hpp"

// The radix order for values that fit the cache: one histogram pass counts
// every digit at once, then each digit pass moves positions only and looks
// their values up again, which is cheaper than carrying keys while the
// lookups hit the cache.

namespace rodu {
namespace internal {

// The same with positions only: each pass looks the values up through the
// positions. Faster while the values stay in the cache, since a pass then
// moves only positions.
template <int DigitBits, class T, class Index>
bool RadixOrderThroughValues(const T* values, Index* order, std::size_t size, int low,
                             Poller& poller) {
  if (size == 0) return true;  // order may be null then
  constexpr int kDigits = RadixDigits<T, DigitBits>();
  constexpr std::size_t kRadixBuckets = std::size_t{1} << DigitBits;
  using Histogram = std::array<std::array<Index, kRadixBuckets>, kDigits>;
  std::unique_ptr<Histogram> counts(new (std::nothrow) Histogram());
  ScratchBuffer<Index> scratch(size);
  if (!counts || !scratch) return false;
  const int digits = RadixDigitsAbove<T, DigitBits>(low);
  bool nan = false;
  PolledFor(size, poller, [&](std::size_t i) {
    const T value = values[order[i]];
    nan |= value != value;
    const OrderedBits<T> high = OrderedKey(value) >> low;
    for (int digit = 0; digit < digits; ++digit) {
      ++(*counts)[digit][Digit<T, DigitBits>(high, digit)];
    }
  });
  if (nan) return false;
  Index* source = order;
  Index* target = scratch.get();
  for (int digit = 0; digit < digits; ++digit) {
    auto& count = (*counts)[digit];
    if (!StartDigitPass(count, size)) continue;
    const Index* end = source + size;
    PolledFor(size, poller, [&](std::size_t i) {
      const Index* position = source + i;
      if (end - position > kPrefetchDistance) PrefetchRead(values + position[kPrefetchDistance]);
      const Index id = *position;
      target[count[Digit<T, DigitBits>(OrderedKey(values[id]) >> low, digit)]++] = id;
    });
    std::swap(source, target);
  }
  if (source != order) std::memcpy(order, source, size * sizeof(Index));
  return true;
}

}  // namespace internal
}  // namespace rodu
