/*
 * Checks that the argsort returns positions in ascending order of value, with equal values kept in
 * position order. Small inputs are compared with orders written out by hand, large ones with a
 * std::stable_sort of positions by the values they point to. Inputs with NaN are only checked for
 * holding each position once. The generators have fixed seeds, so every run sees the same values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "sweep/arg_sort.hpp"

namespace {

using V = std::vector<int>;

// Entry k of the result is the position of the k-th smallest value: {3, 1, 2} gives {1, 2, 0}.
template <class T>
V Order(const std::vector<T>& values) {
  const rodu::IdVector order = rodu::ArgSort<int, T>(values);
  return V(order.begin(), order.end());
}

TEST(ArgSort, AscendingWithTiesInPositionOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Order(std::vector<double>{}), V{});
  EXPECT_EQ(Order(std::vector<double>{4}), V{0});
  EXPECT_EQ(Order(std::vector<double>{3, 1, 2}), (V{1, 2, 0}));
  EXPECT_EQ(Order(std::vector<double>{1, 0, 1, 0}), (V{1, 3, 0, 2}));
  // The two zeros compare equal, so position decides; ordering by sign bit would give {1, 0} here.
  EXPECT_EQ(Order(std::vector<double>{0.0, -0.0}), (V{0, 1}));
  EXPECT_EQ(Order(std::vector<double>{-0.0, 0.0}), (V{0, 1}));
  EXPECT_EQ(Order(std::vector<double>{inf, -inf, 0}), (V{1, 2, 0}));
  EXPECT_EQ(Order(std::vector<float>{1, 0, 1, 0}), (V{1, 3, 0, 2}));
}

TEST(ArgSort, MatchesStdStableSortOnManyTies) {
  std::mt19937 random(1);
  std::vector<float> values(100000);
  for (float& value : values) value = static_cast<float>(random() % 1000u) * 0.25f;
  V expected(values.size());
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i);
  std::stable_sort(expected.begin(), expected.end(),
                   [&values](int a, int b) { return values[a] < values[b]; });
  EXPECT_EQ(Order(values), expected);
  // Widening float to double is exact, so the ties and the expected order carry over.
  std::vector<double> widened(values.begin(), values.end());
  EXPECT_EQ(Order(widened), expected);
}

// Large inputs take the radix passes; they must give the stable order of the
// comparison exactly, signed zeros, subnormals and infinities included.
template <class T>
void ExpectStableOrderOnSpecialValues() {
  std::mt19937 random(3);
  const T specials[] = {T(0), -T(0), std::numeric_limits<T>::denorm_min(),
                        -std::numeric_limits<T>::denorm_min(), std::numeric_limits<T>::infinity(),
                        -std::numeric_limits<T>::infinity(), std::numeric_limits<T>::max(),
                        std::numeric_limits<T>::lowest(), T(1), T(-1), T(0.5)};
  std::vector<T> values(50000);
  for (T& value : values) {
    // About a third of the draws are specials, and 11 must match the array's length. The cast to
    // int comes before subtracting 1000, as unsigned arithmetic would wrap.
    value = random() % 3u == 0 ? specials[random() % 11u]
                               : static_cast<T>(static_cast<int>(random() % 2001u) - 1000) / T(7);
  }
  V expected(values.size());
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i);
  std::stable_sort(expected.begin(), expected.end(),
                   [&values](int a, int b) { return values[a] < values[b]; });
  EXPECT_EQ(Order(values), expected);
}

TEST(ArgSort, LargeInputsKeepTheStableOrder) {
  ExpectStableOrderOnSpecialValues<float>();
  ExpectStableOrderOnSpecialValues<double>();
}

TEST(ArgSort, NaNStillGivesAPermutation) {
  std::mt19937 random(2);
  std::vector<double> values(30000);
  for (double& value : values) {
    value = random() % 5u == 0 ? std::numeric_limits<double>::quiet_NaN()
                               : static_cast<double>(random() % 100u);
  }
  V order = Order(values);
  // NaN breaks the strict weak ordering std::stable_sort needs, so no reference order exists;
  // sorted positions must read 0, 1, 2 and so on.
  std::sort(order.begin(), order.end());
  for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], static_cast<int>(i));
}

}  // namespace
