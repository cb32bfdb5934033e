#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/poll.hpp"

// Writes out[id] = value for every id of [0, size) once each, given in an
// order unrelated to memory (a sort's order, for a group number per row).
// Written directly, each write misses the cache and costs a line read and a
// line written back. Here the (id, value) pairs first go, in the order
// given, to the bucket of their id's top bits: the buckets are the id ranges
// themselves, so their sizes are known without counting, and each bucket's
// writes are sequential, which the write-combining buffers merge into whole
// lines. Each bucket's writes into `out` then fall in a slice that the cache
// holds. Both passes move whole lines, about a fifth of the memory traffic
// of the direct writes.

namespace rodu {
namespace internal {

// At most this many buckets are filled at once. At 10^7 ids (slices of
// 128 KiB) both passes together measured about 1.5x faster than the direct
// writes with prefetches; 2^6 to 2^11 buckets ran alike within the noise.
constexpr int kScatterBucketBits = 9;

template <class Index>
class BucketedScatter {
  static_assert(sizeof(Index) <= 4, "an id and a value share 64 bits, a slot 32");

 public:
  // `pairs` has room for `size` entries and is scratch until Finish.
  BucketedScatter(std::uint64_t* pairs, std::size_t size) : pairs_(pairs), size_(size) {
    while (((size > 0 ? size - 1 : 0) >> shift_) >> kScatterBucketBits != 0) ++shift_;
    const std::size_t buckets = size == 0 ? 0 : ((size - 1) >> shift_) + 1;
    next_.resize(buckets);
    for (std::size_t b = 0; b < buckets; ++b) next_[b] = static_cast<std::uint32_t>(b << shift_);
  }

  // Each id of [0, size) must be put exactly once.
  void Put(Index id, Index value) noexcept {
    const std::size_t slot = next_[static_cast<std::size_t>(id) >> shift_]++;
    pairs_[slot] = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(id)) << 32) |
                   static_cast<std::uint32_t>(value);
  }

  // Writes every pair put into out[0, size).
  void Finish(Index* out, Poller& poller) const {
    PolledFor(size_, poller, [&](std::size_t i) {
      const std::uint64_t pair = pairs_[i];
      out[pair >> 32] = static_cast<Index>(static_cast<std::uint32_t>(pair));
    });
  }

 private:
  std::uint64_t* pairs_;
  std::size_t size_;
  int shift_ = 0;
  // 32-bit, so that the pairs' stores cannot alias them.
  std::vector<std::uint32_t> next_;
};

}  // namespace internal
}  // namespace rodu
