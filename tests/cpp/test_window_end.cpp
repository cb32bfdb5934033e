#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "sweep/window_end.hpp"

namespace {

using rodu::internal::kWindowStep;
using rodu::internal::LeadingInWindow;

// The window test one position at a time, stopping at the first that fails.
template <class T>
int CountedOneByOne(const T* projections, T seed, T tolerance) {
  int count = 0;
  while (count < kWindowStep && tolerance > projections[count] - seed) ++count;
  return count;
}

// Eight projections drawn from a few values around the seed and the window's
// edge (exactly at it, a step either side), zeros of both signs, infinities,
// NaN and subnormals, in any order: the count must stop where the loop
// stops, also where later positions would pass again, and sorted runs (as
// the sweep has them) are drawn too.
template <class T>
void ExpectCountsOfTheLoop() {
  std::mt19937 random(5);
  const T inf = std::numeric_limits<T>::infinity();
  const T nan = std::numeric_limits<T>::quiet_NaN();
  const T tiny = std::numeric_limits<T>::denorm_min();
  for (int trial = 0; trial < 20000; ++trial) {
    const T seeds[] = {T(0), T(-0.0), T(1), T(-3.5), T(1e30), inf, -inf, nan, tiny};
    const T seed = seeds[random() % 9];
    const T tolerances[] = {T(0.5), T(0), T(-1), inf, nan, tiny, T(1e-30)};
    const T tolerance = tolerances[random() % 7];
    const T edge = seed + tolerance;
    const T values[] = {seed,
                        edge,
                        std::nextafter(edge, -inf),
                        std::nextafter(edge, inf),
                        seed + tolerance / T(2),
                        T(-0.0),
                        T(0),
                        inf,
                        -inf,
                        nan,
                        tiny,
                        -tiny};
    T projections[kWindowStep];
    for (T& p : projections) p = values[random() % 12];
    if (trial % 2 == 0) {
      // Ascending, NaN last, as along the sweep order.
      std::vector<T> sorted(projections, projections + kWindowStep);
      std::stable_partition(sorted.begin(), sorted.end(), [](T v) { return !std::isnan(v); });
      std::sort(sorted.begin(), std::find_if(sorted.begin(), sorted.end(),
                                             [](T v) { return std::isnan(v); }));
      std::copy(sorted.begin(), sorted.end(), projections);
    }
    EXPECT_EQ(LeadingInWindow(projections, seed, tolerance),
              CountedOneByOne(projections, seed, tolerance))
        << "trial " << trial;
  }
}

TEST(WindowEnd, CountsThePositionsTheLoopWouldPass) {
  ExpectCountsOfTheLoop<float>();
  ExpectCountsOfTheLoop<double>();
}

// All eight in the window, none, and each count between, on ascending runs.
TEST(WindowEnd, EveryCountFromNoneToAll) {
  for (int in = 0; in <= kWindowStep; ++in) {
    float single[kWindowStep];
    double doubled[kWindowStep];
    for (int j = 0; j < kWindowStep; ++j) {
      single[j] = j < in ? 0.25f * static_cast<float>(j) : 2.0f + static_cast<float>(j);
      doubled[j] = j < in ? 0.25 * j : 2.0 + j;
    }
    EXPECT_EQ(LeadingInWindow(single, 0.0f, 2.0f), in);
    EXPECT_EQ(LeadingInWindow(doubled, 0.0, 2.0), in);
  }
}

}  // namespace
