#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "common/radix_order.hpp"

namespace {

using rodu::internal::LowBitsWithinTolerance;
using rodu::internal::OrderedKey;
using rodu::internal::RadixOrder;

// The stable order by key >> low, from a stable comparison sort.
template <class T>
std::vector<int> Expected(const std::vector<T>& values, int low) {
  std::vector<int> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return (OrderedKey(values[a]) >> low) < (OrderedKey(values[b]) >> low);
  });
  return order;
}

template <class T>
void ExpectRadixMatches(const std::vector<T>& values, int low) {
  std::vector<int> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::vector<rodu::internal::OrderedBits<T>> keys(values.size());
  ASSERT_TRUE(RadixOrder(values.data(), order.data(), values.size(), keys.data(), nullptr, low));
  EXPECT_EQ(order, Expected(values, low));
  for (std::size_t k = 0; k < values.size(); ++k) EXPECT_EQ(keys[k], OrderedKey(values[order[k]]));
  // Without keys wanted, small inputs take the path that looks values up.
  std::iota(order.begin(), order.end(), 0);
  ASSERT_TRUE(RadixOrder(values.data(), order.data(), values.size(), nullptr, nullptr, low));
  EXPECT_EQ(order, Expected(values, low));
}

// Sizes on both sides of the insertion-sort, in-cache and split thresholds;
// value spreads that leave the top digits shared (one bucket), many ties,
// skewed keys, and every kind of special value.
TEST(RadixOrder, MatchesTheStableOrderAcrossSizesAndSpreads) {
  std::mt19937 random(7);
  for (std::size_t size : {0, 1, 47, 48, 49, 1000, 16384, 16385, 70000, 131072, 131073, 300000}) {
    std::uniform_real_distribution<double> wide(-1e6, 1e6);
    std::uniform_real_distribution<double> narrow(1.0, 1.0 + 1e-9);
    std::uniform_int_distribution<int> few(0, 5);
    // skewed: offsets from 1 at five scales 2^11 apart, so that each split by
    // the keys' span separates only the largest offsets from the rest.
    std::vector<double> spread(size), clustered(size), ties(size), skewed(size);
    for (std::size_t i = 0; i < size; ++i) {
      spread[i] = wide(random);
      clustered[i] = narrow(random);
      ties[i] = few(random) * 0.5;
      skewed[i] = 1.0 + std::ldexp(1.0, -1 - 11 * static_cast<int>(i % 5)) + few(random) * 0x1p-52;
    }
    const double specials[] = {0.0, -0.0, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::denorm_min(), -1e-310,
                               std::numeric_limits<double>::max()};
    for (std::size_t i = 0; i < size && i < 7; ++i) spread[i * (size / 7)] = specials[i];
    for (int low : {0, 13, 40}) {
      ExpectRadixMatches(spread, low);
      ExpectRadixMatches(clustered, low);
      ExpectRadixMatches(ties, low);
      ExpectRadixMatches(skewed, low);
      std::vector<float> narrowed(spread.begin(), spread.end());
      ExpectRadixMatches(narrowed, std::min(low, 20));
    }
  }
}

