#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "common/huge_pages.hpp"
#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "lexicographic/working_rows.hpp"

namespace {

// The last reader of the working copy gets every row bit for bit, whatever
// order it reads the slots in: ascending with small steps back (what the
// copy of the unique rows does), and with jumps far back into the part of
// the copy already given back to the system, which must come from the query.
TEST(WorkingRows, LastReadGivesEachRowWhereverTheReaderJumps) {
  constexpr int kWidth = 2;
  // Large enough that many huge pages of the copy lie behind the reads.
  const std::size_t height = (24 * rodu::internal::kHugePage) / (kWidth * sizeof(double)) + 777;
  std::vector<double> data(height * kWidth);
  std::mt19937_64 random(11);
  for (double& value : data) value = std::uniform_real_distribution<double>(-1, 1)(random);
  data[3] = -0.0;
  std::vector<int> rows(height);
  std::iota(rows.begin(), rows.end(), 0);
  rodu::internal::WorkingRows<double, int> working(data.data(), kWidth);
  working.Number(rows.data(), height);
  // Slot s holds the row origin[s]; reverse the order to make it visible.
  for (std::size_t s = 0; s < height; ++s) working.Origin()[s] = static_cast<int>(height - 1 - s);
  rodu::internal::Poller never;
  working.Gather(rows.data(), height, never);

  std::vector<std::size_t> reads;
  for (std::size_t s = 0; s < height; s += 3) {
    reads.push_back(s);
    if (s >= 5) reads.push_back(s - 5);                // a small step back
    if (s % 300001 == 0) reads.push_back(s / 7);       // far back
  }
  reads.push_back(0);
  for (const std::size_t slot : reads) {
    const int row = static_cast<int>(height - 1 - slot);
    const double* want = data.data() + static_cast<std::size_t>(row) * kWidth;
    const double* got = working.LastRead(static_cast<int>(slot), want);
    ASSERT_EQ(std::memcmp(got, want, kWidth * sizeof(double)), 0) << "slot " << slot;
  }
}

// The same reader as one copy (CopyLastRows, which gives the copy back only
// between blocks of rows) gets the same rows, for narrow rows of a width
// fixed when compiling and for a width given at run time, also where the
// slots jump back into the part already given back.
TEST(WorkingRows, CopyLastRowsCopiesEachRowWhereverTheReaderJumps) {
  for (const int width : {3, 6}) {
    const std::size_t height =
        (24 * rodu::internal::kHugePage) / (static_cast<std::size_t>(width) * sizeof(float)) + 555;
    std::vector<float> data(height * static_cast<std::size_t>(width));
    std::mt19937 random(5);
    for (float& value : data) value = std::uniform_real_distribution<float>(-1, 1)(random);
    data[4] = -0.0f;
    std::vector<int> rows(height);
    std::iota(rows.begin(), rows.end(), 0);
    rodu::internal::WorkingRows<float, int> working(data.data(), width);
    working.Number(rows.data(), height);
    for (std::size_t s = 0; s < height; ++s) working.Origin()[s] = static_cast<int>(height - 1 - s);
    rodu::internal::Poller never;
    working.Gather(rows.data(), height, never);

    std::vector<std::size_t> reads;
    for (std::size_t s = 0; s < height; s += 2) {
      reads.push_back(s);
      if (s >= 7) reads.push_back(s - 7);
      if (s % 200003 == 0) reads.push_back(s / 5);
    }
    reads.push_back(1);
    const auto in_query = [&](std::size_t g) {
      return data.data() + (height - 1 - reads[g]) * static_cast<std::size_t>(width);
    };
    std::vector<float> out(reads.size() * static_cast<std::size_t>(width), 1.5f);
    working.CopyLastRows(reads.size(), [&](std::size_t g) { return static_cast<int>(reads[g]); },
                         in_query, out.data(), never);
    for (std::size_t g = 0; g < reads.size(); ++g) {
      ASSERT_EQ(std::memcmp(out.data() + g * static_cast<std::size_t>(width), in_query(g),
                            static_cast<std::size_t>(width) * sizeof(float)),
                0)
          << "width " << width << " read " << g << " slot " << reads[g];
    }
  }
}

}  // namespace
