// The one-pass bucket sort of small ranges of (key, id) pairs against the
// digit passes it stands in for: the stable order by key >> low is unique, so
// wherever the bucket pass accepts a range both must give the same pairs, and
// where it refuses one it must leave its output untouched. Both key widths
// are exercised: 64-bit keys of float64 columns and 32-bit keys of float32.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "common/bucket_pass.hpp"
#include "common/digit_sort.hpp"
#include "common/poll.hpp"

namespace {

using rodu::internal::kBucketPassPairs;
using rodu::internal::SortPairsByBucketPass;

template <class Bits>
struct Sorted {
  bool accepted = false;
  std::vector<Bits> keys;
  std::vector<int> ids;
};

// Both sorts of `keys` with ids 0, 1, ...: the bucket pass (when it accepts)
// and the digit passes.
template <class Bits>
std::pair<Sorted<Bits>, Sorted<Bits>> BothSorts(const std::vector<Bits>& keys, int low) {
  const std::size_t size = keys.size();
  std::vector<int> ids(size);
  std::iota(ids.begin(), ids.end(), 0);
  Bits smallest = std::numeric_limits<Bits>::max();
  Bits largest = 0;
  for (const Bits key : keys) {
    smallest = std::min(smallest, key);
    largest = std::max(largest, key);
  }
  const Bits base = static_cast<Bits>(smallest >> low);
  const Bits span = static_cast<Bits>((largest >> low) - base);
  Sorted<Bits> by_bucket;
  by_bucket.keys.assign(size, 7);
  by_bucket.ids.assign(size, -1);
  by_bucket.accepted = SortPairsByBucketPass(keys.data(), ids.data(), by_bucket.keys.data(),
                                             by_bucket.ids.data(), size, low, base, span);
  int top = -1;
  for (Bits rest = span; rest != 0; rest = static_cast<Bits>(rest >> rodu::internal::kRadixBits)) ++top;
  Sorted<Bits> by_digits;
  by_digits.accepted = true;
  by_digits.keys.resize(size);
  by_digits.ids.resize(size);
  std::vector<Bits> from_keys = keys;
  std::vector<int> from_ids = ids;
  rodu::internal::Poller never;
  rodu::internal::SortPairsByDigits<rodu::internal::kRadixBits>(
      from_keys.data(), from_ids.data(), by_digits.keys.data(), by_digits.ids.data(), size, top,
      low, never, base);
  return {by_bucket, by_digits};
}

// The word sort of the same keys (ids their positions), unpacked; its
// output checked untouched where it refuses and beyond `size` always.
template <class Bits>
Sorted<Bits> ByWords(const std::vector<Bits>& keys, int low) {
  const std::size_t size = keys.size();
  Bits smallest = std::numeric_limits<Bits>::max();
  Bits largest = 0;
  for (const Bits key : keys) {
    smallest = std::min(smallest, key);
    largest = std::max(largest, key);
  }
  const Bits base = static_cast<Bits>(smallest >> low);
  const Bits span = static_cast<Bits>((largest >> low) - base);
  std::vector<std::uint64_t> words(size + 1, 3), sorted(size + 1, 9);
  Sorted<Bits> result;
  result.accepted = rodu::internal::SortPositionsByBucketPass(keys.data(), words.data(),
                                                              sorted.data(), size, low, base, span);
  EXPECT_EQ(sorted.back(), 9u);
  if (!result.accepted) {
    EXPECT_EQ(sorted, std::vector<std::uint64_t>(size + 1, 9));
    return result;
  }
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t from = static_cast<std::uint32_t>(sorted[i]);
    result.keys.push_back(keys[from]);
    result.ids.push_back(static_cast<int>(from));
  }
  return result;
}

// Keys spread over `bits` bits (at most the key's width), with `ties` of
// every value repeated, shifted by an offset so the base is not zero.
template <class Bits>
std::vector<Bits> Keys(std::size_t size, int bits, int ties, Bits offset, std::mt19937_64& random) {
  constexpr int width = std::numeric_limits<Bits>::digits;
  std::vector<Bits> keys;
  const Bits mask = bits >= width ? std::numeric_limits<Bits>::max()
                                  : static_cast<Bits>((Bits{1} << bits) - 1);
  while (keys.size() < size) {
    const Bits key = static_cast<Bits>(offset + (static_cast<Bits>(random()) & mask));
    for (int t = 0; t < ties && keys.size() < size; ++t) keys.push_back(key);
  }
  std::shuffle(keys.begin(), keys.end(), random);
  return keys;
}

class BucketPassMatchesDigitPasses
    : public ::testing::TestWithParam<std::tuple<std::size_t, int, int, int>> {};

