// The sweep against a plain scalar sweep written straight from its rule: row
// sums left to right, a stable order of the sums with NaN sums last, and for
// each ungrouped row in that order a scan of its whole window with the full
// squared distance. Every way the sweep can find candidates (window scans,
// cells along a coordinate, or the cost model's choice between them) must
// give the same triple bit for bit, on shapes that make the cost model go
// either way: clouds at small and large tolerances, constant leading
// columns with and without far outliers, planes, lattices, equal sums far
// apart, and rows with NaN and infinite coordinates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "plain_sweep.hpp"
#include "sweep/uff.hpp"
#include "unit_weight_sweep.hpp"

namespace {

using rodu::internal::SweepPath;

template <class T>
using Triple = rodu_test::SweepResult<T>;

// Bit for bit, unique rows included.
template <class T>
bool SameBits(const Triple<T>& a, const Triple<T>& b) {
  return a == b;
}

template <class T>
Triple<T> Reference(const std::vector<T>& data, int width, T tolerance, bool sorted_index) {
  const int height = static_cast<int>(data.size() / static_cast<std::size_t>(width));
  const auto at = [&](int r, int c) { return data[static_cast<std::size_t>(r) * width + c]; };
  std::vector<int> inverse;
  const std::vector<int> seeds = rodu_test::PlainSweep(data, height, width, tolerance, inverse);
  Triple<T> result;
  if (!sorted_index) {
    result.index = seeds;
  } else {
    std::vector<int> renumbered(seeds.size(), -1);
    for (int r = 0; r < height; ++r) {
      int& number = renumbered[inverse[r]];
      if (number == -1) {
        number = static_cast<int>(result.index.size());
        result.index.push_back(r);
      }
      inverse[r] = number;
    }
  }
  result.inverse = inverse;
  for (const int r : result.index) {
    for (int c = 0; c < width; ++c) result.unique.push_back(at(r, c));
  }
  return result;
}

template <class T>
Triple<T> Sweep(const std::vector<T>& data, int width, T tolerance, bool sorted_index,
                SweepPath path) {
  return sorted_index ? rodu_test::UnitWeightSweep<true>(data, width, tolerance, path)
                      : rodu_test::UnitWeightSweep<false>(data, width, tolerance, path);
}

struct Shape {
  std::string name;
  double tolerance;
  std::vector<double> rows;
};

// Shapes of `height` rows of `width` columns, each at a tolerance that
// crowds its windows unless said otherwise.
std::vector<Shape> Shapes(int height, int width) {
  std::mt19937_64 random(height * 131 + width);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::size_t size = static_cast<std::size_t>(height) * width;
  std::vector<Shape> shapes;
  // Clouds in the unit cube from sparse to crowded windows, and a cloud with
  // copies a little off their originals, so that rows are taken and taken
  // again by later seeds.
  for (const double tolerance : {1e-4, 3e-3, 3e-2, 0.1, 0.3}) {
    Shape cloud{"cloud " + std::to_string(tolerance), tolerance, {}};
    for (std::size_t e = 0; e < size; ++e) cloud.rows.push_back(unit(random));
    shapes.push_back(cloud);
  }
  Shape near{"near copies", 0.05, {}};
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      near.rows.push_back(r % 2 == 1 ? near.rows[near.rows.size() - width] + 0.03 * unit(random)
                                     : unit(random));
    }
  }
  shapes.push_back(near);
  // Constant leading columns; the last two columns cancel in the sum.
  Shape constant{"constant leading columns", 1e-3, {}};
  for (int r = 0; r < height; ++r) {
    const double a = (unit(random) - 0.5) * 2000.0;
    for (int c = 0; c < width; ++c) {
      constant.rows.push_back(width < 2 ? 0.0 : c == width - 2 ? a : c == width - 1 ? -a : 0.0);
    }
  }
  shapes.push_back(constant);
  // A plane through the origin whose sums are all about zero.
  Shape plane{"plane of zero sum", 0.05, {}};
  for (int r = 0; r < height; ++r) {
    double sum = 0;
    for (int c = 0; c < width; ++c) {
      const double value = c + 1 < width ? unit(random) : -sum;
      plane.rows.push_back(value);
      sum += value;
    }
  }
  shapes.push_back(plane);
  // A lattice at a spacing a little below and a little above the tolerance.
  for (const double spacing : {0.75, 1.25}) {
    Shape lattice{"lattice " + std::to_string(spacing), 1.0, {}};
    for (std::size_t e = 0; e < size; ++e) {
      lattice.rows.push_back(spacing * static_cast<double>(random() % 7));
    }
    shapes.push_back(lattice);
  }
  // Constant leading columns with far outliers, 5% and 20% of the rows at
  // either end: equal cells over their span would hold most rows each.
  for (const double share : {0.05, 0.2}) {
    Shape outlying{"constant leading columns, outliers " + std::to_string(share), 1e-3, {}};
    for (int r = 0; r < height; ++r) {
      const double u = unit(random);
      const double a = u < share         ? -1e9 * (1.0 + unit(random))
                       : u > 1.0 - share ? 1e9 * (1.0 + unit(random))
                                         : (unit(random) - 0.5) * 20.0;
      for (int c = 0; c < width; ++c) {
        outlying.rows.push_back(width < 2           ? a
                                : c == width - 2    ? a
                                : c == width - 1    ? -a
                                                    : 0.0);
      }
    }
    shapes.push_back(outlying);
  }
  // A cloud whose rows lie close together but for far outliers.
  Shape far{"cloud with far outliers", 3e-3, {}};
  for (std::size_t e = 0; e < size; ++e) {
    const double u = unit(random);
    far.rows.push_back(u < 0.05 ? -1e12 * unit(random) : u > 0.95 ? 1e12 * unit(random)
                                                                   : 0.05 * unit(random));
  }
  shapes.push_back(far);
  // Equal sums far apart: a row and its negation in consecutive columns.
  Shape equal{"equal sums far apart", 0.5, {}};
  for (int r = 0; r < height; ++r) {
    const double a = std::floor(unit(random) * 40.0);
    for (int c = 0; c < width; ++c) equal.rows.push_back(c % 2 == 0 ? a : -a);
  }
  shapes.push_back(equal);
  // Each of the above gets NaN, infinite and huge coordinates sprinkled in.
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300, -1e30, 5e-324};
  const std::size_t plain = shapes.size();
  for (std::size_t s = 0; s < plain; ++s) {
    Shape mixed = shapes[s];
    mixed.name += ", with specials";
    for (int n = 0; n < height / 20 + 2; ++n) {
      mixed.rows[random() % size] = specials[n % 6];
    }
    shapes.push_back(mixed);
  }
  return shapes;
}

