// Exact groups (tolerance 0) found without the tolerant sort, against the
// sorting road (the stable tolerant row sort, then renumbering by first
// occurrence): the same representatives and group numbers in both
// numberings. By rank numbers: on few-valued tables with signed zeros and
// subnormals, at the bounds of the ranked columns, and tables that must not
// take this road (NaN, infinities, too many distinct values, columns or
// numbers) leave the outputs untouched. By the exact column sort: on random
// duplicates, long runs of equal leading values (radix passes inside runs),
// constant columns, rows wide enough to end the nested passes, infinities,
// signed zeros and subnormals; a NaN anywhere leaves the outputs untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "lexicographic/exact_groups.hpp"
#include "lexicographic/packed_row_keys.hpp"
#include "lexicographic/ranked_groups.hpp"
#include "lexicographic/sort_ids_and_inverse.hpp"
#include "lexicographic/unique_ids.hpp"
#include "exact_reference.hpp"

namespace {

using rodu::IdVector;
using rodu::internal::Poller;
using rodu::internal::ExactGroups;
using rodu::internal::RankedGroups;

using rodu_test::Groups;
using rodu_test::Sorted;

template <class T>
bool Ranked(const std::vector<T>& data, int height, int width, bool first_occurrence,
            Groups& groups) {
  IdVector representatives;
  groups.inverse.assign(static_cast<std::size_t>(height), -7);
  Poller never;
  const bool done = RankedGroups(data.data(), height, width, first_occurrence, never,
                                 representatives, groups.inverse.data());
  groups.index.assign(representatives.begin(), representatives.end());
  return done;
}

// By packed keys where the table packs, else (or without `packed`) by the
// column sort.
template <class T>
bool Exact(const std::vector<T>& data, int height, int width, bool first_occurrence,
           Groups& groups, bool packed = true) {
  IdVector representatives;
  groups.inverse.assign(static_cast<std::size_t>(height), -7);
  Poller never;
  const bool done = ExactGroups(data.data(), height, width, first_occurrence, never,
                               representatives, groups.inverse.data(),
                               packed ? rodu::internal::ExactRoad::kPackedKeys
                                      : rodu::internal::ExactRoad::kColumnSort);
  groups.index.assign(representatives.begin(), representatives.end());
  return done;
}

template <class T>
std::vector<T> Table(int height, int width, const std::vector<T>& pool, std::size_t distinct,
                     unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> pick(0, distinct - 1);
  std::vector<T> data(static_cast<std::size_t>(height) * static_cast<std::size_t>(width));
  for (T& value : data) value = pool[pick(random) % pool.size()];
  return data;
}

template <class T>
std::vector<T> Levels(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> level(-2.0, 2.0);
  std::vector<T> pool(count);
  for (T& value : pool) value = T(level(random));
  return pool;
}

template <class T>
class RankedGroupsTest : public ::testing::Test {};
using Elements = ::testing::Types<float, double>;
TYPED_TEST_SUITE(RankedGroupsTest, Elements);

TYPED_TEST(RankedGroupsTest, MatchesTheSortInBothNumberings) {
  using T = TypeParam;
  const T tiny = std::numeric_limits<T>::denorm_min();
  const std::vector<std::vector<T>> pools = {
      {T(0), T(-0.0), T(1)},
      {tiny, -tiny, T(0), T(-0.0), std::numeric_limits<T>::max(), -std::numeric_limits<T>::max()},
      Levels<T>(20, 3),
      Levels<T>(1024, 4),
  };
  for (const auto& pool : pools) {
    for (int width : {1, 2, 3, 4, 6}) {
      // The numbers (products of the columns' counts of values) must fit the
      // cache-sized table these heights allow.
      if (std::pow(static_cast<double>(pool.size()), width) > double(1 << 20)) continue;
      for (int height : {1, 2, 5, 64, 3000}) {
        const auto data = Table<T>(height, width, pool, pool.size(), 11u * height + width);
        for (bool first_occurrence : {false, true}) {
          Groups ranked;
          ASSERT_TRUE(Ranked(data, height, width, first_occurrence, ranked));
          const Groups sorted = Sorted(data, height, width, first_occurrence);
          EXPECT_EQ(ranked.index, sorted.index) << height << " x " << width;
          EXPECT_EQ(ranked.inverse, sorted.inverse) << height << " x " << width;
        }
      }
    }
  }
}

TYPED_TEST(RankedGroupsTest, NumbersBeyondTheCacheBoundUpToOnePerRow) {
  using T = TypeParam;
  // Three columns of 110 values: 1,331,000 numbers, above the cache-sized
  // bound; they qualify only for a table of at least as many rows.
  const auto pool = Levels<T>(110, 9);
  const int width = 3;
  for (int height : {1 << 16, 1331000}) {
    const auto data = Table<T>(height, width, pool, pool.size(), 5);
    for (bool first_occurrence : {false, true}) {
      Groups ranked;
      const bool done = Ranked(data, height, width, first_occurrence, ranked);
      EXPECT_EQ(done, height >= 1331000);
      if (!done) continue;
      const Groups sorted = Sorted(data, height, width, first_occurrence);
      EXPECT_EQ(ranked.index, sorted.index);
      EXPECT_EQ(ranked.inverse, sorted.inverse);
    }
  }
}

TYPED_TEST(RankedGroupsTest, TablesThatDoNotQualifyAreLeftAlone) {
  using T = TypeParam;
  const auto pool = Levels<T>(20, 1);
  const int height = 5000;
  auto with_nan = Table<T>(height, 3, pool, pool.size(), 1);
  with_nan[3 * 2500 + 2] = std::numeric_limits<T>::quiet_NaN();
  auto with_infinity = Table<T>(height, 3, pool, pool.size(), 2);
  with_infinity[3 * 4999] = -std::numeric_limits<T>::infinity();
  const auto many_values = Table<T>(height, 2, Levels<T>(1100, 3), 1100, 3);
  const auto many_columns = Table<T>(height, 7, pool, pool.size(), 4);
  // Few values in the leading rows, which are ranked on their own first,
  // and 1,100 distinct ones in column 1 only below them.
  auto many_values_late = Table<T>(height, 3, pool, pool.size(), 5);
  for (int i = 4096 - 200; i < height; ++i) {
    many_values_late[3 * static_cast<std::size_t>(i) + 1] = static_cast<T>(i) + T(0.5);
  }
  struct Case {
    const std::vector<T>* data;
    int width;
  };
  for (const Case& c : {Case{&with_nan, 3}, Case{&with_infinity, 3}, Case{&many_values, 2},
                        Case{&many_columns, 7}, Case{&many_values_late, 3}}) {
    for (bool first_occurrence : {false, true}) {
      Groups ranked;
      EXPECT_FALSE(Ranked(*c.data, height, c.width, first_occurrence, ranked));
      EXPECT_TRUE(ranked.index.empty());
      EXPECT_EQ(ranked.inverse, std::vector<int>(height, -7));
    }
  }
  Groups none;
  const std::vector<T> empty;
  EXPECT_FALSE(Ranked(empty, 0, 3, true, none));
  EXPECT_FALSE(Ranked(empty, 4, 0, true, none));
}

TYPED_TEST(RankedGroupsTest, ExactSortMatchesTheSortInBothNumberings) {
  using T = TypeParam;
  const T tiny = std::numeric_limits<T>::denorm_min();
  const T inf = std::numeric_limits<T>::infinity();
  struct Shape {
    int height;
    int width;
    std::vector<std::size_t> distinct;  // per column (the last repeats)
  };
  const std::vector<Shape> shapes = {
      {1, 1, {1}},
      {2, 3, {2}},
      {1000, 1, {300}},
      {5000, 3, {2000}},       // random rows, many exact copies
      {5000, 3, {3, 1, 4000}}, // long runs of the first value, a constant column
      {4000, 2, {1, 1}},       // every row equal
      {3000, 24, {2, 1}},      // nested runs deeper than the radix levels go
      {3000, 4, {1, 1, 1, 3000}},
      {70000, 2, {5000, 70000}},
  };
  std::mt19937 random(17);
  for (const Shape& shape : shapes) {
    std::vector<std::vector<T>> pools(static_cast<std::size_t>(shape.width));
    for (int j = 0; j < shape.width; ++j) {
      const std::size_t count =
          shape.distinct[std::min<std::size_t>(static_cast<std::size_t>(j), shape.distinct.size() - 1)];
      pools[j] = Levels<T>(count, 100u + static_cast<unsigned>(j));
      // Values that compare specially, in the pools large enough to hold them.
      if (count >= 8) {
        pools[j][0] = inf;
        pools[j][1] = -inf;
        pools[j][2] = T(0);
        pools[j][3] = T(-0.0);
        pools[j][4] = tiny;
        pools[j][5] = -tiny;
      }
    }
    std::vector<T> data(static_cast<std::size_t>(shape.height) * shape.width);
    for (int i = 0; i < shape.height; ++i) {
      for (int j = 0; j < shape.width; ++j) {
        const auto& pool = pools[static_cast<std::size_t>(j)];
        data[static_cast<std::size_t>(i) * shape.width + j] =
            pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)];
      }
    }
    for (bool first_occurrence : {false, true}) {
      const Groups sorted = Sorted(data, shape.height, shape.width, first_occurrence);
      for (bool packed : {false, true}) {
        Groups exact;
        ASSERT_TRUE(Exact(data, shape.height, shape.width, first_occurrence, exact, packed));
        EXPECT_EQ(exact.index, sorted.index) << shape.height << " x " << shape.width;
        EXPECT_EQ(exact.inverse, sorted.inverse) << shape.height << " x " << shape.width;
      }
    }
  }
}

