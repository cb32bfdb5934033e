// Exact groups of few-valued tables without a sort, against the sorting road
// (the stable tolerant row sort, then renumbering by first occurrence): the
// same representatives and group numbers in both numberings, on tables with
// signed zeros and subnormals, at the bounds of the ranked columns; and the
// tables that must not take this road (NaN, infinities, too many distinct
// values, columns or numbers) leave the outputs untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "lexicographic/ranked_groups.hpp"
#include "lexicographic/sort_ids_and_inverse.hpp"
#include "lexicographic/unique_ids.hpp"

namespace {

using rodu::IdVector;
using rodu::internal::Poller;
using rodu::internal::RankedGroups;

// index[g] is the row that stands for group g and inverse[i] is the group of row i, so the two
// roads can be compared field by field.
struct Groups {
  std::vector<int> index;
  std::vector<int> inverse;
};

// The sorting road's result for tolerance 0.
template <class T>
Groups Sorted(const std::vector<T>& data, int height, int width, bool first_occurrence) {
  IdVector sorted_ids;
  IdVector unique_ids;
  Groups groups{{}, std::vector<int>(static_cast<std::size_t>(height))};
  if (first_occurrence) {
    rodu::UniqueIds<true, T, int>(data.data(), height, width, T(0), sorted_ids, unique_ids,
                                  groups.inverse.data());
  } else {
    rodu::UniqueIds<false, T, int>(data.data(), height, width, T(0), sorted_ids, unique_ids,
                                   groups.inverse.data());
  }
  // unique_ids holds positions in the sorted order, not rows, so each one goes through sorted_ids
  // to become a row number.
  for (int first : unique_ids) groups.index.push_back(sorted_ids[static_cast<std::size_t>(first)]);
  if (first_occurrence) {
    // The groups come out of the sort in value order. Renumbering has to change index and inverse
    // together, or the inverse would still point at the old group numbers.
    rodu::SortIdsAndInverse<int>(static_cast<int>(groups.index.size()), groups.index.data(),
                                 height, groups.inverse.data());
  }
  return groups;
}

// Returns whether the ranked road took the table. After a refusal, groups shows whatever the call
// left in its outputs.
template <class T>
bool Ranked(const std::vector<T>& data, int height, int width, bool first_occurrence,
            Groups& groups) {
  IdVector representatives;
  // No group has the number -7, so a refused table must still show it in each row, and a row
  // skipped in an accepted table fails the comparison with the sort.
  groups.inverse.assign(static_cast<std::size_t>(height), -7);
  Poller never;
  const bool done = RankedGroups(data.data(), height, width, first_occurrence, never,
                                 representatives, groups.inverse.data());
  groups.index.assign(representatives.begin(), representatives.end());
  return done;
}

// distinct must be at least 1, since distinct - 1 would wrap around at zero. The modulo keeps the
// index inside the pool even if distinct is larger than it.
template <class T>
std::vector<T> Table(int height, int width, const std::vector<T>& pool, std::size_t distinct,
                     unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> pick(0, distinct - 1);
  std::vector<T> data(static_cast<std::size_t>(height) * static_cast<std::size_t>(width));
  for (T& value : data) value = pool[pick(random) % pool.size()];
  return data;
}

// count is an upper bound on the distinct values, because two draws may round to the same T.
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
  // The first pool has three entries but two distinct values, as 0.0 equals -0.0; the second has
  // six entries and five values.
  const std::vector<std::vector<T>> pools = {
      {T(0), T(-0.0), T(1)},
      {tiny, -tiny, T(0), T(-0.0), std::numeric_limits<T>::max(), -std::numeric_limits<T>::max()},
      Levels<T>(20, 3),
      Levels<T>(1024, 4),
  };
  for (const auto& pool : pools) {
    // For example, 1024 levels run at widths 1 and 2, where 1024^2 is exactly 2^20, and 20 levels
    // run up to width 4, since 20^6 is 64 million.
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
  // With 65,536 rows the 1,331,000 possible numbers outnumber the rows and the table is refused;
  // the second height equals their count, which checks that the bound is inclusive.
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
  // Row 2500, last column: the NaN sits in the middle of the table, past many ordinary values.
  with_nan[3 * 2500 + 2] = std::numeric_limits<T>::quiet_NaN();
  auto with_infinity = Table<T>(height, 3, pool, pool.size(), 2);
  // The first value of the last row, so a scan that ends early would miss it.
  with_infinity[3 * 4999] = -std::numeric_limits<T>::infinity();
  // About 1,088 of the 1,100 levels turn up in each column. Their product, near 1.18 million, also
  // exceeds both 2^20 and the row count, so this case does not isolate the limit on values per
  // column.
  const auto many_values = Table<T>(height, 2, Levels<T>(1100, 3), 1100, 3);
  // One column more than the widest table accepted above; 20^7 numbers would be far too many as
  // well.
  const auto many_columns = Table<T>(height, 7, pool, pool.size(), 4);
  struct Case {
    const std::vector<T>* data;
    int width;
  };
  for (const Case& c : {Case{&with_nan, 3}, Case{&with_infinity, 3}, Case{&many_values, 2},
                        Case{&many_columns, 7}}) {
    for (bool first_occurrence : {false, true}) {
      Groups ranked;
      EXPECT_FALSE(Ranked(*c.data, height, c.width, first_occurrence, ranked));
      EXPECT_TRUE(ranked.index.empty());
      EXPECT_EQ(ranked.inverse, std::vector<int>(height, -7));
    }
  }
  Groups none;
  const std::vector<T> empty;
  // Tables with no rows or no columns are refused too, rather than reported as done with zero
  // groups or a single one.
  EXPECT_FALSE(Ranked(empty, 0, 3, true, none));
  EXPECT_FALSE(Ranked(empty, 4, 0, true, none));
}

}  // namespace
