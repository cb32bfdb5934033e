#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "common/stable_sort.hpp"
#include "common/unstable_sort.hpp"
#include "lexicographic/stretch_sort.hpp"
#include "lexicographic/tolerant_order.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#define RODU_TEST_FLUSHING 1
#endif

namespace {

std::vector<int> Iota(int n) {
  std::vector<int> ids(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) ids[static_cast<std::size_t>(i)] = i;
  return ids;
}

bool IsPermutation(std::vector<int> ids) {
  std::sort(ids.begin(), ids.end());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] != static_cast<int>(i)) return false;
  }
  return true;
}

enum class Which { kUnstable, kStable };

template <class Less>
void Sort(Which which, std::vector<int>& ids, Less less) {
  if (which == Which::kUnstable) {
    rodu::GuardedSort(ids.data(), ids.data() + ids.size(), less);
  } else {
    rodu::GuardedStableSort(ids.data(), ids.data() + ids.size(), less);
  }
}

// Two-column rows whose coordinates lie closer together than the tolerance,
// so the tolerant order chains and circles everywhere.
std::vector<double> CrowdedRows(int n, std::uint32_t seed, double nan_share) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> coordinate(0.0, 4.0);
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  std::vector<double> rows(static_cast<std::size_t>(2 * n));
  for (double& value : rows) {
    value = coin(random) < nan_share ? std::numeric_limits<double>::quiet_NaN() : coordinate(random);
  }
  return rows;
}

class GuardedSorts : public ::testing::TestWithParam<Which> {};

TEST_P(GuardedSorts, InconsistentComparatorsEndInAPermutation) {
  for (int n : {0, 1, 2, 17, 100, 1000, 20000}) {
    for (double nan_share : {0.0, 0.2}) {
      const std::vector<double> rows = CrowdedRows(n, 7u + static_cast<std::uint32_t>(n), nan_share);
      rodu::internal::TolerantRowLess<double, int> less{rows.data(), 2, 1.0};
      std::vector<int> ids = Iota(n);
      Sort(GetParam(), ids, less);
      EXPECT_TRUE(IsPermutation(ids)) << "n=" << n;
    }
  }
}

TEST_P(GuardedSorts, ArbitraryAnswersStayInBounds) {
  // Answers that are neither asymmetric nor repeatable.
  for (int n : {50, 3000, 40000}) {
    std::mt19937 random(static_cast<std::uint32_t>(n));
    std::vector<int> ids = Iota(n);
    Sort(GetParam(), ids, [&random](int, int) { return (random() & 1u) != 0; });
    EXPECT_TRUE(IsPermutation(ids));
    ids = Iota(n);
    Sort(GetParam(), ids, [](int, int) { return true; });
    EXPECT_TRUE(IsPermutation(ids));
  }
}

TEST_P(GuardedSorts, StrictWeakOrderingsAreSorted) {
  std::mt19937 random(11);
  for (int n : {2, 16, 25, 1000, 50000}) {
    for (int distinct : {1, 3, 100, 1 << 30}) {
      std::vector<int> keys(static_cast<std::size_t>(n));
      for (int& key : keys) key = static_cast<int>(random() % static_cast<std::uint32_t>(distinct));
      const auto less = [&keys](int a, int b) { return keys[a] < keys[b]; };
      std::vector<int> ids = Iota(n);
      Sort(GetParam(), ids, less);
      ASSERT_TRUE(IsPermutation(ids));
      ASSERT_TRUE(std::is_sorted(ids.begin(), ids.end(), less)) << n << " " << distinct;
    }
  }
}