TYPED_TEST(RankedGroupsTest, ExactSortOfRunsNestedDeeperThanTheRadixLevels) {
  using T = TypeParam;
  // Column j sets apart the rows i with i % 30 == j: each level splits a
  // hundred rows off a long run, so the runs stay long past the last radix
  // level and are finished by comparisons.
  const int height = 3000;
  const int width = 24;
  std::vector<T> data(static_cast<std::size_t>(height) * width);
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j) {
      data[static_cast<std::size_t>(i) * width + j] = i % 30 == j ? T(1) : T(i % 7 == 0 ? -0.0 : 0.0);
    }
  }
  for (bool first_occurrence : {false, true}) {
    const Groups sorted = Sorted(data, height, width, first_occurrence);
    for (bool packed : {false, true}) {
      Groups exact;
      ASSERT_TRUE(Exact(data, height, width, first_occurrence, exact, packed));
      EXPECT_EQ(exact.index, sorted.index);
      EXPECT_EQ(exact.inverse, sorted.inverse);
      EXPECT_EQ(exact.index.size(), 25u);
    }
  }
}

TYPED_TEST(RankedGroupsTest, ExactSortLeavesTablesWithNaNAlone) {
  using T = TypeParam;
  const auto pool = Levels<T>(50, 2);
  for (std::size_t at : {std::size_t{0}, std::size_t{3 * 777 + 1}, std::size_t{3 * 1000 - 1}}) {
    auto data = Table<T>(1000, 3, pool, pool.size(), 8);
    data[at] = std::numeric_limits<T>::quiet_NaN();
    for (bool first_occurrence : {false, true}) {
      for (bool packed : {false, true}) {
        Groups exact;
        EXPECT_FALSE(Exact(data, 1000, 3, first_occurrence, exact, packed));
        EXPECT_TRUE(exact.index.empty());
        EXPECT_EQ(exact.inverse, std::vector<int>(1000, -7));
      }
    }
  }
  Groups none;
  const std::vector<T> empty;
  EXPECT_FALSE(Exact(empty, 0, 3, true, none));
  EXPECT_FALSE(Exact(empty, 4, 0, false, none));
}

