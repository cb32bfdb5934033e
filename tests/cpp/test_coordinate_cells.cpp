// The cells' bound, checked directly: every value whose difference to a
// seed's value, computed in T, is below the tolerance in magnitude (so the
// seed's test may pass) must lie in the seed's cells, for equal and unequal
// cells, values on and beside the edges, huge and subnormal values, and
// bounds that overflow. The cell of a value must also never decrease as the
// value grows, and the seed's cells found by walking from its own coarse
// cell must be the cells a direct lookup of its bounds gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "sweep/prune_plan.hpp"

namespace {

using rodu::internal::CellAxis;

struct AxisCase {
  std::string name;
  CellAxis<int> axis;
};

// Sorted sampled values of a few shapes, and the axes the plan would lay
// over them, equal and unequal, generous and tight on cells.
std::vector<AxisCase> Axes(double tolerance) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::pair<std::string, std::vector<double>>> samples;
  std::vector<double> uniform, outlying, heaped, huge;
  for (int s = 0; s < 4096; ++s) {
    uniform.push_back(unit(random));
    const double u = unit(random);
    // A fifth of the values far out at either end.
    outlying.push_back(u < 0.2 ? -1e9 * unit(random) : u > 0.8 ? 1e9 * unit(random) : u);
    heaped.push_back(s % 3 == 0 ? 0.5 : std::floor(unit(random) * 8.0) * tolerance);
    huge.push_back((unit(random) - 0.5) * std::numeric_limits<double>::max());
  }
  samples = {{"uniform", uniform}, {"outliers", outlying}, {"heaps", heaped}, {"huge", huge}};
  std::vector<AxisCase> axes;
  for (auto& [name, values] : samples) {
    std::sort(values.begin(), values.end());
    for (const double cells : {3.0, 40.0, 5000.0}) {
      axes.push_back({name + " equal " + std::to_string(cells),
                      rodu::internal::EqualAxis<int>(0, values, tolerance, cells)});
      axes.push_back({name + " quantile " + std::to_string(cells),
                      rodu::internal::QuantileAxis<int>(0, values, tolerance, cells)});
    }
  }
  return axes;
}

// Values near the edges and the fine cells' bounds, and a spread of others.
std::vector<double> Probes(const CellAxis<int>& axis, double tolerance) {
  std::mt19937_64 random(11);
  std::vector<double> values;
  for (const double edge : axis.edges) {
    for (const double offset : {-tolerance, -0.5 * tolerance, 0.0, 0.5 * tolerance, tolerance}) {
      const double value = edge + offset;
      values.push_back(value);
      values.push_back(std::nextafter(value, -std::numeric_limits<double>::infinity()));
      values.push_back(std::nextafter(value, std::numeric_limits<double>::infinity()));
    }
  }
  if (axis.edges.size() >= 2) {
    const double low = axis.edges.front();
    const double high = axis.edges.back();
    std::uniform_real_distribution<double> between(low, high);
    for (int v = 0; v < 300; ++v) values.push_back(between(random));
  }
  for (const double special : {0.0, -0.0, 5e-324, -5e-324, 1e300, -1e300,
                               std::numeric_limits<double>::max(),
                               -std::numeric_limits<double>::max()}) {
    values.push_back(special);
  }
  return values;
}

