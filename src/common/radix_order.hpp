#pragma once

#include <array>
#include <cmath>
#include <limits>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <memory>
#include <new>
#include <type_traits>

#include "common/digit_sort.hpp"
#include "common/huge_pages.hpp"
#include "common/ordered_key.hpp"
#include "common/poll.hpp"
#include "common/prefetch.hpp"
#include "common/span_sort.hpp"

// Least-significant-digit radix sort of positions by the values (floating
// point or 32-bit signed integers) they name. It is a stable sort, so for
// values without NaN it gives exactly the stable ascending order any stable
// comparison sort gives, in a few cache-friendly passes instead of log2(n)
// merge levels. While the values fit in the cache the passes look them up
// through the positions; beyond, keys travel with the positions, and large
// inputs are first split by the span their keys cover (the top bits of each
// key's offset from the smallest) into pieces that fit the cache, most of
// them small enough to finish by insertion.

namespace rodu {
namespace internal {

// Memory a caller lends for the key arrays of the passes, when it has a large
// buffer it fills only afterwards: pages already touched cost no page faults.
// It is overwritten, and used only when large enough.
struct LentMemory {
  void* data = nullptr;
  std::size_t bytes = 0;
};

// The passes move keys together with positions, so each reads its input in
// sequence instead of looking values up through positions; the keys end in
// `sorted_keys` when the caller wants them. The value of position `id` is
// *address_of(id), and the passes ignore low_bits(largest) low key bits,
// `largest` being the largest finite magnitude among the values, found in
// the same pass that makes the keys (the number is stored in *low).
template <int DigitBits, class T, class Index, class AddressOf, class LowBits>
bool RadixOrderWithKeyArraysBy(AddressOf address_of, Index* order, std::size_t size,
                               OrderedBits<T>* sorted_keys, LowBits low_bits, int* low,
                               Poller& poller, LentMemory lent) {
  using Bits = OrderedBits<T>;
  const std::size_t key_count = sorted_keys ? size : 2 * size;
  ScratchBuffer<Bits> own_keys;  // allocated only when nothing is lent
  ScratchBuffer<Index> own_ids;
  Bits* spare_keys = nullptr;
  Index* scratch = nullptr;
  const bool fits = lent.data != nullptr &&
                    reinterpret_cast<std::uintptr_t>(lent.data) % alignof(Bits) == 0 &&
                    lent.bytes / sizeof(Bits) >= key_count &&
                    (lent.bytes - key_count * sizeof(Bits)) / sizeof(Index) >= size;
  if (fits) {
    // Index is no wider than Bits, so the ids after the keys stay aligned.
    static_assert(sizeof(Bits) % alignof(Index) == 0, "ids follow the keys");
    spare_keys = static_cast<Bits*>(lent.data);
    scratch = reinterpret_cast<Index*>(spare_keys + key_count);
  } else {
    if (!own_keys.Allocate(key_count) || !own_ids.Allocate(size)) return false;
    spare_keys = own_keys.get();
    scratch = own_ids.get();
  }
  Bits* keys = sorted_keys ? sorted_keys : spare_keys + size;

  bool nan = false;
  Bits smallest = ~Bits(0);
  Bits largest = 0;
  T magnitude = T(0);  // the largest finite one
  PolledFor(size, poller, [&](std::size_t i) {
    if (size - i > static_cast<std::size_t>(kPrefetchDistance)) {
      PrefetchRead(address_of(order[i + kPrefetchDistance]));
    }
    const Index id = order[i];
    const T value = *address_of(id);
    nan |= value != value;  // only NaN differs from itself
    if constexpr (std::is_floating_point<T>::value) {
      const T size_of_value = std::fabs(value);
      if (size_of_value <= std::numeric_limits<T>::max() && size_of_value > magnitude) {
        magnitude = size_of_value;
      }
    }
    const Bits key = OrderedKey(value);
    // Shifts keep the order, so the extremes of key >> low are those of the
    // keys, shifted.
    smallest = std::min(smallest, key);
    largest = std::max(largest, key);
    spare_keys[i] = key;
    scratch[i] = id;
  });
  if (nan) return false;  // order is untouched until here
  *low = low_bits(magnitude);
  SpanCounts<Index> counts;
  if (!counts.Allocate(size)) return false;
  SortPairsBySpan<DigitBits>(spare_keys, scratch, keys, order, size, *low, Bits(smallest >> *low),
                             Bits(largest >> *low), kSpanSplits, counts, poller);
  // The lender writes its own type into the same pages next: no access of
  // the passes may be moved past this point.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return true;
}

// The same for values[id] and a given number of ignored low bits.
template <int DigitBits, class T, class Index>
bool RadixOrderWithKeyArrays(const T* values, Index* order, std::size_t size,
                             OrderedBits<T>* sorted_keys, int low, Poller& poller,
                             LentMemory lent) {
  int ignored = 0;
  return RadixOrderWithKeyArraysBy<DigitBits, T>(
      [values](Index id) { return values + id; }, order, size, sorted_keys,
      [low](T) { return low; }, &ignored, poller, lent);
}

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

// Sorts the positions order[0, size) by the values they name, stably (equal
// values keep the order they had in `order`). The passes move (key, position)
// pairs, so each reads its input in sequence instead of looking values up
// through positions. When `sorted_keys` is not null it receives the keys in
// the final order, so callers can walk the sorted values in sequence.
// With `ignored_low_bits` above 0 the passes skip that many low key bits:
// values that share all other bits keep the order they had (see
// LowBitsWithinTolerance).
// Returns false, leaving `order` as it was, when a value is NaN (the
// comparison order is then no strict weak ordering and the caller sorts by
// comparisons) or when no scratch memory can be had.
template <class T, class Index>
bool RadixOrder(const T* values, Index* order, std::size_t size,
                OrderedBits<T>* sorted_keys = nullptr, Poller* poller = nullptr,
                int ignored_low_bits = 0, LentMemory lent = {}) {
  Poller never;
  Poller& polls = poller != nullptr ? *poller : never;
  // Positions and ids (32-bit integers, often in nearly sorted order) are
  // looked up cheaply further out than floating-point values in value order.
  constexpr std::size_t kCachedValueBytes =
      std::is_integral<T>::value ? std::size_t{16} << 20 : std::size_t{512} << 10;
  if (sorted_keys == nullptr && size * sizeof(T) <= kCachedValueBytes) {
    return RadixOrderThroughValues<kRadixBits>(values, order, size, ignored_low_bits, polls);
  }
  return RadixOrderWithKeyArrays<kRadixBits>(values, order, size, sorted_keys, ignored_low_bits,
                                             polls, lent);
}

// RadixOrder with sorted keys for a column read where it lies: the value of
// position `id` is *address_of(id) (a row's first element, say), and the
// passes ignore low_bits(largest) low key bits, `largest` being the largest
// finite magnitude among the values, found in the pass that makes the keys;
// *low receives that number. Saves the caller a copy of the column and a
// pass over it. Returns false, leaving `order` as it was, as RadixOrder does.
template <class T, class Index, class AddressOf, class LowBits>
bool RadixOrderOfColumn(AddressOf address_of, Index* order, std::size_t size,
                        OrderedBits<T>* sorted_keys, LowBits low_bits, int* low, Poller& poller,
                        LentMemory lent = {}) {
  return RadixOrderWithKeyArraysBy<kRadixBits, T>(address_of, order, size, sorted_keys, low_bits,
                                                  low, poller, lent);
}

}  // namespace internal
}  // namespace rodu
