#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/bucketed_scatter.hpp"
#include "common/digit_sort.hpp"
#include "common/huge_pages.hpp"
#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "common/prefetch.hpp"
#include "common/row_view.hpp"
#include "common/span_sort.hpp"
#include "lexicographic/packed_row_keys.hpp"
#include "lexicographic/sort_ids_and_inverse.hpp"

// Exact groups of rows by their packed keys (packed_row_keys.hpp). The keys'
// high words travel with 32-bit payloads through the span sort, stable from
// ascending row numbers; runs of equal high words are then sorted stably by
// the bits below the word (when there are any), so each group's first row is
// its smallest; a new group starts wherever the whole key changes. The payload is the row
// number with the key's low bits beside it when both fit 32 bits, so the
// walk over the sorted keys reads everything in sequence; otherwise the low
// bits stay in an array of their own, read through the row numbers where
// high words tie. In sorted order the unique rows come from the sorted keys
// themselves, unpacked in sequence, instead of from the query at random.

namespace rodu {
namespace internal {

// Below this many rows a run of equal high words is sorted by insertion.
constexpr std::size_t kTieInsertionRows = 32;

// Sorts each run of equal keys[k] in payloads[0, size) stably by
// low_of(payload), a value below 2^low_bits; `scratch` holds `size`
// payloads. Short runs are sorted by insertion; longer ones by counting
// passes over digits of the low bits, each digit about as wide as the run's
// length has bits, so that a pass's counters cost no more than its rows: a
// run of r rows costs about r * low_bits / log2(r) steps (one pass once r
// reaches 2^low_bits), never the whole 2^low_bits counters of one pass.
template <class Payload, class LowOf>
void SortTiesByLowBits(const std::uint64_t* keys, Payload* payloads, std::size_t size,
                       int low_bits, Payload* scratch, Poller& poller, LowOf&& low_of) {
  std::vector<std::size_t> count;
  std::size_t unpolled = 0;
  std::size_t begin = 0;
  while (begin < size) {
    const std::uint64_t key = keys[begin];
    std::size_t end = begin + 1;
    while (end < size && keys[end] == key) ++end;
    const std::size_t length = end - begin;
    Payload* const run = payloads + begin;
    if (length <= kTieInsertionRows) {
      for (std::size_t i = 1; i < length; ++i) {
        const Payload moved = run[i];
        const std::uint32_t low = low_of(moved);
        std::size_t j = i;
        for (; j > 0 && low < low_of(run[j - 1]); --j) run[j] = run[j - 1];
        run[j] = moved;
      }
    } else {
      // The widest digit whose counters do not outnumber the rows, then
      // the passes' digits evened out.
      int digit = 1;
      while (digit < low_bits && (std::size_t{1} << (digit + 1)) <= length) ++digit;
      const int passes = (low_bits + digit - 1) / digit;
      digit = (low_bits + passes - 1) / passes;
      const std::uint32_t mask = (std::uint32_t{1} << digit) - 1;
      Payload* from = run;
      Payload* to = scratch;
      for (int pass = 0; pass < passes; ++pass) {
        const int shift = pass * digit;
        count.assign((std::size_t{1} << digit) + 1, 0);
        for (std::size_t i = 0; i < length; ++i) ++count[((low_of(from[i]) >> shift) & mask) + 1];
        for (std::size_t b = 1; b < count.size(); ++b) count[b] += count[b - 1];
        for (std::size_t i = 0; i < length; ++i) {
          to[count[(low_of(from[i]) >> shift) & mask]++] = from[i];
        }
        std::swap(from, to);
      }
      if (from != run) std::copy(from, from + length, run);
    }
    begin = end;
    unpolled += length;
    if (unpolled >= static_cast<std::size_t>(kPollInterval)) {
      poller.Tick(static_cast<std::ptrdiff_t>(unpolled));
      unpolled = 0;
    }
  }
}

// Writes each group's representative row (its first) into `representatives`
// and each row's group number into inverse[0, height), groups in ascending
// lexicographic order; when unique_rows(count) gives a place for `count`
// rows of `width` values (else null), the groups' rows are written there.
// With `first_occurrence` the groups are numbered by first occurrence
// instead, and `renumbered` tells whether they are (when their first rows
// are too sparse for OrderDistinctIds they are not, and the caller
// renumbers them); unique_rows is not called then. Returns false, with
// nothing written, when scratch memory is missing or a value is off its
// grid column's grid.
template <class T, class Index, class UniqueRows>
bool PackedGroups(const T* data, Index height, Index width, const PackedKeyLayout<T>& layout,
                  bool first_occurrence, Poller& poller, IdVector& representatives,
                  Index* inverse, bool& renumbered, UniqueRows&& unique_rows) {
  renumbered = false;
  using Payload = std::uint32_t;
  const std::size_t size = static_cast<std::size_t>(height);
  const int low_bits = layout.low_bits;
  int id_bits = 0;
  while (id_bits < 32 && (static_cast<std::size_t>(size - 1) >> id_bits) != 0) ++id_bits;
  const bool low_in_payload = low_bits > 0 && id_bits + low_bits <= 32;
  const bool low_apart = low_bits > 0 && !low_in_payload;
  const int id_shift = low_in_payload ? low_bits : 0;
  const Payload low_mask = low_in_payload ? (Payload{1} << low_bits) - 1 : 0;
  ScratchBuffer<std::uint64_t> keys[2] = {ScratchBuffer<std::uint64_t>(size),
                                          ScratchBuffer<std::uint64_t>(size)};
  ScratchBuffer<Payload> payloads[2] = {ScratchBuffer<Payload>(size), ScratchBuffer<Payload>(size)};
  ScratchBuffer<std::uint16_t> low;
  SpanCounts<Payload> counts;
  static_assert(kLowKeyBits <= 16, "low bits fit 16-bit entries");
  if (!keys[0] || !keys[1] || !payloads[0] || !payloads[1] || !counts.Allocate(size) ||
      (low_apart && !low.Allocate(size))) {
    return false;
  }
  std::uint64_t smallest = ~std::uint64_t{0};
  std::uint64_t largest = 0;
  {
    std::uint64_t* const out = keys[0].get();
    Payload* const out_payloads = payloads[0].get();
    std::uint16_t* const out_low = low.get();
    const std::size_t columns = static_cast<std::size_t>(width);
    const std::size_t block_rows =
        std::max<std::size_t>(1, kPlanBlockBytes / (columns * sizeof(T)));
    std::vector<std::uint32_t> block_low(std::min(block_rows, size));
    for (std::size_t begin = 0; begin < size; begin += block_rows) {
      const std::size_t rows = std::min(block_rows, size - begin);
      std::uint64_t* const high = out + begin;
      if (layout.OnGrid()) {
        // One word a row, no low bits: packed row by row.
        if (!layout.PackGridRows(RowPointer(data, static_cast<Index>(begin), width), rows,
                                 columns, high)) {
          return false;  // a value off its column's grid
        }
        for (std::size_t r = 0; r < rows; ++r) {
          out_payloads[begin + r] = static_cast<Payload>(begin + r);
          smallest = std::min(smallest, high[r]);
          largest = std::max(largest, high[r]);
        }
        poller.Tick(static_cast<std::ptrdiff_t>(rows));
        continue;
      }
      if (!layout.PackBlock(RowPointer(data, static_cast<Index>(begin), width), rows, columns,
                            high, block_low.data())) {
        return false;  // a value off its column's grid
      }
      for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t i = begin + r;
        const std::uint32_t bits = block_low[r];
        // Low bits kept apart must stay out of the row number.
        out_payloads[i] = (static_cast<Payload>(i) << id_shift) | (low_in_payload ? bits : 0);
        smallest = std::min(smallest, high[r]);
        largest = std::max(largest, high[r]);
        if (low_apart) out_low[i] = static_cast<std::uint16_t>(bits);
      }
      poller.Tick(static_cast<std::ptrdiff_t>(rows));
    }
  }
  const int source = 0;
  SortPairsBySpan<kRadixBits>(keys[source].get(), payloads[source].get(), keys[1 - source].get(),
                              payloads[1 - source].get(), size, 0, smallest, largest, kSpanSplits,
                              counts, poller);
  if (low_bits > 0) {
    // Rows tie on their high words only in runs, mostly short ones: each
    // run is sorted by its low bits afterwards, stably, which orders the
    // rows as a pass over the low bits before the sort would, without that
    // pass through memory.
    const std::uint16_t* const low_of = low.get();
    SortTiesByLowBits(keys[1 - source].get(), payloads[1 - source].get(), size, low_bits,
                      payloads[source].get(), poller, [=](Payload payload) -> std::uint32_t {
                        return low_in_payload ? payload & low_mask : low_of[payload];
                      });
  }
  // The passes' other buffers are scratch now: the keys' one holds the
  // writes into inverse on their way (bucketed_scatter.hpp), and both are
  // given back before the results take their place.
  payloads[source].Allocate(0);
  BucketedScatter<Index> writes(keys[source].get(), size);
  const std::uint64_t* const sorted_keys = keys[1 - source].get();
  const Payload* const sorted = payloads[1 - source].get();
  const std::uint16_t* const low_of = low.get();
  // The whole key's low bits at sorted position k.
  const auto low_at = [=](std::size_t k) -> std::uint32_t {
    if (low_in_payload) return sorted[k] & low_mask;
    return low_apart ? low_of[sorted[k]] : 0;
  };
  // The sorted positions in order: each(id, high word, low bits, whether
  // a group begins there). Group changes come at random, so nothing below
  // branches on them: each position's entries go to the next free place,
  // which only a new group keeps.
  const auto walk = [&](auto&& each) {
    std::uint64_t last_high = ~sorted_keys[0];  // differs from the first key
    std::uint32_t last_low = 0;
    const std::size_t ahead = static_cast<std::size_t>(kPrefetchDistance);
    constexpr std::size_t kChunk = static_cast<std::size_t>(kPollInterval);
    for (std::size_t begin = 0; begin < size; begin += kChunk) {
      const std::size_t end = std::min(size, begin + kChunk);
      for (std::size_t k = begin; k < end; ++k) {
        // Low bits kept apart are read by row number, in an order unrelated
        // to memory.
        if (low_apart && size - k > ahead) PrefetchRead(low_of + (sorted[k + ahead] >> id_shift));
        const Index id = static_cast<Index>(sorted[k] >> id_shift);
        const std::uint64_t high = sorted_keys[k];
        const std::uint32_t low_here = low_at(k);
        const std::size_t fresh =
            static_cast<std::size_t>((high != last_high) | (low_here != last_low));
        last_high = high;
        last_low = low_here;
        each(id, high, low_here, fresh);
      }
      poller.Tick(static_cast<std::ptrdiff_t>(end - begin));
    }
  };
  representatives.resize(size);
  Index* const first_rows = representatives.data();
  std::size_t groups = 0;
  if (first_occurrence) {
    // The groups' first rows, ordered, give each group its number by first
    // occurrence; a second walk then writes those numbers, read in
    // sequence, where renumbering the written inverse would read them at
    // random.
    walk([&](Index id, std::uint64_t, std::uint32_t, std::size_t fresh) {
      first_rows[groups] = id;
      groups += fresh;
    });
    representatives.resize(groups);
    IdVector id_rank;
    renumbered = OrderDistinctIds(static_cast<Index>(groups), representatives.data(), true,
                                  id_rank, poller);
    const Index* const rank = renumbered ? id_rank.data() : nullptr;
    std::size_t g = 0;
    walk([&](Index id, std::uint64_t, std::uint32_t, std::size_t fresh) {
      g += fresh;
      writes.Put(id, rank != nullptr ? rank[g - 1] : static_cast<Index>(g - 1));
    });
    writes.Finish(inverse, poller);
    return true;  // the caller copies the rows in this order
  }
  // Each group's first row and whole key go, as the walk passes them, to
  // the group's place at the front of their arrays (never behind the walk,
  // whose own reads are done by then): the high word in sorted_keys, the low
  // bits in the payloads, for the unique rows to read in sequence.
  std::uint64_t* const group_high = keys[1 - source].get();
  std::uint32_t* const group_low = payloads[1 - source].get();
  walk([&](Index id, std::uint64_t high, std::uint32_t low_here, std::size_t fresh) {
    first_rows[groups] = id;
    group_high[groups] = high;
    group_low[groups] = low_here;
    groups += fresh;
    writes.Put(id, static_cast<Index>(groups - 1));
  });
  representatives.resize(groups);
  writes.Finish(inverse, poller);
  keys[source].Allocate(0);
  T* const unique = unique_rows(representatives.size());
  if (unique == nullptr) return true;
  // The groups' rows are their keys unpacked in sequence, the zeros read
  // back from their rows, which keep their signs.
  const std::size_t columns = static_cast<std::size_t>(width);
  const std::size_t block_rows = std::max<std::size_t>(1, kPlanBlockBytes / (columns * sizeof(T)));
  for (std::size_t begin = 0; begin < groups; begin += block_rows) {
    const std::size_t rows = std::min(block_rows, groups - begin);
    T* const block = unique + begin * columns;
    layout.UnpackBlock(group_high + begin, group_low + begin, rows, columns, block);
    for (std::size_t g = 0; g < rows; ++g) {
      T* const row = block + g * columns;
      const T* from = nullptr;
      for (std::size_t j = 0; j < columns; ++j) {
        if (row[j] != T(0)) continue;
        if (from == nullptr) from = RowPointer(data, representatives[begin + g], width);
        row[j] = from[j];
      }
    }
    poller.Tick(static_cast<std::ptrdiff_t>(rows));
  }
  return true;
}

}  // namespace internal
}  // namespace rodu
