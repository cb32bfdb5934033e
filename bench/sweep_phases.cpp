// What the sweep costs per row in each of its phases once the rows are in
// sweep order: planning (PlanPruning), building the cells (CoordinateCells)
// and the seeds' walks or scans (SweepGroups' seed loops), on rows uniform
// in the unit cube at the tolerances of bench/sweep_ladder.py, where windows
// hold from a few rows to a few thousand and nearly every row is a seed.
// Each phase is a function of its own that is never inlined, so that
// callgrind (bench/sweep_phases.sh --callgrind) gives every phase's
// instructions, mispredicted branches and first-level cache misses apart;
// wall-clock times are printed too, the best of a few runs, but on a busy
// machine only the counts compare from one build to the next.
// A fifth argument forces the plan, to price each way on the same rows:
// `windows` scans every window, `one` and `two` build cells along that many
// coordinates (each seed still takes the cheaper way by the cost model),
// `walk1` and `walk2` build them and walk them at every seed; `choose`, the
// default, leaves it all to the cost model.
//   bash bench/sweep_phases.sh [ROWS [TOLERANCE [float32|float64 [REPEATS [PATH]]]]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "sweep/arg_sort.hpp"
#include "sweep/coordinate_cells.hpp"
#include "sweep/distance.hpp"
#include "sweep/prune_plan.hpp"
#include "sweep/sweep_groups.hpp"
#include "sweep/swept_rows.hpp"

