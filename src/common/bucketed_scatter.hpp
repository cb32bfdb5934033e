#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/huge_pages.hpp"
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
// of the direct writes. The pairs may live in several buffers a caller lends
// (large arrays it no longer reads, whose pages are already touched), each
// holding whole buckets, so that the scatter needs no fresh memory.

namespace rodu {
namespace internal {

// At most this many buckets are filled at once. At 10^7 ids (slices of
// 128 KiB) both passes together measured about 1.5x faster than the direct
// writes with prefetches; 2^6 to 2^11 buckets ran alike within the noise.
constexpr int kScatterBucketBits = 9;

// A buffer lent for pairs: overwritten, used only where aligned and large
// enough for a whole bucket.
struct ScatterRoom {
  void* data = nullptr;
  std::size_t bytes = 0;
};

template <class Index>
class BucketedScatter {
  static_assert(sizeof(Index) <= 4, "an id and a value share 64 bits");

 public:
  // `pairs` has room for `size` entries and is scratch until Finish.
  BucketedScatter(std::uint64_t* pairs, std::size_t size) : size_(size) {
    Plan();
    for (std::size_t b = 0; b < begin_.size(); ++b) begin_[b] = pairs + (b << shift_);
    next_ = begin_;
  }

  // The pairs in the lent buffers `rooms[0, count)`, buckets in id order
  // filling each buffer as far as whole buckets go; buckets that find no
  // room go to memory of the scatter's own.
  BucketedScatter(std::size_t size, const ScatterRoom* rooms, std::size_t count) : size_(size) {
    Plan();
    std::size_t b = 0;
    for (std::size_t r = 0; r < count && b < begin_.size(); ++r) {
      if (reinterpret_cast<std::uintptr_t>(rooms[r].data) % alignof(std::uint64_t) != 0) continue;
      std::uint64_t* at = static_cast<std::uint64_t*>(rooms[r].data);
      std::size_t left = rooms[r].bytes / sizeof(std::uint64_t);
      const std::size_t first = b;
      for (; b < begin_.size() && Width(b) <= left; ++b) {
        begin_[b] = at;
        at += Width(b);
        left -= Width(b);
      }
      if (b > first) lent_.push_back({FrontRelease(rooms[r].data, rooms[r].bytes), first, b});
    }
    if (b < begin_.size()) {
      own_.resize(size - (b << shift_));
      std::uint64_t* at = own_.data();
      for (; b < begin_.size(); ++b) {
        begin_[b] = at;
        at += Width(b);
      }
    }
    next_ = begin_;
  }

  // Each id of [0, size) may be put at most once.
  void Put(Index id, Index value) noexcept {
    *next_[static_cast<std::size_t>(id) >> shift_]++ =
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(id)) << 32) |
        static_cast<std::uint32_t>(value);
  }

  // Writes every pair put into out[0, size). Lent buffers are given back to
  // the system behind the reads, a few huge pages at a time (their contents
  // are lost), so that the pages of `out` the writes touch first take their
  // place instead of adding to the peak memory.
  void Finish(Index* out, Poller& poller) {
    std::size_t room = 0;
    for (std::size_t b = 0; b < begin_.size(); ++b) {
      const std::uint64_t* pairs = begin_[b];
      PolledFor(static_cast<std::size_t>(next_[b] - pairs), poller, [&](std::size_t i) {
        const std::uint64_t pair = pairs[i];
        out[pair >> 32] = static_cast<Index>(static_cast<std::uint32_t>(pair));
      });
      while (room < lent_.size() && lent_[room].end <= b) ++room;
      if (room < lent_.size() && lent_[room].first <= b) {
        const std::uint64_t* start = begin_[lent_[room].first];
        lent_[room].release.Passed(static_cast<std::size_t>(pairs + Width(b) - start) *
                                   sizeof(std::uint64_t));
      }
    }
  }

 private:
  // The bucket width and count for size_ ids.
  void Plan() {
    while (((size_ > 0 ? size_ - 1 : 0) >> shift_) >> kScatterBucketBits != 0) ++shift_;
    const std::size_t buckets = size_ == 0 ? 0 : ((size_ - 1) >> shift_) + 1;
    begin_.resize(buckets);
  }
  std::size_t Width(std::size_t bucket) const noexcept {
    return std::min(size_, (bucket + 1) << shift_) - (bucket << shift_);
  }

  std::size_t size_;
  int shift_ = 0;
  // Where each bucket's pairs begin and where its next one goes; pointers,
  // whose objects stores of 64-bit integers cannot alias.
  std::vector<std::uint64_t*> begin_;
  std::vector<std::uint64_t*> next_;
  std::vector<std::uint64_t> own_;  // buckets no lent buffer had room for
  // The lent buffers that hold buckets [first, end), given back in Finish.
  struct Lent {
    FrontRelease release;
    std::size_t first;
    std::size_t end;
  };
  std::vector<Lent> lent_;
};

}  // namespace internal
}  // namespace rodu
