// Exact groups by hashing rows: the bits each row is hashed and compared by
// (-0.0 folded onto 0.0, infinities and subnormals as they are, every NaN
// pattern seen), first occurrences against a plain map of rows, also with
// hashes forced to collide (one hash for all rows, or one per first value)
// and with a table that must grow many times; the hashed road's results in
// both numberings against the sorting road's, and its refusal of NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "common/repeat_sample.hpp"
#include "common/row_hash.hpp"
#include "common/row_hash_table.hpp"
#include "lexicographic/exact_groups.hpp"
#include "lexicographic/hashed_groups.hpp"

namespace {

using rodu::IdVector;
using rodu::internal::FirstOccurrences;
using rodu::internal::FoldedBits;
using rodu::internal::HashedRows;
using rodu::internal::Poller;
using rodu::internal::RowHash;
using rodu::internal::RowsEqual;

template <class T>
class RowHashTest : public ::testing::Test {};
using Elements = ::testing::Types<float, double>;
TYPED_TEST_SUITE(RowHashTest, Elements);

// Every row on one hash: each lookup must compare rows to tell groups apart.
struct OneHash {
  template <class T>
  std::uint64_t operator()(const T* row, std::size_t width, bool& nan) const noexcept {
    RowHash(row, width, nan);
    return 0x5555555555555555ull;
  }
};

// Rows that share a first value share a hash whatever their other values.
struct FirstValueHash {
  template <class T>
  std::uint64_t operator()(const T* row, std::size_t width, bool& nan) const noexcept {
    RowHash(row, width, nan);
    return RowHash(row, 1, nan);
  }
};

template <class T>
std::vector<T> Specials() {
  using L = std::numeric_limits<T>;
  return {T(0),         T(-0.0),        L::infinity(), -L::infinity(), L::denorm_min(),
          -L::denorm_min(), L::min(),   L::min() / 2,  L::max(),       -L::max(),
          T(1),         T(-1),          T(0.5)};
}

template <class T>
std::vector<T> Table(std::size_t height, std::size_t width, const std::vector<T>& pool,
                     unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
  std::vector<T> data(height * width);
  for (T& value : data) value = pool[pick(random)];
  return data;
}

// First occurrences by a map of the rows' folded bits.
template <class T>
void Reference(const std::vector<T>& data, std::size_t height, std::size_t width,
               std::vector<int>& firsts, std::vector<int>& inverse) {
  std::map<std::vector<std::uint64_t>, int> seen;
  firsts.clear();
  inverse.assign(height, -1);
  for (std::size_t i = 0; i < height; ++i) {
    std::vector<std::uint64_t> key(width);
    for (std::size_t j = 0; j < width; ++j) key[j] = FoldedBits(data[i * width + j]);
    const auto found = seen.emplace(key, static_cast<int>(firsts.size()));
    if (found.second) firsts.push_back(static_cast<int>(i));
    inverse[i] = found.first->second;
  }
}

template <class T, class Hash>
void ExpectFirstOccurrences(const std::vector<T>& data, std::size_t height, std::size_t width,
                            std::size_t expected, Hash hash) {
  std::vector<int> firsts;
  std::vector<int> inverse;
  Reference(data, height, width, firsts, inverse);
  IdVector found_firsts;
  std::vector<int> found(height, -7);
  std::vector<T> group_rows(height * width);
  Poller never;
  ASSERT_EQ(FirstOccurrences(data.data(), height, width, expected, never, found_firsts,
                             found.data(), group_rows.data(), hash),
            HashedRows::kDone);
  EXPECT_EQ(std::vector<int>(found_firsts.begin(), found_firsts.end()), firsts)
      << height << " x " << width;
  EXPECT_EQ(found, inverse) << height << " x " << width;
  // The groups' rows are their first rows, bit for bit (signed zeros too).
  for (std::size_t g = 0; g < firsts.size(); ++g) {
    EXPECT_EQ(std::memcmp(&group_rows[g * width],
                          &data[static_cast<std::size_t>(firsts[g]) * width], width * sizeof(T)),
              0);
  }
}

TYPED_TEST(RowHashTest, BitsFoldSignedZerosOnlyAndTellNaN) {
  using T = TypeParam;
  using Bits = rodu::internal::ValueBits<T>;
  const auto specials = Specials<T>();
  for (T a : specials) {
    for (T b : specials) {
      EXPECT_EQ(FoldedBits(a) == FoldedBits(b), a == b) << a << " " << b;
      bool nan = false;
      EXPECT_EQ(RowsEqual(&a, &b, 1), a == b);
      if (a == b) EXPECT_EQ(RowHash(&a, 1, nan), RowHash(&b, 1, nan));
      EXPECT_FALSE(nan);
    }
  }
  // NaN: every exponent-all-ones pattern with a mantissa, either sign.
  constexpr int kMantissa = std::numeric_limits<T>::digits - 1;
  const Bits exponent = static_cast<Bits>(~Bits(0)) >> 1 & static_cast<Bits>(~((Bits(1) << kMantissa) - 1));
  for (int bit = 0; bit < kMantissa; ++bit) {
    for (Bits sign : {Bits(0), static_cast<Bits>(Bits(1) << (sizeof(Bits) * 8 - 1))}) {
      const Bits pattern = static_cast<Bits>(sign | exponent | (Bits(1) << bit));
      T value;
      std::memcpy(&value, &pattern, sizeof value);
      EXPECT_TRUE(rodu::internal::IsNaNBits<T>(pattern)) << bit;
      const T row[3] = {T(1), value, T(2)};
      bool nan = false;
      RowHash(row, 3, nan);
      EXPECT_TRUE(nan) << bit;
    }
  }
  EXPECT_FALSE(rodu::internal::IsNaNBits<T>(FoldedBits(std::numeric_limits<T>::infinity())));
  EXPECT_FALSE(rodu::internal::IsNaNBits<T>(FoldedBits(-std::numeric_limits<T>::infinity())));
}

TYPED_TEST(RowHashTest, FirstOccurrencesMatchAMapOfTheRows) {
  using T = TypeParam;
  const auto specials = Specials<T>();
  for (std::size_t width : {1, 2, 3, 8, 64}) {
    for (std::size_t height : {1, 2, 7, 300, 5000}) {
      const auto data = Table<T>(height, width, specials, 7u * height + width);
      ExpectFirstOccurrences(data, height, width, height, rodu::internal::DefaultRowHash());
      ExpectFirstOccurrences(data, height, width, 1, FirstValueHash());
      if (height <= 300) ExpectFirstOccurrences(data, height, width, 1, OneHash());
    }
  }
}

TYPED_TEST(RowHashTest, TableGrowsPastTooFewExpectedGroups) {
  using T = TypeParam;
  // Many distinct rows (a counter in one column) repeated, from one slot's
  // worth of room: the table grows from its least size many times.
  const std::size_t height = 60000;
  const std::size_t width = 3;
  std::vector<T> data(height * width);
  std::mt19937 random(3);
  for (std::size_t i = 0; i < height; ++i) {
    const std::size_t of = i < height / 2 ? i : random() % (height / 2);
    data[i * width] = T(static_cast<float>(of % 1000));
    data[i * width + 1] = T(static_cast<float>(of / 1000)) * T(-0.25);  // -0.0 for of < 1000
    data[i * width + 2] = std::numeric_limits<T>::denorm_min() * T(static_cast<float>(of % 3));
  }
  // Copies of rows in the second half carry -0.0 where their first has 0.0.
  for (std::size_t i = height / 2; i < height; i += 2) {
    for (std::size_t j = 0; j < width; ++j) {
      if (data[i * width + j] == T(0)) data[i * width + j] = -data[i * width + j];
    }
  }
  ExpectFirstOccurrences(data, height, width, 1, rodu::internal::DefaultRowHash());
  ExpectFirstOccurrences(data, height, width, 1, FirstValueHash());
}

TYPED_TEST(RowHashTest, BoundedPassStopsWhereRowsCrowdOneHash) {
  using T = TypeParam;
  // Distinct rows that all share one hash walk one chain: unbounded, the
  // pass still ends right; bounded, it stops as crowded once the probes pass
  // the allowance, and the sort then takes the table.
  const std::size_t width = 2;
  for (std::size_t height : {std::size_t{200}, std::size_t{3000}}) {
    std::vector<T> data(height * width);
    for (std::size_t i = 0; i < height; ++i) {
      data[i * width] = T(static_cast<float>(i % 97));
      data[i * width + 1] = T(static_cast<float>(i / 97));
    }
    IdVector firsts;
    std::vector<int> inverse(height, -7);
    std::vector<T> group_rows(height * width);
    Poller never;
    const HashedRows bounded = FirstOccurrences(data.data(), height, width, height, never, firsts,
                                                inverse.data(), group_rows.data(), OneHash(), true);
    // 200 rows probe about 200^2 / 2 slots, within the allowance; 3000 about
    // 4.5 * 10^6, far past it.
    EXPECT_EQ(bounded, height == 200 ? HashedRows::kDone : HashedRows::kCrowded) << height;
    ExpectFirstOccurrences(data, height, width, height, OneHash());
    IdVector representatives;
    EXPECT_EQ(rodu::internal::HashedGroups(data.data(), static_cast<int>(height),
                                           static_cast<int>(width), true, never, representatives,
                                           inverse.data(), height,
                                           [](std::size_t) -> T* { return nullptr; }, OneHash(),
                                           true),
              height == 200 ? rodu::internal::HashedGroupsResult::kDone
                            : rodu::internal::HashedGroupsResult::kCrowded);
    if (height != 200) EXPECT_TRUE(representatives.empty());
  }
}

TYPED_TEST(RowHashTest, NaNStopsThePass) {
  using T = TypeParam;
  for (std::size_t at : {std::size_t{0}, std::size_t{255}, std::size_t{256}, std::size_t{999}}) {
    std::vector<T> data(1000 * 2, T(1));
    data[at * 2 + 1] = std::numeric_limits<T>::quiet_NaN();
    IdVector firsts;
    std::vector<int> inverse(1000);
    std::vector<T> group_rows(data.size());
    Poller never;
    EXPECT_EQ(FirstOccurrences(data.data(), 1000, 2, 1000, never, firsts, inverse.data(),
                               group_rows.data()),
              HashedRows::kNaN)
        << at;
  }
}

struct Groups {
  std::vector<int> index;
  std::vector<int> inverse;
};

template <class T, class Hash>
Groups Hashed(const std::vector<T>& data, int height, int width, bool first_occurrence,
              std::size_t expected, Hash hash, std::vector<T>* unique = nullptr) {
  IdVector representatives;
  Groups groups{{}, std::vector<int>(static_cast<std::size_t>(height), -7)};
  Poller never;
  const auto unique_rows = [&](std::size_t count) -> T* {
    if (unique == nullptr) return nullptr;
    unique->assign(count * static_cast<std::size_t>(width), T(7));
    return unique->data();
  };
  EXPECT_EQ(rodu::internal::HashedGroups(data.data(), height, width, first_occurrence, never,
                                         representatives, groups.inverse.data(), expected,
                                         unique_rows, hash),
            rodu::internal::HashedGroupsResult::kDone);
  groups.index.assign(representatives.begin(), representatives.end());
  return groups;
}

template <class T>
Groups BySort(const std::vector<T>& data, int height, int width, bool first_occurrence) {
  IdVector representatives;
  Groups groups{{}, std::vector<int>(static_cast<std::size_t>(height), -7)};
  Poller never;
  EXPECT_TRUE(rodu::internal::ExactGroups(data.data(), height, width, first_occurrence, never,
                                          representatives, groups.inverse.data(),
                                          rodu::internal::ExactRoad::kColumnSort));
  groups.index.assign(representatives.begin(), representatives.end());
  return groups;
}

TYPED_TEST(RowHashTest, HashedRoadMatchesTheSortInBothNumberings) {
  using T = TypeParam;
  std::vector<T> pool = Specials<T>();
  for (int k = 0; k < 40; ++k) pool.push_back(T(static_cast<float>(k) * 0.125f - 2.0f));
  for (int width : {1, 3, 8, 64}) {
    for (int height : {1, 2, 5, 64, 3000}) {
      // Few values per column so that rows repeat; a wider pool for width 1.
      const std::vector<T> narrow(pool.begin(), pool.begin() + (width == 1 ? 53 : 16));
      const auto data = Table<T>(static_cast<std::size_t>(height), static_cast<std::size_t>(width),
                                 width > 3 ? std::vector<T>(pool.begin(), pool.begin() + 3) : narrow,
                                 13u * height + width);
      for (bool first_occurrence : {false, true}) {
        const Groups sorted = BySort(data, height, width, first_occurrence);
        std::vector<T> unique;
        const Groups hashed = Hashed(data, height, width, first_occurrence,
                                     static_cast<std::size_t>(height),
                                     rodu::internal::DefaultRowHash(), &unique);
        EXPECT_EQ(hashed.index, sorted.index) << height << " x " << width;
        EXPECT_EQ(hashed.inverse, sorted.inverse) << height << " x " << width;
        if (!first_occurrence) {
          // Written in sorted order, each the bits of its first row.
          ASSERT_EQ(unique.size(), hashed.index.size() * static_cast<std::size_t>(width));
          for (std::size_t g = 0; g < hashed.index.size(); ++g) {
            EXPECT_EQ(std::memcmp(&unique[g * static_cast<std::size_t>(width)],
                                  &data[static_cast<std::size_t>(hashed.index[g]) *
                                        static_cast<std::size_t>(width)],
                                  static_cast<std::size_t>(width) * sizeof(T)),
                      0);
          }
        }
        const Groups colliding =
            Hashed(data, height, width, first_occurrence, 1, FirstValueHash());
        EXPECT_EQ(colliding.index, sorted.index) << height << " x " << width;
        EXPECT_EQ(colliding.inverse, sorted.inverse) << height << " x " << width;
      }
    }
  }
}

TYPED_TEST(RowHashTest, ChosenRoadMatchesTheSortAndRefusesNaN) {
  using T = TypeParam;
  const auto specials = Specials<T>();
  std::mt19937 random(5);
  std::uniform_real_distribution<double> any(-1, 1);
  for (int repeats : {0, 1, 3}) {
    // Distinct rows each repeated `repeats` times (0: all distinct).
    const int distinct = 4000;
    std::vector<T> data;
    for (int i = 0; i < distinct; ++i) {
      for (int c = 0; c < 3; ++c) data.push_back(T(any(random)));
    }
    for (int r = 0; r < repeats * distinct; ++r) {
      const std::size_t of = random() % distinct;
      for (int c = 0; c < 3; ++c) data.push_back(data[of * 3 + c]);
    }
    for (std::size_t k = 0; k < data.size(); k += 97) data[k] = specials[k % specials.size()];
    const int height = static_cast<int>(data.size() / 3);
    for (bool first_occurrence : {false, true}) {
      const Groups sorted = BySort(data, height, 3, first_occurrence);
      IdVector representatives;
      std::vector<int> inverse(static_cast<std::size_t>(height), -7);
      Poller never;
      ASSERT_TRUE(rodu::internal::ExactGroupsByData(data.data(), height, 3, first_occurrence,
                                                    never, representatives, inverse.data()));
      EXPECT_EQ(std::vector<int>(representatives.begin(), representatives.end()), sorted.index);
      EXPECT_EQ(inverse, sorted.inverse);
      std::vector<T> with_nan = data;
      with_nan[static_cast<std::size_t>(height / 2) * 3 + 1] = std::numeric_limits<T>::quiet_NaN();
      EXPECT_FALSE(rodu::internal::ExactGroupsByData(with_nan.data(), height, 3, first_occurrence,
                                                     never, representatives, inverse.data()));
      EXPECT_TRUE(representatives.empty());
    }
  }
}

TEST(RepeatSample, GuessesTheShareOfRepeatedRows) {
  std::mt19937 random(9);
  std::uniform_real_distribution<double> any(0, 1);
  const std::size_t height = 200000;
  std::vector<double> distinct(height * 2);
  for (double& value : distinct) value = any(random);
  std::vector<double> halved = distinct;  // the second half copies the first
  for (std::size_t i = height / 2; i < height; ++i) {
    const std::size_t of = random() % (height / 2);
    halved[i * 2] = halved[of * 2];
    halved[i * 2 + 1] = halved[of * 2 + 1];
  }
  bool nan = true;
  EXPECT_LT(rodu::internal::SampledRepeatShare(distinct.data(), height, 2, nan), 0.05);
  EXPECT_FALSE(nan);
  // Half the rows repeat; a first row has 1 + Poisson(1) copies, so the
  // table holds 1.5 equal pairs per first row, 0.75 per row.
  const double share = rodu::internal::SampledRepeatShare(halved.data(), height, 2, nan);
  EXPECT_GT(share, 0.6);
  EXPECT_LT(share, 0.9);
  const std::vector<double> same(height * 2, -0.0);
  EXPECT_GT(rodu::internal::SampledRepeatShare(same.data(), height, 2, nan), 1.0);
  std::vector<double> one = {1.0, 2.0};
  EXPECT_EQ(rodu::internal::SampledRepeatShare(one.data(), 1, 2, nan), 0.0);
}

}  // namespace

