/*
 * Runs the sweep on the same rows by different search paths and expects equal results, with the
 * window scan as the baseline. The queries scale partly with the tolerance, so crowded windows and
 * cell edges occur at each magnitude tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "sweep/uff.hpp"
#include "unit_weight_sweep.hpp"

namespace {

using rodu::internal::SweepPath;
using rodu_test::UnitWeightSweep;

// Structured queries whose windows of sums are crowded, mixed with rows the
// grid must treat apart: non-finite, huge, and exactly on or beside the cell
// edges (multiples of twice the tolerance).
template <class T>
std::vector<std::vector<T>> StructuredQueries(int width, T tolerance) {
  std::mt19937 random(17);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::uniform_int_distribution<int> lattice(0, 11);
  const T inf = std::numeric_limits<T>::infinity();
  const T nan = std::numeric_limits<T>::quiet_NaN();
  const T big = std::numeric_limits<T>::max();
  std::vector<std::vector<T>> queries;
  std::vector<T> lattice_rows, plane_rows, constant_sum, edges;
  for (int r = 0; r < 1500; ++r) {
    T sum = 0;
    for (int c = 0; c < width; ++c) {
      lattice_rows.push_back(T(lattice(random)) * tolerance * T(0.75));
      // The last column cancels the running sum, so every row sums to zero and all share one
      // window.
      const T value = c + 1 < width ? T(uniform(random)) : -sum;
      plane_rows.push_back(value);
      sum = sum + value;
      // These sums differ by at most 0.02: one window at tolerance 0.05, many at 1e-9.
      constant_sum.push_back(c == 0 ? T(uniform(random) * 0.01) : T(0));
      const T edge = T(lattice(random)) * (tolerance + tolerance);
      // Shifts the edge by -1, 0 or 1 times its relative epsilon, a step of one or two
      // representable values; an edge at 0 stays there.
      edges.push_back(edge + T(lattice(random) % 3 - 1) * std::numeric_limits<T>::epsilon() * edge);
    }
  }
  for (auto* rows : {&lattice_rows, &plane_rows, &constant_sum, &edges}) {
    std::vector<T> mixed = *rows;
    const T specials[] = {nan, inf, -inf, big, -big, T(0) * big, big / T(4)};
    for (int r = 0; r < 40; ++r) {
      const std::size_t row = static_cast<std::size_t>(random() % 1500);
      // Forty draws cycle through the seven specials, though a later draw may overwrite an earlier
      // one.
      mixed[row * width + random() % width] = specials[r % 7];
    }
    queries.push_back(*rows);
    queries.push_back(mixed);
  }
  return queries;
}

template <class T>
void ExpectSamePaths(int width, T tolerance) {
  for (const std::vector<T>& query : StructuredQueries<T>(width, tolerance)) {
    EXPECT_TRUE((UnitWeightSweep<false>(query, width, tolerance, SweepPath::kWindows) ==
                 UnitWeightSweep<false>(query, width, tolerance, SweepPath::kCells)));
    EXPECT_TRUE((UnitWeightSweep<true>(query, width, tolerance, SweepPath::kWindows) ==
                 UnitWeightSweep<true>(query, width, tolerance, SweepPath::kCells)));
    EXPECT_TRUE((UnitWeightSweep<true>(query, width, tolerance, SweepPath::kWindows) ==
                 UnitWeightSweep<true>(query, width, tolerance, SweepPath::kChoose)));
    // The forced variants are compared for the unsorted index only.
    for (const SweepPath along :
         {SweepPath::kCellsAlongOne, SweepPath::kCellsAlongTwo, SweepPath::kCellsUnequal,
          SweepPath::kCellsValues, SweepPath::kRuns}) {
      EXPECT_TRUE((UnitWeightSweep<false>(query, width, tolerance, SweepPath::kWindows) ==
                   UnitWeightSweep<false>(query, width, tolerance, along)));
    }
  }
}

TEST(SweepPaths, CellsFindExactlyTheRowsOfTheWindowScan) {
  for (int width : {1, 2, 3, 7}) {
    ExpectSamePaths<double>(width, 0.05);
    ExpectSamePaths<float>(width, 0.05f);
    ExpectSamePaths<double>(width, 1e-9);
    // The square of 1e300 overflows double, as that of 3e37f does float. At 3e37f some edges
    // overflow too: 6 * 6e37 exceeds float's maximum of about 3.4e38, giving infinity, or NaN
    // where the shift multiplies it by 0.
    ExpectSamePaths<double>(width, 1e300);
    ExpectSamePaths<float>(width, 3e37f);
  }
}

}  // namespace
