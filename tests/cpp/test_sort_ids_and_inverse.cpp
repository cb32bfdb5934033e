/*
 * Checks rodu::SortIdsAndInverse, which sorts an array of ids in place and rewrites the inverse so
 * that each entry indexes the same id as before. A table of small inputs is compared with results
 * written by hand, a larger shuffled input with std::sort, and the remaining tests fix what
 * happens for a missing inverse and for negative sizes. Both arrays are overwritten, so the tests
 * look up what an entry used to name in untouched copies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "lexicographic/sort_ids_and_inverse.hpp"

namespace {

using V = std::vector<int>;

struct Case {
  // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  V ids;
  V inverse;
  V sorted_ids;
  V renumbered;
};

class SortIdsAndInverseCases : public ::testing::TestWithParam<Case> {};

TEST_P(SortIdsAndInverseCases, KeepsEveryEntryNamingItsId) {
  Case c = GetParam();
  V ids = c.ids;
  V inverse = c.inverse;
  rodu::SortIdsAndInverse<int>(static_cast<int>(ids.size()), ids.data(),
                               static_cast<int>(inverse.size()), inverse.data());
  EXPECT_EQ(ids, c.sorted_ids);
  EXPECT_EQ(inverse, c.renumbered);
  for (std::size_t i = 0; i < inverse.size(); ++i) {
    EXPECT_EQ(ids[static_cast<std::size_t>(inverse[i])],
              c.ids[static_cast<std::size_t>(c.inverse[i])]);
  }
}

// In worked_example the ids 3, 0, 5, 1 move to positions 2, 0, 3, 1, so the inverse entries 1, 3,
// 1, 0, 0, 2 become 0, 1, 0, 2, 2, 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, SortIdsAndInverseCases,
    ::testing::Values(
        Case{"worked_example", {3, 0, 5, 1}, {1, 3, 1, 0, 0, 2}, {0, 1, 3, 5}, {0, 1, 0, 2, 2, 3}},
        Case{"three_ids", {2, 0, 1}, {1, 2, 0, 0}, {0, 1, 2}, {0, 1, 2, 2}},
        Case{"already_ascending", {0, 4, 9}, {2, 1, 0}, {0, 4, 9}, {2, 1, 0}},
        Case{"single_id", {7}, {0, 0, 0}, {7}, {0, 0, 0}},
        Case{"negative_ids_first", {5, -2, 0}, {0, 1, 2}, {-2, 0, 5}, {2, 0, 1}},
        Case{"empty", {}, {}, {}, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Negative ids, ids repeated, and distinct row numbers (which a bitmap
// orders, the others a sort): every entry still names its id.
TEST(SortIdsAndInverse, ManyIdsOfEveryKind) {
  std::mt19937 random(8);
  const auto negative = [](std::size_t i) { return static_cast<int>(i * 7) - 30000; };
  // Each of 5000 values occurs four times.
  const auto repeated = [](std::size_t i) { return static_cast<int>(i % 5000) * 3; };
  const auto row_numbers = [](std::size_t i) { return static_cast<int>(i * 3 + i % 2); };
  const auto sparse = [](std::size_t i) { return static_cast<int>(i * 100); };
  // The unary plus turns each lambda into a plain function pointer, giving the list one element
  // type.
  for (const auto& id_of : {+negative, +repeated, +row_numbers, +sparse}) {
    V ids(20000);
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = id_of(i);
    std::shuffle(ids.begin(), ids.end(), random);
    V inverse(50000);
    for (int& entry : inverse) entry = static_cast<int>(random() % ids.size());
    V sorted = ids;
    V renumbered = inverse;
    rodu::SortIdsAndInverse<int>(static_cast<int>(sorted.size()), sorted.data(),
                                 static_cast<int>(renumbered.size()), renumbered.data());
    V want = ids;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted, want);
    for (std::size_t i = 0; i < inverse.size(); ++i) {
      // Compares ids rather than positions, since equal ids leave more than one valid position for
      // an entry.
      ASSERT_EQ(sorted[static_cast<std::size_t>(renumbered[i])],
                ids[static_cast<std::size_t>(inverse[i])]);
    }
  }
}

TEST(SortIdsAndInverse, NullOrEmptyInverseOnlySortsIds) {
  V ids{4, 1, 3};
  // With a null inverse even a negative height is accepted.
  rodu::SortIdsAndInverse<int>(3, ids.data(), -5, nullptr);
  EXPECT_EQ(ids, (V{1, 3, 4}));
  V more{2, 0};
  int untouched = 42;
  rodu::SortIdsAndInverse<int>(2, more.data(), 0, &untouched);
  EXPECT_EQ(more, (V{0, 2}));
  EXPECT_EQ(untouched, 42);
}

TEST(SortIdsAndInverse, NegativeCountIsRefusedBeforeAnyChange) {
  V ids{3, 1};
  V inverse{1, 0};
  EXPECT_THROW(rodu::SortIdsAndInverse<int>(-1, ids.data(), 2, inverse.data()), std::length_error);
  EXPECT_EQ(ids, (V{3, 1}));
  EXPECT_EQ(inverse, (V{1, 0}));
}

// The height is checked only after the ids are sorted, so on this throw the inverse still holds
// the old numbering.
TEST(SortIdsAndInverse, NegativeHeightIsRefusedAfterSortingIds) {
  V ids{3, 1};
  V inverse{1, 0};
  EXPECT_THROW(rodu::SortIdsAndInverse<int>(2, ids.data(), -1, inverse.data()), std::length_error);
  EXPECT_EQ(ids, (V{1, 3}));
  EXPECT_EQ(inverse, (V{1, 0}));
}

}  // namespace
