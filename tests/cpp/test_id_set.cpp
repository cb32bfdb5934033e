// The bitmap set that renumbers groups by their first rows: ranks and the
// ascending walk against a sorted list, across word boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "common/id_set.hpp"

namespace {

TEST(IdSet, RanksAndWalkMatchASortedList) {
  std::mt19937 random(7);
  rodu::internal::Poller never;
  // The bounds sit on both sides of multiples of 64, so sets end just before, at and just after a
  // word's last bit.
  for (std::size_t bound : {1u, 2u, 63u, 64u, 65u, 128u, 1000u, 4099u}) {
    for (double density : {0.0, 0.05, 0.5, 1.0}) {
      std::vector<int> ids;
      for (std::size_t id = 0; id < bound; ++id) {
        // Density 0 leaves the set empty, and the walk must then visit nothing. At other densities
        // the first id, the last id and each id at bit 63 of a word are certain: bound 65 always
        // holds 0, 63 and 64.
        if (std::uniform_real_distribution<double>(0, 1)(random) < density ||
            (density > 0 && (id == 0 || id + 1 == bound || id % 64 == 63))) {
          ids.push_back(static_cast<int>(id));
        }
      }
      std::vector<int> shuffled = ids;
      std::shuffle(shuffled.begin(), shuffled.end(), random);
      rodu::internal::IdSet<int> set(bound);
      for (int id : shuffled) set.Insert(id);
      // Inserts come in shuffled order and all precede Seal; ranks and the walk are asked for only
      // afterwards.
      set.Seal();
      for (std::size_t k = 0; k < ids.size(); ++k) {
        EXPECT_EQ(set.Rank(ids[k]), static_cast<int>(k)) << bound << " " << ids[k];
      }
      std::vector<int> walked;
      set.ForEachAscending(never, [&](int id) { walked.push_back(id); });
      EXPECT_EQ(walked, ids) << bound << " " << density;
    }
  }
}

TEST(IdSet, BitCountMatchesACountOfBits) {
  std::mt19937_64 random(3);
  for (int trial = 0; trial < 1000; ++trial) {
    // The first two trials pin the extremes, counts 0 and 64, which random words would practically
    // never reach.
    const std::uint64_t word = trial < 2 ? (trial == 0 ? 0u : ~std::uint64_t{0}) : random();
    int expected = 0;
    for (int bit = 0; bit < 64; ++bit) expected += static_cast<int>((word >> bit) & 1u);
    EXPECT_EQ(rodu::internal::BitCount(word), expected);
  }
}

TEST(IdSet, LowestBitMatchesTheFirstSetBit) {
  std::mt19937_64 random(4);
  for (int trial = 0; trial < 1000; ++trial) {
    std::uint64_t word = trial < 64 ? std::uint64_t{1} << trial : random() << (trial % 64);
    // A shift of up to 63 can push out every set bit, and on zero the loop below would shift by
    // 64, which is undefined.
    if (word == 0) word = std::uint64_t{1} << 63;
    int expected = 0;
    while (((word >> expected) & 1u) == 0) ++expected;
    EXPECT_EQ(rodu::internal::LowestBit(word), expected);
    EXPECT_EQ(rodu::internal::LowestBitCounted(word), expected);
  }
}

}  // namespace
