// The sweep proper (SweepGroups, over rows already gathered in sweep order)
// against a plain scalar window pass over the same rows, timed in one run,
// in ns per row: what the window scan costs above the least any sweep does.
// The rows are uniform in the unit cube, in float64 and float32, at
// tolerances that put a fraction of a row to a few rows in each window (the
// sweep then seeds almost every row). The plain pass forms each row's sum
// once, scans forward while the sums are within the tolerance and tests the
// squared distance of each row there; the sweep also records groups, finds
// window ends from the rows and decides whether to prune.
//   bash bench/window_scan_speed.sh [ROWS]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "common/poll.hpp"
#include "sweep/sweep_groups.hpp"
#include "sweep/swept_rows.hpp"

namespace {

constexpr int kWidth = 3;
constexpr int kRepeats = 7;

template <class Work>
double BestNanosecondsPerRow(std::size_t rows, Work work) {
  double best = std::numeric_limits<double>::infinity();
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    const auto begin = std::chrono::steady_clock::now();
    work();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    best = std::min(best, seconds);
  }
  return best * 1e9 / static_cast<double>(rows);
}

template <class T>
void Compare(const char* name, int n, double tolerance_value) {
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<T> query(static_cast<std::size_t>(n) * kWidth);
  for (T& value : query) value = static_cast<T>(uniform(random));
  std::vector<std::pair<T, int>> by_sum(static_cast<std::size_t>(n));
  for (int r = 0; r < n; ++r) {
    const T* row = &query[static_cast<std::size_t>(r) * kWidth];
    by_sum[r] = {(row[0] + row[1]) + row[2], r};
  }
  std::sort(by_sum.begin(), by_sum.end());
  std::vector<T> rows(query.size());
  std::vector<T> sums(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    std::copy_n(&query[static_cast<std::size_t>(by_sum[k].second) * kWidth], kWidth,
                &rows[static_cast<std::size_t>(k) * kWidth]);
    sums[k] = by_sum[k].first;
  }
  const T tolerance = static_cast<T>(tolerance_value);
  const T squared = tolerance * tolerance;
  const std::vector<T> weights(kWidth, T(1));
  const rodu::internal::SweptRows<T, int> swept{rows.data(), weights.data(), n,
                                               kWidth,      tolerance,      squared};
  std::vector<int> group_at(static_cast<std::size_t>(n));
  std::uint64_t plain_taken = 0;
  const double plain = BestNanosecondsPerRow(n, [&] {
    std::uint64_t taken = 0;
    for (int k = 0; k < n; ++k) {
      const T* seed = &rows[static_cast<std::size_t>(k) * kWidth];
      for (int i = k + 1; i < n && tolerance > sums[i] - sums[k]; ++i) {
        const T* row = &rows[static_cast<std::size_t>(i) * kWidth];
        T d = 0;
        for (int c = 0; c < kWidth; ++c) {
          const T difference = seed[c] - row[c];
          d = d + difference * difference;
        }
        taken += squared > d;
      }
    }
    plain_taken = taken;
  });
  int groups = 0;
  const auto sweep = [&](rodu::internal::SweepPath path) {
    return BestNanosecondsPerRow(n, [&] {
      rodu::internal::Poller poller;
      groups = rodu::internal::SweepGroups(swept, group_at.data(), [](int, int) {}, poller, path);
    });
  };
  const double windows = sweep(rodu::internal::SweepPath::kWindows);
  const double chosen = sweep(rodu::internal::SweepPath::kChoose);
  std::printf("| %s | %g | %.2f | %.1f | %.1f | %.1f | %.2f | %llu / %d |\n", name, tolerance_value,
              0.75 * n * tolerance_value, plain, windows, chosen, chosen / plain,
              static_cast<unsigned long long>(plain_taken), n - groups);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 10000000;
  std::printf("%d x %d uniform rows, best of %d, ns/row\n\n", n, kWidth, kRepeats);
  std::printf("| type | tolerance | rows in a window | plain pass | sweep, windows | sweep | "
              "sweep ÷ plain | pairs taken / rows grouped |\n|---|---|---|---|---|---|---|---|\n");
  for (const double scaled : {1e-1, 1.0, 10.0}) {
    Compare<double>("float64", n, scaled / n);
  }
  for (const double scaled : {1e-1, 1.0, 10.0}) {
    Compare<float>("float32", n, scaled / n);
  }
  return 0;
}
