// Working storage on huge pages: large buffers start on a 2 MiB boundary
// where the advice exists, every size (small, large, at the threshold, too
// large to count) is usable or refused cleanly, and the vectors built on the
// allocator keep their growth rules.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <numeric>

#include "common/huge_pages.hpp"
#include "common/id_vector.hpp"

namespace {

using rodu::internal::kHugePage;
using rodu::internal::kHugePageBufferBytes;
using rodu::internal::OnHugePages;

TEST(HugePages, LargeBuffersStartOnAHugePageAndAllAreUsable) {
  for (std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{4096},
                            kHugePageBufferBytes - 8, kHugePageBufferBytes,
                            kHugePageBufferBytes + 12}) {
    void* buffer = rodu::internal::AllocateBuffer(bytes);
    ASSERT_NE(buffer, nullptr);
    if (OnHugePages(bytes)) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer) % kHugePage, 0u) << bytes;
    }
    auto* bytes_of = static_cast<unsigned char*>(buffer);
    if (bytes > 0) {
      bytes_of[0] = 1;
      bytes_of[bytes - 1] = 2;
    }
    rodu::internal::FreeBuffer(buffer, bytes);
  }
  rodu::internal::FreeBuffer(nullptr, kHugePageBufferBytes);  // nothing to free
}

TEST(HugePages, ScratchBufferRefusesWhatCannotBeCountedAndReallocates) {
  rodu::internal::ScratchBuffer<std::uint64_t> buffer;
  EXPECT_FALSE(buffer);
  EXPECT_FALSE(buffer.Allocate(static_cast<std::size_t>(-1) / 4));  // bytes overflow
  EXPECT_FALSE(buffer);
  const std::size_t large = kHugePageBufferBytes / sizeof(std::uint64_t) + 3;
  ASSERT_TRUE(buffer.Allocate(large));
  buffer.get()[0] = 1;
  buffer.get()[large - 1] = 2;
  ASSERT_TRUE(buffer.Allocate(5));  // the large one is given back
  buffer.get()[4] = 3;
  EXPECT_EQ(buffer.get()[4], 3u);
}

TEST(HugePages, VectorsGrowShrinkAndCopyAcrossTheThreshold) {
  const std::size_t large = kHugePageBufferBytes / sizeof(int) + 1;
  rodu::IdVector ids(10);
  std::iota(ids.begin(), ids.end(), 0);
  ids.resize(large);  // moves the first entries into a huge-page buffer
  if (OnHugePages(large * sizeof(int))) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ids.data()) % kHugePage, 0u);
  }
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ids[i], i);
  ids[large - 1] = 7;
  rodu::IdVector copy = ids;
  EXPECT_EQ(copy[9], 9);
  EXPECT_EQ(copy[large - 1], 7);
  ids.resize(3);
  ids.shrink_to_fit();  // back to a small buffer
  EXPECT_EQ(ids[2], 2);
  rodu::UninitializedVector<double> values(large, 0.5);
  EXPECT_EQ(values[large - 1], 0.5);
}

}  // namespace