TEST_P(GuardedSorts, PresortedAndReversedInputs) {
  for (int n : {1000, 30000}) {
    std::vector<int> keys = Iota(n);
    std::vector<int> reversed(keys.rbegin(), keys.rend());
    std::vector<int> organ_pipe(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) organ_pipe[static_cast<std::size_t>(i)] = std::min(i, n - i);
    for (const std::vector<int>* pattern : {&keys, &reversed, &organ_pipe}) {
      const auto less = [pattern](int a, int b) { return (*pattern)[a] < (*pattern)[b]; };
      std::vector<int> ids = Iota(n);
      Sort(GetParam(), ids, less);
      EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end(), less));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothSorts, GuardedSorts,
                         ::testing::Values(Which::kUnstable, Which::kStable),
                         [](const ::testing::TestParamInfo<Which>& info) {
                           return info.param == Which::kStable ? "stable" : "unstable";
                         });

TEST(GuardedStableSort, MatchesTheStableOrderWithAnyBuffer) {
  std::mt19937 random(5);
  for (int n : {30, 777, 20000}) {
    std::vector<int> keys(static_cast<std::size_t>(n));
    for (int& key : keys) key = static_cast<int>(random() % 50u);
    const auto less = [&keys](int a, int b) { return keys[a] < keys[b]; };
    std::vector<int> expected = Iota(n);
    std::stable_sort(expected.begin(), expected.end(), less);
    for (std::ptrdiff_t buffer_size : {std::ptrdiff_t{0}, std::ptrdiff_t{1}, std::ptrdiff_t{7},
                                       std::ptrdiff_t{n / 5}, std::ptrdiff_t{(n + 1) / 2}}) {
      std::vector<int> buffer(static_cast<std::size_t>(std::max<std::ptrdiff_t>(buffer_size, 1)));
      std::vector<int> ids = Iota(n);
      rodu::internal::StableSortWithBuffer(ids.data(), ids.data() + n, buffer.data(), buffer_size,
                                           less);
      EXPECT_EQ(ids, expected) << "n=" << n << " buffer=" << buffer_size;
    }
  }
}

TEST(GuardedStableSort, InconsistentComparatorWithoutBufferStaysAPermutation) {
  const std::vector<double> rows = CrowdedRows(5000, 3, 0.1);
  rodu::internal::TolerantRowLess<double, int> less{rows.data(), 2, 1.0};
  std::vector<int> ids = Iota(5000);
  rodu::internal::StableSortWithBuffer(ids.data(), ids.data() + 5000, static_cast<int*>(nullptr),
                                       0, less);
  EXPECT_TRUE(IsPermutation(ids));
}

TEST(HeapSort, SortsAndToleratesInconsistentComparators) {
  std::mt19937 random(9);
  std::vector<int> keys(5000);
  for (int& key : keys) key = static_cast<int>(random() % 300u);
  const auto less = [&keys](int a, int b) { return keys[a] < keys[b]; };
  std::vector<int> ids = Iota(5000);
  rodu::internal::HeapSort(ids.data(), ids.data() + ids.size(), less);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end(), less));

  const std::vector<double> rows = CrowdedRows(5000, 4, 0.1);
  rodu::internal::TolerantRowLess<double, int> tolerant{rows.data(), 2, 1.0};
  ids = Iota(5000);
  rodu::internal::HeapSort(ids.data(), ids.data() + ids.size(), tolerant);
  EXPECT_TRUE(IsPermutation(ids));
}

}  // namespace

