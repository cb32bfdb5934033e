#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

#include "common/gathered_rows.hpp"
#include "common/huge_pages.hpp"
#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "common/prefetch.hpp"
#include "common/row_view.hpp"
#include "lexicographic/tolerant_order.hpp"

// The rows a tolerant sort works on, in slots: slot s holds the row at input
// position origin[s], and after the first column's order the rows are
// gathered once into a working copy in that order, so that all later reads
// (comparisons, further passes, the caller's merge walk) touch neighbouring
// memory instead of rows scattered over the query. Rows wider than
// kGatherWidth are read where they lie, since comparisons mostly stop at
// their first columns and a copy would double the memory for little gain.

namespace rodu {
namespace internal {

constexpr int kGatherWidth = 16;

template <class T, class Index>
class WorkingRows {
 public:
  WorkingRows(const T* data, Index width) : data_(data), width_(width) {}

  // Numbers the slots for the row numbers rows[0, size). Rows that arrive in
  // ascending order (the usual case) are numbered by the row itself, which
  // orders ties the same way and saves looking the row up through its
  // position afterwards.
  void Number(const Index* rows, std::size_t size) {
    bool ascending = true;
    for (std::size_t i = 1; i < size && ascending; ++i) ascending = rows[i - 1] < rows[i];
    row_is_origin_ = ascending;
    origin_.resize(size);
    for (std::size_t i = 0; i < size; ++i) origin_[i] = ascending ? rows[i] : static_cast<Index>(i);
  }

  // The leading column indexed like origin's entries; the query itself when
  // it has one column and origin holds rows.
  const T* LeadingColumn(const Index* rows, std::size_t size, UninitializedVector<T>& leading,
                         Poller& poller) const {
    if (row_is_origin_ && width_ == 1) return data_;
    const std::size_t extent =
        row_is_origin_ ? static_cast<std::size_t>(rows[size - 1]) + 1 : size;
    leading.resize(extent);
    PolledFor(size, poller, [&](std::size_t i) {
      leading[row_is_origin_ ? static_cast<std::size_t>(rows[i]) : i] =
          RowPointer(data_, rows[i], width_)[0];
    });
    return leading.data();
  }

  // Where the leading value indexed like origin's entries lies in the
  // query: address(entry) points to it.
  auto LeadingAddress(const Index* rows) const noexcept {
    return [data = data_, width = width_, rows, by_row = row_is_origin_](Index entry) {
      return RowPointer(data, by_row ? entry : rows[entry], width);
    };
  }

  // Gathers the rows into the working copy in the order origin holds now
  // (wide rows: notes where each lies).
  void Gather(const Index* rows, std::size_t size, Poller& poller) {
    const Index* origin = origin_.data();
    if (width_ <= kGatherWidth) {
      GatherRows(data_, width_, size,
                 [this, rows, origin](std::size_t s) { return RowOf(rows, origin[s]); }, copy_,
                 poller);
    } else {
      slot_rows_.resize(size);
      PolledFor(size, poller, [&](std::size_t s) { slot_rows_[s] = RowOf(rows, origin[s]); });
    }
  }

  // Writes the row numbers in slot order `slots` back into rows, which ends
  // the sort: origin is handed out, since only the rows are read from here
  // on; a caller may use its pages as scratch, and must give it back before
  // its copy of the unique rows, which would otherwise hold it beside the
  // unique rows it fills.
  IdVector WriteBack(Index* rows, const Index* slots, std::size_t size, Poller& poller) {
    if (row_is_origin_) {
      PolledFor(size, poller, [&](std::size_t k) { rows[k] = origin_[slots[k]]; });
    } else {
      IdVector sorted(size);
      PolledFor(size, poller, [&](std::size_t k) { sorted[k] = rows[origin_[slots[k]]]; });
      std::copy(sorted.begin(), sorted.end(), rows);
    }
    IdVector spent = std::move(origin_);
    origin_ = IdVector();
    return spent;
  }

  // The row in slot `slot`: in the working copy, or in the query for wide rows.
  const T* Row(Index slot) const noexcept {
    if (!slot_rows_.empty()) return RowPointer(data_, slot_rows_[slot], width_);
    return copy_.data() + static_cast<std::size_t>(slot) * static_cast<std::size_t>(width_);
  }

  // The working copy's rows, slot s at s * width, when rows are copied;
  // null for wide rows, which are read where they lie.
  const T* CopiedRows() const noexcept {
    return slot_rows_.empty() ? copy_.data() : nullptr;
  }