template <class T>
void ExpectAllPathsMatchTheReference(int height, int width) {
  for (const Shape& shape : Shapes(height, width)) {
    const std::vector<T> data(shape.rows.begin(), shape.rows.end());
    const T tolerance = static_cast<T>(shape.tolerance);
    for (const bool sorted_index : {false, true}) {
      const Triple<T> expected = Reference(data, width, tolerance, sorted_index);
      for (const SweepPath path : {SweepPath::kWindows, SweepPath::kCells, SweepPath::kChoose,
                                   SweepPath::kCellsAlongOne, SweepPath::kCellsAlongTwo,
                                   SweepPath::kCellsUnequal, SweepPath::kCellsValues,
                                   SweepPath::kRuns}) {
        EXPECT_TRUE(SameBits(Sweep(data, width, tolerance, sorted_index, path), expected))
            << shape.name << ", width " << width << ", path " << static_cast<int>(path)
            << ", sorted_index " << sorted_index;
      }
    }
  }
}

TEST(SweepReference, EveryPathGivesThePlainSweepsTriple) {
  for (const int width : {1, 2, 3, 5, 17, 128}) {
    const int height = width <= 5 ? 1200 : width <= 17 ? 500 : 200;
    ExpectAllPathsMatchTheReference<double>(height, width);
    ExpectAllPathsMatchTheReference<float>(height, width);
  }
}

// No rows, and one row: nothing to sample or to take, on every path.
TEST(SweepReference, EmptyAndSingleRowQueriesOnEveryPath) {
  for (const SweepPath path : {SweepPath::kWindows, SweepPath::kCells, SweepPath::kChoose,
                               SweepPath::kCellsAlongOne, SweepPath::kCellsAlongTwo,
                               SweepPath::kCellsUnequal, SweepPath::kCellsValues,
                                   SweepPath::kRuns}) {
    const std::vector<double> weights(3, 1.0);
    int count = -1;
    const bool flag = false;
    rodu::Uff<false, double, int>(nullptr, 0, 3, weights.data(), 0.5, flag, nullptr, nullptr,
                                  count, nullptr, nullptr, path);
    EXPECT_EQ(count, 0);
    const std::vector<double> row{1.0, 2.0, 3.0};
    EXPECT_TRUE(SameBits(Sweep(row, 3, 0.5, true, path), Reference(row, 3, 0.5, true)));
  }
}