namespace {

using rodu::internal::HashedFirstAtAnyShare;
using rodu::internal::RowHashTable;

// First occurrence takes the hash at any share only where its slot table
// leaves the call's peak within half of NumPy's: rows just above a power of
// two double the slots a row, which only wide enough rows pay for.
TEST(HashedFirstAtAnyShare, WeighsTheSlotTableAgainstTheRows) {
  EXPECT_EQ(RowHashTable::BytesFor(1), std::size_t{8} << 10);
  EXPECT_EQ(RowHashTable::BytesFor(std::size_t{1} << 19), std::size_t{8} << 20);
  EXPECT_EQ(RowHashTable::BytesFor((std::size_t{1} << 18) + 1), std::size_t{8} << 20);
  const std::size_t just_above = (std::size_t{1} << 18) + 1;
  // 16-byte rows: just below a power of two only.
  EXPECT_TRUE(HashedFirstAtAnyShare(std::size_t{1} << 19, 2, 8));
  EXPECT_TRUE(HashedFirstAtAnyShare(500000, 2, 8));
  EXPECT_TRUE(HashedFirstAtAnyShare(500000, 4, 4));
  EXPECT_FALSE(HashedFirstAtAnyShare(just_above, 2, 8));
  EXPECT_FALSE(HashedFirstAtAnyShare(just_above, 4, 4));
  EXPECT_FALSE(HashedFirstAtAnyShare(10000, 2, 8));
  // 24 and 32-byte rows pay for more of the octave, 64-byte rows for all of it.
  EXPECT_FALSE(HashedFirstAtAnyShare(just_above, 3, 8));
  EXPECT_FALSE(HashedFirstAtAnyShare(just_above, 4, 8));
  EXPECT_TRUE(HashedFirstAtAnyShare(100000, 4, 8));
  EXPECT_TRUE(HashedFirstAtAnyShare(100000, 8, 4));
  EXPECT_TRUE(HashedFirstAtAnyShare((std::size_t{1} << 17) + 1, 8, 8));
  EXPECT_TRUE(HashedFirstAtAnyShare(std::size_t{1} << 18, 8, 8));
  EXPECT_TRUE(HashedFirstAtAnyShare(8193, 200, 8));
  // The limits themselves: narrower rows, more rows or more bytes take the sort.
  EXPECT_FALSE(HashedFirstAtAnyShare(std::size_t{1} << 19, 1, 8));
  EXPECT_FALSE(HashedFirstAtAnyShare(std::size_t{1} << 19, 3, 4));
  EXPECT_FALSE(HashedFirstAtAnyShare((std::size_t{1} << 19) + 1, 8, 8));
  EXPECT_TRUE(HashedFirstAtAnyShare(10485, 200, 8));
  EXPECT_FALSE(HashedFirstAtAnyShare(10486, 200, 8));
  EXPECT_FALSE(HashedFirstAtAnyShare(0, 2, 8));
  EXPECT_FALSE(HashedFirstAtAnyShare(1, 0, 8));
}

}  // namespace
