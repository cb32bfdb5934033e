// Exact sorts of rows by the ranks of few distinct values: the rank numbers
// themselves (order, ties, -0.0, where the ranked columns end), the counting
// order's stability, and the tolerance-0 row sort that uses them against the
// stable comparison sort, on tables whose leading columns all qualify, whose
// later columns do not, and with infinities, subnormals and NaN rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "common/dense_ranks.hpp"
#include "common/stable_sort.hpp"
#include "lexicographic/arg_sort_along_height.hpp"
#include "lexicographic/unique_ids.hpp"

namespace {

using rodu::internal::DenseRankNumbers;
using rodu::internal::Poller;

template <class T>
std::vector<T> FewValues(int height, int width, const std::vector<int>& distinct, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> level(-3.0, 3.0);
  std::vector<std::vector<T>> levels(static_cast<std::size_t>(width));
  for (int j = 0; j < width; ++j) {
    const int count = distinct[static_cast<std::size_t>(std::min<int>(j, static_cast<int>(distinct.size()) - 1))];
    for (int v = 0; v < count; ++v) levels[j].push_back(T(level(random)));
  }
  std::vector<T> data(static_cast<std::size_t>(height) * width);
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j) {
      const auto& column = levels[static_cast<std::size_t>(j)];
      data[static_cast<std::size_t>(i) * width + j] =
          column[std::uniform_int_distribution<std::size_t>(0, column.size() - 1)(random)];
    }
  }
  return data;
}

struct Ranked {
  int columns;
  std::size_t domain;
  std::vector<int> numbers;
};

template <class T>
Ranked Rank(const std::vector<T>& data, int height, int width) {
  std::vector<int> rows(static_cast<std::size_t>(height));
  std::iota(rows.begin(), rows.end(), 0);
  Ranked result{0, 0, std::vector<int>(static_cast<std::size_t>(height), -1)};
  Poller never;
  result.columns = DenseRankNumbers(data.data(), width, rows.data(), rows.data(),
                                    rows.size(), result.numbers.data(), result.domain, never);
  return result;
}

// Numbers order rows as their values in the ranked columns do, and tie
// exactly the rows equal there.
template <class T>
void ExpectNumbersFollowValues(const std::vector<T>& data, int height, int width,
                               const Ranked& ranked) {
  const auto less = [&](int a, int b) {
    for (int j = 0; j < ranked.columns; ++j) {
      const T x = data[static_cast<std::size_t>(a) * width + j];
      const T y = data[static_cast<std::size_t>(b) * width + j];
      if (x != y) return x < y;
    }
    return false;
  };
  std::mt19937 random(3);
  std::uniform_int_distribution<int> row(0, height - 1);
  for (int trial = 0; trial < 4000; ++trial) {
    const int a = row(random), b = row(random);
    const int na = ranked.numbers[static_cast<std::size_t>(a)];
    const int nb = ranked.numbers[static_cast<std::size_t>(b)];
    ASSERT_GE(na, 0);
    ASSERT_LT(static_cast<std::size_t>(na), ranked.domain);
    EXPECT_EQ(less(a, b), na < nb) << a << " " << b;
    EXPECT_EQ(!less(a, b) && !less(b, a), na == nb) << a << " " << b;
  }
}

TEST(DenseRanks, NumbersFollowTheValuesOfTheColumnsThatQualify) {
  struct Case {
    int width;
    std::vector<int> distinct;  // per column, the last repeated
    int columns;                // expected ranked columns
  };
  const std::vector<Case> cases = {
      {4, {20}, 4},
      {3, {1}, 3},
      {2, {1024}, 2},                 // exactly the most a column may hold
      {3, {20, 1025, 3}, 1},          // one too many ends the run
      {3, {2000}, 0},                 // column 0 does not qualify
      {8, {2}, 6},                    // at most six columns
      {4, {1000, 1000, 1000, 5}, 3},  // 10^9 * 5 numbers would not fit 31 bits
  };
  for (const Case& c : cases) {
    const int height = 20000;
    const auto data = FewValues<double>(height, c.width, c.distinct, 11);
    const Ranked ranked = Rank(data, height, c.width);
    EXPECT_EQ(ranked.columns, c.columns) << c.width << " " << c.distinct[0];
    if (ranked.columns > 0) ExpectNumbersFollowValues(data, height, c.width, ranked);
  }
}