// Seeds that lie behind the window pointer by about the tolerance: row i has
// sum i, its first two columns i / 2 + B * (i % m) and i / 2 - B * (i % m),
// so each window is taken residue by residue and the m - 1 seeds after the
// first lie almost a window behind the pointer. Rows of one residue lie
// |i - j| / sqrt(2) apart, so rows just past a window are within the
// tolerance too: a window end found from a wrong projection takes them.
// Tolerances from well under to well over the few hundred projections the
// sweep keeps behind its pointer give both ways of finding a seed's
// projection (kept, or formed again), on the windows' path and on the
// cells', whose window pointer moves by several positions at a time.
template <class T>
void ExpectSeedsBehindThePointerMatch(int width) {
  for (const int residues : {2, 5}) {
    for (double tolerance = 250.5; tolerance < 263.0; tolerance += 1.0) {
      std::vector<T> data;
      for (int r = 0; r < 3000; ++r) {
        const double away = 1000.0 * (r % residues);
        for (int c = 0; c < width; ++c) {
          data.push_back(static_cast<T>(c == 0 ? 0.5 * r + away : c == 1 ? 0.5 * r - away : 0.0));
        }
      }
      for (const bool sorted_index : {false, true}) {
        const Triple<T> expected = Reference(data, width, static_cast<T>(tolerance), sorted_index);
        for (const SweepPath path : {SweepPath::kWindows, SweepPath::kChoose, SweepPath::kCells,
                                     SweepPath::kCellsAlongOne}) {
          EXPECT_TRUE(SameBits(Sweep(data, width, static_cast<T>(tolerance), sorted_index, path),
                               expected))
              << "width " << width << ", " << residues << " residues, tolerance " << tolerance
              << ", path " << static_cast<int>(path);
        }
      }
    }
  }
}

TEST(SweepReference, SeedsFarBehindTheWindowPointer) {
  for (const int width : {2, 3, 4, 5}) {
    ExpectSeedsBehindThePointerMatch<double>(width);
    ExpectSeedsBehindThePointerMatch<float>(width);
  }
}

// Runs of rows whose sums lie within the tolerance of each other, of every
// length around the number of positions a seed scans before it looks for its
// window's end (and around a block of vector lanes), far apart from one
// another, with the query ending at the last row of a run: a window that
// reaches the query's last row, or stops one short of it, must take the
// rows of the reference. Every third row of a run is pushed away along
// two coordinates whose sum is kept, so it stays in the windows but outside
// the tolerance and seeds a window of its own. A long run before the last
// one leaves the window pointer behind the shorter windows after it.
template <class T>
std::vector<T> RunsOfLength(int length, int width, int runs, int lead) {
  std::vector<T> data;
  const auto add_run = [&](int size, double base) {
    for (int j = 0; j < size; ++j) {
      const double push = width >= 2 && j % 3 == 1 ? 5.0 : 0.0;
      for (int c = 0; c < width; ++c) {
        const double value = c == 0 ? base + 1e-3 * j + push : c == 1 ? base - push : base;
        data.push_back(static_cast<T>(value));
      }
    }
  };
  if (lead > 0) add_run(lead, -100.0);
  for (int m = 0; m < runs; ++m) add_run(length, 100.0 * m);
  return data;
}

template <class T>
void ExpectRunsAroundTheScanReachMatch(int width) {
  for (int length = 1; length <= 40; ++length) {
    for (const int runs : {1, 3}) {
      for (const int lead : {0, length + 20}) {
        const std::vector<T> data = RunsOfLength<T>(length, width, runs, lead);
        for (const bool sorted_index : {false, true}) {
          const Triple<T> expected = Reference(data, width, T(1), sorted_index);
          for (const SweepPath path : {SweepPath::kWindows, SweepPath::kChoose, SweepPath::kCells,
                                       SweepPath::kCellsAlongOne, SweepPath::kRuns}) {
            EXPECT_TRUE(SameBits(Sweep(data, width, T(1), sorted_index, path), expected))
                << "width " << width << ", runs of " << length << ", " << runs
                << " runs after one of " << lead << ", path " << static_cast<int>(path)
                << ", sorted_index " << sorted_index;
          }
        }
      }
    }
  }
}

TEST(SweepReference, WindowsOfEveryLengthAroundTheScanReach) {
  for (const int width : {1, 2, 3, 4, 5, 17}) {
    ExpectRunsAroundTheScanReachMatch<double>(width);
    ExpectRunsAroundTheScanReachMatch<float>(width);
  }
}

