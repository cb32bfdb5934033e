#pragma once

#include <array>
#include <cstddef>
#include <cstring>

#include "common/ordered_key.hpp"
#include "common/poll.hpp"

// Stable sorts of (key, id) pairs by fixed digits of their keys: the
// histogram-and-scatter passes, the insertion sort that finishes short
// ranges, and the sort of a range by its digits, split most significant
// digit first until the pieces fit the cache. The span sort and the radix
// order build on them.

namespace rodu {
namespace internal {

// Digits of 8 bits: each pass writes to 2 x 256 places at once, which the
// TLB and the write-combining buffers still cover. Digits of 11 bits would
// save passes but write to 4096 places at once and measured 1.5x slower at
// 10^7 keys.
constexpr int kRadixBits = 8;

template <class T, int Bits>
constexpr int RadixDigits() {
  return static_cast<int>((sizeof(T) * 8 + Bits - 1) / Bits);
}

template <class T, int Bits>
inline std::size_t Digit(OrderedBits<T> key, int digit) noexcept {
  return static_cast<std::size_t>(key >> (digit * Bits)) & ((std::size_t{1} << Bits) - 1);
}

// Digit passes needed for the key bits above `ignored_low_bits`.
template <class T, int Bits>
constexpr int RadixDigitsAbove(int ignored_low_bits) {
  return (static_cast<int>(sizeof(T) * 8) - ignored_low_bits + Bits - 1) / Bits;
}

// Turns one digit's histogram into the first slot of each bucket. Returns
// false when every key shares that digit: the pass would leave the order as
// it is and is skipped.
template <class Counts>
bool StartDigitPass(Counts& count, std::size_t size) noexcept {
  for (const auto bucket_size : count) {
    if (bucket_size != 0) {
      if (static_cast<std::size_t>(bucket_size) == size) return false;
      break;
    }
  }
  typename Counts::value_type next = 0;
  for (auto& bucket : count) {
    const auto bucket_size = bucket;
    bucket = next;
    next += bucket_size;
  }
  return true;
}

// Below this many pairs a range's digit passes run in the cache; above, a
// pass by the range's top digit first splits it into buckets that do.
constexpr std::size_t kCachedPairs = std::size_t{1} << 14;
// Ranges sorted by fewer digits than this are not split.
constexpr int kSplitFromDigits = 4;
// Below this many pairs an insertion sort beats clearing the histograms.
constexpr std::size_t kInsertionPairs = 48;

// Sorts the pairs keys[0, size), ids[0, size) in place, stably by key >> low.
template <class Bits, class Index>
void InsertionSortPairs(Bits* keys, Index* ids, std::size_t size, int low) noexcept {
  for (std::size_t i = 1; i < size; ++i) {
    const Bits key = keys[i];
    const Bits high = key >> low;
    const Index id = ids[i];
    std::size_t j = i;
    for (; j > 0 && high < (keys[j - 1] >> low); --j) {
      keys[j] = keys[j - 1];
      ids[j] = ids[j - 1];
    }
    keys[j] = key;
    ids[j] = id;
  }
}

// Sorts the (key, id) pairs from_keys[0, size), from_ids[0, size) stably by
// the digits 0 ... top of (key >> low) - base into to_keys, to_ids, which is
// their order by key >> low when every such offset has at most those digits;
// the from arrays serve as scratch. Large ranges are split by their top digit (most
// significant first) until the pieces fit in the cache, and pieces are
// finished least significant digit first: the same stable order as passes
// over all digits from the least significant, with at most a few passes
// through memory instead of one per digit. Each piece ends where its caller
// wants it, so no pass through memory only copies.
template <int DigitBits, class Bits, class Index>
void SortPairsByDigits(Bits* from_keys, Index* from_ids, Bits* to_keys, Index* to_ids,
                       std::size_t size, int top, int low, Poller& poller, Bits base = 0) {
  constexpr std::size_t kBuckets = std::size_t{1} << DigitBits;
  const auto digit_of = [low, base](Bits key, int digit) {
    return static_cast<std::size_t>(((key >> low) - base) >> (digit * DigitBits)) & (kBuckets - 1);
  };
  const auto copy = [&](const Bits* keys, const Index* ids) {
    std::memcpy(to_keys, keys, size * sizeof(Bits));
    std::memcpy(to_ids, ids, size * sizeof(Index));
  };
  if (size == 0) return;
  if (size <= kInsertionPairs || top < 0) {
    copy(from_keys, from_ids);
    if (top >= 0) InsertionSortPairs(to_keys, to_ids, size, low);
    poller.Tick(static_cast<std::ptrdiff_t>(size));
    return;
  }
  // With few digits left a split costs as much as the passes it moves into
  // the cache.
  if (size <= kCachedPairs || top < kSplitFromDigits - 1) {
    std::array<std::array<Index, kBuckets>, sizeof(Bits) * 8 / DigitBits + 1> counts{};
    PolledFor(size, poller, [&](std::size_t i) {
      for (int digit = 0; digit <= top; ++digit) ++counts[digit][digit_of(from_keys[i], digit)];
    });
    std::array<bool, sizeof(Bits) * 8 / DigitBits + 1> active{};
    int passes = 0;
    for (int digit = 0; digit <= top; ++digit) {
      active[digit] = StartDigitPass(counts[digit], size);  // false: a digit all keys share
      passes += active[digit];
    }
    // Ping-pong between the two arrays so that the last pass writes into `to`.
    Bits* keys[2] = {from_keys, to_keys};
    Index* ids[2] = {from_ids, to_ids};
    int source = 0;
    if (passes % 2 == 0) {  // an even number of passes starts from `to`
      copy(from_keys, from_ids);
      source = 1;
    }
    for (int digit = 0; digit <= top; ++digit) {
      if (!active[digit]) continue;
      auto& count = counts[digit];
      const Bits* in_keys = keys[source];
      const Index* in_ids = ids[source];
      Bits* out_keys = keys[1 - source];
      Index* out_ids = ids[1 - source];
      PolledFor(size, poller, [&](std::size_t i) {
        const Index slot = count[digit_of(in_keys[i], digit)]++;
        out_keys[slot] = in_keys[i];
        out_ids[slot] = in_ids[i];
      });
      source = 1 - source;
    }
    return;
  }
  std::array<std::size_t, kBuckets> count{};
  PolledFor(size, poller, [&](std::size_t i) { ++count[digit_of(from_keys[i], top)]; });
  std::array<std::size_t, kBuckets> starts = count;
  if (!StartDigitPass(starts, size)) {  // one bucket: split by the next digit
    SortPairsByDigits<DigitBits>(from_keys, from_ids, to_keys, to_ids, size, top - 1, low, poller,
                                 base);
    return;
  }
  // Scatter by the top digit into `to`; each piece is then sorted in the cache.
  std::array<std::size_t, kBuckets> next = starts;
  PolledFor(size, poller, [&](std::size_t i) {
    const std::size_t slot = next[digit_of(from_keys[i], top)]++;
    to_keys[slot] = from_keys[i];
    to_ids[slot] = from_ids[i];
  });
  for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) {
    const std::size_t begin = starts[bucket];
    SortPairsByDigits<DigitBits>(to_keys + begin, to_ids + begin, from_keys + begin,
                                 from_ids + begin, count[bucket], top - 1, low, poller, base);
    // The piece was just sorted in the cache: moving it back is cheap there.
    std::memcpy(to_keys + begin, from_keys + begin, count[bucket] * sizeof(Bits));
    std::memcpy(to_ids + begin, from_ids + begin, count[bucket] * sizeof(Index));
  }
}

}  // namespace internal
}  // namespace rodu
