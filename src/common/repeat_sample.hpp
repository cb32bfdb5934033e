#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/prefetch.hpp"
#include "common/row_hash.hpp"

// How much a table repeats itself, guessed from a sample of its rows before
// choosing between grouping by hash, which pays per repeated row, and
// sorting, which pays per row. Rows are drawn at random (so that the way
// the table is laid out cannot hide its repeats) and their hashes sorted:
// equal hashes of different draws count the sample's equal pairs, and the
// table holds about pairs * C(n, 2) / C(m, 2) of them. A table whose rows
// each repeat once has one equal pair per repeated row; larger groups have
// more pairs than repeats, so the guess errs towards repeats, and
// hash collisions (rare at 64 bits) only add to it. m grows as the square
// root of the table, which keeps the expected count of pairs the same at
// every size for the same share of repeats.

namespace rodu {
namespace internal {

// Sampled rows per square root of the table's height, and at most.
constexpr double kRepeatSamplePerRoot = 16.0;
constexpr std::size_t kMostRepeatSamples = std::size_t{1} << 16;

// The estimated number of equal row pairs in the row-major table, over its
// height (about the share of rows that repeat an earlier one when groups
// are pairs); `nan` tells whether a sampled row holds a NaN.
template <class T>
double SampledRepeatShare(const T* data, std::size_t height, std::size_t width, bool& nan) {
  nan = false;
  if (height < 2 || width < 1) return 0.0;
  const std::size_t samples = std::min<std::size_t>(
      {height, kMostRepeatSamples,
       static_cast<std::size_t>(kRepeatSamplePerRoot * std::sqrt(static_cast<double>(height))) +
           2});
  // Draws by a fixed-seed generator: the choice stays the same call to call.
  std::vector<std::uint64_t> draws(samples);
  std::vector<std::uint64_t> hashes(samples);
  std::uint64_t state = 0x853c49e6748fea9bull;
  for (std::size_t s = 0; s < samples; ++s) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The generator's top bits are its best; the remainder's bias is below
    // height / 2^32, nothing for a guess.
    draws[s] = (state >> 32) % height;
  }
  constexpr std::size_t kAhead = 16;
  for (std::size_t s = 0; s < samples; ++s) {
    if (s + kAhead < samples) PrefetchRead(data + draws[s + kAhead] * width);
    hashes[s] = RowHash(data + draws[s] * width, width, nan);
  }
  // Equal hashes, paired with their draws so that a row drawn twice is not
  // counted as a repeat.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> drawn(samples);
  for (std::size_t s = 0; s < samples; ++s) drawn[s] = {hashes[s], draws[s]};
  std::sort(drawn.begin(), drawn.end());
  double pairs = 0.0;
  for (std::size_t begin = 0; begin < samples;) {
    std::size_t end = begin + 1;
    while (end < samples && drawn[end].first == drawn[begin].first) ++end;
    if (end - begin > 1) {
      // Pairs of the run, less those of the same row drawn more than once.
      const double run = static_cast<double>(end - begin);
      double same = 0.0;
      for (std::size_t k = begin; k < end;) {
        std::size_t stop = k + 1;
        while (stop < end && drawn[stop].second == drawn[k].second) ++stop;
        const double copies = static_cast<double>(stop - k);
        same += copies * (copies - 1) / 2;
        k = stop;
      }
      pairs += run * (run - 1) / 2 - same;
    }
    begin = end;
  }
  const double m = static_cast<double>(samples);
  const double n = static_cast<double>(height);
  return pairs * (n * (n - 1)) / (m * (m - 1)) / n;
}

}  // namespace internal
}  // namespace rodu
