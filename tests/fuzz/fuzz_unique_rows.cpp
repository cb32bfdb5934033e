// libFuzzer target over the pure algorithms of both methods. The input bytes
// choose the element type, the method, the order flag, a shape of up to 300
// rows and 18 columns, a tolerance and the element bits; every result is
// checked against the invariants it must keep, and any violation aborts.
// The lexicographic method is also run on parts of the query that must
// group as they do alone: the rows without NaN, those holding one, and the
// rows on either side of a gap in the first column wider than the tolerance.
// The sweep is also compared with a plain scalar sweep of its rule (the
// one the C++ tests compare it with, tests/cpp/plain_sweep.hpp), on every
// way it can find candidates.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "lexicographic/exact_groups.hpp"
#include "lexicographic/hashed_groups.hpp"
#include "lexicographic/ranked_groups.hpp"
#include "lexicographic/sort_ids_and_inverse.hpp"
#include "lexicographic/tolerant_order.hpp"
#include "lexicographic/unique_ids.hpp"
#include "plain_sweep.hpp"
#include "sweep/uff.hpp"

namespace {

#define CHECK(...)                                              \
  do {                                                                \
    if (!(__VA_ARGS__)) {                                               \
      std::fprintf(stderr, "invariant failed: %s (line %d)\n", #__VA_ARGS__, __LINE__); \
      std::abort();                                                   \
    }                                                                 \
  } while (false)

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Next() { return position_ < size_ ? data_[position_++] : 0; }
  template <class T>
  T Raw() {
    T value{};
    unsigned char raw[sizeof(T)];
    for (unsigned char& byte : raw) byte = Next();
    std::memcpy(&value, raw, sizeof(T));
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

template <class T>
T Special(std::uint8_t choice) {
  using L = std::numeric_limits<T>;
  const T values[] = {L::quiet_NaN(), L::infinity(), -L::infinity(), T(0),         -T(0),
                      L::denorm_min(), L::min(),     L::max(),       L::lowest(),  T(1e-30),
                      T(0.5),          T(1),         T(2),           T(-1),        L::epsilon(),
                      -L::quiet_NaN()};
  return values[choice % (sizeof(values) / sizeof(values[0]))];
}

template <class T>
bool SameBits(const T* a, const T* b, int width) {
  return width == 0 || std::memcmp(a, b, static_cast<std::size_t>(width) * sizeof(T)) == 0;
}

// Checks shared by both methods: dense groups, inverse[index[k]] == k,
// unique rows bit-exact, and with the flag an ascending index.
template <class T>
void CheckTriple(const std::vector<T>& data, int height, int width, const std::vector<T>& unique,
                 const std::vector<int>& index, int count, const std::vector<int>& inverse,
                 bool sorted_index) {
  CHECK(height == 0 ? count == 0 : (count >= 1 && count <= height));
  std::vector<char> used(static_cast<std::size_t>(count), 0);
  for (int r = 0; r < height; ++r) {
    CHECK(inverse[r] >= 0 && inverse[r] < count);
    used[inverse[r]] = 1;
  }
  for (int g = 0; g < count; ++g) {
    CHECK(used[g]);
    CHECK(index[g] >= 0 && index[g] < height);
    CHECK(inverse[index[g]] == g);
    CHECK(SameBits(unique.data() + static_cast<std::size_t>(g) * width,
                   data.data() + static_cast<std::size_t>(index[g]) * width, width));
    if (sorted_index && g > 0) CHECK(index[g - 1] < index[g]);
  }
}

struct LexiResult;
template <class T>
void CheckSubsets(const std::vector<T>& data, int height, int width, T tolerance, bool sorted,
                  const LexiResult& whole);

struct LexiResult {
  std::vector<int> representative;  // per row: the query row standing for its group
  std::vector<int> inverse;         // per row: its group number (sorted order when unstable)
  int count = 0;
};

template <class T>
bool HasNaN(const T* row, int width) {
  for (int j = 0; j < width; ++j) {
    if (row[j] != row[j]) return true;
  }
  return false;
}

template <class T>
const T* RowOf(const std::vector<T>& data, int row, int width) {
  return data.data() + static_cast<std::size_t>(row) * width;
}

// The rows `rows` of `data` as a query of their own.
template <class T>
std::vector<T> Subset(const std::vector<T>& data, int width, const std::vector<int>& rows) {
  std::vector<T> subset;
  for (int r : rows) subset.insert(subset.end(), RowOf(data, r, width), RowOf(data, r, width) + width);
  return subset;
}

// The roads that skip the tolerant sort at tolerance 0 give the sorting
// road's index and inverse wherever they take the query, and leave their
// outputs alone where they do not (a NaN anywhere, for both).
template <class T, class Road>
void CheckExactRoad(const std::vector<T>& data, int height, int width, bool sorted,
                    const std::vector<int>& index, const std::vector<int>& inverse, Road road) {
  rodu::IdVector representatives;
  std::vector<int> groups(static_cast<std::size_t>(height), -7);
  rodu::internal::Poller never;
  if (road(data.data(), height, width, sorted, never, representatives, groups.data())) {
    CHECK(std::equal(index.begin(), index.end(), representatives.begin(), representatives.end()));
    CHECK(groups == inverse);
  } else {
    CHECK(representatives.empty());
    CHECK(std::all_of(groups.begin(), groups.end(), [](int g) { return g == -7; }));
  }
}

template <class T>
void CheckExactRoads(const std::vector<T>& data, int height, int width, bool sorted,
                     const std::vector<int>& index, const std::vector<int>& inverse) {
  bool nan = false;
  for (int r = 0; r < height; ++r) nan |= HasNaN(RowOf(data, r, width), width);
  CheckExactRoad(data, height, width, sorted, index, inverse,
                 [](auto&&... arguments) { return rodu::internal::RankedGroups(arguments...); });
  // The exact sort takes every query without NaN that has rows and columns.
  bool taken = false;
  CheckExactRoad(data, height, width, sorted, index, inverse, [&taken](auto&&... arguments) {
    return taken = rodu::internal::ExactGroups(arguments...);
  });
  CHECK(taken == (!nan && height > 0 && width > 0));
  // The roads by hash take the same queries; refusing, they leave no
  // representatives (inverse is theirs to write over).
  for (int road = 0; road < 2; ++road) {
    rodu::IdVector representatives;
    std::vector<int> groups(static_cast<std::size_t>(height), -7);
    rodu::internal::Poller never;
    const bool done =
        road == 0
            ? rodu::internal::ExactGroupsByData(data.data(), height, width, sorted, never,
                                                representatives, groups.data())
            : rodu::internal::HashedGroups(data.data(), height, width, sorted, never,
                                           representatives, groups.data(), 1) ==
                  rodu::internal::HashedGroupsResult::kDone;
    CHECK(done == taken);
    if (done) {
      CHECK(std::equal(index.begin(), index.end(), representatives.begin(), representatives.end()));
      CHECK(groups == inverse);
    } else {
      CHECK(representatives.empty());
    }
  }
}

template <class T>
LexiResult Lexicographic(const std::vector<T>& data, int height, int width, T tolerance,
                         bool sorted, bool whole = true) {
  rodu::IdVector sorted_ids;
  rodu::IdVector unique_ids;
  std::vector<int> inverse(static_cast<std::size_t>(height), -1);
  if (sorted) {
    rodu::UniqueIds<true, T, int>(data.data(), height, width, tolerance, sorted_ids, unique_ids,
                                  inverse.data());
  } else {
    // The unique rows in sorted order are copied out of the sort's working
    // copy where it holds bit copies: each copied row, in group order, must
    // hold the bits of its group's first sorted row.
    int asked = 0;
    rodu::UniqueIds<false, T, int>(
        data.data(), height, width, tolerance, sorted_ids, unique_ids, inverse.data(), nullptr,
        [&](int count, auto&& copy_rows) {
          CHECK(count == static_cast<int>(unique_ids.size()));
          std::vector<T> copied(static_cast<std::size_t>(count) * static_cast<std::size_t>(width));
          copy_rows(copied.data());
          for (int g = 0; g < count; ++g) {
            CHECK(SameBits(copied.data() + static_cast<std::size_t>(g) * static_cast<std::size_t>(width),
                           RowOf(data, sorted_ids[unique_ids[g]], width), width));
            ++asked;
          }
        });
    CHECK(asked == 0 || asked == static_cast<int>(unique_ids.size()));
  }
  CHECK(static_cast<int>(sorted_ids.size()) == height);
  std::vector<char> seen(static_cast<std::size_t>(height), 0);
  for (int id : sorted_ids) {
    CHECK(id >= 0 && id < height && !seen[id]);
    seen[id] = 1;
  }
  const int count = static_cast<int>(unique_ids.size());
  for (int g = 0; g < count; ++g) CHECK(g == 0 ? unique_ids[0] == 0 : unique_ids[g - 1] < unique_ids[g]);
  // Rows holding a NaN sort behind the others and never share a group with
  // them.
  int clean = 0;
  while (clean < height && !HasNaN(RowOf(data, sorted_ids[clean], width), width)) ++clean;
  for (int k = clean; k < height; ++k) CHECK(HasNaN(RowOf(data, sorted_ids[k], width), width));
  LexiResult result;
  result.count = count;
  result.representative.resize(static_cast<std::size_t>(height));
  for (int r = 0; r < height; ++r) {
    const int representative = sorted_ids[unique_ids[inverse[r]]];
    result.representative[r] = representative;
    CHECK(HasNaN(RowOf(data, r, width), width) == HasNaN(RowOf(data, representative, width), width));
  }
  // At tolerance 0 the order of the rows without NaN is exact, infinities
  // included: ascending by values, equal rows adjacent in input order, and
  // one group per distinct row, holding exactly the rows equal to it.
  if (tolerance == T(0) && clean > 0) {
    const rodu::internal::TolerantRowLess<T, int> less{data.data(), width, T(0)};
    int distinct = 1;
    for (int k = 1; k < clean; ++k) {
      const int before = sorted_ids[k - 1], row = sorted_ids[k];
      CHECK(!less(row, before));
      if (!less(before, row)) {
        if (sorted) CHECK(before < row);
      } else {
        ++distinct;
      }
    }
    CHECK(unique_ids.size() >= 1);
    int clean_groups = 0;
    while (clean_groups < count && unique_ids[clean_groups] < clean) ++clean_groups;
    CHECK(clean_groups == distinct);
    for (int k = 0; k < clean; ++k) {
      const int row = sorted_ids[k];
      const T* a = RowOf(data, row, width);
      const T* b = RowOf(data, result.representative[row], width);
      for (int j = 0; j < width; ++j) CHECK(a[j] == b[j]);
    }
  }
  // Every row matches the representative of its group.
  for (int r = 0; r < height; ++r) {
    const int representative = result.representative[r];
    if (representative != r) {
      CHECK(!rodu::internal::RowsDiffer(RowOf(data, representative, width), RowOf(data, r, width),
                                        width, tolerance));
    }
  }
  std::vector<int> index(static_cast<std::size_t>(count));
  for (int g = 0; g < count; ++g) index[g] = sorted_ids[unique_ids[g]];
  if (sorted) rodu::SortIdsAndInverse<int>(count, index.data(), height, inverse.data());
  std::vector<T> unique(static_cast<std::size_t>(count) * width);
  for (int g = 0; g < count; ++g) {
    if (width > 0) {
      std::memcpy(unique.data() + static_cast<std::size_t>(g) * width,
                  data.data() + static_cast<std::size_t>(index[g]) * width, width * sizeof(T));
    }
  }
  CheckTriple(data, height, width, unique, index, count, inverse, sorted);
  if (tolerance == T(0)) CheckExactRoads(data, height, width, sorted, index, inverse);
  result.inverse = inverse;
  if (whole) CheckSubsets(data, height, width, tolerance, sorted, result);
  return result;
}

// The rows `rows` (ascending) group in the whole query as in a call on them
// alone: the same representative for each, renamed; with the unstable order
// their groups are numbered consecutively from the first.
template <class T>
void CheckAlone(const std::vector<T>& data, int width, T tolerance, bool sorted,
                const LexiResult& whole, const std::vector<int>& rows) {
  if (rows.empty()) return;
  const std::vector<T> subset = Subset(data, width, rows);
  const LexiResult alone =
      Lexicographic(subset, static_cast<int>(rows.size()), width, tolerance, sorted, false);
  int first = whole.count;
  for (int r : rows) first = std::min(first, whole.inverse[r]);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    CHECK(whole.representative[rows[i]] == rows[alone.representative[i]]);
    if (!sorted) CHECK(whole.inverse[rows[i]] == first + alone.inverse[i]);
  }
}

// The rows without NaN group as they do without the others, and so do the
// rows holding a NaN; rows without NaN whose first values lie farther than
// the tolerance from all others' group as they do alone.
template <class T>
void CheckSubsets(const std::vector<T>& data, int height, int width, T tolerance, bool sorted,
                  const LexiResult& whole) {
  std::vector<int> clean, nan;
  for (int r = 0; r < height; ++r) (HasNaN(RowOf(data, r, width), width) ? nan : clean).push_back(r);
  if (!clean.empty() && !nan.empty()) {
    CheckAlone(data, width, tolerance, sorted, whole, clean);
    CheckAlone(data, width, tolerance, sorted, whole, nan);
  }
  if (clean.size() < 2 || width == 0) return;
  // A cut at the widest gap between the sorted first values.
  std::vector<T> firsts;
  for (int r : clean) firsts.push_back(RowOf(data, r, width)[0]);
  std::sort(firsts.begin(), firsts.end());
  T cut = firsts[0];
  T widest = T(0);
  bool found = false;
  for (std::size_t i = 1; i < firsts.size(); ++i) {
    const T gap = firsts[i] - firsts[i - 1];
    if (gap > tolerance && (!found || gap > widest)) {
      found = true;
      widest = gap;
      cut = firsts[i];
    }
  }
  if (!found) return;
  std::vector<int> below, above;
  for (int r : clean) (RowOf(data, r, width)[0] < cut ? below : above).push_back(r);
  // Separated when every difference across the cut exceeds the tolerance.
  for (int a : below) {
    for (int b : above) {
      if (!(std::fabs(RowOf(data, b, width)[0] - RowOf(data, a, width)[0]) > tolerance)) return;
    }
  }
  CheckAlone(data, width, tolerance, sorted, whole, below);
  CheckAlone(data, width, tolerance, sorted, whole, above);
}

template <class T, bool SortedIndex>
int Sweep(const std::vector<T>& data, int height, int width, T tolerance, std::vector<T>& unique,
          std::vector<int>& index, std::vector<int>& inverse,
          rodu::internal::SweepPath path = rodu::internal::SweepPath::kChoose) {
  const std::vector<T> weights(static_cast<std::size_t>(width), T(1));
  unique.assign(static_cast<std::size_t>(height) * width + 1, T(0));
  index.assign(static_cast<std::size_t>(height) + 1, -7);
  inverse.assign(static_cast<std::size_t>(height), -7);
  int count = -3;
  const bool flag = SortedIndex;
  rodu::Uff<SortedIndex, T, int>(data.data(), height, width, weights.data(), tolerance, flag,
                                 unique.data(), index.data(), count, inverse.data(), nullptr,
                                 path);
  CHECK(index[static_cast<std::size_t>(height)] == -7);
  CheckTriple(data, height, width, unique, index, count, inverse, SortedIndex);
  return count;
}

template <class T>
void SweepBothOrders(const std::vector<T>& data, int height, int width, T tolerance) {
  std::vector<T> unique;
  std::vector<int> index;
  std::vector<int> inverse;
  const int count = Sweep<T, false>(data, height, width, tolerance, unique, index, inverse);
  // The same seeds and groups as the plain sweep.
  std::vector<int> plain_inverse;
  const std::vector<int> plain_seeds = rodu_test::PlainSweep(data, height, width, tolerance, plain_inverse);
  CHECK(static_cast<int>(plain_seeds.size()) == count);
  CHECK(std::equal(plain_seeds.begin(), plain_seeds.end(), index.begin()));
  CHECK(plain_inverse == inverse);
  // Every member lies within the tolerance of its seed, the group's index.
  const T squared_tolerance = tolerance * tolerance;
  for (int r = 0; r < height; ++r) {
    const int seed = index[inverse[r]];
    if (seed == r) continue;
    const T distance = rodu::internal::SquaredDistance(
        data.data() + static_cast<std::size_t>(seed) * width,
        data.data() + static_cast<std::size_t>(r) * width, width);
    CHECK(squared_tolerance > distance);
  }
  // Every way of finding candidates gives the same groups, bit for bit.
  for (auto path : {rodu::internal::SweepPath::kWindows, rodu::internal::SweepPath::kCells,
                    rodu::internal::SweepPath::kCellsAlongOne,
                    rodu::internal::SweepPath::kCellsAlongTwo,
                    rodu::internal::SweepPath::kCellsUnequal,
                    rodu::internal::SweepPath::kCellsValues,
                    rodu::internal::SweepPath::kRuns}) {
    std::vector<T> path_unique;
    std::vector<int> path_index;
    std::vector<int> path_inverse;
    CHECK(Sweep<T, false>(data, height, width, tolerance, path_unique, path_index, path_inverse,
                          path) == count);
    CHECK(path_index == index && path_inverse == inverse);
    CHECK(std::memcmp(path_unique.data(), unique.data(), unique.size() * sizeof(T)) == 0);
  }
  std::vector<T> first_unique;
  std::vector<int> first_index;
  std::vector<int> first_inverse;
  const int first_count =
      Sweep<T, true>(data, height, width, tolerance, first_unique, first_index, first_inverse);
  CHECK(first_count == count);
  // Same partition: each first-occurrence group maps onto one sweep group.
  std::vector<int> mapping(static_cast<std::size_t>(count), -1);
  for (int r = 0; r < height; ++r) {
    int& mapped = mapping[first_inverse[r]];
    if (mapped == -1) mapped = inverse[r];
    CHECK(mapped == inverse[r]);
  }
  // The first-occurrence index names each group's smallest row.
  std::vector<char> opened(static_cast<std::size_t>(count), 0);
  for (int r = 0, next = 0; r < height; ++r) {
    if (!opened[first_inverse[r]]) {
      opened[first_inverse[r]] = 1;
      CHECK(first_index[next++] == r);
    }
  }
}

template <class T>
void Run(Bytes& bytes, std::uint8_t flags) {
  const int height = (bytes.Next() | ((bytes.Next() & 1) << 8)) % 301;
  const int width = bytes.Next() % 19;  // beyond the distance test's blocks of 4
  const std::uint8_t tolerance_choice = bytes.Next();
  const T tolerance = tolerance_choice < 200 ? T(tolerance_choice) / T(64)
                      : tolerance_choice < 240 ? Special<T>(tolerance_choice)
                                               : bytes.Raw<T>();
  const bool raw_elements = (flags & 8) != 0;
  std::vector<T> data(static_cast<std::size_t>(height) * width);
  for (T& value : data) {
    if (raw_elements) {
      value = bytes.Raw<T>();
    } else {
      const std::uint8_t byte = bytes.Next();
      value = byte < 224 ? T(static_cast<int>(byte) - 112) / T(16) : Special<T>(byte);
    }
  }
  const bool sorted = (flags & 4) != 0;
  if (flags & 2) {
    SweepBothOrders(data, height, width, tolerance);
  } else {
    Lexicographic(data, height, width, tolerance, sorted);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes bytes(data, size);
  const std::uint8_t flags = bytes.Next();
  if (flags & 1) {
    Run<double>(bytes, flags);
  } else {
    Run<float>(bytes, flags);
  }
  return 0;
}
