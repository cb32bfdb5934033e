#pragma once

// The sorting road's exact groups (the stable tolerant row sort at tolerance
// 0, renumbered by first occurrence on request): the reference that the
// exact roads which skip the tolerant sort (rank numbers, packed and grid
// keys, the column sort) must reproduce, representatives and group numbers
// alike, in both numberings.

#include <cstddef>
#include <vector>

#include "common/id_vector.hpp"
#include "lexicographic/sort_ids_and_inverse.hpp"
#include "lexicographic/unique_ids.hpp"

namespace rodu_test {

struct Groups {
  std::vector<int> index;
  std::vector<int> inverse;
};

template <class T>
Groups Sorted(const std::vector<T>& data, int height, int width, bool first_occurrence) {
  rodu::IdVector sorted_ids;
  rodu::IdVector unique_ids;
  Groups groups{{}, std::vector<int>(static_cast<std::size_t>(height))};
  if (first_occurrence) {
    rodu::UniqueIds<true, T, int>(data.data(), height, width, T(0), sorted_ids, unique_ids,
                                  groups.inverse.data());
  } else {
    rodu::UniqueIds<false, T, int>(data.data(), height, width, T(0), sorted_ids, unique_ids,
                                   groups.inverse.data());
  }
  for (int first : unique_ids) groups.index.push_back(sorted_ids[static_cast<std::size_t>(first)]);
  if (first_occurrence) {
    rodu::SortIdsAndInverse<int>(static_cast<int>(groups.index.size()), groups.index.data(),
                                 height, groups.inverse.data());
  }
  return groups;
}

}  // namespace rodu_test