template <class T>
void ExpectNoCloseValueLeftOut(double tolerance_wide) {
  const T tolerance = static_cast<T>(tolerance_wide);
  for (const AxisCase& c : Axes(static_cast<double>(tolerance))) {
    const CellAxis<int>& axis = c.axis;
    std::vector<double> values = Probes(axis, static_cast<double>(tolerance));
    // Values as T holds them, the rows' type.
    for (double& value : values) value = static_cast<double>(static_cast<T>(value));
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t v = 1; v < sorted.size(); ++v) {
      EXPECT_LE(axis.CellOf(sorted[v - 1]), axis.CellOf(sorted[v])) << c.name;
    }
    for (const double seed : values) {
      if (!std::isfinite(seed)) continue;
      int first = 0;
      int last = -1;
      axis.CellsNear(seed, static_cast<double>(tolerance), first, last);
      ASSERT_LE(first, last) << c.name;
      EXPECT_EQ(first, axis.CellOf(CellAxis<int>::NextDown(seed - static_cast<double>(tolerance))))
          << c.name;
      EXPECT_EQ(last, axis.CellOf(CellAxis<int>::NextUp(seed + static_cast<double>(tolerance))))
          << c.name;
      EXPECT_GE(first, 0);
      EXPECT_LT(last, axis.Cells());
      for (const double value : values) {
        if (!std::isfinite(value)) continue;
        const T difference = static_cast<T>(seed) - static_cast<T>(value);
        if (!(std::fabs(difference) < tolerance)) continue;
        const int cell = axis.CellOf(value);
        EXPECT_TRUE(cell >= first && cell <= last)
            << c.name << ": seed " << seed << ", value " << value << ", cell " << cell
            << " outside [" << first << ", " << last << "]";
      }
    }
  }
}

TEST(CoordinateCells, NoValueWithinTheToleranceFallsOutsideTheSeedsCells) {
  for (const double tolerance : {1e-3, 0.25, 1e-300, 1e300}) {
    ExpectNoCloseValueLeftOut<double>(tolerance);
    ExpectNoCloseValueLeftOut<float>(tolerance < 1e-30 || tolerance > 1e30 ? 1e-3 : tolerance);
  }
}

// The sweep's cheap outward bounds of a rounded sum lie at or beyond the
// neighbouring doubles that CellsNear takes (which lie beyond the exact
// value), and at most a few doubles further: at and beside every binade
// edge, among the subnormals and near overflow, and on random bit patterns.
TEST(CoordinateCells, CheapBoundsLieAtOrBeyondTheNeighbouringDoubles) {
  std::vector<double> sums = {0.0, std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::min(),
                              std::numeric_limits<double>::max(), 1.0 / 3.0, 1e-300, 1e300};
  for (int exponent = -1074; exponent <= 1023; exponent += 7) {
    const double edge = std::ldexp(1.0, exponent);
    sums.insert(sums.end(), {edge, CellAxis<int>::NextUp(edge), CellAxis<int>::NextDown(edge)});
  }
  std::mt19937_64 random(5);
  for (int r = 0; r < 20000; ++r) {
    const std::uint64_t bits = random();
    double sum;
    std::memcpy(&sum, &bits, sizeof sum);
    if (std::isfinite(sum)) sums.push_back(sum);
  }
  const std::size_t given = sums.size();
  for (std::size_t s = 0; s < given; ++s) sums.push_back(-sums[s]);
  for (const double sum : sums) {
    const double below = CellAxis<int>::Below(sum);
    const double above = CellAxis<int>::Above(sum);
    if (std::fabs(sum) < std::numeric_limits<double>::min()) {
      // Exact sums: any bound at or beyond them.
      EXPECT_LE(below, sum) << sum;
      EXPECT_GE(above, sum) << sum;
    } else {
      EXPECT_LE(below, CellAxis<int>::NextDown(sum)) << sum;
      EXPECT_GE(above, CellAxis<int>::NextUp(sum)) << sum;
    }
    EXPECT_GE(below, CellAxis<int>::NextDown(CellAxis<int>::NextDown(CellAxis<int>::NextDown(sum))))
        << sum;
    EXPECT_LE(above, CellAxis<int>::NextUp(CellAxis<int>::NextUp(CellAxis<int>::NextUp(sum)))) << sum;
  }
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(CellAxis<int>::Below(-inf), -inf);
  EXPECT_EQ(CellAxis<int>::Above(inf), inf);
}