// Rows of quantised values: a grid of `steps` values per unit over [low,
// high), with infinities and signed zeros mixed in, and half the rows
// copies of others. (A subnormal's low mantissa bits would leave no
// trailing bits to shift out.)
template <class T>
std::vector<T> Quantised(int height, int width, double low, double high, double steps,
                         unsigned seed, bool specials) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(low, high);
  std::uniform_int_distribution<int> special(0, 199);
  const T inf = std::numeric_limits<T>::infinity();
  const T pool[] = {inf, -inf, T(0), T(-0.0), T(-0.0), T(0)};
  std::vector<T> data(static_cast<std::size_t>(height) * static_cast<std::size_t>(width));
  for (int i = 0; i < height; ++i) {
    const bool copy = i > 0 && i % 2 == 1;
    const int from = copy ? std::uniform_int_distribution<int>(0, i - 1)(random) : i;
    for (int j = 0; j < width; ++j) {
      const std::size_t at = static_cast<std::size_t>(i) * width + j;
      if (copy) {
        data[at] = data[static_cast<std::size_t>(from) * width + j];
        continue;
      }
      const int pick = special(random);
      data[at] = specials && pick < 6 ? pool[pick] : T(std::floor(value(random) * steps) / steps);
    }
  }
  return data;
}

TYPED_TEST(RankedGroupsTest, PackedKeysMatchTheSortInBothNumberings) {
  using T = TypeParam;
  using rodu::internal::PackedKeyLayout;
  using rodu::internal::PackedKeys;
  using rodu::internal::PlanPackedKeys;
  struct Case {
    int height, width;
    double low, high, steps;
    bool specials;
    bool below_the_word;  // whether the keys need bits below their 64-bit word
  };
  // float32 holds fewer steps exactly: its grids are coarser.
  const bool wide = sizeof(T) == 8;
  const double fine = wide ? double(1 << 20) : double(1 << 10);
  const std::vector<Case> cases = {
      {1, 1, 0, 1, 4, false, false},
      {3000, 1, -5, 5, 1 << 10, true, false},
      {4000, 2, -1, 1, 1 << 12, true, false},
      {5000, 3, 0, 1, fine, true, wide},  // zeros among values of many exponents
      {5000, 3, 0, 1, fine, false, wide},
      {3000, 5, -3, 3, 8, true, false},
      {2000, 4, 100, 101, wide ? double(1 << 16) : 256.0, false, false},
  };
  Poller never;
  for (const Case& c : cases) {
    const auto data = Quantised<T>(c.height, c.width, c.low, c.high, c.steps,
                                   static_cast<unsigned>(c.height + c.width), c.specials);
    PackedKeyLayout<T> layout;
    ASSERT_EQ(PlanPackedKeys(data.data(), c.height, c.width, never, layout), PackedKeys::kPacked)
        << c.height << " x " << c.width;
    EXPECT_EQ(layout.low_bits > 0, c.below_the_word) << layout.total_bits;
    for (bool first_occurrence : {false, true}) {
      Groups exact;
      ASSERT_TRUE(Exact(data, c.height, c.width, first_occurrence, exact));
      const Groups sorted = Sorted(data, c.height, c.width, first_occurrence);
      EXPECT_EQ(exact.index, sorted.index) << c.height << " x " << c.width;
      EXPECT_EQ(exact.inverse, sorted.inverse) << c.height << " x " << c.width;
    }
    // In sorted order the groups' rows come unpacked from the sorted keys:
    // bit for bit the representatives' rows, signed zeros included.
    {
      std::vector<T> unique;
      IdVector representatives;
      std::vector<int> inverse(static_cast<std::size_t>(c.height));
      ASSERT_TRUE(ExactGroups(data.data(), c.height, c.width, false, never, representatives,
                              inverse.data(), rodu::internal::ExactRoad::kPackedKeys,
                              [&](std::size_t count) {
                                unique.resize(count * static_cast<std::size_t>(c.width));
                                return unique.data();
                              }));
      ASSERT_EQ(unique.size(), representatives.size() * static_cast<std::size_t>(c.width));
      for (std::size_t g = 0; g < representatives.size(); ++g) {
        const T* row = data.data() + static_cast<std::size_t>(representatives[g]) * c.width;
        ASSERT_EQ(std::memcmp(unique.data() + g * c.width, row, sizeof(T) * c.width), 0) << g;
      }
    }
    // Packing and unpacking a block a column at a time give what a row at a
    // time gives, bit for bit.
    {
      const std::size_t height = static_cast<std::size_t>(c.height);
      const std::size_t width = static_cast<std::size_t>(c.width);
      std::vector<std::uint64_t> high(height);
      std::vector<std::uint32_t> low(height);
      layout.PackBlock(data.data(), height, width, high.data(), low.data());
      std::vector<T> rows(height * width), row(width);
      layout.UnpackBlock(high.data(), low.data(), height, width, rows.data());
      for (std::size_t i = 0; i < height; ++i) {
        std::uint64_t h;
        std::uint32_t l;
        layout.Pack(data.data() + i * width, h, l);
        ASSERT_EQ(high[i], h) << i;
        ASSERT_EQ(low[i], l) << i;
        layout.Unpack(h, l, row.data());
        ASSERT_EQ(std::memcmp(rows.data() + i * width, row.data(), sizeof(T) * width), 0) << i;
      }
    }
    // The packed keys order any two rows as their keys do column by column.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> row(0, c.height - 1);
    for (int trial = 0; trial < 2000; ++trial) {
      const T* a = data.data() + static_cast<std::size_t>(row(random)) * c.width;
      const T* b = data.data() + static_cast<std::size_t>(row(random)) * c.width;
      int order = 0;
      for (int j = 0; j < c.width && order == 0; ++j) {
        const auto p = rodu::internal::OrderedKey(a[j]);
        const auto q = rodu::internal::OrderedKey(b[j]);
        order = p < q ? -1 : (p > q ? 1 : 0);
      }
      std::uint64_t ha, hb;
      std::uint32_t la, lb;
      layout.Pack(a, ha, la);
      layout.Pack(b, hb, lb);
      const int packed = ha != hb ? (ha < hb ? -1 : 1) : (la != lb ? (la < lb ? -1 : 1) : 0);
      ASSERT_EQ(packed, order);
    }
  }
}

