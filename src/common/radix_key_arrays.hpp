#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "common/huge_pages.hpp"
#include "common/ordered_key.hpp"
#include "common/poll.hpp"
#include "common/prefetch.hpp"
#include "common/span_sort.hpp"

// The radix order for values that do not fit the cache: one pass makes each
// value's key beside its position (noting NaN, the keys' extremes and the
// largest finite magnitude as it goes), then the span sort moves (key,
// position) pairs, so no pass looks a value up through a position. The key
// arrays may live in memory the caller lends, since the first use of fresh
// pages costs more than a pass over them.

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

}  // namespace internal
}  // namespace rodu
