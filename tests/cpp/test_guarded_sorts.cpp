#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "common/stable_sort.hpp"
#include "common/unstable_sort.hpp"
#include "lexicographic/tolerant_order.hpp"

namespace {

std::vector<int> Iota(int n) {
  std::vector<int> ids(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) ids[static_cast<std::size_t>(i)] = i;
  return ids;
}

bool IsPermutation(std::vector<int> ids) {
  std::sort(ids.begin(), ids.end());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] != static_cast<int>(i)) return false;
  }
  return true;
}

enum class Which { kUnstable, kStable };

template <class Less>
void Sort(Which which, std::vector<int>& ids, Less less) {
  if (which == Which::kUnstable) {
    rodu::GuardedSort(ids.data(), ids.data() + ids.size(), less);
  } else {
    rodu::GuardedStableSort(ids.data(), ids.data() + ids.size(), less);
  }
}

// Two-column rows whose coordinates lie closer together than the tolerance,
// so the tolerant order chains and circles everywhere.
std::vector<double> CrowdedRows(int n, std::uint32_t seed, double nan_share) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> coordinate(0.0, 4.0);
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  std::vector<double> rows(static_cast<std::size_t>(2 * n));
  for (double& value : rows) {
    value = coin(random) < nan_share ? std::numeric_limits<double>::quiet_NaN() : coordinate(random);
  }
  return rows;
}

class GuardedSorts : public ::testing::TestWithParam<Which> {};

TEST_P(GuardedSorts, InconsistentComparatorsEndInAPermutation) {
  for (int n : {0, 1, 2, 17, 100, 1000, 20000}) {
    for (double nan_share : {0.0, 0.2}) {
      const std::vector<double> rows = CrowdedRows(n, 7u + static_cast<std::uint32_t>(n), nan_share);
      rodu::internal::TolerantRowLess<double, int> less{rows.data(), 2, 1.0};
      std::vector<int> ids = Iota(n);
      Sort(GetParam(), ids, less);
      EXPECT_TRUE(IsPermutation(ids)) << "n=" << n;
    }
  }
}

TEST_P(GuardedSorts, ArbitraryAnswersStayInBounds) {
  // Answers that are neither asymmetric nor repeatable.
  for (int n : {50, 3000, 40000}) {
    std::mt19937 random(static_cast<std::uint32_t>(n));
    std::vector<int> ids = Iota(n);
    Sort(GetParam(), ids, [&random](int, int) { return (random() & 1u) != 0; });
    EXPECT_TRUE(IsPermutation(ids));
    ids = Iota(n);
    Sort(GetParam(), ids, [](int, int) { return true; });
    EXPECT_TRUE(IsPermutation(ids));
  }
}

TEST_P(GuardedSorts, StrictWeakOrderingsAreSorted) {
  std::mt19937 random(11);
  for (int n : {2, 16, 25, 1000, 50000}) {
    for (int distinct : {1, 3, 100, 1 << 30}) {
      std::vector<int> keys(static_cast<std::size_t>(n));
      for (int& key : keys) key = static_cast<int>(random() % static_cast<std::uint32_t>(distinct));
      const auto less = [&keys](int a, int b) { return keys[a] < keys[b]; };
      std::vector<int> ids = Iota(n);
      Sort(GetParam(), ids, less);
      ASSERT_TRUE(IsPermutation(ids));
      ASSERT_TRUE(std::is_sorted(ids.begin(), ids.end(), less)) << n << " " << distinct;
    }
  }
}

TEST_P(GuardedSorts, PresortedAndReversedInputs) {
  for (int n : {1000, 30000}) {
    std::vector<int> keys = Iota(n);
    std::vector<int> reversed(keys.rbegin(), keys.rend());
    std::vector<int> organ_pipe(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) organ_pipe[static_cast<std::size_t>(i)] = std::min(i, n - i);
    for (const std::vector<int>* pattern : {&keys, &reversed, &organ_pipe}) {
      const auto less = [pattern](int a, int b) { return (*pattern)[a] < (*pattern)[b]; };
      std::vector<int> ids = Iota(n);
      Sort(GetParam(), ids, less);
      EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end(), less));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothSorts, GuardedSorts,
                         ::testing::Values(Which::kUnstable, Which::kStable),
                         [](const ::testing::TestParamInfo<Which>& info) {
                           return info.param == Which::kStable ? "stable" : "unstable";
                         });