TEST(DenseRanks, SignedZerosShareARankAndInfinitiesEndTheColumns) {
  const double inf = std::numeric_limits<double>::infinity();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const std::vector<double> data = {0.0, 1.0, inf, -0.0, 1.0, 2.0, tiny, 0.0, 2.0, -tiny, 0.0, 1.0};
  Ranked ranked = Rank(data, 4, 3);
  EXPECT_EQ(ranked.columns, 2);  // column 2 holds an infinity
  EXPECT_EQ(ranked.numbers[0], ranked.numbers[1]);  // (0, 1) and (-0, 1)
  EXPECT_LT(ranked.numbers[3], ranked.numbers[0]);  // -tiny first
  EXPECT_LT(ranked.numbers[0], ranked.numbers[2]);  // then 0, then tiny
  const std::vector<double> leading_inf = {-inf, 1.0, 2.0, 3.0};
  EXPECT_EQ(Rank(leading_inf, 2, 2).columns, 0);
}

TEST(DenseRanks, CountingOrderIsStableAndMovesDataAlong) {
  std::mt19937 random(5);
  const std::size_t size = 5000;
  std::vector<int> numbers(size);
  for (int& n : numbers) n = std::uniform_int_distribution<int>(0, 40)(random);
  std::vector<int> order(size);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), random);
  std::vector<int> want = order;
  std::stable_sort(want.begin(), want.end(),
                   [&](int a, int b) { return numbers[a] < numbers[b]; });
  std::vector<int> moved(size, -1);
  const std::vector<int> before = order;
  Poller never;
  struct Move {
    const std::vector<int>* before;
    std::vector<int>* moved;
    void operator()(std::size_t i, std::size_t slot) const { (*moved)[slot] = (*before)[i]; }
    void Prefetch(std::size_t slot) const { EXPECT_LT(slot, moved->size()); }
  };
  ASSERT_TRUE(rodu::internal::CountingOrder(numbers.data(), order.data(), size, 41, never,
                                            Move{&before, &moved}));
  EXPECT_EQ(order, want);
  EXPECT_EQ(moved, want);
}

template <class T>
std::vector<int> StableComparisonSort(const std::vector<T>& data, int height, int width) {
  std::vector<int> ids(static_cast<std::size_t>(height));
  std::iota(ids.begin(), ids.end(), 0);
  rodu::GuardedStableSort(ids.data(), ids.data() + height,
                          rodu::internal::TolerantRowLess<T, int>{data.data(), width, T(0)});
  return ids;
}

template <class T, bool Stable>
std::vector<int> RowSort(const std::vector<T>& data, int height, int width) {
  rodu::IdVector ids(static_cast<std::size_t>(height));
  std::iota(ids.begin(), ids.end(), 0);
  rodu::internal::ArgSortAlongHeight<Stable, T, int>(data.data(), height, width, T(0), ids);
  return std::vector<int>(ids.begin(), ids.end());
}

template <class T>
void ExpectExactSortMatches(const std::vector<T>& data, int height, int width) {
  const std::vector<int> want = StableComparisonSort(data, height, width);
  EXPECT_EQ((RowSort<T, true>(data, height, width)), want);
  // Without NaN or infinities tied rows are equal rows, and the passes keep
  // them in input order in the unstable sort too.
  EXPECT_EQ((RowSort<T, false>(data, height, width)), want);
}

TEST(DenseRanks, ExactRowSortMatchesTheStableComparisonSort) {
  for (int width : {2, 3, 4, 7, 20}) {
    for (const std::vector<int>& distinct :
         std::vector<std::vector<int>>{{1}, {3}, {20}, {5, 2000}, {40, 40, 5000}, {1024}}) {
      for (int height : {64, 65, 3000}) {
        const auto data64 = FewValues<double>(height, width, distinct, 21);
        ExpectExactSortMatches(data64, height, width);
        const auto data32 = FewValues<float>(height, width, distinct, 22);
        ExpectExactSortMatches(data32, height, width);
      }
    }
  }
}