// The leaf hook sees the range leaf by leaf, in ascending order and covering
// it, each leaf before the sort reads any of its ids; ids a hook rewrites
// just in time sort exactly as if they had been rewritten before the sort.
TEST(GuardedStableSort, LeavesArePreparedInOrderBeforeTheyAreRead) {
  for (const int n : {2, 24, 25, 1000, 4097}) {
    std::mt19937 random(static_cast<unsigned>(n));
    std::vector<int> keys(static_cast<std::size_t>(n));
    for (int& key : keys) key = static_cast<int>(random() % 50);
    // Prepared ids are their positions; until prepared they hold -1, which
    // the comparator refuses to see.
    std::vector<int> ids(static_cast<std::size_t>(n), -1);
    std::ptrdiff_t prepared = 0;
    bool read_unprepared = false;
    const auto less = [&](int a, int b) {
      read_unprepared = read_unprepared || a < 0 || b < 0;
      return a >= 0 && b >= 0 && keys[a] < keys[b];
    };
    rodu::GuardedStableSort(ids.data(), ids.data() + n, less, [&](int* first, int* last) {
      ASSERT_EQ(first - ids.data(), prepared);
      for (int* id = first; id < last; ++id) *id = static_cast<int>(id - ids.data());
      prepared = last - ids.data();
    });
    EXPECT_EQ(prepared, n);
    EXPECT_FALSE(read_unprepared);
    std::vector<int> want(static_cast<std::size_t>(n));
    std::iota(want.begin(), want.end(), 0);
    std::stable_sort(want.begin(), want.end(), [&](int a, int b) { return keys[a] < keys[b]; });
    EXPECT_EQ(ids, want) << "n " << n;
  }
}

namespace {

// The merge sort as plainly as it can be written (leaves by insertion, runs
// already in order left alone, every merge through the buffer one id at a
// time): the reference for what the merges' shortcuts must leave unchanged
// under comparators that are no strict weak ordering.
template <class Less>
void PlainMergeSort(int* first, int* last, std::vector<int>& buffer, Less& less) {
  if (last - first <= rodu::internal::kStableSmallRange) {
    for (int* next = first + 1; next < last; ++next) {
      const int value = *next;
      int* hole = next;
      for (; hole > first && less(value, *(hole - 1)); --hole) *hole = *(hole - 1);
      *hole = value;
    }
    return;
  }
  int* middle = first + (last - first) / 2;
  PlainMergeSort(first, middle, buffer, less);
  PlainMergeSort(middle, last, buffer, less);
  if (!less(*middle, *(middle - 1))) return;
  std::copy(first, middle, buffer.begin());
  int* left = buffer.data();
  int* left_end = buffer.data() + (middle - first);
  int* right = middle;
  int* out = first;
  while (left < left_end && right < last) *out++ = less(*right, *left) ? *right++ : *left++;
  std::copy(left, left_end, out);
}

// Chained one-column rows (each within the tolerance of its neighbours) and
// a second column that decides wherever the first is within the tolerance.
std::vector<double> ChainedRows(int n, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> step(0.0, 0.02);
  std::uniform_real_distribution<double> second(0.0, 1.0);
  std::vector<double> rows(static_cast<std::size_t>(2 * n));
  double value = -3.0;
  for (int i = 0; i < n; ++i) {
    value += step(random);
    rows[static_cast<std::size_t>(2 * i)] = value;
    rows[static_cast<std::size_t>(2 * i + 1)] = second(random);
  }
  return rows;
}

// Ids 0..n-1 with the block of `block` ids at every multiple of `stride`
// shuffled, as pieces sorted by a later column leave them.
std::vector<int> LocallyShuffled(int n, std::uint32_t seed, std::size_t block, std::size_t stride) {
  std::vector<int> slots = Iota(n);
  std::mt19937 random(seed);
  for (std::size_t i = 0; i + block <= slots.size(); i += stride) {
    std::shuffle(slots.begin() + static_cast<std::ptrdiff_t>(i),
                 slots.begin() + static_cast<std::ptrdiff_t>(i + block), random);
  }
  return slots;
}

// What the plain merge sort makes of `slots` under `less`.
template <class Less>
std::vector<int> PlainMergeSorted(std::vector<int> slots, Less less) {
  std::vector<int> buffer(slots.size());
  PlainMergeSort(slots.data(), slots.data() + slots.size(), buffer, less);
  return slots;
}

}  // namespace