// Large enough that the cost model builds the cells for some shapes and not
// for others, with the decision the sweep would make on a real query.
TEST(SweepReference, TheCostModelsChoiceMatchesOnLargerQueries) {
  for (const int width : {2, 3}) {
    for (const Shape& shape : Shapes(20000, width)) {
      const std::vector<double> data(shape.rows.begin(), shape.rows.end());
      const Triple<double> windows = Sweep(data, width, shape.tolerance, true, SweepPath::kWindows);
      EXPECT_TRUE(SameBits(Sweep(data, width, shape.tolerance, true, SweepPath::kChoose), windows))
          << shape.name << ", width " << width;
    }
  }
}

// Rows sorted by their sums, as the sweep holds them.
std::vector<double> InSweepOrder(const std::vector<double>& rows, int width) {
  const int height = static_cast<int>(rows.size() / static_cast<std::size_t>(width));
  std::vector<double> sums(static_cast<std::size_t>(height));
  for (int r = 0; r < height; ++r) {
    sums[r] = rodu::internal::Projection(rows.data() + static_cast<std::size_t>(r) * width,
                                         std::vector<double>(width, 1.0).data(), width);
  }
  const rodu::IdVector order = rodu::ArgSort<int>(sums);
  std::vector<double> sorted;
  for (const int r : order) {
    sorted.insert(sorted.end(), rows.begin() + static_cast<std::ptrdiff_t>(r) * width,
                  rows.begin() + static_cast<std::ptrdiff_t>(r + 1) * width);
  }
  return sorted;
}

rodu::internal::PrunePlan<int> Plan(const std::vector<double>& sorted, int width,
                                    double tolerance, bool forced = false, int dimensions = 0,
                                    int runs = 0) {
  const std::vector<double> weights(static_cast<std::size_t>(width), 1.0);
  const rodu::internal::SweptRows<double, int> swept{
      sorted.data(), weights.data(), static_cast<int>(sorted.size() / width), width, tolerance,
      tolerance * tolerance};
  return rodu::internal::PlanPruning(swept, forced, dimensions, false, false, runs);
}

// Where nearly every sampled window is long enough for a walk, every seed
// walks without pricing its own window; where many windows are short (a
// cloud beside sparse rows), each seed still takes the cheaper way.
// Either side gives the plain sweep's triple, also with NaN and infinite
// coordinates among the rows.
TEST(SweepReference, EverySeedWalksOnlyWhereNearlyEveryWindowIsLong) {
  std::mt19937_64 random(29);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> cloud;
  for (int e = 0; e < 3 * 60000; ++e) cloud.push_back(unit(random));
  // A cloud as above, and a quarter of the rows spread thinly beyond it.
  std::vector<double> mixed;
  for (int r = 0; r < 60000; ++r) {
    const bool sparse = r % 4 == 0;
    for (int c = 0; c < 3; ++c) mixed.push_back(sparse ? 2.0 + 50.0 * unit(random) : unit(random));
  }
  const double tolerance = 0.01;
  const rodu::internal::PrunePlan<int> long_windows = Plan(InSweepOrder(cloud, 3), 3, tolerance);
  EXPECT_TRUE(long_windows.build);
  EXPECT_TRUE(long_windows.walks_all);
  const rodu::internal::PrunePlan<int> some_short = Plan(InSweepOrder(mixed, 3), 3, tolerance);
  EXPECT_TRUE(some_short.build);
  EXPECT_FALSE(some_short.walks_all);
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300};
  for (std::vector<double> data : {cloud, mixed}) {
    for (const bool with_specials : {false, true}) {
      if (with_specials) {
        for (int n = 0; n < 400; ++n) data[random() % data.size()] = specials[n % 4];
      }
      for (const bool sorted_index : {false, true}) {
        EXPECT_TRUE(SameBits(Sweep(data, 3, tolerance, sorted_index, SweepPath::kChoose),
                             Reference(data, 3, tolerance, sorted_index)))
            << with_specials << " " << sorted_index;
      }
    }
  }
}