// Packed keys number the groups by first occurrence themselves when the
// groups' first rows are dense enough for a bitmap of them, and leave it to
// the renumbering otherwise: a group first met late among few groups, a
// group first met early, and every row a group take both ways.
TYPED_TEST(RankedGroupsTest, PackedKeysNumberByFirstOccurrenceDenseOrSparse) {
  using T = TypeParam;
  const int height = 3000;
  const int width = 2;
  std::vector<std::vector<T>> tables;
  std::vector<T> late(static_cast<std::size_t>(height) * width, T(1.5));
  late[static_cast<std::size_t>(height - 1) * width + 1] = T(-2.0);  // first and only at the end
  late[static_cast<std::size_t>(height / 2) * width] = T(0.25);
  tables.push_back(late);
  std::vector<T> early = late;
  early[1] = T(-2.0);
  tables.push_back(early);
  std::vector<T> distinct(static_cast<std::size_t>(height) * width);
  for (int i = 0; i < height; ++i) {
    distinct[static_cast<std::size_t>(i) * width] = T((i * 7919) % height);
    distinct[static_cast<std::size_t>(i) * width + 1] = T(-0.5 * (i % 3));
  }
  tables.push_back(distinct);
  for (const auto& data : tables) {
    Groups packed;
    ASSERT_TRUE(Exact(data, height, width, true, packed, true));
    const Groups sorted = Sorted(data, height, width, true);
    EXPECT_EQ(packed.index, sorted.index);
    EXPECT_EQ(packed.inverse, sorted.inverse);
  }
}

