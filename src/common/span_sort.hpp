#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "common/digit_sort.hpp"
#include "common/poll.hpp"

// Stable sort of (key, id) pairs split by the span their keys cover rather
// than by fixed digits: each split buckets the keys by the top bits of their
// offset from the range's smallest, so the buckets hold only keys that occur
// and real floating-point data (whose keys share sign and most exponent
// bits) needs no passes over bits all keys share. Buckets too skewed or too
// narrow to split again go to the digit sort.

namespace rodu {
namespace internal {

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
// Digits of the passes over spans that two of them cover: as wide as the
// buckets of a split through memory, which writes to as many places. Below
// kWidePairs pairs their histograms would cost more than the pass they save.
constexpr int kWideDigitBits = kSpanBucketBits;
constexpr std::size_t kWidePairs = std::size_t{1} << 16;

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
  // Spans that need three narrow digits but only two wide ones (real
  // float32 data after its ignored bits, often) take the two wide passes:
  // a pass through memory costs more than the extra buckets do.
  // 64-bit keys keep the narrow passes: the wide ones showed them no gain,
  // their pairs filling the write buffers of 2 x 2^11 places sooner.
  const bool wide_digits = sizeof(Bits) == 4 && DigitBits < kWideDigitBits && size >= kWidePairs;
  // A range beyond the cache whose span two passes do not cover is split
  // first: one pass through memory by its top bits leaves pieces that fit
  // the cache, where the rest of the span costs little, instead of three
  // passes through memory. Uniform values of [0, 1) after their ignored
  // bits (23-bit spans, float32 and float64 alike) measured 1.2-1.5x faster.
  const bool split_first = size > kFineSplitPairs &&
                           span_bits > 2 * (wide_digits ? kWideDigitBits : DigitBits);
  // Keys this skewed, and spans of a few digits (a split would cost as many
  // passes), go to digit passes over the offsets from the smallest key.
  if (splits == 0 || (span_bits <= kSpanDigitPasses * DigitBits && !split_first)) {
    if (wide_digits && span_bits > 2 * DigitBits && span_bits <= 2 * kWideDigitBits) {
      SortPairsByDigits<kWideDigitBits>(from_keys, from_ids, to_keys, to_ids, size,
                                        (span_bits + kWideDigitBits - 1) / kWideDigitBits - 1,
                                        low, poller, smallest);
      return;
    }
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

}  // namespace internal
}  // namespace rodu
