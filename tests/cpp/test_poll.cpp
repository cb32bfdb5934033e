/*
 * Checks that long-running routines can be stopped at any of their polls and that polling leaves
 * results alone. A counting callback, handed to a Poller, lets a chosen number of checks pass and
 * then asks for a stop, which the routine reports by throwing Interrupted. One test repeats each
 * routine with an ever larger allowance until it finishes; the other compares a run whose
 * allowance is too large to use up with a run given no poller.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/poll.hpp"
#include "lexicographic/sort_ids_and_inverse.hpp"
#include "lexicographic/unique_ids.hpp"
#include "sweep/uff.hpp"

namespace {

// A check that says stop on its k-th call.
struct StopAfter {
  // Checks still to be let through. Starting at 2, two calls return false and the third takes it
  // to -1 and returns true; a negative value thus records that a stop was asked for.
  int remaining;
  static bool Check(void* context) { return --static_cast<StopAfter*>(context)->remaining < 0; }
};

std::vector<double> NoisyRows(int height, int width) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> data(static_cast<std::size_t>(height) * width);
  // Rounding to multiples of 1/64 (about 0.0156) produces repeated values, while different ones
  // stay further apart than the 0.01 tolerance used below.
  for (double& value : data) value = std::round(uniform(random) * 64.0) / 64.0;
  for (int r = 0; r < height; r += 97) data[static_cast<std::size_t>(r) * width] = std::nan("");
  return data;
}

// Runs `routine` with a poller that stops at its k-th check, for growing k,
// until the routine finishes: every earlier run must end with Interrupted
// (and, under AddressSanitizer, leak nothing).
template <class Routine>
int StopsAtEveryCheck(Routine routine) {
  // There is no upper bound: the loop ends only once a run makes no more than k checks. A routine
  // that never polls returns 0 at once.
  for (int k = 0;; ++k) {
    StopAfter stop{k};
    rodu::internal::Poller poller(&StopAfter::Check, &stop);
    try {
      routine(poller);
      return k;  // finished before its k-th check
    } catch (const rodu::Interrupted&) {
      EXPECT_LT(stop.remaining, 0) << "interrupted without being asked";
    }
  }
}

constexpr int kHeight = 60000;
constexpr int kWidth = 3;

TEST(Poll, EveryRoutineStopsWhenAskedAndFinishesOtherwise) {
  const std::vector<double> data = NoisyRows(kHeight, kWidth);
  std::vector<int> inverse(kHeight);
  const int lexicographic_checks = StopsAtEveryCheck([&](rodu::internal::Poller& poller) {
    rodu::IdVector sorted_ids, unique_ids;
    rodu::UniqueIds<true, double, int>(data.data(), kHeight, kWidth, 0.01, sorted_ids, unique_ids,
                                       inverse.data(), &poller);
    std::vector<int> ids(unique_ids.size());
    // unique_ids holds positions in sorted_ids, so two lookups give a row id for each group.
    for (std::size_t g = 0; g < ids.size(); ++g) ids[g] = sorted_ids[unique_ids[g]];
    // Sharing the poller with UniqueIds makes the allowance run on through both calls, so stops
    // fall in either one.
    rodu::SortIdsAndInverse<int>(static_cast<int>(ids.size()), ids.data(), kHeight,
                                 inverse.data(), &poller);
  });
  EXPECT_GT(lexicographic_checks, 3);

  const std::vector<double> weights(kWidth, 1.0);
  std::vector<double> unique(data.size());
  std::vector<int> index(kHeight);
  for (bool sorted_index : {false, true}) {
    const int sweep_checks = StopsAtEveryCheck([&](rodu::internal::Poller& poller) {
      int count = 0;
      const int height = kHeight, width = kWidth;
      const double tolerance = 0.01;
      // A template argument must be a compile-time constant, so the runtime flag needs one call
      // per value.
      if (sorted_index) {
        rodu::Uff<true, double, int>(data.data(), height, width, weights.data(), tolerance,
                                     sorted_index, unique.data(), index.data(), count,
                                     inverse.data(), &poller);
      } else {
        rodu::Uff<false, double, int>(data.data(), height, width, weights.data(), tolerance,
                                      sorted_index, unique.data(), index.data(), count,
                                      inverse.data(), &poller);
      }
    });
    EXPECT_GT(sweep_checks, 3);
  }
}

TEST(Poll, ANeverStoppingPollerGivesTheSameResult) {
  const std::vector<double> data = NoisyRows(5000, kWidth);
  rodu::IdVector sorted_a, unique_a, sorted_b, unique_b;
  std::vector<int> inverse_a(5000), inverse_b(5000);
  rodu::UniqueIds<true, double, int>(data.data(), 5000, kWidth, 0.01, sorted_a, unique_a,
                                     inverse_a.data());
  int calls = 1 << 30;
  StopAfter never{calls};
  rodu::internal::Poller poller(&StopAfter::Check, &never);
  rodu::UniqueIds<true, double, int>(data.data(), 5000, kWidth, 0.01, sorted_b, unique_b,
                                     inverse_b.data(), &poller);
  EXPECT_EQ(sorted_a, sorted_b);
  EXPECT_EQ(unique_a, unique_b);
  EXPECT_EQ(inverse_a, inverse_b);
}

}  // namespace
