#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include "common/float_semantics.hpp"
#include "common/huge_pages.hpp"
#include "common/poll.hpp"
#include "common/prefetch.hpp"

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

template <class T>
using OrderedBits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;

// Signed integers order as their two's complement with the sign bit flipped.
inline std::uint32_t OrderedKey(std::int32_t value) noexcept {
  return static_cast<std::uint32_t>(value) ^ 0x80000000u;
}

// Maps a non-NaN value to an unsigned key with the same order; -0.0 and +0.0
// get the same key, as they compare equal.
template <class T, class = std::enable_if_t<std::is_floating_point<T>::value>>
inline OrderedBits<T> OrderedKey(T value) noexcept {
  using Bits = OrderedBits<T>;
  constexpr int kTopBit = static_cast<int>(sizeof(Bits) * 8 - 1);
  const T canonical = value + T(0);  // -0.0 + 0.0 is +0.0
  Bits bits;
  std::memcpy(&bits, &canonical, sizeof bits);
  const Bits negative = static_cast<Bits>(0) - (bits >> kTopBit);  // all ones when negative
  return bits ^ (negative | (Bits(1) << kTopBit));
}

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

// How many low key bits an order may ignore when values closer than
// `tolerance` need not be told apart. Keys of finite values of magnitude at
// most `largest` that agree in all but their low L bits share sign and
// exponent, so their difference is exact and at most (2^L - 1) ulps of
// `largest`; L is chosen with 2^L ulps <= tolerance, so that difference is
// strictly within the tolerance. Zero when nothing may be ignored (tolerance
// 0, negative or NaN). At most the mantissa's width, so the bits that stay
// always include sign and exponent: infinities keep keys of their own.
template <class T>
int LowBitsWithinTolerance(T largest, T tolerance) noexcept {
  static_assert(std::is_floating_point<T>::value, "keys of floating-point values");
  if (!(tolerance > T(0)) || !(largest == largest)) return 0;
  constexpr int kMantissa = std::numeric_limits<T>::digits - 1;
  const T finite_tolerance = std::min(tolerance, std::numeric_limits<T>::max());
  // ulp of `largest`: 2^(exponent - mantissa), and the subnormal spacing below.
  const int ulp_exponent =
      largest >= std::numeric_limits<T>::min()
          ? std::ilogb(largest) - kMantissa
          : std::numeric_limits<T>::min_exponent - 1 - kMantissa;
  const int bits = std::ilogb(finite_tolerance) - ulp_exponent;
  return std::max(0, std::min(bits, kMantissa));
}

// Digit passes needed for the key bits above `ignored_low_bits`.
template <class T, int Bits>
constexpr int RadixDigitsAbove(int ignored_low_bits) {
  return (static_cast<int>(sizeof(T) * 8) - ignored_low_bits + Bits - 1) / Bits;
}

