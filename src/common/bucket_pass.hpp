#pragma once

#include <array>
#include <cstddef>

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

}  // namespace internal
}  // namespace rodu
