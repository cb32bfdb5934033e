#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "lexicographic/input_order.hpp"

namespace {

// Slots whose input positions come as `runs` ascending runs of random
// lengths (what stable passes that ignore low key bits leave): putting them
// into input order must give the slots sorted by position, whichever way the
// helper takes (insertion, merges of few runs, radix, comparison sort).
struct RunsCase {
  std::size_t size;
  std::size_t runs;
};

class PutInInputOrderTest : public ::testing::TestWithParam<RunsCase> {};

TEST_P(PutInInputOrderTest, GivesTheSlotsInOrderOfTheirPositions) {
  const RunsCase c = GetParam();
  std::mt19937 random(static_cast<unsigned>(c.size * 31 + c.runs));
  // Distinct positions, dealt to the runs at random, each run ascending.
  std::vector<int> positions(c.size);
  std::iota(positions.begin(), positions.end(), 0);
  std::shuffle(positions.begin(), positions.end(), random);
  std::vector<std::size_t> cuts{0, c.size};
  std::uniform_int_distribution<std::size_t> cut(0, c.size);
  for (std::size_t r = 1; r < c.runs; ++r) cuts.push_back(cut(random));
  std::sort(cuts.begin(), cuts.end());
  for (std::size_t r = 0; r + 1 < cuts.size(); ++r) {
    std::sort(positions.begin() + cuts[r], positions.begin() + cuts[r + 1]);
  }
  // origin is indexed by slot; slots are a shuffled range of them.
  std::vector<int> slots(c.size);
  std::vector<int> origin(c.size);
  std::iota(slots.begin(), slots.end(), 0);
  std::shuffle(slots.begin(), slots.end(), random);
  for (std::size_t i = 0; i < c.size; ++i) origin[slots[i]] = positions[i];
  rodu::internal::Poller never;
  // A buffer kept from an earlier, shorter call must serve (and grow) again.
  rodu::IdVector buffer(3);
  for (int round = 0; round < 2; ++round) {
    std::vector<int> got = slots;
    rodu::internal::PutInInputOrder<true>(got.data(), got.size(), origin.data(), buffer, never);
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(origin[got[i]], static_cast<int>(i)) << "position " << i << ", round " << round;
    }
  }
  // An unstable sort leaves tied rows as they are.
  std::vector<int> untouched = slots;
  rodu::internal::PutInInputOrder<false>(untouched.data(), untouched.size(), origin.data(),
                                         buffer, never);
  EXPECT_EQ(untouched, slots);
}

INSTANTIATE_TEST_SUITE_P(
    FewAndManyRuns, PutInInputOrderTest,
    ::testing::Values(RunsCase{0, 1}, RunsCase{1, 1}, RunsCase{40, 3}, RunsCase{49, 1},
                      RunsCase{49, 2}, RunsCase{200, 2}, RunsCase{1000, 5}, RunsCase{1000, 8},
                      RunsCase{1000, 9}, RunsCase{5000, 7}, RunsCase{5000, 100},
                      RunsCase{60, 30}));

}  // namespace