// The value a key was made from (+0.0 for either zero).
template <class T>
inline T ValueOfKey(OrderedBits<T> key) noexcept {
  using Bits = OrderedBits<T>;
  constexpr int kTopBit = static_cast<int>(sizeof(Bits) * 8 - 1);
  T value;
  if constexpr (std::is_floating_point<T>::value) {
    const Bits bits = (key >> kTopBit) != 0 ? key ^ (Bits(1) << kTopBit) : ~key;
    std::memcpy(&value, &bits, sizeof value);
  } else {
    const Bits bits = key ^ (Bits(1) << kTopBit);
    std::memcpy(&value, &bits, sizeof value);
  }
  return value;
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

// Most buckets one split by span makes, and the splits in a row before the
// digit passes take over (only skewed keys need more than two). A split
// through memory writes to 2 x 2^11 places at once, which the TLB and the
// write-combining buffers still cover; ranges of up to kFineSplitPairs pairs
// lie in the cache, where a split makes about one bucket per pair (up to
// 2^kFineBucketBits), so that the insertion pass after it finds almost every
// pair already in place.
constexpr int kSpanBucketBits = 11;
constexpr int kFineBucketBits = 15;
constexpr std::size_t kFineSplitPairs = std::size_t{1} << 17;
constexpr int kSpanSplits = 3;

// Bucket counts for the splits of one sort: per split level an array of
// starts (capacity + 1 entries) and one of next slots (capacity entries).
template <class Index>
struct SpanCounts {
  std::unique_ptr<Index[]> data;
  std::size_t capacity = 0;

  // For ranges of at most `size` pairs; false when the memory is missing.
  bool Allocate(std::size_t size) {
    int bits = 4;
    while (bits < kFineBucketBits && (size > kFineSplitPairs || (std::size_t{1} << bits) < size)) {
      ++bits;
    }
    capacity = std::size_t{1} << bits;
    data.reset(new (std::nothrow) Index[static_cast<std::size_t>(kSpanSplits) * Stride()]);
    return data != nullptr;
  }
  std::size_t Stride() const noexcept { return 2 * capacity + 1; }
  Index* Starts(int level) const noexcept {
    return data.get() + static_cast<std::size_t>(level) * Stride();
  }
  Index* Next(int level) const noexcept { return Starts(level) + capacity + 1; }
};
// Spans of at most this many digits are sorted by digit passes.
constexpr int kSpanDigitPasses = 3;

// The same stable sort by key >> low as SortPairsByDigits, with the ranges
// split by their span instead of by fixed digits: keys are bucketed by the
// top bits of their offset from the range's smallest key, so the buckets
// cover only the keys that occur. Floating-point keys of real data share
// their sign and most exponent bits, which fixed digits spend whole passes
// on; two splits by span usually leave buckets of a few pairs, finished by
// insertion. The bucket is a monotone function of key >> low, so equal keys
// share a bucket and keep their order. `smallest` and `largest` bound the
// keys >> low of the range.
template <int DigitBits, class Bits, class Index>
void SortPairsBySpan(Bits* from_keys, Index* from_ids, Bits* to_keys, Index* to_ids,
                     std::size_t size, int low, Bits smallest, Bits largest, int splits,
                     const SpanCounts<Index>& counts, Poller& poller) {
  constexpr int kBits = static_cast<int>(sizeof(Bits) * 8);
  const Bits span = largest - smallest;
  if (size <= kInsertionPairs || span == 0) {  // span 0: the order is already stable
    std::memcpy(to_keys, from_keys, size * sizeof(Bits));
    std::memcpy(to_ids, from_ids, size * sizeof(Index));
    if (span != 0) InsertionSortPairs(to_keys, to_ids, size, low);
    poller.Tick(static_cast<std::ptrdiff_t>(size));
    return;
  }
  int span_bits = 0;
  while (span_bits < kBits && (span >> span_bits) != 0) ++span_bits;
  // Keys this skewed, and spans of a few digits (a split would cost as many
  // passes), go to digit passes over the offsets from the smallest key.
  if (splits == 0 || span_bits <= kSpanDigitPasses * DigitBits) {
    SortPairsByDigits<DigitBits>(from_keys, from_ids, to_keys, to_ids, size,
                                 (span_bits + DigitBits - 1) / DigitBits - 1, low, poller,
                                 smallest);
    return;
  }
  const bool fine = size <= kFineSplitPairs;
  const std::size_t wanted = fine ? size : size / 4;
  const int most_bits = fine ? kFineBucketBits : kSpanBucketBits;
  int bucket_bits = 4;
  while (bucket_bits < most_bits && (std::size_t{1} << bucket_bits) < wanted &&
         (std::size_t{2} << bucket_bits) <= counts.capacity) {
    ++bucket_bits;
  }
  const int shift = span_bits > bucket_bits ? span_bits - bucket_bits : 0;
  const auto bucket_of = [=](Bits key) {
    return static_cast<std::size_t>(((key >> low) - smallest) >> shift);
  };
  // span >> shift < 2^bucket_bits <= capacity, so the buckets fit the
  // arrays; positions are Index values, since a range never holds more pairs
  // than Index counts.
  const std::size_t buckets = static_cast<std::size_t>(span >> shift) + 1;
  const int level = kSpanSplits - splits;
  Index* const starts = counts.Starts(level);
  std::fill(starts, starts + buckets + 1, Index(0));
  PolledFor(size, poller, [&](std::size_t i) { ++starts[bucket_of(from_keys[i]) + 1]; });
  Index fullest = 0;
  for (std::size_t b = 1; b <= buckets; ++b) {
    fullest = std::max(fullest, starts[b]);
    starts[b] += starts[b - 1];
  }
  {
    Index* const next = counts.Next(level);
    std::copy(starts, starts + buckets, next);
    PolledFor(size, poller, [&](std::size_t i) {
      const std::size_t slot = static_cast<std::size_t>(next[bucket_of(from_keys[i])]++);
      to_keys[slot] = from_keys[i];
      to_ids[slot] = from_ids[i];
    });
  }
  if (static_cast<std::size_t>(fullest) <= kInsertionPairs) {
    // Pairs are out of order only within their buckets, so one insertion
    // pass over the range moves each by less than a bucket, and its
    // comparisons are mostly the predictable "already in order".
    InsertionSortPairs(to_keys, to_ids, size, low);
    poller.Tick(static_cast<std::ptrdiff_t>(size));
    return;
  }
  for (std::size_t b = 0; b < buckets; ++b) {
    const std::size_t begin = static_cast<std::size_t>(starts[b]);
    const std::size_t count = static_cast<std::size_t>(starts[b + 1]) - begin;
    if (count <= 1) continue;
    if (count <= kInsertionPairs) {
      InsertionSortPairs(to_keys + begin, to_ids + begin, count, low);
      poller.Tick(static_cast<std::ptrdiff_t>(count));
      continue;
    }
    Bits low_key = ~Bits(0);
    Bits high_key = 0;
    for (std::size_t i = begin; i < begin + count; ++i) {
      const Bits high = to_keys[i] >> low;
      low_key = std::min(low_key, high);
      high_key = std::max(high_key, high);
    }
    SortPairsBySpan<DigitBits>(to_keys + begin, to_ids + begin, from_keys + begin,
                               from_ids + begin, count, low, low_key, high_key, splits - 1,
                               counts, poller);
    // The piece was just sorted in the cache: moving it back is cheap there.
    std::memcpy(to_keys + begin, from_keys + begin, count * sizeof(Bits));
    std::memcpy(to_ids + begin, from_ids + begin, count * sizeof(Index));
  }
}

// Memory a caller lends for the key arrays of the passes, when it has a large
// buffer it fills only afterwards: pages already touched cost no page faults.
// It is overwritten, and used only when large enough.
struct LentMemory {
  void* data = nullptr;
  std::size_t bytes = 0;
};

// The passes move keys together with positions, so each reads its input in
// sequence instead of looking values up through positions; the keys end in
// `sorted_keys` when the caller wants them.
template <int DigitBits, class T, class Index>
bool RadixOrderWithKeyArrays(const T* values, Index* order, std::size_t size,
                             OrderedBits<T>* sorted_keys, int low, Poller& poller,
                             LentMemory lent) {
  using Bits = OrderedBits<T>;
  const std::size_t key_count = sorted_keys ? size : 2 * size;
  std::unique_ptr<Bits[]> own_keys;
  std::unique_ptr<Index[]> own_ids;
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
    own_keys.reset(new (std::nothrow) Bits[key_count]);
    own_ids.reset(new (std::nothrow) Index[size]);
    if (!own_keys || !own_ids) return false;
    AdviseHugePages(own_keys.get(), key_count * sizeof(Bits));
    AdviseHugePages(own_ids.get(), size * sizeof(Index));
    spare_keys = own_keys.get();
    scratch = own_ids.get();
  }
  Bits* keys = sorted_keys ? sorted_keys : spare_keys + size;

  bool nan = false;
  Bits smallest = ~Bits(0);
  Bits largest = 0;
  PolledFor(size, poller, [&](std::size_t i) {
    if (size - i > static_cast<std::size_t>(kPrefetchDistance)) {
      PrefetchRead(values + order[i + kPrefetchDistance]);
    }
    const Index id = order[i];
    const T value = values[id];
    nan |= value != value;  // only NaN differs from itself
    const Bits key = OrderedKey(value);
    smallest = std::min(smallest, Bits(key >> low));
    largest = std::max(largest, Bits(key >> low));
    spare_keys[i] = key;
    scratch[i] = id;
  });
  if (nan) return false;  // order is untouched until here
  SpanCounts<Index> counts;
  if (!counts.Allocate(size)) return false;
  SortPairsBySpan<DigitBits>(spare_keys, scratch, keys, order, size, low, smallest, largest,
                             kSpanSplits, counts, poller);
  // The lender writes its own type into the same pages next: no access of
  // the passes may be moved past this point.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return true;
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
  std::unique_ptr<Index[]> scratch(new (std::nothrow) Index[size]);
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

}  // namespace internal
}  // namespace rodu
