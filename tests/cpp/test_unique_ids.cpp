/*
 * Checks rodu::UniqueIds, which sorts row numbers lexicographically under a tolerance and then
 * cuts the sorted order into groups. RunUniqueIds supplies the buffers and copies the results into
 * plain vectors; a parameterized suite runs a table of cases through the stable variant. Separate
 * tests cover the unstable variant, empty and zero-width input, rows without a consistent order,
 * and the exceptions. Where only part of the result is determined, only that part is compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "lexicographic/unique_ids.hpp"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// unique_ids holds positions in sorted_ids where groups start, not row numbers: the first row of
// group g is sorted_ids[unique_ids[g]]. In the worked example, position 3 leads to row 2.
struct Result {
  std::vector<int> sorted_ids;
  std::vector<int> unique_ids;
  std::vector<int> inverse;
};

template <bool Stable, class T = double>
Result RunUniqueIds(const std::vector<T>& data, int width, T tolerance) {
  // A zero width would divide by zero here, so that case has a test of its own which passes the
  // height directly.
  const int height = width == 0 ? 0 : static_cast<int>(data.size()) / width;
  rodu::IdVector sorted_ids{9, 9, 9};  // contents on entry must not matter
  rodu::IdVector unique_ids{4};
  // The filler is no valid group number, so a row left unwritten shows up in the comparison.
  std::vector<int> inverse(static_cast<std::size_t>(height), -7);
  rodu::UniqueIds<Stable, T, int>(data.data(), height, width, tolerance, sorted_ids, unique_ids,
                                  inverse.data());
  return {{sorted_ids.begin(), sorted_ids.end()}, {unique_ids.begin(), unique_ids.end()}, inverse};
}

using V = std::vector<int>;

// One input with its three expected outputs; name becomes the test's suffix, so it must be unique
// and made of letters, digits and underscores.
struct Case {
  const char* name;
  std::vector<double> data;
  int width;
  double tolerance;
  V sorted_ids;
  V unique_ids;
  V inverse;
};

class StableUniqueIds : public ::testing::TestWithParam<Case> {};

TEST_P(StableUniqueIds, GivesTheDocumentedGroups) {
  const Case& c = GetParam();
  const Result stable = RunUniqueIds<true>(c.data, c.width, c.tolerance);
  EXPECT_EQ(stable.sorted_ids, c.sorted_ids);
  EXPECT_EQ(stable.unique_ids, c.unique_ids);
  EXPECT_EQ(stable.inverse, c.inverse);
}

// A difference equal to the tolerance still orders two rows, yet they match when groups are cut:
// {1, 0} at tolerance 1 sorts to 1, 0 and forms one group. Matching is against the group's first
// row, so 0, 0.6, 1.2 splits before 1.2. Equal values, infinities included, pass the decision to
// the next column. With an infinite tolerance, 3 and -5 keep their input order, while the infinite
// row still sorts last.
INSTANTIATE_TEST_SUITE_P(
    Cases, StableUniqueIds,
    ::testing::Values(
        Case{"worked_example", {0, 0, 0.05, 0, 1, 1, 0.02, 0.01, 1.04, 1}, 2, 0.1,
             V{0, 1, 3, 2, 4}, V{0, 3}, V{0, 0, 1, 0, 1}},
        Case{"single_nan_row", {kNaN, kInf}, 2, -3.0, V{0}, V{0}, V{0}},
        Case{"equal_to_tolerance_sorts_and_matches", {1, 0}, 1, 1.0, V{1, 0}, V{0}, V{0, 0}},
        Case{"no_chaining", {0, 0.6, 1.2}, 1, 1.0, V{0, 1, 2}, V{0, 2}, V{0, 0, 1}},
        Case{"zero_tolerance_orders_by_every_column", {1, 2, 1, 3, 1, 2}, 2, 0.0, V{0, 2, 1},
             V{0, 2}, V{0, 1, 0}},
        Case{"nan_rows_sort_last_in_groups_apart", {5, 0, kNaN, 0, 6, 0}, 2, 0.5, V{0, 2, 1},
             V{0, 1, 2}, V{0, 2, 1}},
        Case{"nan_rows_match_among_themselves", {1, 2, 3, kNaN, kNaN, kNaN}, 2, 0.0, V{0, 1, 2},
             V{0, 1}, V{0, 1, 1}},
        Case{"equal_infinities_pass_on", {kInf, 2, kInf, 1, kInf, 2}, 2, 0.0, V{1, 0, 2},
             V{0, 1}, V{1, 0, 1}},
        Case{"equal_values_pass_on_at_a_negative_tolerance", {1, 3, 1, 2}, 2, -1.0, V{1, 0},
             V{0, 1}, V{1, 0}},
        Case{"equal_infinities_match", {kInf, 0, kInf, 0, 5, 0}, 2, 0.5, V{2, 0, 1}, V{0, 1},
             V{1, 1, 0}},
        Case{"nan_tolerance_one_group", {3, 1, 1, 2, 2, 0}, 2, kNaN, V{1, 2, 0}, V{0},
             V{0, 0, 0}},
        Case{"negative_tolerance_all_apart", {3, 1, 1, 2, 2, 0}, 2, -1.0, V{1, 2, 0},
             V{0, 1, 2}, V{2, 0, 1}},
        Case{"infinite_tolerance", {kInf, 0, 3, 1, -5, 9}, 2, kInf, V{1, 2, 0}, V{0},
             V{0, 0, 0}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(UniqueIds, EmptyQueryWritesNothing) {
  std::vector<double> data;
  rodu::IdVector sorted_ids{1, 2};
  rodu::IdVector unique_ids{3};
  // With no rows there is nothing to store in inverse, so a null pointer is accepted; both id
  // vectors must still lose their old contents.
  rodu::UniqueIds<true, double, int>(data.data(), 0, 3, 0.1, sorted_ids, unique_ids, nullptr);
  EXPECT_TRUE(sorted_ids.empty());
  EXPECT_TRUE(unique_ids.empty());
}

// Rows without columns have nothing to differ in, so they stay in input order as one group, and
// the data pointer may be null.
TEST(UniqueIds, ZeroWidthIsOneGroup) {
  rodu::IdVector sorted_ids;
  rodu::IdVector unique_ids;
  std::vector<int> inverse(4, -1);
  const double* no_data = nullptr;
  rodu::UniqueIds<true, double, int>(no_data, 4, 0, 0.1, sorted_ids, unique_ids, inverse.data());
  EXPECT_EQ(V(sorted_ids.begin(), sorted_ids.end()), (V{0, 1, 2, 3}));
  EXPECT_EQ(V(unique_ids.begin(), unique_ids.end()), V{0});
  EXPECT_EQ(inverse, (V{0, 0, 0, 0}));
}

// The sorted order is left unchecked: rows 0, 1 and 3 tie within the tolerance, so an unstable
// sort may arrange them differently.
TEST(UniqueIds, UnstableAgreesOnTheWorkedExampleAndFloat32) {
  const Result unstable = RunUniqueIds<false>(std::vector<double>{0, 0, 0.05, 0, 1, 1, 0.02, 0.01, 1.04, 1},
                                     2, 0.1);
  EXPECT_EQ(unstable.unique_ids, (V{0, 3}));
  EXPECT_EQ(unstable.inverse, (V{0, 0, 1, 0, 1}));
  const Result single = RunUniqueIds<true, float>(std::vector<float>{0, 0.6f, 1.2f}, 1, 1.0f);
  EXPECT_EQ(single.inverse, (V{0, 0, 1}));
}

// Row 0 sorts before row 1 and row 1 before row 2 by the second column, as their first columns
// differ by only 0.6. Row 2 sorts before row 0, as 1.2 exceeds the tolerance. No order satisfies
// all three, so only a permutation and a first group at position 0 are required.
TEST(UniqueIds, CircularRowsEndInAPermutation) {
  const std::vector<double> rows{1.2, 0, 0.6, 1, 0, 2};
  for (const Result& result : {RunUniqueIds<true>(rows, 2, 1.0), RunUniqueIds<false>(rows, 2, 1.0)}) {
    V sorted = result.sorted_ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (V{0, 1, 2}));
    EXPECT_EQ(result.unique_ids.front(), 0);
  }
}

// Two ids for three rows must be refused before sorting starts, leaving the caller's ids as they
// were.
TEST(ArgSortAlongHeight, RefusesAMismatchedIdVectorUntouched) {
  const std::vector<double> rows{3, 2, 1};
  rodu::IdVector ids{1, 0};
  try {
    rodu::internal::ArgSortAlongHeight<true, double, int>(rows.data(), 3, 1, 0.5, ids);
    FAIL() << "expected a runtime error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(),
                 "internal::ArgSortAlongHeight - input sorted_ids does not match size of arrays "
                 "to be sorted.");
  }
  EXPECT_EQ(V(ids.begin(), ids.end()), (V{1, 0}));
}

TEST(UniqueIds, NegativeHeightIsALengthError) {
  rodu::IdVector sorted_ids;
  rodu::IdVector unique_ids;
  const double* no_data = nullptr;
  // The inner parentheses keep the commas of the template arguments from splitting the macro's
  // arguments.
  EXPECT_THROW((rodu::UniqueIds<true, double, int>(no_data, -1, 1, 0.1, sorted_ids, unique_ids,
                                                   nullptr)),
               std::length_error);
}

}  // namespace