// The merges keep in place what goes first without the buffer; the result is
// the plain merge sort's, comparison for comparison, on orders that chain.
TEST(GuardedStableSort, MergesGiveThePlainMergeSortsResultOnInconsistentOrders) {
  for (const int n : {25, 100, 1000, 20000}) {
    for (const double tolerance : {0.01, 0.05, 0.3}) {
      const std::vector<double> rows = ChainedRows(n, static_cast<std::uint32_t>(n));
      const std::vector<int> slots = LocallyShuffled(n, static_cast<std::uint32_t>(n) + 1u, 8, 8);
      const std::vector<int> origin = Iota(n);
      const rodu::internal::TolerantSlotLess<double, int> less{rows.data(), nullptr, origin.data(),
                                                               2, 0, tolerance};
      const std::vector<int> want = PlainMergeSorted(slots, less);
      std::vector<int> buffer(static_cast<std::size_t>(n));
      std::vector<int> ids = slots;
      rodu::GuardedStableSort(ids.data(), ids.data() + n, less);
      EXPECT_EQ(ids, want) << "n " << n << " tolerance " << tolerance;
      // The same from the back: a buffer for the right runs only.
      std::vector<int> small = slots;
      rodu::internal::StableSortWithBuffer(small.data(), small.data() + n, buffer.data(), 3, less);
      EXPECT_TRUE(IsPermutation(small));
    }
  }
}

// A before_leaf that vouches for a leaf (returns true) spares its insertion
// sort: an honest vouch, for leaves whose neighbours are in order, leaves the
// plain merge sort's result on chained rows; a leaf vouched for while out of
// order stays as it was, which shows the insertion sort really is skipped.
TEST(GuardedStableSort, LeavesVouchedInOrderAreNotSortedAgain) {
  for (const int n : {25, 100, 1000, 20000}) {
    for (const double tolerance : {0.01, 0.05, 0.3}) {
      // The second column mostly ascends with the first, so that many
      // leaves stand in order, and now and then jumps, so that some do not.
      std::vector<double> rows = ChainedRows(n, 11u + static_cast<std::uint32_t>(n));
      for (int i = 0; i < n; ++i) {
        if (i % 40 != 0) rows[static_cast<std::size_t>(2 * i + 1)] = static_cast<double>(i) / n;
      }
      const std::vector<int> slots = LocallyShuffled(n, static_cast<std::uint32_t>(n) + 5u, 8, 64);
      const std::vector<int> origin = Iota(n);
      const rodu::internal::TolerantSlotLess<double, int> less{rows.data(), nullptr, origin.data(),
                                                               2, 0, tolerance};
      const std::vector<int> want = PlainMergeSorted(slots, less);
      std::vector<int> ids = slots;
      std::ptrdiff_t vouched = 0;
      rodu::GuardedStableSort(ids.data(), ids.data() + n, less, [&](int* first, int* last) {
        for (int* id = first + 1; id < last; ++id) {
          if (less(*id, *(id - 1))) return false;
        }
        vouched += last - first;
        return true;
      });
      EXPECT_EQ(ids, want) << "n " << n << " tolerance " << tolerance;
      EXPECT_GT(vouched, 0) << "n " << n << " tolerance " << tolerance;
    }
  }
  // Every leaf vouched for: with leaves left as they are, descending ids
  // under an ascending order stay descending within each leaf.
  std::vector<int> ids(20);
  for (int i = 0; i < 20; ++i) ids[static_cast<std::size_t>(i)] = 19 - i;
  std::vector<int> want = ids;
  rodu::GuardedStableSort(ids.data(), ids.data() + 20, [](int a, int b) { return a < b; },
                          [](int*, int*) { return true; });
  EXPECT_EQ(ids, want);
}

