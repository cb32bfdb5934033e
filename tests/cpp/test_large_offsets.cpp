#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstddef>
#include <vector>

#include "lexicographic/unique_ids.hpp"

namespace {

// A query of more than 2^31 elements whose extents each fit in 32 bits. The
// matrix lives in a lazily mapped anonymous region, so only the pages the
// test writes cost memory; untouched pages read as zero.
class HugeQuery : public ::testing::Test {
 protected:
  static constexpr int kHeight = 3;
  static constexpr int kWidth = 1 << 30;  // row 2 starts at element 2^31

  void SetUp() override {
    bytes_ = static_cast<std::size_t>(kHeight) * kWidth * sizeof(float);
    void* region = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) GTEST_SKIP() << "cannot reserve address space";
    data_ = static_cast<float*>(region);
  }
  void TearDown() override {
    if (data_ != nullptr) munmap(data_, bytes_);
  }
  float& At(int row, int column) {
    return data_[static_cast<std::ptrdiff_t>(row) * kWidth + column];
  }

  std::size_t bytes_ = 0;
  float* data_ = nullptr;
};

TEST_F(HugeQuery, LexicographicReadsRowsBeyondTwoToThe31) {
  At(0, 0) = 30.0f;
  At(1, 0) = 10.0f;
  At(2, 0) = 20.0f;
  rodu::IdVector sorted_ids;
  rodu::IdVector unique_ids;
  std::vector<int> inverse(kHeight);
  rodu::UniqueIds<true, float, int>(data_, kHeight, kWidth, 1.0f, sorted_ids, unique_ids,
                                    inverse.data());
  EXPECT_EQ(std::vector<int>(sorted_ids.begin(), sorted_ids.end()), (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(inverse, (std::vector<int>{2, 0, 1}));
}

}  // namespace