// Beyond 2^21 rows the row numbers and 11 low key bits no longer share a
// 32-bit payload, and the low bits are kept in an array of their own: the
// groups and unique rows must not change with that.
TYPED_TEST(RankedGroupsTest, PackedKeysWithLowBitsApartFromTheRowNumbers) {
  using T = TypeParam;
  using rodu::internal::PackedKeyLayout;
  using rodu::internal::PackedKeys;
  using rodu::internal::PlanPackedKeys;
  // Values 1 + k / 2^bits in [1, 2): one exponent, `bits` mantissa bits
  // each, so the columns' parts add up to exactly 64 + 11 bits.
  const bool wide = sizeof(T) == 8;
  const std::vector<int> bits = wide ? std::vector<int>{52, 23} : std::vector<int>{23, 23, 23, 6};
  const int width = static_cast<int>(bits.size());
  const int height = (1 << 21) + 4099;
  std::mt19937_64 random(11);
  std::vector<T> data(static_cast<std::size_t>(height) * static_cast<std::size_t>(width));
  for (int i = 0; i < height; ++i) {
    // Every third row a copy of an earlier one, so that groups hold several rows.
    const bool copy = i > 0 && i % 3 == 2;
    const std::size_t from = copy ? static_cast<std::size_t>(random() % static_cast<unsigned>(i)) : 0;
    for (int j = 0; j < width; ++j) {
      const std::size_t at = static_cast<std::size_t>(i) * width + j;
      if (copy) {
        data[at] = data[from * width + j];
      } else {
        const std::uint64_t k = random() >> (64 - bits[static_cast<std::size_t>(j)]);
        data[at] = T(1.0 + std::ldexp(static_cast<double>(k), -bits[static_cast<std::size_t>(j)]));
      }
    }
  }
  // The largest steps in every column, so each column spans its full width.
  for (int j = 0; j < width; ++j) {
    data[static_cast<std::size_t>(j)] = T(1.0);
    data[static_cast<std::size_t>(width + j)] =
        T(2.0 - std::ldexp(1.0, -bits[static_cast<std::size_t>(j)]));
  }
  Poller never;
  PackedKeyLayout<T> layout;
  ASSERT_EQ(PlanPackedKeys(data.data(), height, width, never, layout), PackedKeys::kPacked);
  ASSERT_EQ(layout.total_bits, 64 + rodu::internal::kLowKeyBits);
  for (bool first_occurrence : {false, true}) {
    Groups packed, columns;
    ASSERT_TRUE(Exact(data, height, width, first_occurrence, packed, true));
    ASSERT_TRUE(Exact(data, height, width, first_occurrence, columns, false));
    ASSERT_EQ(packed.index, columns.index);
    ASSERT_EQ(packed.inverse, columns.inverse);
  }
  std::vector<T> unique;
  IdVector representatives;
  std::vector<int> inverse(static_cast<std::size_t>(height));
  ASSERT_TRUE(ExactGroups(data.data(), height, width, false, never, representatives,
                          inverse.data(), rodu::internal::ExactRoad::kPackedKeys,
                          [&](std::size_t count) {
                            unique.resize(count * static_cast<std::size_t>(width));
                            return unique.data();
                          }));
  ASSERT_EQ(unique.size(), representatives.size() * static_cast<std::size_t>(width));
  for (std::size_t g = 0; g < representatives.size(); ++g) {
    const T* row = data.data() + static_cast<std::size_t>(representatives[g]) * width;
    ASSERT_EQ(std::memcmp(unique.data() + g * width, row, sizeof(T) * width), 0) << g;
  }
}

