// Writes through id buckets: whatever the order the (id, value) pairs come
// in, and for sizes on both sides of the bucket count's steps, every entry
// ends as a direct write would leave it, and nothing outside [0, size) is
// touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "common/bucketed_scatter.hpp"
#include "common/poll.hpp"

namespace {

using rodu::internal::BucketedScatter;
using rodu::internal::kScatterBucketBits;
using rodu::internal::Poller;

TEST(BucketedScatter, EveryIdGetsItsValueWhateverTheOrder) {
  const std::size_t buckets = std::size_t{1} << kScatterBucketBits;
  std::mt19937 random(3);
  for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{7}, buckets - 1, buckets,
                           buckets + 1, 2 * buckets + 1, std::size_t{100003},
                           (std::size_t{1} << 20) + 5}) {
    std::vector<int> ids(size);
    std::iota(ids.begin(), ids.end(), 0);
    // In order, reversed and shuffled.
    for (int order = 0; order < 3; ++order) {
      if (order == 1) std::reverse(ids.begin(), ids.end());
      if (order == 2) std::shuffle(ids.begin(), ids.end(), random);
      std::vector<std::uint64_t> pairs(size);
      BucketedScatter<int> writes(pairs.data(), size);
      std::vector<int> expected(size), out(size + 2, -7);
      for (std::size_t k = 0; k < size; ++k) {
        const int value = static_cast<int>(k / 3) ^ 0x5a5a5a;
        writes.Put(ids[k], value);
        expected[static_cast<std::size_t>(ids[k])] = value;
      }
      Poller never;
      writes.Finish(out.data() + 1, never);
      EXPECT_EQ(out.front(), -7);
      EXPECT_EQ(out.back(), -7);
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + 1))
          << size << " " << order;
    }
  }
}

// Pairs in lent buffers: two rooms of half the pairs each (the last bucket
// then finds no room and goes to the scatter's own memory), a room too small
// for any bucket, a misaligned one, none at all; ids put only in part are
// the only ones written.
TEST(BucketedScatter, LentRoomsHoldWholeBucketsAndTheRestGoesElsewhere) {
  const std::size_t buckets = std::size_t{1} << kScatterBucketBits;
  std::mt19937 random(5);
  for (std::size_t size : {std::size_t{1}, std::size_t{3}, buckets + 1, 3 * buckets + 7,
                           std::size_t{100003}}) {
    for (int rooms_case = 0; rooms_case < 4; ++rooms_case) {
      for (bool partly : {false, true}) {
        std::vector<std::uint64_t> first(size / 2 + 1, 0), second(size / 2, 0), tiny(1, 0);
        std::vector<rodu::internal::ScatterRoom> rooms;
        if (rooms_case == 0) {
          rooms = {{first.data(), (size / 2) * sizeof(std::uint64_t)},
                   {second.data(), second.size() * sizeof(std::uint64_t)}};
        } else if (rooms_case == 1) {
          rooms = {{tiny.data(), 0}, {first.data(), first.size() * sizeof(std::uint64_t)}};
        } else if (rooms_case == 2) {
          // One byte off: misaligned for a 64-bit word on every ABI (i386 aligns them to 4).
          rooms = {{reinterpret_cast<char*>(first.data()) + 1, (size / 2) * sizeof(std::uint64_t)},
                   {second.data(), second.size() * sizeof(std::uint64_t)}};
        }
        const std::vector<std::uint64_t> first_before = first;
        std::vector<int> ids(size);
        std::iota(ids.begin(), ids.end(), 0);
        std::shuffle(ids.begin(), ids.end(), random);
        const std::size_t put = partly ? size / 2 : size;
        BucketedScatter<int> writes(size, rooms.data(), rooms.size());
        std::vector<int> expected(size, -1), out(size + 2, -1);
        for (std::size_t k = 0; k < put; ++k) {
          const int value = static_cast<int>(k * 7 % 1000003);
          writes.Put(ids[k], value);
          expected[static_cast<std::size_t>(ids[k])] = value;
        }
        Poller never;
        writes.Finish(out.data() + 1, never);
        EXPECT_EQ(out.front(), -1);
        EXPECT_EQ(out.back(), -1);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + 1))
            << size << " " << rooms_case << " " << partly;
        // The misaligned room is never written.
        if (rooms_case == 2) EXPECT_EQ(first, first_before);
      }
    }
  }
}

TEST(BucketedScatter, NoIdsWriteNothing) {
  BucketedScatter<int> writes(nullptr, 0);
  Poller never;
  int untouched = 4;
  writes.Finish(&untouched, never);
  EXPECT_EQ(untouched, 4);
}

}  // namespace
