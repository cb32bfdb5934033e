// The sweep by runs along one coordinate (sweep/separated_runs.hpp) against
// the plain sweep: rows whose projections are all equal, with values along
// the separating coordinate that step by the tolerance and by the doubles
// beside it, so that runs split, or just fail to, right at the bound; rows
// with non-finite values there; and both sides of the decision: the model
// choosing runs, and runs refused for holding too many pairs, where the
// cells take over with the same result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "plain_sweep.hpp"
#include "sweep/prune_plan.hpp"
#include "sweep/separated_runs.hpp"
#include "sweep/uff.hpp"
#include "unit_weight_sweep.hpp"

namespace {

using rodu::internal::SweepPath;

struct Groups {
  std::vector<int> index;
  std::vector<int> inverse;
  bool operator==(const Groups& other) const {
    return index == other.index && inverse == other.inverse;
  }
};

template <class T>
Groups Sweep(const std::vector<T>& data, int width, T tolerance, SweepPath path) {
  const rodu_test::SweepResult<T> swept =
      rodu_test::UnitWeightSweep<false>(data, width, tolerance, path);
  for (std::size_t g = 0; g < swept.index.size(); ++g) {
    EXPECT_EQ(std::memcmp(swept.unique.data() + g * static_cast<std::size_t>(width),
                          data.data() + static_cast<std::size_t>(swept.index[g]) * width,
                          sizeof(T) * width),
              0);
  }
  return {swept.index, swept.inverse};
}

template <class T>
Groups Plain(const std::vector<T>& data, int width, T tolerance) {
  std::vector<int> inverse;
  const int height = static_cast<int>(data.size()) / width;
  const std::vector<int> seeds = rodu_test::PlainSweep(data, height, width, tolerance, inverse);
  return {seeds, inverse};
}

// Rows (0, ..., 0, a, -a): every sum is 0, so every window holds all later
// rows. The values a step by the tolerance, each also one double below and
// above, in shuffled row order; `specials` puts NaN and infinities in.
template <class T>
std::vector<T> Steps(int height, int width, double tolerance, bool specials) {
  std::mt19937 random(static_cast<unsigned>(height + width));
  std::vector<T> data;
  for (int r = 0; r < height; ++r) {
    double a = tolerance * static_cast<double>(static_cast<int>(random() % 400) - 200);
    const int beside = static_cast<int>(random() % 3);
    if (beside == 1) a = std::nextafter(a, -1e300);
    if (beside == 2) a = std::nextafter(a, 1e300);
    if (specials && r % 37 == 5) {
      a = r % 2 == 0 ? std::numeric_limits<double>::quiet_NaN()
                     : std::numeric_limits<double>::infinity();
    }
    for (int c = 0; c < width; ++c) {
      data.push_back(static_cast<T>(c == width - 2 ? a : c == width - 1 ? -a : 0.0));
    }
  }
  return data;
}

template <class T>
void ExpectStepsMatch(int width) {
  for (const double tolerance : {1e-3, 0.5, 1.0}) {
    for (const bool specials : {false, true}) {
      const std::vector<T> data = Steps<T>(3000, width, tolerance, specials);
      const Groups plain = Plain(data, width, static_cast<T>(tolerance));
      for (const SweepPath path : {SweepPath::kRuns, SweepPath::kChoose}) {
        EXPECT_TRUE(Sweep(data, width, static_cast<T>(tolerance), path) == plain)
            << "width " << width << ", tolerance " << tolerance << ", specials " << specials
            << ", path " << static_cast<int>(path);
      }
    }
  }
}

TEST(SeparatedRuns, StepsOfTheToleranceMatchThePlainSweep) {
  for (const int width : {2, 3, 5, 17}) {
    ExpectStepsMatch<double>(width);
    ExpectStepsMatch<float>(width);
  }
}

// Rows (0, 0, 0, a, -a), a spread over ±1000, and a share of them at a = 0
// exactly: one run holding that share of the rows.
std::vector<double> SpreadWithOneCrowd(int height, double crowd) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> data;
  for (int r = 0; r < height; ++r) {
    const double a = unit(random) < crowd ? 0.0 : (unit(random) - 0.5) * 2000.0;
    for (int c = 0; c < 5; ++c) data.push_back(c == 3 ? a : c == 4 ? -a : 0.0);
  }
  return data;
}