// The windows' total length, against a count of each position's window
// one row at a time: rows with ties, infinities of both signs, NaN sums
// (last in sweep order) and windows longer than the kept projections; and
// the count stops once past its bound, never below it.
TEST(SweepReference, WindowLengthsCountEveryWindow) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double inf = std::numeric_limits<double>::infinity();
  for (const double tolerance : {1e-9, 1e-3, 0.05, 2.0}) {
    std::vector<double> values;
    for (int r = 0; r < 3000; ++r) {
      const double u = unit(random);
      const double x = u < 0.05  ? inf
                       : u < 0.1  ? -inf
                       : u < 0.13 ? std::nan("")
                                  : std::floor(unit(random) * 50) / 50;
      values.push_back(x);
      values.push_back(unit(random) < 0.5 ? 0.0 : unit(random) * 0.01);
    }
    const std::vector<double> sorted = InSweepOrder(values, 2);
    const std::vector<double> weights(2, 1.0);
    const int height = static_cast<int>(sorted.size() / 2);
    const rodu::internal::SweptRows<double, int> swept{sorted.data(), weights.data(), height, 2,
                                                       tolerance, tolerance * tolerance};
    std::int64_t expected = 0;
    for (int k = 0; k < height; ++k) {
      for (int i = k + 1; i < height && swept.InWindow(swept.ProjectionAt(k), i); ++i) ++expected;
    }
    const std::int64_t most = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(rodu::internal::WindowLengths(swept, most), expected) << tolerance;
    if (expected > 10) {
      const std::int64_t stopped = rodu::internal::WindowLengths(swept, expected / 3);
      EXPECT_GT(stopped, expected / 3) << tolerance;
      EXPECT_LE(stopped, expected) << tolerance;
    }
  }
}

// A small query is scanned however crowded its windows, since planning
// would cost more than the whole scan; forced, it still gets cells.
TEST(SweepReference, SmallCrowdedQueriesAreScannedWithoutPlanning) {
  for (const int width : {7, 17}) {
    for (const int height : {17, 300}) {
      std::vector<double> rows;
      for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) rows.push_back(r * 0.01 / width);
      }
      EXPECT_FALSE(Plan(rows, width, 0.3).build) << width << " " << height;
      EXPECT_TRUE(Plan(rows, width, 0.3, true).build) << width << " " << height;
    }
  }
}

