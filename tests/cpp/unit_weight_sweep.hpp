#pragma once

// The sweep called as the module calls it with unit weights, on buffers
// sized for every row being a group and trimmed to the groups found, for the
// tests that compare the sweep's paths with each other or with the plain
// sweep. Results compare bit for bit, unique rows included.

#include <cstddef>
#include <cstring>
#include <vector>

#include "sweep/uff.hpp"

namespace rodu_test {

template <class T>
struct SweepResult {
  std::vector<T> unique;
  std::vector<int> index;
  std::vector<int> inverse;
  bool operator==(const SweepResult& other) const {
    return index == other.index && inverse == other.inverse &&
           unique.size() == other.unique.size() &&
           std::memcmp(unique.data(), other.unique.data(), unique.size() * sizeof(T)) == 0;
  }
};

template <bool SortedIndex, class T>
SweepResult<T> UnitWeightSweep(const std::vector<T>& data, int width, T tolerance,
                               rodu::internal::SweepPath path) {
  const int height = static_cast<int>(data.size() / static_cast<std::size_t>(width));
  const std::vector<T> weights(static_cast<std::size_t>(width), T(1));
  std::vector<T> unique(data.size());
  std::vector<int> index(static_cast<std::size_t>(height));
  std::vector<int> inverse(static_cast<std::size_t>(height));
  int count = 0;
  const bool flag = SortedIndex;
  rodu::Uff<SortedIndex, T, int>(data.data(), height, width, weights.data(), tolerance, flag,
                                 unique.data(), index.data(), count, inverse.data(), nullptr,
                                 path);
  unique.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(width));
  index.resize(static_cast<std::size_t>(count));
  return {unique, index, inverse};
}

}  // namespace rodu_test