TEST(DenseRanks, ExactRowSortWithSignedZerosSubnormalsInfinitiesAndNaN) {
  const int height = 4000, width = 3;
  auto data = FewValues<double>(height, width, {6}, 31);
  std::mt19937 random(9);
  const double specials[] = {0.0, -0.0, std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::denorm_min()};
  for (double& value : data) {
    if (std::uniform_int_distribution<int>(0, 9)(random) == 0) value = specials[random() % 4];
  }
  ExpectExactSortMatches(data, height, width);
  // Infinities in a later column: the ranked columns end before it, and
  // equal infinities tie there exactly as the column-by-column sort ties them.
  for (int i = 0; i < height; i += 7) data[static_cast<std::size_t>(i) * width + 2] = HUGE_VAL;
  EXPECT_EQ((RowSort<double, true>(data, height, width)), StableComparisonSort(data, height, width));
  // NaN rows go behind the others; the rest keep the exact order.
  for (int i = 3; i < height; i += 11) data[static_cast<std::size_t>(i) * width + 1] = NAN;
  const std::vector<int> sorted = RowSort<double, true>(data, height, width);
  std::vector<int> clean;
  for (int row : sorted) {
    if (!std::isnan(data[static_cast<std::size_t>(row) * width + 1])) clean.push_back(row);
  }
  ASSERT_FALSE(clean.empty());
  for (std::size_t k = 1; k < clean.size(); ++k) {
    const rodu::internal::TolerantRowLess<double, int> less{data.data(), width, 0.0};
    EXPECT_FALSE(less(clean[k], clean[k - 1])) << k;
  }
}

}  // namespace

namespace {

// The groups at tolerance 0 where every column is ranked (the walk then
// compares rank numbers, not rows) against a walk of the stable comparison
// sort with the row match test; NaN rows, sorted behind, start their own.
template <class T, bool Stable>
void ExpectSameGroups(const std::vector<T>& data, int height, int width) {
  rodu::IdVector sorted_ids, unique_ids;
  std::vector<int> inverse(static_cast<std::size_t>(height), -1);
  rodu::UniqueIds<Stable, T, int>(data.data(), height, width, T(0), sorted_ids, unique_ids,
                                  inverse.data());
  std::vector<int> clean, nan_rows;
  for (int r = 0; r < height; ++r) {
    bool nan = false;
    for (int j = 0; j < width; ++j) nan = nan || std::isnan(data[static_cast<std::size_t>(r) * width + j]);
    (nan ? nan_rows : clean).push_back(r);
  }
  rodu::GuardedStableSort(clean.data(), clean.data() + clean.size(),
                          rodu::internal::TolerantRowLess<T, int>{data.data(), width, T(0)});
  std::vector<int> want_first;
  std::vector<int> want_inverse(static_cast<std::size_t>(height), -1);
  for (std::size_t k = 0; k < clean.size(); ++k) {
    const T* row = data.data() + static_cast<std::size_t>(clean[k]) * width;
    if (want_first.empty() ||
        rodu::internal::RowsDiffer(data.data() + static_cast<std::size_t>(clean[want_first.back()]) * width,
                                   row, width, T(0))) {
      want_first.push_back(static_cast<int>(k));
    }
    want_inverse[static_cast<std::size_t>(clean[k])] = static_cast<int>(want_first.size()) - 1;
  }
  ASSERT_EQ(std::vector<int>(sorted_ids.begin(), sorted_ids.begin() + static_cast<std::ptrdiff_t>(clean.size())), clean);
  const std::size_t clean_groups = want_first.size();
  ASSERT_GE(unique_ids.size(), clean_groups + (nan_rows.empty() ? 0 : 1));
  EXPECT_EQ(std::vector<int>(unique_ids.begin(), unique_ids.begin() + static_cast<std::ptrdiff_t>(clean_groups)), want_first);
  for (int r : clean) EXPECT_EQ(inverse[static_cast<std::size_t>(r)], want_inverse[static_cast<std::size_t>(r)]) << r;
  if (!nan_rows.empty()) {
    EXPECT_EQ(unique_ids[clean_groups], static_cast<int>(clean.size()));  // a group of its own
    for (int r : nan_rows) EXPECT_GE(inverse[static_cast<std::size_t>(r)], static_cast<int>(clean_groups));
  }
}

TEST(DenseRanks, GroupsFromRankNumbersMatchTheRowMatchTest) {
  for (int width : {2, 4, 6}) {
    for (int distinct : {1, 3, 20}) {
      for (int height : {64, 500, 20000}) {
        auto data = FewValues<double>(height, width, {distinct}, 41);
        ExpectSameGroups<double, true>(data, height, width);
        ExpectSameGroups<double, false>(data, height, width);
        for (int i = 5; i < height; i += 13) data[static_cast<std::size_t>(i) * width] = -0.0;
        for (int i = 7; i < height; i += 17) data[static_cast<std::size_t>(i) * width + 1] = NAN;
        ExpectSameGroups<double, true>(data, height, width);
        const auto single = FewValues<float>(height, width, {distinct}, 42);
        ExpectSameGroups<float, false>(single, height, width);
      }
    }
  }
}

}  // namespace