// The cost model builds cells where windows are crowded and not where they
// are short, never along a constant column, and along two coordinates where
// windows are wide.
TEST(SweepReference, ThePlanFollowsTheWindowsAndTheSpread) {
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> cloud;
  for (int e = 0; e < 3 * 200000; ++e) cloud.push_back(unit(random));
  const std::vector<double> sorted_cloud = InSweepOrder(cloud, 3);
  EXPECT_FALSE(Plan(sorted_cloud, 3, 1e-6).build);
  EXPECT_TRUE(Plan(sorted_cloud, 3, 3e-3).build);
  EXPECT_FALSE(Plan(sorted_cloud, 3, 3e-3).runs);
  // The tests' forced paths get what they ask for.
  EXPECT_TRUE(Plan(sorted_cloud, 3, 1e-6, true, 2).build);
  EXPECT_EQ(Plan(sorted_cloud, 3, 1e-6, true, 2).cells.dimensions, 2);
  EXPECT_EQ(Plan(sorted_cloud, 3, 3e-3, true, 1).cells.dimensions, 1);
  // Windows of tens of rows at a tolerance that would give one coordinate
  // thousands of cells more than stay in the cache: the cells are built, no
  // more of them than do; and the widest windows are cut along two.
  std::vector<double> larger;
  for (int e = 0; e < 3 * 500000; ++e) larger.push_back(unit(random));
  const rodu::internal::PrunePlan<int> fine = Plan(InSweepOrder(larger, 3), 3, 2e-4);
  EXPECT_TRUE(fine.build);
  EXPECT_LE(fine.cells.Cells(), 4096);
  const rodu::internal::PrunePlan<int> wide = Plan(sorted_cloud, 3, 1e-2);
  EXPECT_TRUE(wide.build);
  EXPECT_EQ(wide.cells.dimensions, 2);
  std::vector<double> constant;
  for (int r = 0; r < 20000; ++r) {
    const double a = (unit(random) - 0.5) * 2000.0;
    for (const double value : {0.0, 0.0, 0.0, a, -a}) constant.push_back(value);
  }
  // These rows lie far apart along either of their last two columns: they
  // are swept by runs along one of them, without cells. The cells they
  // would have are planned with runs ruled out.
  const rodu::internal::PrunePlan<int> apart = Plan(InSweepOrder(constant, 5), 5, 1e-3);
  EXPECT_TRUE(apart.runs);
  EXPECT_GE(apart.runs_column, 3);
  EXPECT_FALSE(apart.build);
  const rodu::internal::PrunePlan<int> plan =
      Plan(InSweepOrder(constant, 5), 5, 1e-3, false, 0, -1);
  EXPECT_FALSE(plan.runs);
  EXPECT_TRUE(plan.build);
  EXPECT_GE(plan.cells.along[0].column, 3);
  EXPECT_LT(plan.share, 0.01);
  EXPECT_EQ(plan.cells.dimensions, 1);
  // Its one window spans all rows, a seed's on average half of them, 400
  // KB: the lists keep no values, nor where the cloud's windows hold a few
  // hundred rows; three times as many of these rows do keep them.
  EXPECT_FALSE(plan.cells.values);
  EXPECT_FALSE(Plan(sorted_cloud, 3, 3e-3).cells.values);
  std::vector<double> more_constant;
  for (int copy = 0; copy < 3; ++copy) {
    for (std::size_t e = 0; e < constant.size(); e += 5) {
      const double a = constant[e + 3] + copy * 0.25;
      for (const double value : {0.0, 0.0, 0.0, a, -a}) more_constant.push_back(value);
    }
  }
  const rodu::internal::PrunePlan<int> wider =
      Plan(InSweepOrder(more_constant, 5), 5, 1e-3, false, 0, -1);
  EXPECT_TRUE(wider.build);
  EXPECT_TRUE(wider.cells.values);
  // A few far outliers among the sampled seeds (all sums are 0, so the
  // sweep keeps the row order and the samples fall on evenly spaced rows)
  // leave the cells as narrow as without them; so do outliers of a cloud.
  std::vector<double> outlying = constant;
  for (int s = 0; s < 4; ++s) {
    const std::size_t row = static_cast<std::size_t>(s) * 20000 / 512;
    outlying[row * 5 + 3] = s % 2 == 0 ? 1e12 : -1e12;
    outlying[row * 5 + 4] = -outlying[row * 5 + 3];
  }
  EXPECT_TRUE(Plan(InSweepOrder(outlying, 5), 5, 1e-3).runs);
  const rodu::internal::PrunePlan<int> spread =
      Plan(InSweepOrder(outlying, 5), 5, 1e-3, false, 0, -1);
  EXPECT_TRUE(spread.build);
  EXPECT_LT(spread.share, 0.01);
  // Far outliers, 5% and 20% of the rows at either end: unequal cells keep
  // the share of the rows between them small.
  for (const double share : {0.05, 0.2}) {
    std::vector<double> far = constant;
    for (std::size_t row = 0; row < far.size() / 5; ++row) {
      const double u = unit(random);
      if (u >= share && u <= 1.0 - share) continue;
      far[row * 5 + 3] = (u < share ? -1e9 : 1e9) * (1.0 + unit(random));
      far[row * 5 + 4] = -far[row * 5 + 3];
    }
    EXPECT_TRUE(Plan(InSweepOrder(far, 5), 5, 1e-3).runs) << share;
    const rodu::internal::PrunePlan<int> unequal =
        Plan(InSweepOrder(far, 5), 5, 1e-3, false, 0, -1);
    EXPECT_TRUE(unequal.build) << share;
    EXPECT_LT(unequal.share, 0.01) << share;
    EXPECT_GT(unequal.cells.along[0].edges.size(), 2u) << share;
  }
  std::vector<double> noisy = cloud;
  for (std::size_t e = 0; e < noisy.size(); e += 3 * 200) {
    for (int c = 0; c < 3; ++c) noisy[e + c] = (unit(random) - 0.5) * 2e6;
  }
  const rodu::internal::PrunePlan<int> clean = Plan(sorted_cloud, 3, 3e-3);
  const rodu::internal::PrunePlan<int> dirty = Plan(InSweepOrder(noisy, 3), 3, 3e-3);
  EXPECT_TRUE(dirty.build);
  EXPECT_LT(dirty.share, 2.0 * clean.share);
  // A plane of equal sums: one window holds every row, and one coordinate
  // leaves a band across the plane; two leave a patch.
  std::vector<double> plane;
  for (int r = 0; r < 100000; ++r) {
    const double x = unit(random);
    const double y = unit(random);
    for (const double value : {x, y, -x - y}) plane.push_back(value);
  }
  const rodu::internal::PrunePlan<int> flat = Plan(InSweepOrder(plane, 3), 3, 1e-3);
  EXPECT_FALSE(flat.runs);
  EXPECT_TRUE(flat.build);
  EXPECT_EQ(flat.cells.dimensions, 2);
}

}  // namespace
