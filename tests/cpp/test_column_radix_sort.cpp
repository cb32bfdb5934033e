#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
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

// Stretches of the leading column beyond what the sort keeps in the cache
// (tens of thousands of rows in two clusters) go through the passes over the
// whole stretch, their pieces through the in-cache passes: both the same
// stable order.
TEST(ColumnRadixSort, LongStretchesMatchTheStableComparisonSort) {
  const int height = 40000;
  for (int width : {2, 3}) {
    const auto rows = ClusteredRows<double>(height, width, 2, 0.2, 7u + width);
    EXPECT_EQ((RadixSorted<double, true>(rows, height, width, 0.5)),
              ComparisonSorted(rows, height, width, 0.5));
  }
}

// Rows holding a NaN in any column go behind all others, whatever order the
// ids arrive in.
TEST(ColumnRadixSort, RowsWithNaNGoLastFromAnyIdOrder) {
  const int height = 500;
  const int width = 3;
  auto rows = ClusteredRows<double>(height, width, 7, 0.2, 3u);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int row : {4, 99, 250, 499}) rows[static_cast<std::size_t>(row) * width + row % width] = nan;
  for (bool reversed : {false, true}) {
    rodu::IdVector ids(static_cast<std::size_t>(height));
    std::iota(ids.begin(), ids.end(), 0);
    if (reversed) std::reverse(ids.begin(), ids.end());
    rodu::internal::ArgSortAlongHeight<true, double, int>(rows.data(), height, width, 0.5, ids);
    std::vector<int> tail(ids.end() - 4, ids.end());
    std::sort(tail.begin(), tail.end());
    EXPECT_EQ(tail, std::vector<int>({4, 99, 250, 499}));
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

namespace {

// Rows whose values sit on a grid of `step` from `base` in the first column
// and of 1/4 in the others.
template <class T>
std::vector<T> GridRows(int height, int width, double base, double step, int levels,
                        unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> level(0, levels - 1);
  std::uniform_int_distribution<int> other(0, 5);
  std::vector<T> data(static_cast<std::size_t>(height) * width);
  for (int r = 0; r < height; ++r) {
    data[static_cast<std::size_t>(r) * width] = T(base + step * level(random));
    for (int j = 1; j < width; ++j) data[static_cast<std::size_t>(r) * width + j] = T(other(random) * 0.25);
  }
  return data;
}

template <class T, bool Stable>
void ExpectPartSortsAsAlone(int width, T tolerance, double far_base, int far_height) {
  const int height = 700;
  const std::vector<T> part = GridRows<T>(height, width, 2.0, 0.4 * tolerance, 60, 7u * width);
  const std::vector<T> far = GridRows<T>(far_height, width, far_base, 0.3 * tolerance, 20, 11u);
  // The part's rows at every third position, the others around them.
  std::vector<T> whole;
  std::vector<int> part_row;  // query row of each part row
  std::size_t p = 0, f = 0;
  for (int r = 0; p < static_cast<std::size_t>(height) || f < static_cast<std::size_t>(far_height); ++r) {
    const bool take_part = f == static_cast<std::size_t>(far_height) ||
                           (p < static_cast<std::size_t>(height) && r % 3 == 0);
    const std::vector<T>& from = take_part ? part : far;
    std::size_t& at = take_part ? p : f;
    whole.insert(whole.end(), from.begin() + at * width, from.begin() + (at + 1) * width);
    if (take_part) part_row.push_back(r);
    ++at;
  }
  const int whole_height = height + far_height;
  const std::vector<int> alone = RadixSorted<T, Stable>(part, height, width, tolerance);
  const std::vector<int> sorted = RadixSorted<T, Stable>(whole, whole_height, width, tolerance);
  std::vector<int> restricted;
  std::vector<int> position_of(static_cast<std::size_t>(whole_height), -1);
  for (int i = 0; i < height; ++i) position_of[part_row[i]] = i;
  for (int row : sorted) {
    if (position_of[row] >= 0) restricted.push_back(position_of[row]);
  }
  EXPECT_EQ(restricted, alone) << "width " << width << " far at " << far_base;
}

}  // namespace

TEST(ColumnRadixSort, EqualCoordinatesPassTheDecisionOnAtEveryTolerance) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (int height : {10, 64, 300, 5000}) {
    for (int width : {1, 2, 3}) {
      std::mt19937 random(height * 3u + width);
      std::uniform_int_distribution<int> pick(0, 5);
      const double values[] = {-kInf, -1.0, 0.0, -0.0, 2.0, kInf};
      std::vector<double> data(static_cast<std::size_t>(height) * width);
      for (double& value : data) value = values[pick(random)];
      // Every tolerance of at most zero orders exactly by all columns, a
      // strict weak ordering; with infinities it is one at every tolerance.
      for (double tolerance : {0.0, -1.0, 0.5, 10.0, std::nan("")}) {
        const auto want = ComparisonSorted(data, height, width, tolerance);
        EXPECT_EQ((RadixSorted<double, true>(data, height, width, tolerance)), want)
            << height << " x " << width << " at " << tolerance;
        ExpectSameTieClasses(RadixSorted<double, false>(data, height, width, tolerance), want,
                             data, width, tolerance);
        std::vector<float> single(data.begin(), data.end());
        EXPECT_EQ((RadixSorted<float, true>(single, height, width, static_cast<float>(tolerance))),
                  ComparisonSorted(single, height, width, static_cast<float>(tolerance)));
      }
    }
  }
}

