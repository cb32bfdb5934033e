// The one-pass bucket sort of small ranges of (key, id) pairs against the
// digit passes it stands in for: the stable order by key >> low is unique, so
// wherever the bucket pass accepts a range both must give the same pairs, and
// where it refuses one it must leave its output untouched.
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

struct Sorted {
  bool accepted = false;
  std::vector<std::uint64_t> keys;
  std::vector<int> ids;
};

// Both sorts of `keys` with ids 0, 1, ...: the bucket pass (when it accepts)
// and the digit passes.
std::pair<Sorted, Sorted> BothSorts(const std::vector<std::uint64_t>& keys, int low) {
  const std::size_t size = keys.size();
  std::vector<int> ids(size);
  std::iota(ids.begin(), ids.end(), 0);
  std::uint64_t smallest = ~std::uint64_t{0};
  std::uint64_t largest = 0;
  for (const std::uint64_t key : keys) {
    smallest = std::min(smallest, key);
    largest = std::max(largest, key);
  }
  const std::uint64_t base = smallest >> low;
  const std::uint64_t span = (largest >> low) - base;
  Sorted by_bucket;
  by_bucket.keys.assign(size, 7);
  by_bucket.ids.assign(size, -1);
  by_bucket.accepted = SortPairsByBucketPass(keys.data(), ids.data(), by_bucket.keys.data(),
                                             by_bucket.ids.data(), size, low, base, span);
  int top = -1;
  for (std::uint64_t rest = span; rest != 0; rest >>= rodu::internal::kRadixBits) ++top;
  Sorted by_digits;
  by_digits.accepted = true;
  by_digits.keys.resize(size);
  by_digits.ids.resize(size);
  std::vector<std::uint64_t> from_keys = keys;
  std::vector<int> from_ids = ids;
  rodu::internal::Poller never;
  rodu::internal::SortPairsByDigits<rodu::internal::kRadixBits>(
      from_keys.data(), from_ids.data(), by_digits.keys.data(), by_digits.ids.data(), size, top,
      low, never, base);
  return {by_bucket, by_digits};
}

// Keys spread over `bits` bits above `low`, with `ties` of every value
// repeated, shifted by an offset so the base is not zero.
std::vector<std::uint64_t> Keys(std::size_t size, int bits, int ties, std::uint64_t offset,
                                std::mt19937_64& random) {
  std::vector<std::uint64_t> keys;
  const std::uint64_t mask = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  while (keys.size() < size) {
    const std::uint64_t key = offset + (random() & mask);
    for (int t = 0; t < ties && keys.size() < size; ++t) keys.push_back(key);
  }
  std::shuffle(keys.begin(), keys.end(), random);
  return keys;
}

class BucketPassMatchesDigitPasses
    : public ::testing::TestWithParam<std::tuple<std::size_t, int, int, int>> {};

TEST_P(BucketPassMatchesDigitPasses, SameStableOrderOrRefusedUntouched) {
  const auto [size, bits, ties, low] = GetParam();
  std::mt19937_64 random(size * 131 + static_cast<std::size_t>(bits * 7 + ties + low));
  int accepted = 0;
  for (int round = 0; round < 20; ++round) {
    const auto keys = Keys(size, bits, ties, std::uint64_t{0x3FE0'0000'0000'0000} + 12345, random);
    const auto [by_bucket, by_digits] = BothSorts(keys, low);
    if (by_bucket.accepted) {
      ++accepted;
      EXPECT_EQ(by_bucket.keys, by_digits.keys);
      EXPECT_EQ(by_bucket.ids, by_digits.ids);
    } else {
      EXPECT_EQ(by_bucket.keys, std::vector<std::uint64_t>(size, 7));
      EXPECT_EQ(by_bucket.ids, std::vector<int>(size, -1));
    }
  }
  // Spread keys without many ties fill the buckets evenly: always accepted.
  if (size <= kBucketPassPairs && ties == 1 && bits - low >= 20) EXPECT_EQ(accepted, 20);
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

TEST(BucketPass, ExtremeKeysAndFullSpan) {
  // Keys at both ends of the 64-bit range: the span takes every bit.
  std::mt19937_64 random(5);
  std::vector<std::uint64_t> keys(300);
  for (auto& key : keys) key = random();
  keys[0] = 0;
  keys[1] = std::numeric_limits<std::uint64_t>::max();
  keys[2] = std::numeric_limits<std::uint64_t>::max();
  const auto [by_bucket, by_digits] = BothSorts(keys, 0);
  ASSERT_TRUE(by_bucket.accepted);
  EXPECT_EQ(by_bucket.keys, by_digits.keys);
  EXPECT_EQ(by_bucket.ids, by_digits.ids);
}

}  // namespace
