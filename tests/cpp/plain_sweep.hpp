#pragma once

// The sweep written straight from its rule, for the tests and the fuzzer to
// compare the real one with: scalar and unpruned, with nothing shared with
// the sweep's own code but the stable sort. Row sums left to right in T; a
// stable order of them with NaN sums last; and for each row still without a
// group, in that order, a scan of its whole window (later rows whose sum
// exceeds the seed's by less than the tolerance) with the squared distance
// summed from zero, left to right, in T, taking each row below the squared
// tolerance, also one an earlier seed took.
//
// The order comes from the project's GuardedStableSort, whose result for a
// strict weak ordering is the stable order (its own tests check it against
// the standard library's): std::stable_sort would ask for its buffer through
// std::get_temporary_buffer, which recent libc++ marks deprecated, and the
// fuzzer's build warns about it.

#include <cmath>
#include <cstddef>
#include <vector>

#include "common/stable_sort.hpp"

namespace rodu_test {

// Returns the seeds, query rows in sweep order; inverse receives every row's
// group, numbered in seed order.
template <class T>
std::vector<int> PlainSweep(const std::vector<T>& data, int height, int width, T tolerance,
                            std::vector<int>& inverse) {
  const auto at = [&](int r, int c) {
    return data[static_cast<std::size_t>(r) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(c)];
  };
  std::vector<T> projection(static_cast<std::size_t>(height), T(0));
  for (int r = 0; r < height && width > 0; ++r) {
    T sum = at(r, 0);
    for (int c = 1; c < width; ++c) sum = sum + at(r, c);
    projection[static_cast<std::size_t>(r)] = sum;
  }
  std::vector<int> order(static_cast<std::size_t>(height));
  for (int r = 0; r < height; ++r) order[static_cast<std::size_t>(r)] = r;
  // A strict weak ordering: NaN after every number, NaNs tied.
  rodu::GuardedStableSort(order.data(), order.data() + order.size(), [&](int a, int b) {
    const T pa = projection[static_cast<std::size_t>(a)];
    const T pb = projection[static_cast<std::size_t>(b)];
    const bool nan_a = std::isnan(pa);
    const bool nan_b = std::isnan(pb);
    if (nan_a || nan_b) return !nan_a && nan_b;
    return pa < pb;
  });
  const T squared_tolerance = tolerance * tolerance;
  inverse.assign(static_cast<std::size_t>(height), -1);
  std::vector<int> seeds;
  for (int k = 0; k < height; ++k) {
    const int s = order[static_cast<std::size_t>(k)];
    if (inverse[static_cast<std::size_t>(s)] != -1) continue;
    const int group = static_cast<int>(seeds.size());
    seeds.push_back(s);
    inverse[static_cast<std::size_t>(s)] = group;
    for (int i = k + 1; i < height; ++i) {
      const int r = order[static_cast<std::size_t>(i)];
      if (!(tolerance > projection[static_cast<std::size_t>(r)] -
                            projection[static_cast<std::size_t>(s)])) {
        break;
      }
      T d = T(0);
      for (int c = 0; c < width; ++c) {
        const T difference = at(s, c) - at(r, c);
        d = d + difference * difference;
      }
      if (squared_tolerance > d) inverse[static_cast<std::size_t>(r)] = group;
    }
  }
  return seeds;
}

}  // namespace rodu_test