TEST(ColumnRadixSort, RowsApartFromAllOthersSortAsTheyDoAlone) {
  // Others just past the tolerance (one column: in few tolerance buckets,
  // which take the bucket order) and at magnitudes that change how many key
  // bits the passes may ignore; the part's values chain.
  for (double far_base : {2.0 + 59 * 0.04 + 0.11, 3e4, 1e9, -5e6}) {
    for (int width : {1, 2, 3}) {
      for (int far_height : {0, 50, 3000}) {
        ExpectPartSortsAsAlone<double, true>(width, 0.1, far_base, far_height);
        ExpectPartSortsAsAlone<double, false>(width, 0.1, far_base, far_height);
        ExpectPartSortsAsAlone<float, true>(width, 0.1f, far_base, far_height);
        ExpectPartSortsAsAlone<float, false>(width, 0.1f, far_base, far_height);
      }
    }
  }
}

// The sort's spent buffers are kept for a caller's inverse writes only where
// that caller walks the working copy (rows up to kGatherWidth wide); rows
// read where they lie are walked without them, and buffers kept there would
// stay alive beside the unique rows the caller copies.
TEST(ColumnRadixSort, SpentBuffersAreKeptOnlyWhereRowsAreCopied) {
  for (int width : {1, 2, 3, rodu::internal::kGatherWidth, rodu::internal::kGatherWidth + 1, 64}) {
    const int height = 3000;
    const std::vector<double> doubles = ClusteredRows<double>(height, width, 50, 0.3, 11);
    const std::vector<float> floats(doubles.begin(), doubles.end());
    rodu::internal::Poller never;
    rodu::internal::ScatterRoom rooms[2];
    rodu::IdVector ids(static_cast<std::size_t>(height));
    std::iota(ids.begin(), ids.end(), 0);
    rodu::internal::ColumnRadixSort<true, double, int> by_doubles(doubles.data(), width, 0.01,
                                                                  never);
    by_doubles.Sort(ids.data(), ids.size());
    const bool copied = by_doubles.Copied().rows != nullptr;
    EXPECT_EQ(copied, width <= rodu::internal::kGatherWidth) << width;
    if (!copied) EXPECT_EQ(by_doubles.Spare(rooms), 0u) << width;
    if (width >= 2 && copied) EXPECT_GT(by_doubles.Spare(rooms), 0u) << width;
    std::iota(ids.begin(), ids.end(), 0);
    rodu::internal::ColumnRadixSort<false, float, int> by_floats(floats.data(), width, 0.01f,
                                                                 never);
    by_floats.Sort(ids.data(), ids.size());
    if (by_floats.Copied().rows == nullptr) EXPECT_EQ(by_floats.Spare(rooms), 0u) << width;
    if (width >= 2 && copied) EXPECT_GT(by_floats.Spare(rooms), 0u) << width;
  }
}