// Keys whose offsets from the smallest span a given number of bits, on both
// sides of the span widths that two wide digit passes sort instead of three
// narrow ones and of the size from which they do, and of the widths that a
// split by the span sorts beyond the cache instead of three digit passes;
// many ties (stability), and ignored low bits that narrow the span by as
// many bits.
TEST(RadixOrder, SpansOfTwoWideDigitsMatchTheStableOrder) {
  std::mt19937 random(11);
  for (std::size_t size : {65535, 65536, 200000}) {
    for (int span_bits : {16, 17, 21, 22, 23, 24}) {
      for (int low : {0, 3}) {
        std::uniform_int_distribution<std::uint32_t> offset(0, (1u << (span_bits + low)) - 1);
        std::uniform_int_distribution<int> tie(0, 3);
        std::vector<float> narrow(size);
        std::vector<double> wide(size);
        for (std::size_t i = 0; i < size; ++i) {
          // A quarter of the keys repeat one of a few offsets.
          const std::uint32_t k = tie(random) == 0 ? offset(random) % 7 * 1000 : offset(random);
          const std::uint32_t bits = 0x3f800000u + k;  // 1.0f and k ulps above
          std::memcpy(&narrow[i], &bits, sizeof bits);
          wide[i] = 1.0 + std::ldexp(static_cast<double>(k), -52);
        }
        // The widest offset occurs, so the span has exactly its bits.
        const std::uint32_t top = (1u << (span_bits + low)) - 1;
        const std::uint32_t top_bits = 0x3f800000u + top;
        std::memcpy(&narrow[size / 2], &top_bits, sizeof top_bits);
        wide[size / 2] = 1.0 + std::ldexp(static_cast<double>(top), -52);
        narrow[size / 3] = 1.0f;
        wide[size / 3] = 1.0;
        ExpectRadixMatches(narrow, low);
        ExpectRadixMatches(wide, low);
      }
    }
  }
}

TEST(RadixOrder, RefusesNaNAndLeavesTheOrder) {
  std::vector<double> values(100000, 1.0);
  values[5000] = std::nan("");
  std::vector<int> order(values.size());
  std::iota(order.rbegin(), order.rend(), 0);
  const std::vector<int> before = order;
  std::vector<std::uint64_t> keys(values.size());
  EXPECT_FALSE(RadixOrder(values.data(), order.data(), values.size(), keys.data()));
  EXPECT_EQ(order, before);
}

// Values that agree in all but the ignored bits lie strictly within the
// tolerance of each other, for any magnitude and tolerance.
TEST(RadixOrder, IgnoredBitsStayWithinTheTolerance) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> exponent(-300, 300);
  for (int trial = 0; trial < 2000; ++trial) {
    const double largest = std::pow(10.0, exponent(random));
    const double tolerance = std::pow(10.0, exponent(random));
    const int low = LowBitsWithinTolerance(largest, tolerance);
    ASSERT_GE(low, 0);
    ASSERT_LE(low, 52);
    if (low == 0) continue;
    // The widest bucket lies at the top binade of `largest`.
    std::uint64_t key = OrderedKey(largest);
    const std::uint64_t first = key & ~((std::uint64_t{1} << low) - 1);
    const std::uint64_t last = first | ((std::uint64_t{1} << low) - 1);
    const double a = rodu::internal::ValueOfKey<double>(first);
    const double b = rodu::internal::ValueOfKey<double>(last);
    EXPECT_TRUE(tolerance > b - a) << largest << " " << tolerance << " " << low;
  }
  EXPECT_EQ(LowBitsWithinTolerance(1.0, 0.0), 0);
  EXPECT_EQ(LowBitsWithinTolerance(1.0, -1.0), 0);
  EXPECT_EQ(LowBitsWithinTolerance(1.0, std::nan("")), 0);
  EXPECT_EQ(LowBitsWithinTolerance(1.0, std::numeric_limits<double>::infinity()), 52);
  EXPECT_EQ(LowBitsWithinTolerance(0.0f, 1e-30f), 23);
}

}  // namespace