TEST(GuardedStableSort, MatchesTheStableOrderWithAnyBuffer) {
  std::mt19937 random(5);
  for (int n : {30, 777, 20000}) {
    std::vector<int> keys(static_cast<std::size_t>(n));
    for (int& key : keys) key = static_cast<int>(random() % 50u);
    const auto less = [&keys](int a, int b) { return keys[a] < keys[b]; };
    std::vector<int> expected = Iota(n);
    std::stable_sort(expected.begin(), expected.end(), less);
    for (std::ptrdiff_t buffer_size : {std::ptrdiff_t{0}, std::ptrdiff_t{1}, std::ptrdiff_t{7},
                                       std::ptrdiff_t{n / 5}, std::ptrdiff_t{(n + 1) / 2}}) {
      std::vector<int> buffer(static_cast<std::size_t>(std::max<std::ptrdiff_t>(buffer_size, 1)));
      std::vector<int> ids = Iota(n);
      rodu::internal::StableSortWithBuffer(ids.data(), ids.data() + n, buffer.data(), buffer_size,
                                           less);
      EXPECT_EQ(ids, expected) << "n=" << n << " buffer=" << buffer_size;
    }
  }
}

TEST(GuardedStableSort, InconsistentComparatorWithoutBufferStaysAPermutation) {
  const std::vector<double> rows = CrowdedRows(5000, 3, 0.1);
  rodu::internal::TolerantRowLess<double, int> less{rows.data(), 2, 1.0};
  std::vector<int> ids = Iota(5000);
  rodu::internal::StableSortWithBuffer(ids.data(), ids.data() + 5000, static_cast<int*>(nullptr),
                                       0, less);
  EXPECT_TRUE(IsPermutation(ids));
}

TEST(HeapSort, SortsAndToleratesInconsistentComparators) {
  std::mt19937 random(9);
  std::vector<int> keys(5000);
  for (int& key : keys) key = static_cast<int>(random() % 300u);
  const auto less = [&keys](int a, int b) { return keys[a] < keys[b]; };
  std::vector<int> ids = Iota(5000);
  rodu::internal::HeapSort(ids.data(), ids.data() + ids.size(), less);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end(), less));

  const std::vector<double> rows = CrowdedRows(5000, 4, 0.1);
  rodu::internal::TolerantRowLess<double, int> tolerant{rows.data(), 2, 1.0};
  ids = Iota(5000);
  rodu::internal::HeapSort(ids.data(), ids.data() + ids.size(), tolerant);
  EXPECT_TRUE(IsPermutation(ids));
}

}  // namespace

// The leaf hook sees the range leaf by leaf, in ascending order and covering
// it, each leaf before the sort reads any of its ids; ids a hook rewrites
// just in time sort exactly as if they had been rewritten before the sort.
TEST(GuardedStableSort, LeavesArePreparedInOrderBeforeTheyAreRead) {
  for (const int n : {2, 24, 25, 1000, 4097}) {
    std::mt19937 random(static_cast<unsigned>(n));
    std::vector<int> keys(static_cast<std::size_t>(n));
    for (int& key : keys) key = static_cast<int>(random() % 50);
    // Prepared ids are their positions; until prepared they hold -1, which
    // the comparator refuses to see.
    std::vector<int> ids(static_cast<std::size_t>(n), -1);
    std::ptrdiff_t prepared = 0;
    bool read_unprepared = false;
    const auto less = [&](int a, int b) {
      read_unprepared = read_unprepared || a < 0 || b < 0;
      return a >= 0 && b >= 0 && keys[a] < keys[b];
    };
    rodu::GuardedStableSort(ids.data(), ids.data() + n, less, [&](int* first, int* last) {
      ASSERT_EQ(first - ids.data(), prepared);
      for (int* id = first; id < last; ++id) *id = static_cast<int>(id - ids.data());
      prepared = last - ids.data();
    });
    EXPECT_EQ(prepared, n);
    EXPECT_FALSE(read_unprepared);
    std::vector<int> want(static_cast<std::size_t>(n));
    std::iota(want.begin(), want.end(), 0);
    std::stable_sort(want.begin(), want.end(), [&](int a, int b) { return keys[a] < keys[b]; });
    EXPECT_EQ(ids, want) << "n " << n;
  }
}
