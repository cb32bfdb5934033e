// The NaN scan that decides whether rows holding a NaN must be moved behind
// the others: every NaN bit pattern (quiet, signalling, either sign, any
// payload) is found wherever it stands, in the contiguous scan of ids in
// input order and in the row-by-row one, and no other value (infinities,
// the largest finite values, subnormals, -0.0) counts as NaN.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "common/nan_last.hpp"
#include "common/poll.hpp"

namespace {

template <class T, class Bits>
T FromBits(Bits bits) {
  static_assert(sizeof(T) == sizeof(Bits), "same width");
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

template <class T>
std::vector<T> NaNs();
template <>
std::vector<float> NaNs<float>() {
  return {FromBits<float, std::uint32_t>(0x7fc00000u), FromBits<float, std::uint32_t>(0x7f800001u),
          FromBits<float, std::uint32_t>(0xff800001u), FromBits<float, std::uint32_t>(0xffc00000u),
          FromBits<float, std::uint32_t>(0x7fffffffu), FromBits<float, std::uint32_t>(0xffffffffu)};
}
template <>
std::vector<double> NaNs<double>() {
  return {FromBits<double, std::uint64_t>(0x7ff8000000000000u),
          FromBits<double, std::uint64_t>(0x7ff0000000000001u),
          FromBits<double, std::uint64_t>(0xfff0000000000001u),
          FromBits<double, std::uint64_t>(0x7fffffffffffffffu),
          FromBits<double, std::uint64_t>(0xffffffffffffffffu)};
}

template <class T>
std::vector<T> NotNaNs() {
  using L = std::numeric_limits<T>;
  return {L::infinity(), -L::infinity(), L::max(), -L::max(), L::denorm_min(), -L::denorm_min(),
          L::min(), T(-0.0), T(0), T(1)};
}

// Rows of `width` elements holding only values from NotNaNs, so that a scan
// must say no until a NaN is put in.
template <class T>
std::vector<T> CleanRows(std::size_t height, int width, unsigned seed) {
  const std::vector<T> values = NotNaNs<T>();
  std::mt19937 random(seed);
  std::vector<T> rows(height * static_cast<std::size_t>(width));
  for (T& v : rows) v = values[random() % values.size()];
  return rows;
}

template <class T>
class AnyRowHasNaNTest : public ::testing::Test {};
using Elements = ::testing::Types<float, double>;
TYPED_TEST_SUITE(AnyRowHasNaNTest, Elements);

TYPED_TEST(AnyRowHasNaNTest, FindsEveryNaNPatternAtAnyPositionInEitherScan) {
  using T = TypeParam;
  rodu::internal::Poller poller;
  // 20,000 rows of 3: the contiguous scan's blocks of 16,384 elements end
  // inside a row, and positions on both sides of a block's end are tried.
  const std::size_t height = 20000;
  const int width = 3;
  const std::vector<T> clean = CleanRows<T>(height, width, 7);
  std::vector<int> in_order(height);
  std::iota(in_order.begin(), in_order.end(), 0);
  std::vector<int> shuffled = in_order;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  for (const std::vector<int>* ids : {&in_order, &shuffled}) {
    EXPECT_FALSE(rodu::internal::AnyRowHasNaN(clean.data(), width, ids->data(), height, poller));
    for (const std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{16383},
                                 std::size_t{16384}, std::size_t{16385}, clean.size() - 1}) {
      for (const T nan : NaNs<T>()) {
        std::vector<T> rows = clean;
        rows[at] = nan;
        EXPECT_TRUE(rodu::internal::AnyRowHasNaN(rows.data(), width, ids->data(), height, poller))
            << "element " << at;
      }
    }
  }
}

TYPED_TEST(AnyRowHasNaNTest, ReadsOnlyTheRowsNamed) {
  using T = TypeParam;
  rodu::internal::Poller poller;
  std::vector<T> rows = CleanRows<T>(10, 2, 11);
  rows[2 * 9 + 1] = NaNs<T>()[0];  // row 9 holds a NaN
  std::vector<int> ids(9);
  std::iota(ids.begin(), ids.end(), 0);
  EXPECT_FALSE(rodu::internal::AnyRowHasNaN(rows.data(), 2, ids.data(), ids.size(), poller));
  ids.back() = 9;  // ids no longer run 0, 1, ...: the row-by-row scan
  EXPECT_TRUE(rodu::internal::AnyRowHasNaN(rows.data(), 2, ids.data(), ids.size(), poller));
}

}  // namespace