namespace {

using rodu::internal::CoordinateCells;
using rodu::internal::Poller;
using rodu::internal::PrunePlan;
using rodu::internal::SweptRows;

constexpr int kWidth = 3;

// How the plan is forced: 0 by the cost model, -1 no cells, 1 or 2 cells
// along that many coordinates.
int forced_cells = 0;
// Every seed walks its cells (with forced_cells 1 or 2).
bool always_walk = false;

template <class T>
__attribute__((noinline)) PrunePlan<int> PlanPhase(const SweptRows<T, int>& swept) {
  if (forced_cells < 0) {
    PrunePlan<int> none;
    return none;
  }
  if (forced_cells > 0) return rodu::internal::PlanPruning(swept, true, forced_cells);
  return rodu::internal::PlanPruning(swept, false);
}

template <class T>
__attribute__((noinline)) void BuildPhase(std::optional<CoordinateCells<T, int>>& cells,
                                          const SweptRows<T, int>& swept,
                                          const PrunePlan<int>& plan, int* group_at,
                                          Poller& poller) {
  cells.emplace(swept.rows, swept.height, swept.width, swept.tolerance, plan.cells, group_at,
                poller);
}

// A forced plan of cells along one or two coordinates keeps each seed's own
// choice; walk1 and walk2 make every seed walk; the chosen plan walks every
// seed where it says so.
bool EverySeedWalks(const PrunePlan<int>& plan) {
  return always_walk || (forced_cells == 0 && plan.walks_all);
}

template <class T>
__attribute__((noinline)) int SeedPhase(const SweptRows<T, int>& swept, int* group_at,
                                        Poller& poller, const PrunePlan<int>& plan,
                                        std::optional<CoordinateCells<T, int>>& cells) {
  auto on_seed = [](int, int) {};
  if (!cells) return rodu::internal::ScanSeeds<kWidth>(swept, group_at, on_seed, poller);
  return rodu::internal::SweepSeeds<kWidth>(swept, group_at, on_seed, poller, plan, cells,
                                            EverySeedWalks(plan));
}

double Milliseconds(std::chrono::steady_clock::time_point from,
                    std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

template <class T>
void Run(int height, double tolerance_value, int repeats) {
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<T> data(static_cast<std::size_t>(height) * kWidth);
  for (T& value : data) value = static_cast<T>(unit(random));
  const std::vector<T> weights(kWidth, T(1));
  const T tolerance = static_cast<T>(tolerance_value);
  std::vector<T> projection(static_cast<std::size_t>(height));
  for (int r = 0; r < height; ++r) {
    projection[static_cast<std::size_t>(r)] = rodu::internal::Projection(
        data.data() + static_cast<std::size_t>(r) * kWidth, weights.data(), kWidth);
  }
  const rodu::IdVector order = rodu::ArgSort<int, T>(projection);
  std::vector<T> rows(data.size());
  for (int k = 0; k < height; ++k) {
    std::memcpy(rows.data() + static_cast<std::size_t>(k) * kWidth,
                data.data() + static_cast<std::size_t>(order[static_cast<std::size_t>(k)]) * kWidth,
                kWidth * sizeof(T));
  }
  const SweptRows<T, int> swept{rows.data(), weights.data(), height,
                                kWidth,      tolerance,      tolerance * tolerance};
  Poller poller;
  double best[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::infinity()};
  int groups = 0;
  PrunePlan<int> plan;
  for (int repeat = 0; repeat < repeats; ++repeat) {
    std::vector<int> group_at(static_cast<std::size_t>(height));
    const auto start = std::chrono::steady_clock::now();
    plan = PlanPhase(swept);
    const auto planned = std::chrono::steady_clock::now();
    std::optional<CoordinateCells<T, int>> cells;
    if (plan.build) BuildPhase(cells, swept, plan, group_at.data(), poller);
    const auto built = std::chrono::steady_clock::now();
    std::fill(group_at.begin(), group_at.end(), -1);
    groups = SeedPhase(swept, group_at.data(), poller, plan, cells);
    const auto swept_all = std::chrono::steady_clock::now();
    best[0] = std::min(best[0], Milliseconds(start, planned));
    best[1] = std::min(best[1], Milliseconds(planned, built));
    best[2] = std::min(best[2], Milliseconds(built, swept_all));
  }
  const double per_row = 1e6 / height;
  std::printf("%s, %d rows, tolerance %g: %d groups; cells %s", sizeof(T) == 4 ? "float32" : "float64",
              height, tolerance_value, groups, plan.build ? "built" : "none");
  if (plan.build) {
    std::printf(" (%lld along %d coordinate%s, values %s, share %.2g)",
                static_cast<long long>(plan.cells.Cells()), plan.cells.dimensions,
                plan.cells.dimensions == 1 ? "" : "s", plan.cells.values ? "kept" : "not kept",
                plan.share);
    if (EverySeedWalks(plan)) std::printf(", every seed walks");
  }
  std::printf("\n  ns/row: planning %.1f, cell build %.1f, seeds %.1f\n", best[0] * per_row,
              best[1] * per_row, best[2] * per_row);
}

}  // namespace

int main(int argc, char** argv) {
  const int height = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const double tolerance = argc > 2 ? std::atof(argv[2]) : 3e-3;
  const bool single = argc > 3 && std::strcmp(argv[3], "float32") == 0;
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 3;
  const char* path = argc > 5 ? argv[5] : "choose";
  bool known = true;
  if (std::strcmp(path, "windows") == 0) {
    forced_cells = -1;
  } else if (std::strcmp(path, "one") == 0 || std::strcmp(path, "walk1") == 0) {
    forced_cells = 1;
  } else if (std::strcmp(path, "two") == 0 || std::strcmp(path, "walk2") == 0) {
    forced_cells = 2;
  } else {
    known = std::strcmp(path, "choose") == 0;
  }
  always_walk = std::strncmp(path, "walk", 4) == 0;
  if (height < 1 || repeats < 1 || !known) {
    std::fprintf(stderr,
                 "usage: sweep_phases [ROWS [TOLERANCE [float32|float64 [REPEATS "
                 "[choose|windows|one|two|walk1|walk2]]]]]\n");
    return 2;
  }
  if (single) {
    Run<float>(height, tolerance, repeats);
  } else {
    Run<double>(height, tolerance, repeats);
  }
  return 0;
}
