#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/poll.hpp"

// A set of distinct ids below a bound, kept as a bitmap with a running count
// per 64-bit word, for renumbering groups by their first rows: the rank of
// an id (how many ids of the set are below it) takes two reads, and the ids
// come out ascending by walking the words. The bitmap takes bound / 8 bytes,
// so for the queries here it stays in the cache, where sorting the ids would
// pass through memory several times.

namespace rodu {
namespace internal {

// Set bits of a word, without relying on a POPCNT instruction the target may
// lack (the compiler turns this into it where it may).
inline int BitCount(std::uint64_t word) noexcept {
  word = word - ((word >> 1) & 0x5555555555555555u);
  word = (word & 0x3333333333333333u) + ((word >> 2) & 0x3333333333333333u);
  word = (word + (word >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return static_cast<int>((word * 0x0101010101010101u) >> 56);
}

// The position of the lowest set bit of a word that is not zero, as the
// set bits below it: what compilers without a count-trailing-zeros builtin
// run, kept apart so that every build can check it.
inline int LowestBitCounted(std::uint64_t word) noexcept {
  return BitCount((word & (~word + 1)) - 1);
}

// The same in one instruction where the compiler offers it (bsf is in every
// x86-64).
inline int LowestBit(std::uint64_t word) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_ctzll(word);
#else
  return LowestBitCounted(word);
#endif
}

template <class Index>
class IdSet {
 public:
  explicit IdSet(std::size_t bound) : words_((bound + 63) / 64, 0), below_(words_.size()) {}

  // Adds `id`; false when it was in the set already.
  bool Insert(Index id) noexcept {
    const std::size_t i = static_cast<std::size_t>(id);
    const std::uint64_t bit = std::uint64_t{1} << (i & 63);
    const bool absent = (words_[i >> 6] & bit) == 0;
    words_[i >> 6] |= bit;
    return absent;
  }

  // Fixes the running counts; call after the last Insert, before Rank.
  void Seal() noexcept {
    Index total = 0;
    for (std::size_t w = 0; w < words_.size(); ++w) {
      below_[w] = total;
      total += static_cast<Index>(BitCount(words_[w]));
    }
  }

  // Number of ids in the set below `id`.
  Index Rank(Index id) const noexcept {
    const std::size_t i = static_cast<std::size_t>(id);
    const std::uint64_t lower = words_[i >> 6] & ((std::uint64_t{1} << (i & 63)) - 1);
    return below_[i >> 6] + static_cast<Index>(BitCount(lower));
  }

  // visit(id) for each id of the set, ascending.
  template <class Visit>
  void ForEachAscending(Poller& poller, Visit&& visit) const {
    PolledFor(words_.size(), poller, [&](std::size_t w) {
      std::uint64_t word = words_[w];
      while (word != 0) {
        visit(static_cast<Index>(w * 64 + static_cast<std::size_t>(LowestBit(word))));
        word &= word - 1;
      }
    });
  }

 private:
  std::vector<std::uint64_t> words_;
  std::vector<Index> below_;
};

}  // namespace internal
}  // namespace rodu
