#pragma once

#include <algorithm>
#include <cstddef>

#include "common/dense_ranks.hpp"
#include "common/id_vector.hpp"
#include "common/poll.hpp"

// Exact groups (tolerance 0) of a table whose every column holds few distinct
// finite values, found without sorting the rows. DenseRankNumbers gives each
// row one mixed-radix number of its ranks in all columns: rows share a number
// exactly when they are equal in every column (-0.0 equal to +0.0), and
// numbers ascend in the lexicographic order of the rows. A table indexed by
// number then answers everything a sort would:
//   - first occurrence (sorted_index): one pass over the rows in input order
//     gives a row whose number has no group yet a new group and makes it the
//     representative, which is the stable sort's first row of the group and
//     the numbering by ascending representative;
//   - sorted order: one pass notes the first row of each number, a scan of
//     the table in ascending number gives the groups their lexicographic
//     numbers, and a second pass reads each row's group off its number.
// Both are passes in row order with lookups into a table that stays in the
// cache, where the sort would scatter ids at random. Tables holding a NaN or
// an infinity, more distinct values per column than the ranks take, or more
// columns do not qualify: the caller sorts them as before.

namespace rodu {
namespace internal {

// The numbers a table may span: its cache-sized bound, or one entry per row,
// which a pass over the rows costs anyway.
// Rows ranked on their own before the whole table is.
constexpr std::size_t kRankedProbe = 4 * kMostDistinct;

inline std::size_t MostRankedNumbers(std::size_t height) noexcept {
  return std::max(kCountingDomain, height);
}

// For the rows of the row-major `data` (height >= 1, width >= 1): when every
// column is ranked, writes each group's representative row into
// `representatives` (in group order) and each row's group number into
// inverse[0, height), and returns true. Groups are numbered by first
// occurrence when `first_occurrence`, else in ascending lexicographic order
// of their rows, each represented by its first row. Returns false, with
// nothing written, when the table does not qualify.
template <class T, class Index>
bool RankedGroups(const T* data, Index height, Index width, bool first_occurrence,
                  Poller& poller, IdVector& representatives, Index* inverse) {
  if (height < 1 || width < 1 || width > kMostRankedColumns) return false;
  const std::size_t size = static_cast<std::size_t>(height);
  const std::size_t most = MostRankedNumbers(size);
  // Ranks of the rows [0, count) into numbers; whether every column took them.
  IdVector rows;
  IdVector numbers;
  std::size_t domain = 0;
  auto rank = [&](std::size_t count) {
    rows.resize(count);
    for (std::size_t i = 0; i < count; ++i) rows[i] = static_cast<Index>(i);
    numbers.resize(count);
    return DenseRankNumbers(data, width, rows.data(), rows.data(), count, numbers.data(), domain,
                            poller) == width &&
           domain <= most;
  };
  // A table that does not qualify (a column of many values, a NaN, an
  // infinity) nearly always shows it in its first rows: they are ranked
  // alone first, so that such a table costs no pass over all its rows.
  if (size > kRankedProbe && !rank(kRankedProbe)) return false;
  if (!rank(size)) return false;
  rows = IdVector();
  // group[number]: while unseen -1; then the group (first occurrence) or
  // first row (sorted order) of the rows holding that number.
  IdVector group(domain, Index(-1));
  const Index* number = numbers.data();
  Index* of = group.data();
  representatives.clear();
  representatives.reserve(std::min(domain, size));
  if (first_occurrence) {
    PolledFor(size, poller, [&](std::size_t i) {
      Index& g = of[number[i]];
      if (g < 0) {
        g = static_cast<Index>(representatives.size());
        representatives.push_back(static_cast<Index>(i));
      }
      inverse[i] = g;
    });
    return true;
  }
  PolledFor(size, poller, [&](std::size_t i) {
    Index& first = of[number[i]];
    if (first < 0) first = static_cast<Index>(i);
  });
  PolledFor(domain, poller, [&](std::size_t n) {
    if (of[n] < 0) return;
    const Index g = static_cast<Index>(representatives.size());
    representatives.push_back(of[n]);
    of[n] = g;
  });
  PolledFor(size, poller, [&](std::size_t i) { inverse[i] = of[number[i]]; });
  return true;
}

}  // namespace internal
}  // namespace rodu