// The two-edge lookup spelled out with selects gives the cells of the
// general one (coarse cell, then fine cell) on every value: edges and the
// fine cells' bounds with their neighbours, random bit patterns (NaN,
// infinities, subnormals, huge values), over spans from subnormal to huge
// and tolerances down to the smallest subnormal.
TEST(CoordinateCells, EqualCellsMatchTheGeneralLookup) {
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double inf = std::numeric_limits<double>::infinity();
  const auto step = [inf](double value, int steps) {
    for (int s = 0; s < std::abs(steps); ++s) value = std::nextafter(value, steps > 0 ? inf : -inf);
    return value;
  };
  int axes = 0;
  for (int t = 0; t < 60; ++t) {
    const double scale = std::pow(10.0, static_cast<double>(static_cast<int>(random() % 640) - 320));
    const double offset =
        (unit(random) - 0.5) * std::pow(10.0, static_cast<double>(static_cast<int>(random() % 600) - 300));
    std::vector<double> sorted;
    const int count = 1 + static_cast<int>(random() % 3000);
    for (int s = 0; s < count; ++s) sorted.push_back(offset + (unit(random) - 0.5) * scale);
    std::sort(sorted.begin(), sorted.end());
    for (const double tolerance : {1e-3, scale * 1e-3, scale * 0.3, 5e-324, 1e-310}) {
      if (!(tolerance > 0.0)) continue;
      for (const double cells : {3.0, 40.0, 5000.0, 1e7}) {
        const CellAxis<int> axis = rodu::internal::EqualAxis<int>(0, sorted, tolerance, cells);
        if (!axis.equal) continue;
        ++axes;
        std::vector<double> values = {0.0, -0.0, 1e308, -1e308, inf, -inf,
                                      std::numeric_limits<double>::quiet_NaN()};
        for (const double edge : axis.edges) {
          for (int steps = -3; steps <= 3; ++steps) values.push_back(step(edge, steps));
        }
        const int stride = std::max(1, axis.fine / 50);
        for (int f = 0; f <= axis.fine; f += stride) {
          const double bound = axis.edges[0] + f / axis.scales[1];
          for (int steps = -2; steps <= 2; ++steps) values.push_back(step(bound, steps));
        }
        for (int v = 0; v < 300; ++v) {
          values.push_back(axis.edges[0] + unit(random) * (axis.edges[1] - axis.edges[0]));
          const std::uint64_t bits = random();
          double value;
          std::memcpy(&value, &bits, sizeof value);
          values.push_back(value);
        }
        for (const double value : values) {
          const int general = std::isnan(value) ? 0 : axis.Fine(value, axis.Coarse(value));
          ASSERT_EQ(axis.Equal(value), general) << value;
        }
      }
    }
  }
  EXPECT_GT(axes, 100);
}

// Far outliers at either end do not widen the cells where most values lie:
// the plan lays unequal cells over them.
TEST(CoordinateCells, UnequalCellsStayNarrowAmongFarOutliers) {
  for (const double share : {0.05, 0.2}) {
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> values;
    for (int s = 0; s < 4096; ++s) {
      const double u = unit(random);
      values.push_back(u < share ? -1e9 * (1.0 + unit(random))
                       : u > 1.0 - share ? 1e9 * (1.0 + unit(random))
                                         : 2000.0 * (unit(random) - 0.5));
    }
    std::sort(values.begin(), values.end());
    const CellAxis<int> axis = rodu::internal::QuantileAxis<int>(0, values, 1e-3, 25000.0);
    // The fine cells among the values of ±1000 are at most a few units wide.
    int first = 0;
    int last = -1;
    axis.CellsNear(0.0, 1e-3, first, last);
    int low_first = 0;
    int low_last = -1;
    axis.CellsNear(-500.0, 1e-3, low_first, low_last);
    EXPECT_LT(low_last, first) << share;
    EXPECT_GT(axis.CellOf(10.0), axis.CellOf(0.0)) << share;
  }
}

}  // namespace