  // Row `slot` for a last reader of the working copy whose slots mostly
  // ascend (the caller's copy of the unique rows in sorted order): behind
  // the largest slot read so far, less kReadBehind bytes, the copy is given
  // back to the system, so that what the reader fills takes its place
  // instead of adding to the peak memory. A row in the part given back is
  // read at `in_query`, where it lies in the query. The pointer is good
  // until the next call.
  const T* LastRead(Index slot, const T* in_query) {
    if (!slot_rows_.empty()) return in_query;  // wide rows: never copied
    if (!releasing_) {
      release_ = FrontRelease(copy_.data(), copy_.size() * sizeof(T));
      releasing_ = true;
    }
    const std::size_t offset =
        static_cast<std::size_t>(slot) * static_cast<std::size_t>(width_) * sizeof(T);
    if (offset > front_) {
      front_ = offset;
      if (front_ > kReadBehind) release_.Passed(front_ - kReadBehind);
    }
    if (offset < release_.Released()) return in_query;
    return Row(slot);
  }

  // LastRead's reads as one copy: out row g receives the row in slot
  // slot_of(g), for g = 0 ... count - 1 with slots that mostly ascend,
  // in_query(g) pointing to the same row in the query. The copy is given
  // back behind the reads as LastRead does, but only between blocks of
  // rows, so that within a block nothing is looked up per row but the slot:
  // a row copied from the working copy costs about what copying it from a
  // sequence does, without LastRead's checks per row. The rows copied are the
  // same bits either way.
  template <class SlotOf, class InQuery>
  void CopyLastRows(std::size_t count, SlotOf slot_of, InQuery in_query, T* out, Poller& poller) {
    if (width_ == 0 || count == 0) return;
    if (!slot_rows_.empty()) {  // wide rows: never copied, read in the query
      const std::size_t ahead = static_cast<std::size_t>(kPrefetchDistance);
      const std::size_t width = static_cast<std::size_t>(width_);
      PolledFor(count, poller, [&](std::size_t g) {
        if (count - g > ahead) PrefetchRead(in_query(g + ahead));
        CopyRowBits(in_query(g), out + g * width, width_);
      });
      return;
    }
    if (!releasing_) {
      release_ = FrontRelease(copy_.data(), copy_.size() * sizeof(T));
      releasing_ = true;
    }
    WithRowColumns(static_cast<std::size_t>(width_), [&](auto columns) {
      const std::size_t width = columns();
      const T* copy = copy_.data();
      for (std::size_t begin = 0; begin < count; begin += kCopyBlock) {
        const std::size_t end = std::min(count, begin + kCopyBlock);
        // Rows before this offset were given back: read them in the query.
        const std::size_t released = release_.Released();
        std::size_t front = front_;
        for (std::size_t g = begin; g < end; ++g) {
          const std::size_t at = static_cast<std::size_t>(slot_of(g)) * width;
          const T* from = at * sizeof(T) < released ? in_query(g) : copy + at;
          CopyRowBits(from, out + g * width, static_cast<Index>(width));
          front = std::max(front, at * sizeof(T));
        }
        poller.Tick(static_cast<std::ptrdiff_t>(end - begin));
        front_ = front;
        if (front_ > kReadBehind) release_.Passed(front_ - kReadBehind);
      }
    });
  }

  // The tolerant order on slots from `column` on, ties by input position.
  TolerantSlotLess<T, Index> Less(Index column, T tolerance) const noexcept {
    if (!slot_rows_.empty()) {
      return {data_, slot_rows_.data(), origin_.data(), width_, column, tolerance};
    }
    return {copy_.data(), nullptr, origin_.data(), width_, column, tolerance};
  }

  Index* Origin() noexcept { return origin_.data(); }
  const Index* Origin() const noexcept { return origin_.data(); }
  // The working copy, for callers that fill it in slot order themselves.
  UninitializedVector<T>& Copy() noexcept { return copy_; }

 private:
  Index RowOf(const Index* rows, Index origin) const noexcept {
    return row_is_origin_ ? origin : rows[origin];
  }

  // How far behind the largest slot LastRead has read the copy stays.
  static constexpr std::size_t kReadBehind = 2 * kHugePage;
  // CopyLastRows' rows between two releases: a small share of kReadBehind.
  static constexpr std::size_t kCopyBlock = 4096;

  const T* data_;
  Index width_;
  FrontRelease release_{nullptr, 0};  // LastRead's, over copy_
  std::size_t front_ = 0;             // the largest byte offset LastRead read
  bool releasing_ = false;            // release_ covers copy_
  IdVector origin_;
  UninitializedVector<T> copy_;
  IdVector slot_rows_;  // used instead of copy_ for wide rows
  bool row_is_origin_ = false;  // origin_ holds rows rather than input positions
};

}  // namespace internal
}  // namespace rodu
