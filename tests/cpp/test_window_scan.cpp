#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "sweep/window_scan.hpp"

namespace {

// Rows near a seed, so that many sums land on either side of the bound, and
// rows the lanes must decide as the scalar test does: non-finite values,
// -0.0, subnormals, and rows whose squared distance is exactly the bound.
template <class T>
std::vector<T> Candidates(int width, const T* seed, T tolerance, int rows, unsigned seed_value) {
  std::mt19937 random(seed_value);
  std::uniform_real_distribution<double> near(-1.5, 1.5);
  std::uniform_int_distribution<int> kind(0, 9);
  const T specials[] = {std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity(),
                        -std::numeric_limits<T>::infinity(), T(-0.0),
                        std::numeric_limits<T>::denorm_min(), std::numeric_limits<T>::max()};
  std::vector<T> values;
  for (int r = 0; r < rows; ++r) {
    const int which = kind(random);
    for (int c = 0; c < width; ++c) {
      T value = seed[c] + static_cast<T>(near(random)) * tolerance;
      if (which == 0) value = specials[random() % 6];
      // Distance exactly the tolerance along one column: the sum equals the
      // squared tolerance, which is not below it.
      if (which == 1) value = c == 0 ? seed[0] + tolerance : seed[c];
      values.push_back(value);
    }
  }
  return values;
}

template <int Width, class T>
void ExpectLanesMatchScalar() {
  if (!rodu::internal::HasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
  const T tolerance = T(0.25);
  const T squared = tolerance * tolerance;
  const T seeds[][3] = {{T(0.5), T(-1), T(2)}, {T(0), T(-0.0), T(0)}, {T(1e3), T(1e-3), T(7)}};
  unsigned round = 0;
  for (const auto& seed : seeds) {
    for (int rows : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 64, 1001}) {
      const std::vector<T> values = Candidates(Width, seed, tolerance, rows, ++round);
      // Starting at 1 as well puts the blocks off the row alignment.
      for (int begin : {0, 1}) {
        if (begin > rows) continue;
        std::vector<int> scalar(static_cast<std::size_t>(rows), -1);
        std::vector<int> lanes(static_cast<std::size_t>(rows), -1);
        rodu::internal::TakeFixedWidth<Width>(values.data(), seed, begin, rows, squared, 7,
                                              scalar.data());
        const int rest = rodu::internal::TakeInAvx2Lanes<Width>(values.data(), seed, begin, rows,
                                                                squared, 7, lanes.data());
        ASSERT_GE(rest, begin);
        ASSERT_LE(rest, rows);
        rodu::internal::TakeFixedWidth<Width>(values.data(), seed, rest, rows, squared, 7,
                                              lanes.data());
        EXPECT_EQ(scalar, lanes) << "rows " << rows << " from " << begin;
      }
    }
  }
}

#if defined(RODU_WINDOW_SCAN_AVX2)
TEST(WindowScan, DoubleLanesDecideAsTheScalarScan) {
  ExpectLanesMatchScalar<2, double>();
  ExpectLanesMatchScalar<3, double>();
}
TEST(WindowScan, FloatLanesDecideAsTheScalarScan) {
  ExpectLanesMatchScalar<2, float>();
  ExpectLanesMatchScalar<3, float>();
}
#endif

}  // namespace
