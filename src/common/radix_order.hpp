#pragma once

#include <cstddef>
#include <type_traits>

#include "common/digit_sort.hpp"
#include "common/ordered_key.hpp"
#include "common/poll.hpp"
#include "common/radix_key_arrays.hpp"
#include "common/radix_through_values.hpp"

// Least-significant-digit radix sort of positions by the values (floating
// point or 32-bit signed integers) they name. It is a stable sort, so for
// values without NaN it gives exactly the stable ascending order any stable
// comparison sort gives, in a few cache-friendly passes instead of log2(n)
// merge levels. While the values fit in the cache the passes look them up
// through the positions (radix_through_values.hpp); beyond, keys travel with
// the positions, and large inputs are first split by the span their keys
// cover into pieces that fit the cache (radix_key_arrays.hpp). This file
// only chooses between the two.

namespace rodu {
namespace internal {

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