// Every slot below SureBefore(x) goes before x, and the sort with the bound
// is the sort without it, on chained rows in slot order with keys bucketed.
TEST(GuardedStableSort, SureBeforeIsSoundAndChangesNothing) {
  using Bits = rodu::internal::OrderedBits<double>;
  for (const int n : {30, 500, 5000}) {
    for (const double tolerance : {0.01, 0.05, 0.3, 0.0}) {
      const std::vector<double> rows = ChainedRows(n, 3u + static_cast<std::uint32_t>(n));
      std::vector<int> origin(static_cast<std::size_t>(n));
      std::iota(origin.begin(), origin.end(), 0);
      const rodu::internal::TolerantSlotLess<double, int> slot_less{
          rows.data(), nullptr, origin.data(), 2, 0, tolerance};
      std::vector<Bits> keys(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) {
        keys[static_cast<std::size_t>(i)] =
            rodu::internal::OrderedKey(rows[static_cast<std::size_t>(2 * i)]);
      }
      for (const int low : {0, 20, 40}) {
        const Bits mask = low > 0 ? static_cast<Bits>((Bits(1) << low) - 1) : Bits(0);
        // Rows ascend, so keys ascend without their low bits too.
        const rodu::internal::SlotsInKeyOrderLess<double, int, decltype(slot_less)> bounded{
            slot_less, keys.data(), 0, mask, tolerance};
        for (int x = 0; x < n; x += std::max(1, n / 97)) {
          const int sure = bounded.SureBefore(x);
          ASSERT_GE(sure, 0);
          ASSERT_LE(sure, x);
          for (int y = 0; y < sure; ++y) ASSERT_FALSE(slot_less(x, y)) << x << " " << y;
        }
        const std::vector<int> slots =
            LocallyShuffled(n, static_cast<std::uint32_t>(low + n), 16, 16);
        std::vector<int> want = slots;
        rodu::GuardedStableSort(want.data(), want.data() + n, slot_less);
        std::vector<int> ids = slots;
        rodu::GuardedStableSort(ids.data(), ids.data() + n, bounded);
        EXPECT_EQ(ids, want) << "n " << n << " tolerance " << tolerance << " low " << low;
      }
    }
  }
}

#if defined(RODU_TEST_FLUSHING)
// With subnormals flushed to zero, values a few steps apart near the smallest
// normal differ by zero, so the column ties them although one is below the
// other: SureBefore must not count them as going first. Ties go by origin,
// here reversed, so that a wrong bound shows.
TEST(GuardedStableSort, SureBeforeStaysSoundWhenSubnormalsFlush) {
  using Bits = rodu::internal::OrderedBits<double>;
  const double smallest = std::numeric_limits<double>::min();
  const double step = std::numeric_limits<double>::denorm_min();
  const int n = 600;
  std::vector<double> rows(static_cast<std::size_t>(2 * n));
  std::vector<int> origin(static_cast<std::size_t>(n));
  std::vector<Bits> keys(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double value = (1 + i / 100) * smallest + (i % 100) * 3 * step;
    rows[static_cast<std::size_t>(2 * i)] = value;
    rows[static_cast<std::size_t>(2 * i + 1)] = (i * 37 % 11) * 0.1;
    origin[static_cast<std::size_t>(i)] = n - 1 - i;
    keys[static_cast<std::size_t>(i)] = rodu::internal::OrderedKey(value);
  }
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | 0x8040u);  // flush to zero, denormals are zero
  for (const double tolerance : {0.0, -1.0, smallest}) {
    const rodu::internal::TolerantSlotLess<double, int> slot_less{rows.data(), nullptr,
                                                                  origin.data(), 2, 0, tolerance};
    const rodu::internal::SlotsInKeyOrderLess<double, int, decltype(slot_less)> bounded{
        slot_less, keys.data(), 0, Bits(0), tolerance};
    for (int x = 0; x < n; ++x) {
      const int sure = bounded.SureBefore(x);
      for (int y = 0; y < sure; ++y) {
        if (slot_less(x, y)) {
          _mm_setcsr(saved);
          FAIL() << "x " << x << " y " << y << " tolerance " << tolerance;
        }
      }
    }
  }
  _mm_setcsr(saved);
}
#endif