// Twenty rounds of random keys of one width: the same pairs as the digit
// passes wherever the bucket pass accepts, its output untouched elsewhere.
template <class Bits>
void CheckAgainstDigitPasses(std::size_t size, int bits, int ties, int low, Bits offset) {
  constexpr int width = std::numeric_limits<Bits>::digits;
  bits = std::min(bits, width);
  if (low >= width) return;
  std::mt19937_64 random(size * 131 + static_cast<std::size_t>(bits * 7 + ties + low + width));
  int accepted = 0;
  for (int round = 0; round < 20; ++round) {
    const auto keys = Keys<Bits>(size, bits, ties, offset, random);
    const auto [by_bucket, by_digits] = BothSorts(keys, low);
    if (by_bucket.accepted) {
      ++accepted;
      EXPECT_EQ(by_bucket.keys, by_digits.keys);
      EXPECT_EQ(by_bucket.ids, by_digits.ids);
    } else {
      EXPECT_EQ(by_bucket.keys, std::vector<Bits>(size, 7));
      EXPECT_EQ(by_bucket.ids, std::vector<int>(size, -1));
    }
    // One word per pair: the same pairs wherever it accepts, and it accepts
    // exactly where the pair sort does and the offsets fit 32 bits.
    const Sorted<Bits> by_words = ByWords(keys, low);
    const Bits smallest = *std::min_element(keys.begin(), keys.end());
    const Bits largest = *std::max_element(keys.begin(), keys.end());
    const std::uint64_t span = static_cast<std::uint64_t>((largest >> low) - (smallest >> low));
    EXPECT_EQ(by_words.accepted, by_bucket.accepted && (span >> 32) == 0);
    if (by_words.accepted) {
      EXPECT_EQ(by_words.keys, by_digits.keys);
      EXPECT_EQ(by_words.ids, by_digits.ids);
    }
  }
  // Spread keys without many ties fill the buckets evenly: always accepted.
  if (size <= kBucketPassPairs && ties == 1 && bits - low >= 20) EXPECT_EQ(accepted, 20);
}

TEST_P(BucketPassMatchesDigitPasses, SameStableOrderOrRefusedUntouched) {
  const auto [size, bits, ties, low] = GetParam();
  CheckAgainstDigitPasses<std::uint64_t>(size, bits, ties, low,
                                         std::uint64_t{0x3FE0'0000'0000'0000} + 12345);
}

TEST_P(BucketPassMatchesDigitPasses, SameStableOrderOrRefusedUntouchedOn32BitKeys) {
  const auto [size, bits, ties, low] = GetParam();
  // Offset small enough that the widest spread still fits 32 bits without
  // wrapping below the base.
  CheckAgainstDigitPasses<std::uint32_t>(size, std::min(bits, 31), ties, low,
                                         std::uint32_t{0x3F00'0000} + 12345);
}

INSTANTIATE_TEST_SUITE_P(
    SizesSpreadsTiesAndIgnoredBits, BucketPassMatchesDigitPasses,
    ::testing::Combine(::testing::Values(std::size_t{1}, std::size_t{2}, std::size_t{64},
                                         std::size_t{100}, std::size_t{257},
                                         std::size_t{kBucketPassPairs},
                                         std::size_t{kBucketPassPairs + 1}),
                       ::testing::Values(3, 9, 21, 40, 64), ::testing::Values(1, 5, 30),
                       ::testing::Values(0, 11, 34)));

TEST(BucketPass, FarOutlierCrowdsTheBucketsAndIsRefused) {
  // Ninety-nine keys close together and one far away: nearly every key
  // shares the first bucket, which the insertion sort would pay for.
  std::vector<std::uint64_t> keys;
  for (int i = 0; i < 99; ++i) keys.push_back(1000 + static_cast<std::uint64_t>((i * 37) % 99));
  keys.push_back(std::uint64_t{1} << 50);
  const auto [by_bucket, by_digits] = BothSorts(keys, 0);
  EXPECT_FALSE(by_bucket.accepted);
  EXPECT_TRUE(std::is_sorted(by_digits.keys.begin(), by_digits.keys.end()));
}

template <class Key>
class BucketPassExtremes : public ::testing::Test {};
using KeyWidths = ::testing::Types<std::uint64_t, std::uint32_t>;
TYPED_TEST_SUITE(BucketPassExtremes, KeyWidths);

TYPED_TEST(BucketPassExtremes, ExtremeKeysAndFullSpan) {
  // Keys at both ends of the key's range: the span takes every bit.
  using Key = TypeParam;
  std::mt19937_64 random(sizeof(Key) == 8 ? 5 : 6);
  std::vector<Key> keys(300);
  for (auto& key : keys) key = static_cast<Key>(random());
  keys[0] = 0;
  keys[1] = std::numeric_limits<Key>::max();
  keys[2] = std::numeric_limits<Key>::max();
  const auto [by_bucket, by_digits] = BothSorts(keys, 0);
  ASSERT_TRUE(by_bucket.accepted);
  EXPECT_EQ(by_bucket.keys, by_digits.keys);
  EXPECT_EQ(by_bucket.ids, by_digits.ids);
}

}  // namespace
