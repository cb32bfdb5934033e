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

}  // namespace