rodu::internal::SweptRows<double, int> Swept(const std::vector<double>& rows,
                                             const std::vector<double>& weights, double tolerance) {
  return {rows.data(), weights.data(), static_cast<int>(rows.size() / 5), 5, tolerance,
          tolerance * tolerance};
}

// Rows far apart along a coordinate: the model sweeps by runs, and the
// result is the plain sweep's.
TEST(SeparatedRuns, TheModelChoosesRunsWhereRowsLieApart) {
  const std::vector<double> data = SpreadWithOneCrowd(3000, 0.0);
  const std::vector<double> weights(5, 1.0);
  const auto plan = rodu::internal::PlanPruning(Swept(data, weights, 1e-3), false);
  EXPECT_TRUE(plan.runs);
  EXPECT_TRUE(plan.runs_column == 3 || plan.runs_column == 4);
  EXPECT_FALSE(plan.build);
  EXPECT_TRUE(Sweep(data, 5, 1e-3, SweepPath::kChoose) == Plain(data, 5, 1e-3));
}

// One run of 15% of the rows holds far more pairs than the runs' sweep is
// allowed: it refuses without a group set or a seed met, and the sweep the
// model then plans with cells gives the same result as the plain sweep.
TEST(SeparatedRuns, RunsWithTooManyPairsGiveWayToTheCells) {
  const std::vector<double> data = SpreadWithOneCrowd(3000, 0.15);
  const std::vector<double> weights(5, 1.0);
  const auto swept = Swept(data, weights, 1e-3);
  const auto plan = rodu::internal::PlanPruning(swept, false);
  EXPECT_TRUE(plan.runs);
  std::vector<int> group_at(3000, -7);
  int seeds = 0;
  auto on_seed = [&](int, int) { ++seeds; };
  rodu::internal::Poller poller;
  int count = -3;
  const std::int64_t allowed = 4 * 3000;
  EXPECT_FALSE(rodu::internal::SweepSeparatedRuns(swept, plan.runs_column, group_at.data(),
                                                  on_seed, poller, count, allowed));
  EXPECT_EQ(seeds, 0);
  EXPECT_EQ(count, -3);
  for (const int g : group_at) EXPECT_EQ(g, -7);
  const Groups plain = Plain(data, 5, 1e-3);
  EXPECT_TRUE(Sweep(data, 5, 1e-3, SweepPath::kChoose) == plain);
  EXPECT_TRUE(Sweep(data, 5, 1e-3, SweepPath::kRuns) == plain);
}

// Without a limit the same rows are swept by runs, in sweep order.
TEST(SeparatedRuns, SeedsAreMetInSweepOrder) {
  const std::vector<double> data = SpreadWithOneCrowd(3000, 0.15);
  const std::vector<double> weights(5, 1.0);
  const auto swept = Swept(data, weights, 1e-3);
  std::vector<int> group_at(3000);
  std::vector<int> seeds;
  auto on_seed = [&](int k, int group) {
    EXPECT_EQ(group, static_cast<int>(seeds.size()));
    seeds.push_back(k);
  };
  rodu::internal::Poller poller;
  int count = 0;
  ASSERT_TRUE(rodu::internal::SweepSeparatedRuns(swept, 3, group_at.data(), on_seed, poller, count,
                                                 std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(count, static_cast<int>(seeds.size()));
  for (std::size_t s = 1; s < seeds.size(); ++s) EXPECT_LT(seeds[s - 1], seeds[s]);
  // The rows are in sweep order already (all sums tie), so positions are rows.
  const Groups plain = Plain(data, 5, 1e-3);
  EXPECT_EQ(seeds, plain.index);
  EXPECT_EQ(group_at, plain.inverse);
}

}  // namespace
