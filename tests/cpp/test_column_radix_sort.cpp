#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "common/stable_sort.hpp"
#include "lexicographic/arg_sort_along_height.hpp"

namespace {

// Rows whose every column takes values in clusters narrower than the
// tolerance and further apart than it, so the tolerant order is a strict
// weak ordering: the radix path must give exactly the stable comparison sort.
template <class T>
std::vector<T> ClusteredRows(int height, int width, int clusters, T jitter, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> center(0, clusters - 1);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  std::vector<T> data(static_cast<std::size_t>(height) * width);
  for (T& value : data) value = T(center(random)) + T(noise(random)) * jitter;
  return data;
}

template <class T>
std::vector<int> ComparisonSorted(const std::vector<T>& data, int height, int width, T tolerance) {
  std::vector<int> ids(static_cast<std::size_t>(height));
  std::iota(ids.begin(), ids.end(), 0);
  rodu::GuardedStableSort(ids.data(), ids.data() + height,
                          rodu::internal::TolerantRowLess<T, int>{data.data(), width, tolerance});
  return ids;
}

template <class T, bool Stable>
std::vector<int> RadixSorted(const std::vector<T>& data, int height, int width, T tolerance) {
  rodu::IdVector ids(static_cast<std::size_t>(height));
  std::iota(ids.begin(), ids.end(), 0);
  rodu::internal::ArgSortAlongHeight<Stable, T, int>(data.data(), height, width, tolerance, ids);
  return std::vector<int>(ids.begin(), ids.end());
}

// The unstable sort may leave tied rows in any order: position by position
// its rows must tie with the stable result's, and all rows must be there.
template <class T>
void ExpectSameTieClasses(const std::vector<int>& got, const std::vector<int>& want,
                          const std::vector<T>& data, int width, T tolerance) {
  ASSERT_EQ(got.size(), want.size());
  const rodu::internal::TolerantRowLess<T, int> less{data.data(), width, tolerance};
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_FALSE(less(got[k], want[k]) || less(want[k], got[k])) << "position " << k;
  }
  std::vector<int> sorted = got;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t k = 0; k < sorted.size(); ++k) ASSERT_EQ(sorted[k], static_cast<int>(k));
}

TEST(ColumnRadixSort, StrictWeakOrderingsMatchTheStableComparisonSort) {
  for (int width : {1, 2, 3, 5, 40}) {
    for (int clusters : {2, 7, 40}) {
      for (int height : {10, 63, 64, 300, 5000}) {
        const auto rows64 = ClusteredRows<double>(height, width, clusters, 0.2, width * 977u + height);
        const auto want64 = ComparisonSorted(rows64, height, width, 0.5);
        EXPECT_EQ((RadixSorted<double, true>(rows64, height, width, 0.5)), want64);
        ExpectSameTieClasses(RadixSorted<double, false>(rows64, height, width, 0.5), want64,
                             rows64, width, 0.5);
        const auto rows32 = ClusteredRows<float>(height, width, clusters, 0.2f, height * 31u + width);
        EXPECT_EQ((RadixSorted<float, true>(rows32, height, width, 0.5f)),
                  ComparisonSorted(rows32, height, width, 0.5f));
        // Integer values with tolerance 1, and exact duplicates with tolerance 0.
        auto integers = ClusteredRows<double>(height, width, clusters, 0.0, height + 5u * width);
        EXPECT_EQ((RadixSorted<double, true>(integers, height, width, 1.0)),
                  ComparisonSorted(integers, height, width, 1.0));
        EXPECT_EQ((RadixSorted<double, true>(integers, height, width, 0.0)),
                  ComparisonSorted(integers, height, width, 0.0));
      }
    }
  }
}

TEST(ColumnRadixSort, ChainedValuesStillGiveAPermutation) {
  const int height = 4000;
  // Values on a grid finer than the tolerance: every column chains. One
  // column with the wider tolerances fills few tolerance buckets.
  for (int width : {1, 3}) {
    auto rows = ClusteredRows<double>(height, width, 1000, 0.0, 11u);
    for (double& value : rows) value *= 0.01;
    for (double tolerance : {0.015, 0.5, 3.0, -1.0, 0.0}) {
      std::vector<int> ids = RadixSorted<double, true>(rows, height, width, tolerance);
      std::sort(ids.begin(), ids.end());
      for (int i = 0; i < height; ++i) ASSERT_EQ(ids[i], i);
    }
  }
}

}  // namespace
