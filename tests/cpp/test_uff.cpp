/*
 * Checks rodu::Uff, which groups nearby rows of a matrix. Rows are visited in ascending order of
 * their weighted column sum; a row that no earlier seed took starts a group and takes the rows
 * after it that lie within the tolerance, even ones an earlier seed already holds. The tests pass
 * small matrices through RunSweep, which owns the output buffers, and compare the unique rows,
 * index or inverse it returns. SortedIndex selects numbering by sweep order or by first
 * occurrence.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "sweep/uff.hpp"

namespace {

using V = std::vector<int>;

// Row g of unique is a copy of data row index[g], and inverse[r] is the group of data row r.
template <class T>
struct Sweep {
  std::vector<T> unique;
  V index;
  V inverse;
};

// Runs the sweep on raw buffers sized for the largest result and trims them
// to the group count, as the driver does.
template <bool SortedIndex, class T>
Sweep<T> RunSweep(const std::vector<T>& data, int width, T tolerance, int height = -1) {
  // Zero-width tests must pass the height themselves: it can't be derived from empty data, and
  // this would divide by zero.
  if (height < 0) height = static_cast<int>(data.size()) / width;
  const std::vector<T> weights(static_cast<std::size_t>(width), T(1));
  std::vector<T> unique(static_cast<std::size_t>(height) * static_cast<std::size_t>(width) + 1);
  // The extra last element is a guard: with at most one group per row, it must still hold -9 after
  // the call.
  V index(static_cast<std::size_t>(height) + 1, -9);
  V inverse(static_cast<std::size_t>(height), -9);
  int count = -5;
  const bool flag = SortedIndex;
  rodu::Uff<SortedIndex, T, int>(data.data(), height, width, weights.data(), tolerance, flag,
                                 unique.data(), index.data(), count, inverse.data());
  EXPECT_EQ(index[static_cast<std::size_t>(height)], -9) << "wrote past the last group";
  unique.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(width));
  index.resize(static_cast<std::size_t>(count));
  return {unique, index, inverse};
}

// Six rows of two columns; with unit weights their sums are 28, 6, 0, 7, 24, 24, so the sweep
// visits rows 2, 1, 3, 4, 5, 0.
const std::vector<double> kWorkedExample{28, 0, 8, -2, 0, 0, 4, 3, 24, 0, 16, 8};

// Seed row 2 takes row 3 (16 + 9 = 25 < 64) but not row 1 (64 + 4 = 68). Row 1 then seeds group 1
// and takes row 3 over (16 + 25 = 41), which is why inverse[3] is 1.
TEST(Uff, WorkedExampleInSweepOrder) {
  const Sweep<double> s = RunSweep<false>(kWorkedExample, 2, 8.0);
  EXPECT_EQ(s.unique, (std::vector<double>{0, 0, 8, -2, 24, 0, 16, 8}));
  EXPECT_EQ(s.index, (V{2, 1, 4, 5}));
  EXPECT_EQ(s.inverse, (V{2, 1, 0, 1, 2, 3}));
}

TEST(Uff, WorkedExampleInFirstOccurrenceOrder) {
  const Sweep<double> s = RunSweep<true>(kWorkedExample, 2, 8.0);
  EXPECT_EQ(s.unique, (std::vector<double>{28, 0, 8, -2, 0, 0, 16, 8}));
  EXPECT_EQ(s.index, (V{0, 1, 2, 5}));
  EXPECT_EQ(s.inverse, (V{0, 1, 2, 1, 0, 3}));
}

TEST(Uff, WorkedExampleInFloat32) {
  const std::vector<float> data(kWorkedExample.begin(), kWorkedExample.end());
  EXPECT_EQ(RunSweep<false>(data, 2, 8.0f).inverse, (V{2, 1, 0, 1, 2, 3}));
  EXPECT_EQ(RunSweep<true>(data, 2, 8.0f).index, (V{0, 1, 2, 5}));
}

TEST(Uff, NonPositiveOrNaNToleranceKeepsEveryRowApart) {
  for (double tolerance : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    const Sweep<double> sweep = RunSweep<false>(kWorkedExample, 2, tolerance);
    // With every row alone, index is the sweep order itself; rows 4 and 5 tie at 24 and stay in
    // row order.
    EXPECT_EQ(sweep.index, (V{2, 1, 3, 4, 5, 0}));
    EXPECT_EQ(sweep.inverse, (V{5, 1, 0, 2, 3, 4}));
    const Sweep<double> first = RunSweep<true>(kWorkedExample, 2, tolerance);
    EXPECT_EQ(first.index, (V{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(first.unique, kWorkedExample);
  }
}

TEST(Uff, ZeroWidthRows) {
  const std::vector<double> none;
  EXPECT_EQ(RunSweep<false>(none, 0, 1.0, 3).inverse, (V{0, 0, 0}));
  EXPECT_EQ(RunSweep<true>(none, 0, 1.0, 3).index, V{0});
  EXPECT_EQ(RunSweep<false>(none, 0, 0.0, 3).index, (V{0, 1, 2}));
  EXPECT_EQ(RunSweep<true>(none, 0, -2.0, 3).inverse, (V{0, 1, 2}));
}

// 2^-75 squared is 2^-150, half the smallest float subnormal, and rounds to zero, so even a
// distance of 0 is not below it. The next float up squares to a nonzero value.
TEST(Uff, SquaredToleranceThatUnderflowsKeepsIdenticalRowsApart) {
  const std::vector<float> rows{1, 2, 1, 2};
  const float tiny = std::ldexp(1.0f, -75);
  EXPECT_EQ(RunSweep<false>(rows, 2, tiny).index.size(), 2u);
  EXPECT_EQ(RunSweep<false>(rows, 2, std::nextafter(tiny, 1.0f)).index.size(), 1u);
}

// Sums are 8, 8, 8, 2. Seed row 3 takes rows 0 and 2, then row 1 seeds and takes row 2 (25 + 25 =
// 50 < 64). Row 0 comes before row 1 in the sweep, so it stays behind.
TEST(Uff, IdenticalRowsCanEndInDifferentGroups) {
  const std::vector<double> rows{4, 4, 9, -1, 4, 4, 0, 2};
  const Sweep<double> sweep = RunSweep<false>(rows, 2, 8.0);
  EXPECT_EQ(sweep.inverse, (V{0, 1, 1, 0}));
  EXPECT_EQ(sweep.index, (V{3, 1}));
  const Sweep<double> first = RunSweep<true>(rows, 2, 8.0);
  EXPECT_EQ(first.inverse, (V{0, 1, 1, 0}));
  EXPECT_EQ(first.unique, (std::vector<double>{4, 4, 9, -1}));
}

TEST(Uff, BothBoundsAreStrictAndTheWindowIsNotWidened) {
  EXPECT_EQ(RunSweep<false>(std::vector<double>{0, 0, 0, 0, 4, 4, -4, -4}, 4, 8.0).index.size(), 2u);
  EXPECT_EQ(RunSweep<false>(std::vector<double>{0, 0, 0, 0, 4, 4, -4, -3}, 4, 8.0).index.size(), 1u);
  EXPECT_EQ(RunSweep<false>(std::vector<double>{0, 0, 4, 4}, 2, 8.0).index.size(), 2u);
  EXPECT_EQ(RunSweep<false>(std::vector<double>{0, 0, 4, 3.5}, 2, 8.0).index.size(), 1u);
  // The squared distance 50 is below 64, but the sums differ by 10, so the window alone keeps
  // these rows apart.
  EXPECT_EQ(RunSweep<false>(std::vector<double>{0, 0, 5, 5}, 2, 8.0).index.size(), 2u);
  EXPECT_EQ(RunSweep<false>(std::vector<double>{0, 0.75, 1.5}, 1, 1.0).inverse, (V{0, 0, 1}));
}

// Row 1 seeds the second group and takes row 0 from row 2. In first-occurrence order that group is
// represented by row 0, its lowest-numbered member, not by its seed.
TEST(Uff, LaterSeedTakesTheLowestNumberedRow) {
  const std::vector<double> rows{4, 3, 8, -2, 0, 0};
  const Sweep<double> first = RunSweep<true>(rows, 2, 8.0);
  EXPECT_EQ(first.unique, (std::vector<double>{4, 3, 0, 0}));
  EXPECT_EQ(first.index, (V{0, 2}));
  EXPECT_EQ(first.inverse, (V{0, 0, 1}));
  const Sweep<double> sweep = RunSweep<false>(rows, 2, 8.0);
  EXPECT_EQ(sweep.index, (V{2, 1}));
  EXPECT_EQ(sweep.inverse, (V{1, 1, 0}));
}

TEST(Uff, NonFiniteRowsAreGroupsOfTheirOwn) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Rows 3 and 4 are identical, yet inf - inf is NaN and no comparison with it holds.
  const std::vector<double> rows{0, 0, 0.1, 0, nan, 0, inf, 0, inf, 0, 0, -inf};
  for (const V& inverse : {RunSweep<true>(rows, 2, 1.0).inverse, RunSweep<false>(rows, 2, 1.0).inverse}) {
    for (int lonely : {2, 3, 4, 5}) {
      for (int other = 0; other < 6; ++other) {
        if (other != lonely) EXPECT_NE(inverse[lonely], inverse[other]) << lonely << " " << other;
      }
    }
  }
  const Sweep<double> all = RunSweep<true>(kWorkedExample, 2, inf);
  EXPECT_EQ(all.index, V{0});
  EXPECT_EQ(RunSweep<false>(kWorkedExample, 2, inf).index, V{2});
}

TEST(Uff, UniqueRowsAreBitCopies) {
  const double negative_zero = -0.0;
  double payload_nan;
  const unsigned long long bits = 0x7ff8dead0000beefULL;
  std::memcpy(&payload_nan, &bits, sizeof bits);
  const Sweep<double> s = RunSweep<false>(std::vector<double>{negative_zero, payload_nan}, 2, 1.0);
  ASSERT_EQ(s.unique.size(), 2u);
  EXPECT_TRUE(std::signbit(s.unique[0]));
  unsigned long long copied;
  // Compared as bits, since a NaN never equals itself.
  std::memcpy(&copied, &s.unique[1], sizeof copied);
  EXPECT_EQ(copied, bits);
}

}  // namespace

// Rows whose squared distance rounds in T to exactly the squared tolerance:
// a build that keeps intermediate results in extended precision (x87) or
// fuses the multiply-add would put them into one group.
TEST(Uff, RoundingBoundariesFollowArithmeticInT) {
  // The first column squares to 1 - 2^-23; adding about 1.024e-7 falls short of 1 by less than
  // half a float step, so the sum rounds to 1 and is not below the bound.
  const std::vector<float> rows32{0.0f, 0.0f, 1.0f - 0x1p-24f, -3.2e-4f};
  EXPECT_EQ(RunSweep<true>(rows32, 2, 1.0f).inverse, (V{0, 1}));
  const std::vector<double> rows64{0.0, 0.0, 1.0 - 0x1p-53, -1.39e-8};
  EXPECT_EQ(RunSweep<true>(rows64, 2, 1.0).inverse, (V{0, 1}));
}
