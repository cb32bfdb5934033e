// Grid rows packed into one 64-bit key (grid_row_keys.hpp): the plan accepts
// grid tables of several steps, offsets and widths up to 64 bits in all, and
// turns away random values, tables too wide and (NaN) tables the exact road
// must refuse; a value off the grid that the sample missed is caught while
// packing, and the table then takes the column sort. On every table the grid
// road gives the sorting road's representatives and group numbers in both
// numberings, and the unique rows unpacked from its keys are the
// representatives' rows bit for bit, signed zeros included. A table whose
// sampled rows already show it off the grid is turned away on them alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "lexicographic/exact_groups.hpp"
#include "lexicographic/grid_row_keys.hpp"
#include "lexicographic/sort_ids_and_inverse.hpp"
#include "lexicographic/unique_ids.hpp"
#include "exact_reference.hpp"

namespace {

using rodu::IdVector;
using rodu::internal::ExactGroups;
using rodu::internal::ExactRoad;
using rodu::internal::GridColumn;
using rodu::internal::GridPlan;
using rodu::internal::PlanGridKeys;
using rodu::internal::Poller;

using rodu_test::Groups;
using rodu_test::Sorted;

template <class T>
bool Grid(const std::vector<T>& data, int height, int width, bool first_occurrence,
          Groups& groups, std::vector<T>* unique = nullptr) {
  IdVector representatives;
  groups.inverse.assign(static_cast<std::size_t>(height), -7);
  Poller never;
  const bool done = ExactGroups(data.data(), height, width, first_occurrence, never,
                                representatives, groups.inverse.data(), ExactRoad::kGridKeys,
                                [&](std::size_t count) -> T* {
                                  if (unique == nullptr) return nullptr;
                                  unique->resize(count * static_cast<std::size_t>(width));
                                  return unique->data();
                                });
  groups.index.assign(representatives.begin(), representatives.end());
  return done;
}

// Rows of grid values: column j holds origin[j] + step[j] * n for n in
// [0, levels[j]), about half of the rows repeating earlier ones.
template <class T>
std::vector<T> GridTable(int height, const std::vector<double>& origin,
                         const std::vector<double>& step, const std::vector<std::int64_t>& levels,
                         unsigned seed) {
  const std::size_t width = origin.size();
  std::mt19937_64 random(seed);
  std::vector<T> data(static_cast<std::size_t>(height) * width);
  for (int i = 0; i < height; ++i) {
    const bool repeat = i > 0 && random() % 2 == 0;
    const std::size_t from = repeat ? static_cast<std::size_t>(random() % i) : 0;
    for (std::size_t j = 0; j < width; ++j) {
      const std::size_t at = static_cast<std::size_t>(i) * width + j;
      data[at] = repeat ? data[from * width + j]
                        : T(origin[j] + step[j] * static_cast<double>(
                                                      random() % static_cast<std::uint64_t>(levels[j])));
    }
  }
  return data;
}

struct GridCase {
  const char* name;
  std::vector<double> origin, step;
  std::vector<std::int64_t> levels;
};

std::vector<GridCase> GridCases(bool single) {
  const double p20 = std::ldexp(1.0, -20);
  std::vector<GridCase> cases = {
      {"unit grid of 2^-20, 3 columns", {0, 0, 0}, {p20, p20, p20}, {1 << 20, 1 << 20, 1 << 20}},
      {"one column", {0}, {0.25}, {1000}},
      {"negative offsets", {-3.0, -1000.0}, {0.125, 8.0}, {5000, 300}},
      {"around zero", {-2.0, -0.5}, {0.5, 0.25}, {9, 5}},
      {"mixed grids", {0, 100, -1}, {p20, 0.125, 1024.0}, {1 << 18, 40000, 7}},
      {"constant column", {0, 5.0, 0}, {1.0, 1.0, 0.5}, {64, 1, 1000}},
      {"eight columns", {0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1},
       {256, 256, 256, 256, 256, 256, 256, 200}},
  };
  if (!single) {
    // 64 bits in all: two columns of 2^32 levels.
    cases.push_back({"64 bits", {0, 0}, {1.0, 1.0}, {std::int64_t{1} << 32, std::int64_t{1} << 32}});
  }
  return cases;
}

template <class T>
class GridRowKeysTest : public ::testing::Test {};
using ElementTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(GridRowKeysTest, ElementTypes);

TYPED_TEST(GridRowKeysTest, GridTablesGroupAsTheSortingRoad) {
  using T = TypeParam;
  const bool single = sizeof(T) == 4;
  int seed = 1;
  for (const GridCase& c : GridCases(single)) {
    for (int height : {1, 2, 50, 3000}) {
      const int width = static_cast<int>(c.origin.size());
      std::vector<T> data = GridTable<T>(height, c.origin, c.step, c.levels, seed++);
      // Exact values of T only: float32 tables use grids it holds.
      if (single) {
        for (T& v : data) v = static_cast<T>(std::ldexp(std::round(std::ldexp(double(v), 8)), -8));
      }
      // Signed zeros where zeros are (np.unique counts -0.0 as 0.0).
      for (std::size_t k = 0; k < data.size(); k += 3) {
        if (data[k] == T(0)) data[k] = -T(0);
      }
      std::vector<GridColumn<T>> grid;
      Poller never;
      EXPECT_EQ(PlanGridKeys(data.data(), height, width, never, grid), GridPlan::kPlanned)
          << c.name << ", " << height << " rows";
      for (bool first_occurrence : {false, true}) {
        Groups groups;
        std::vector<T> unique;
        ASSERT_TRUE(Grid(data, height, width, first_occurrence, groups, &unique)) << c.name;
        const Groups expected = Sorted(data, height, width, first_occurrence);
        EXPECT_EQ(groups.index, expected.index) << c.name << ", " << height << " rows";
        EXPECT_EQ(groups.inverse, expected.inverse) << c.name << ", " << height << " rows";
        if (first_occurrence) continue;
        ASSERT_EQ(unique.size(), groups.index.size() * static_cast<std::size_t>(width)) << c.name;
        for (std::size_t g = 0; g < groups.index.size(); ++g) {
          const T* row = data.data() + static_cast<std::size_t>(groups.index[g]) * width;
          ASSERT_EQ(std::memcmp(unique.data() + g * width, row, sizeof(T) * width), 0)
              << c.name << ", group " << g;
        }
      }
    }
  }
}

TYPED_TEST(GridRowKeysTest, TablesOffTheGridAreTurnedAway) {
  using T = TypeParam;
  Poller never;
  std::vector<GridColumn<T>> grid;
  const int height = 4000;
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<T> values(static_cast<std::size_t>(height) * 3);
  for (T& v : values) v = T(uniform(random));
  EXPECT_EQ(PlanGridKeys(values.data(), height, 3, never, grid), GridPlan::kNotGrid);
  // Too many bits in all: five columns of 2^14 levels.
  std::vector<T> wide(static_cast<std::size_t>(height) * 5);
  for (T& v : wide) v = T(static_cast<double>(random() % 16384));
  for (std::size_t j = 0; j < 5; ++j) wide[j] = T(0), wide[5 + j] = T(16383);
  EXPECT_EQ(PlanGridKeys(wide.data(), height, 5, never, grid), GridPlan::kNotGrid);
  // A NaN or an infinity on the last row, after a grid sample.
  std::vector<T> grid_rows(static_cast<std::size_t>(height) * 3);
  for (T& v : grid_rows) v = T(static_cast<double>(random() % 1000) * 0.5);
  std::vector<T> late_nan = grid_rows;
  late_nan.back() = std::numeric_limits<T>::quiet_NaN();
  EXPECT_EQ(PlanGridKeys(late_nan.data(), height, 3, never, grid), GridPlan::kNaN);
  Groups groups;
  EXPECT_FALSE(Grid(late_nan, height, 3, false, groups));
  std::vector<T> late_inf = grid_rows;
  late_inf.back() = std::numeric_limits<T>::infinity();
  EXPECT_EQ(PlanGridKeys(late_inf.data(), height, 3, never, grid), GridPlan::kNotGrid);
  for (bool first_occurrence : {false, true}) {
    ASSERT_TRUE(Grid(late_inf, height, 3, first_occurrence, groups));
    const Groups expected = Sorted(late_inf, height, 3, first_occurrence);
    EXPECT_EQ(groups.index, expected.index);
    EXPECT_EQ(groups.inverse, expected.inverse);
  }
}

// Fine steps on values far from zero (uniform values of [0, 1) in one or
// two columns, whose bits fit the key's 64) give grid integers beyond the
// exact ones already on the sampled rows: turned away without a pass over
// the table, which would count work on the poller.
TYPED_TEST(GridRowKeysTest, FineStepsOnLargeValuesAreTurnedAwayByTheSample) {
  using T = TypeParam;
  const int height = 8 * static_cast<int>(rodu::internal::kPollInterval);
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (int width : {1, 2}) {
    std::vector<T> values(static_cast<std::size_t>(height) * width);
    for (T& v : values) v = T(uniform(random));
    int polls = 0;
    Poller counting([](void* context) { return ++*static_cast<int*>(context), false; }, &polls);
    std::vector<GridColumn<T>> grid;
    EXPECT_EQ(PlanGridKeys(values.data(), height, width, counting, grid), GridPlan::kNotGrid)
        << width << " columns";
    EXPECT_EQ(polls, 0) << width << " columns";
  }
}

TYPED_TEST(GridRowKeysTest, AValueOffTheGridOnTheLastRowFallsBackToTheColumnSort) {
  using T = TypeParam;
  const int height = 5000;
  std::mt19937_64 random(11);
  for (int column = 0; column < 3; ++column) {
    std::vector<T> data(static_cast<std::size_t>(height) * 3);
    for (T& v : data) v = T(static_cast<double>(random() % 300) * 0.25);
    // Not in the sample, inside the range, between two grid values.
    data[static_cast<std::size_t>(height - 1) * 3 + column] = T(10.125);
    data[static_cast<std::size_t>(height - 2) * 3 + column] = T(10.125);
    std::vector<GridColumn<T>> grid;
    Poller never;
    EXPECT_EQ(PlanGridKeys(data.data(), height, 3, never, grid), GridPlan::kPlanned);
    for (bool first_occurrence : {false, true}) {
      Groups groups;
      ASSERT_TRUE(Grid(data, height, 3, first_occurrence, groups));
      const Groups expected = Sorted(data, height, 3, first_occurrence);
      EXPECT_EQ(groups.index, expected.index) << column;
      EXPECT_EQ(groups.inverse, expected.inverse) << column;
    }
  }
}

}  // namespace