// Runs of equal high words sorted by their low bits afterwards give the
// stable order by (high word, low bits): short runs by insertion, long ones
// by a counting pass, with the low bits in the payload or read through it.
TEST(ExactRoad, TiesOfHighWordsSortedStablyByTheirLowBits) {
  using rodu::internal::SortTiesByLowBits;
  std::mt19937 random(17);
  // Runs from below the insertion sort's bound to beyond 2^low_bits, so
  // that the counting passes take digits of every width and, for 1 and 8
  // low bits, a single pass.
  for (int low_bits : {1, 5, 8, 11, 16}) {
    std::vector<std::uint64_t> keys;
    for (std::size_t length : {1, 2, 3, 31, 32, 33, 34, 63, 64, 65, 200, 5, 1000, 1, 4097, 33}) {
      const std::uint64_t key = keys.empty() ? 0 : keys.back() + 1 + random() % 3;
      keys.insert(keys.end(), length, key);
    }
    const std::size_t size = keys.size();
    std::vector<std::uint32_t> low(size);
    for (auto& l : low) l = static_cast<std::uint32_t>(random() % (1u << low_bits));
    for (bool in_payload : {false, true}) {
      // Payloads: ascending row numbers, with the low bits beside them or not.
      std::vector<std::uint32_t> payloads(size), scratch(size);
      for (std::size_t i = 0; i < size; ++i) {
        payloads[i] = in_payload ? (static_cast<std::uint32_t>(i) << low_bits) | low[i]
                                 : static_cast<std::uint32_t>(i);
      }
      const auto low_of = [&](std::uint32_t payload) -> std::uint32_t {
        return in_payload ? payload & ((1u << low_bits) - 1) : low[payload];
      };
      auto expected = payloads;
      std::stable_sort(expected.begin(), expected.end(), [&](std::uint32_t a, std::uint32_t b) {
        const std::size_t ia = in_payload ? a >> low_bits : a;
        const std::size_t ib = in_payload ? b >> low_bits : b;
        if (keys[ia] != keys[ib]) return keys[ia] < keys[ib];
        return low_of(a) < low_of(b);
      });
      Poller never;
      SortTiesByLowBits(keys.data(), payloads.data(), size, low_bits, scratch.data(), never,
                        low_of);
      EXPECT_EQ(payloads, expected) << low_bits << " " << in_payload;
    }
  }
}