namespace {

// Lent memory is used when it holds the key arrays (the lender's contents are
// overwritten, its bytes outside them untouched) and ignored when too small
// or misaligned; the order is the same either way.
TEST(RadixOrder, LentMemoryGivesTheSameOrder) {
  std::mt19937 random(11);
  const std::size_t size = 100000;  // beyond the size that looks values up
  std::uniform_real_distribution<double> wide(-1e3, 1e3);
  std::vector<double> values(size);
  for (double& value : values) value = wide(random);
  const std::size_t needed = size * (2 * sizeof(std::uint64_t) + sizeof(int));
  std::vector<std::uint64_t> lender(needed / sizeof(std::uint64_t) + 2, 0x5a5a5a5a5a5a5a5au);
  for (const std::size_t bytes : {needed, needed - 1, std::size_t{0}}) {
    for (const std::size_t offset : {std::size_t{0}, std::size_t{4}}) {
      std::fill(lender.begin(), lender.end(), 0x5a5a5a5a5a5a5a5au);
      std::vector<int> order(size);
      std::iota(order.begin(), order.end(), 0);
      auto* base = reinterpret_cast<unsigned char*>(lender.data()) + offset;
      ASSERT_TRUE(RadixOrder(values.data(), order.data(), size, nullptr, nullptr, 0,
                             rodu::internal::LentMemory{base, bytes}));
      EXPECT_EQ(order, Expected(values, 0)) << bytes << " " << offset;
      EXPECT_EQ(lender.back(), 0x5a5a5a5a5a5a5a5au);
    }
  }
}

}  // namespace

namespace {

// The column read where it lies, with the ignored bits chosen from its
// largest finite magnitude in the key pass, sorts exactly as the radix order
// of a copy of the column with those bits chosen beforehand, with or without
// lent scratch memory, for both element types and magnitudes that carry
// infinities and subnormals.
template <class T>
void ExpectColumnOrderMatchesCopiedColumn(unsigned seed) {
  constexpr int kWidth = 3;
  const std::size_t height = 70000;
  std::mt19937_64 random(seed);
  std::vector<T> rows(height * kWidth);
  for (T& value : rows) value = static_cast<T>(std::uniform_real_distribution<double>(-4, 4)(random));
  rows[0] = std::numeric_limits<T>::infinity();
  rows[kWidth] = -std::numeric_limits<T>::infinity();
  rows[2 * kWidth] = std::numeric_limits<T>::denorm_min();
  rows[3 * kWidth] = T(-0.0);
  std::vector<T> column(height);
  for (std::size_t i = 0; i < height; ++i) column[i] = rows[i * kWidth];
  const T tolerance = T(1e-3);
  const auto low_bits = [tolerance](T largest) {
    return std::max(0, rodu::internal::LowBitsWithinTolerance(largest, tolerance) - 1);
  };
  std::vector<int> identity(height);
  for (std::size_t i = 0; i < height; ++i) identity[i] = static_cast<int>(i);
  const int want_low =
      low_bits(rodu::internal::LargestFiniteMagnitude(column.data(), identity.data(), height));
  std::vector<int> want = identity;
  std::vector<rodu::internal::OrderedBits<T>> want_keys(height);
  ASSERT_TRUE(rodu::internal::RadixOrder(column.data(), want.data(), height, want_keys.data(),
                                         nullptr, want_low));
  std::vector<unsigned char> lent(height * 16 + 64);
  for (const bool lend : {false, true}) {
    std::vector<int> got = identity;
    std::vector<rodu::internal::OrderedBits<T>> got_keys(height);
    int low = -1;
    rodu::internal::Poller never;
    rodu::internal::LentMemory memory;
    if (lend) memory = {lent.data(), lent.size()};
    const T* data = rows.data();
    ASSERT_TRUE(rodu::internal::RadixOrderOfColumn<T>(
        [data](int row) { return data + static_cast<std::size_t>(row) * kWidth; }, got.data(),
        height, got_keys.data(), low_bits, &low, never, memory));
    EXPECT_EQ(low, want_low);
    EXPECT_EQ(got, want) << "lent " << lend;
    EXPECT_EQ(got_keys, want_keys) << "lent " << lend;
  }
}

TEST(RadixOrder, ColumnReadWhereItLiesMatchesACopiedColumn) {
  ExpectColumnOrderMatchesCopiedColumn<double>(1);
  ExpectColumnOrderMatchesCopiedColumn<float>(2);
}

}  // namespace
