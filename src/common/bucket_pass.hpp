#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/digit_sort.hpp"

// A stable sort of a few hundred (key, id) pairs by key >> low in one
// counting scatter plus an insertion sort, for ranges that fit the cache.
// Digit passes over such a range spend most of their time on the histograms
// (clearing, counting and summing 256 buckets per digit for a hundred keys);
// one pass by the top bits of each offset from the smallest key leaves every
// pair within a bucket of a few others, and the insertion sort that follows
// moves each only that far. The stable order by key >> low is unique, so the
// result is exactly that of the digit passes. Ranges whose keys crowd into
// few buckets (a far outlier widens the span) are refused before anything
// moves, and the caller takes the digit passes.

namespace rodu {
namespace internal {

// The most pairs SortPairsByBucketPass takes, and so the most buckets.
constexpr std::size_t kBucketPassPairs = 512;
// A bucket holding more pairs than this makes the insertion sort too costly.
constexpr std::size_t kBucketPassCrowd = 24;

// Sorts the pairs from_keys[0, size), from_ids[0, size) stably by key >> low
// into to_keys, to_ids, given `base` = the smallest key >> low and `span` =
// the largest key >> low less base. Returns false, having written nothing,
// when size exceeds kBucketPassPairs or a bucket would hold more than
// kBucketPassCrowd pairs.
template <class Bits, class Index>
bool SortPairsByBucketPass(const Bits* from_keys, const Index* from_ids, Bits* to_keys,
                           Index* to_ids, std::size_t size, int low, Bits base,
                           Bits span) noexcept {
  if (size > kBucketPassPairs) return false;
  // Buckets: the power of two at least `size`, so that on spread keys each
  // holds about one pair; the offsets' top bits choose the bucket.
  int bucket_bits = 0;
  while ((std::size_t{1} << bucket_bits) < size) ++bucket_bits;
  int span_bits = 0;
  for (Bits rest = span; rest != 0; rest = static_cast<Bits>(rest >> 1)) ++span_bits;
  const int shift = span_bits > bucket_bits ? span_bits - bucket_bits : 0;
  const std::size_t buckets = std::size_t{1} << bucket_bits;
  std::array<Index, kBucketPassPairs + 1> starts;
  for (std::size_t b = 0; b <= buckets; ++b) starts[b] = 0;
  const auto bucket_of = [low, base, shift](Bits key) {
    return static_cast<std::size_t>(static_cast<Bits>((key >> low) - base) >> shift);
  };
  for (std::size_t i = 0; i < size; ++i) ++starts[bucket_of(from_keys[i]) + 1];
  Index next = 0;
  for (std::size_t b = 1; b <= buckets; ++b) {
    if (static_cast<std::size_t>(starts[b]) > kBucketPassCrowd) return false;
    next = static_cast<Index>(next + starts[b]);
    starts[b] = next;
  }
  for (std::size_t i = 0; i < size; ++i) {
    const Index slot = starts[bucket_of(from_keys[i])]++;
    to_keys[slot] = from_keys[i];
    to_ids[slot] = from_ids[i];
  }
  InsertionSortPairs(to_keys, to_ids, size, low);
  return true;
}

// The same sort for pairs whose ids are their positions 0, 1, ..., size - 1,
// as one word per pair: the offset (key >> low) - base in the high 32 bits,
// the position in the low ones. The words are distinct and, ids ascending,
// their ascending order is the stable order by key >> low, so each pair is
// moved and compared as one integer instead of two arrays' entries. Takes
// keys[0, size) and writes the words in that order to sorted[0, size);
// `words` is scratch of the same size. Returns false, having written nothing
// to `sorted`, where SortPairsByBucketPass refuses, or when an offset or a
// position does not fit 32 bits.
template <class Bits>
bool SortPositionsByBucketPass(const Bits* keys, std::uint64_t* words, std::uint64_t* sorted,
                               std::size_t size, int low, Bits base, Bits span) noexcept {
  if (size > kBucketPassPairs || static_cast<std::uint64_t>(span) >> 32 != 0) return false;
  int bucket_bits = 0;
  while ((std::size_t{1} << bucket_bits) < size) ++bucket_bits;
  int span_bits = 0;
  for (Bits rest = span; rest != 0; rest = static_cast<Bits>(rest >> 1)) ++span_bits;
  // The same buckets as SortPairsByBucketPass: the offset's top bits.
  const int shift = 32 + (span_bits > bucket_bits ? span_bits - bucket_bits : 0);
  const std::size_t buckets = std::size_t{1} << bucket_bits;
  std::array<std::uint32_t, kBucketPassPairs + 1> starts;
  for (std::size_t b = 0; b <= buckets; ++b) starts[b] = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint64_t word =
        (static_cast<std::uint64_t>(static_cast<Bits>((keys[i] >> low) - base)) << 32) | i;
    words[i] = word;
    ++starts[static_cast<std::size_t>(word >> shift) + 1];
  }
  std::uint32_t next = 0;
  for (std::size_t b = 1; b <= buckets; ++b) {
    if (static_cast<std::size_t>(starts[b]) > kBucketPassCrowd) return false;
    next += starts[b];
    starts[b] = next;
  }
  for (std::size_t i = 0; i < size; ++i) {
    sorted[starts[static_cast<std::size_t>(words[i] >> shift)]++] = words[i];
  }
  for (std::size_t i = 1; i < size; ++i) {
    const std::uint64_t word = sorted[i];
    std::size_t j = i;
    for (; j > 0 && word < sorted[j - 1]; --j) sorted[j] = sorted[j - 1];
    sorted[j] = word;
  }
  return true;
}

}  // namespace internal
}  // namespace rodu