TEST(ExactRoad, PackedKeysOnlyForLargeTablesOfFewColumns) {
  using rodu::internal::ExactRoad;
  using rodu::internal::ExactRoadBySize;
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  EXPECT_EQ(ExactRoadBySize(kMiB, 3, 8), ExactRoad::kColumnSort);        // 24 MiB
  EXPECT_EQ(ExactRoadBySize(3 * kMiB, 3, 8), ExactRoad::kPackedKeys);    // 72 MiB
  EXPECT_EQ(ExactRoadBySize(6 * kMiB, 3, 4), ExactRoad::kPackedKeys);
  EXPECT_EQ(ExactRoadBySize(kMiB, 75, 8), ExactRoad::kPackedKeys);
  // Two rows of millions of columns: a summary per column would be many
  // times the table.
  EXPECT_EQ(ExactRoadBySize(2, 8 * kMiB, 4), ExactRoad::kColumnSort);
  EXPECT_EQ(ExactRoadBySize(kMiB, 76, 8), ExactRoad::kColumnSort);
}

TYPED_TEST(RankedGroupsTest, KeysTooWideToPackOrHoldingNaNAreNotPlanned) {
  using T = TypeParam;
  using rodu::internal::PackedKeyLayout;
  using rodu::internal::PackedKeys;
  using rodu::internal::PlanPackedKeys;
  Poller never;
  PackedKeyLayout<T> layout;
  // Full-precision values: each column needs about a whole key.
  const auto random_levels = Table<T>(40000, 4, Levels<T>(30000, 6), 30000, 3);
  EXPECT_EQ(PlanPackedKeys(random_levels.data(), 40000, 4, never, layout), PackedKeys::kTooWide);
  // A NaN after the rows that showed the keys too wide is still found.
  auto late_nan = random_levels;
  late_nan.back() = std::numeric_limits<T>::quiet_NaN();
  EXPECT_EQ(PlanPackedKeys(late_nan.data(), 40000, 4, never, layout), PackedKeys::kNaN);
  auto grid = Quantised<T>(3000, 2, 0, 4, 16, 1, true);
  grid[2 * 1234 + 1] = std::numeric_limits<T>::quiet_NaN();
  EXPECT_EQ(PlanPackedKeys(grid.data(), 3000, 2, never, layout), PackedKeys::kNaN);
  // Constant columns take no bits.
  const std::vector<T> constant(3 * 500, T(2.5));
  ASSERT_EQ(PlanPackedKeys(constant.data(), 500, 3, never, layout), PackedKeys::kPacked);
  EXPECT_EQ(layout.total_bits, 0);
  // ... and come back from the key they share.
  std::vector<std::uint64_t> high(500, ~std::uint64_t{0});
  std::vector<std::uint32_t> low(500, 1);
  layout.PackBlock(constant.data(), 500, 3, high.data(), low.data());
  EXPECT_EQ(high, std::vector<std::uint64_t>(500, 0));
  EXPECT_EQ(low, std::vector<std::uint32_t>(500, 0));
  std::vector<T> back(3 * 500);
  layout.UnpackBlock(high.data(), low.data(), 500, 3, back.data());
  EXPECT_EQ(back, constant);
}

}  // namespace
