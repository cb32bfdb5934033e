// The project's bounded sorts against the standard library's on comparators
// that are strict weak orderings (where both are correct), timed in one run:
//   bash bench/sort_speed.sh
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "common/stable_sort.hpp"
#include "common/unstable_sort.hpp"
#include "lexicographic/tolerant_order.hpp"

namespace {

// Times five runs of `sort` and returns the median; `sort` gets the ids by reference and must
// order them in place.
template <class Sort>
double MedianMilliseconds(const std::vector<int>& start, Sort sort) {
  std::vector<double> times;
  for (int repeat = 0; repeat < 5; ++repeat) {
    // Each repeat sorts a fresh copy, made before the clock starts: otherwise later repeats would
    // time input already in order.
    std::vector<int> ids = start;
    const auto begin = std::chrono::steady_clock::now();
    sort(ids);
    times.push_back(std::chrono::duration<double, std::milli>(
                        std::chrono::steady_clock::now() - begin).count());
  }
  // Five times in ascending order put the median at index 5 / 2 = 2, so one slow run cannot shift
  // the result.
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// `less` compares row numbers, not values, so the data it reads must outlive this call. All four
// sorts start from the same ids 0 to n - 1.
template <class Less>
void Compare(const char* what, int n, Less less) {
  std::vector<int> start(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) start[static_cast<std::size_t>(i)] = i;
  const double ours = MedianMilliseconds(start, [&](std::vector<int>& ids) {
    rodu::GuardedSort(ids.data(), ids.data() + ids.size(), less);
  });
  const double standard = MedianMilliseconds(start, [&](std::vector<int>& ids) {
    std::sort(ids.begin(), ids.end(), less);
  });
  const double ours_stable = MedianMilliseconds(start, [&](std::vector<int>& ids) {
    rodu::GuardedStableSort(ids.data(), ids.data() + ids.size(), less);
  });
  const double standard_stable = MedianMilliseconds(start, [&](std::vector<int>& ids) {
    std::stable_sort(ids.begin(), ids.end(), less);
  });
  // Ratios are standard over ours: 80 ms against 40 ms prints 2.00, and above 1 the project's sort
  // is faster.
  std::printf("| %s, n = %d | %.1f ms | %.1f ms | %.2f | %.1f ms | %.1f ms | %.2f |\n", what, n,
              ours, standard, standard / ours, ours_stable, standard_stable,
              standard_stable / ours_stable);
}

}  // namespace

int main() {
  std::printf("| ids sorted by | GuardedSort | std::sort | ratio | GuardedStableSort | "
              "std::stable_sort | ratio |\n|---|---|---|---|---|---|---|\n");
  std::mt19937_64 random(1);
  for (int n : {100000, 1000000}) {
    // Rows on a grid coarser than the tolerance: the tolerant order is then a
    // strict weak ordering, so the standard sorts are valid for comparison.
    std::vector<double> rows(static_cast<std::size_t>(n) * 3);
    // Distinct grid values differ by at least 1/4096, four times the 1/16384 tolerance below, so
    // closeness within the tolerance means equality and cannot chain.
    for (double& value : rows) value = static_cast<double>(random() % 4096) / 4096.0;
    Compare("tolerant order of 3-column rows", n,
            rodu::internal::TolerantRowLess<double, int>{rows.data(), 3, 1.0 / 16384});
    std::vector<double> values(static_cast<std::size_t>(n));
    // The top 53 bits scaled by 2^-53 fit a double exactly, giving values from 0 up to but
    // excluding 1.
    for (double& value : values) value = static_cast<double>(random() >> 11) * 0x1.0p-53;
    const double* value = values.data();
    Compare("double values", n, [value](int a, int b) { return value[a] < value[b]; });
  }
}
