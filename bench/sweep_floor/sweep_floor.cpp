// The sweep's one-thread floor on a query at tiny window occupancy: what any
// projection sweep must do at least, done as plainly and as fast as plain
// code does it, so that it is a yardstick rodu cannot beat by cleverness in
// its sort.
//
// 1. Row sums left to right in T, each turned into the order-preserving
//    unsigned bits of the float (the key) beside its row number, in one pass
//    that also counts every 11-bit digit of every key.
// 2. An LSD radix sort of the (key, row) pairs by those digits, moving them
//    between two buffers, each pair as one value; a digit that all keys
//    share (the sign and top exponent bits of sums of one range) costs no
//    pass.
// 3. One gather of the rows in that order (the next rows' addresses fetched
//    ahead, since the reads land anywhere in the query).
// 4. One scalar window pass: for each position, scan forward while the next
//    sum (the sorted key turned back into its float) exceeds this one by less
//    than the tolerance, testing each such row's squared distance (from zero,
//    left to right in T), and count the rows taken. No pruning, no grouping,
//    no results.
//
// Every buffer is allocated per call, as a real call must, on transparent
// huge pages where the system has them (first-touch faults would otherwise
// dominate, and rodu asks for them too), and never cleared: each is written
// in full before it is read. Rows of one to four columns are compiled for
// their width, as any fast scan of points would be. Built -O3 without fused
// multiply-add by bench/sweep_ladder.py and timed on the query rodu gets; it
// shares no code with rodu.
//
//   sweep_floor QUERY.raw ROWS COLUMNS f|d TOLERANCE REPEATS  -> best seconds
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

constexpr int kDigitBits = 11;
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
constexpr std::size_t kHugePage = std::size_t{1} << 21;
constexpr std::size_t kAhead = 16;  // gather: rows fetched this far ahead

// Uninitialised memory for `count` values of T on huge pages.
template <class T>
T* Allocate(std::size_t count) {
  const std::size_t bytes = (count * sizeof(T) + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = std::aligned_alloc(kHugePage, bytes == 0 ? kHugePage : bytes);
  if (memory == nullptr) {
    std::fprintf(stderr, "out of memory\n");
    std::exit(1);
  }
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes > 0) madvise(memory, bytes, MADV_HUGEPAGE);
#endif
  return static_cast<T*>(memory);
}

template <class T>
using Key = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;

template <class T>
constexpr Key<T> kSign = Key<T>(1) << (8 * sizeof(Key<T>) - 1);

// Order-preserving unsigned key of a float (NaN sums do not occur here):
// negative values have all bits flipped, others only the sign.
template <class T>
inline Key<T> KeyOf(T value) {
  Key<T> bits;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits & kSign<T>) ? ~bits : bits | kSign<T>;
}

// The float a key was made from.
template <class T>
inline T ValueOf(Key<T> key) {
  const Key<T> bits = (key & kSign<T>) ? key ^ kSign<T> : ~key;
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Columns is the rows' width when it is 1 to 4, else 0 (width `columns`).
template <int Columns, class T>
inline T SumOf(const T* row, std::size_t columns) {
  const std::size_t width = Columns > 0 ? static_cast<std::size_t>(Columns) : columns;
  T sum = row[0];
  for (std::size_t c = 1; c < width; ++c) sum = sum + row[c];
  return sum;
}

template <int Columns, class T>
inline T SquaredDistance(const T* a, const T* b, std::size_t columns) {
  const std::size_t width = Columns > 0 ? static_cast<std::size_t>(Columns) : columns;
  T d = 0;
  for (std::size_t c = 0; c < width; ++c) {
    const T difference = a[c] - b[c];
    d = d + difference * difference;
  }
  return d;
}

template <int Columns, class T>
std::uint64_t Floor(const T* query, std::size_t n, std::size_t columns, T tolerance) {
  using K = Key<T>;
  constexpr int kDigits = static_cast<int>((8 * sizeof(K) + kDigitBits - 1) / kDigitBits);
  if (n == 0) return 0;
  const std::size_t width = Columns > 0 ? static_cast<std::size_t>(Columns) : columns;
  // Each key travels with its row number in one 16-byte (float64) or 8-byte
  // (float32) pair: a pass then writes one stream per bucket, not two.
  struct Pair {
    K key;
    std::uint32_t row;
  };
  Pair* pairs[2] = {Allocate<Pair>(n), Allocate<Pair>(n)};
  std::vector<std::uint32_t> counts(kDigits * kBuckets, 0);
  for (std::size_t r = 0; r < n; ++r) {
    const K key = KeyOf(SumOf<Columns>(query + r * width, width));
    pairs[0][r] = Pair{key, static_cast<std::uint32_t>(r)};
    for (int d = 0; d < kDigits; ++d) {
      ++counts[d * kBuckets + ((key >> (d * kDigitBits)) & (kBuckets - 1))];
    }
  }
  int source = 0;
  for (int d = 0; d < kDigits; ++d) {
    std::uint32_t* count = counts.data() + d * kBuckets;
    const int shift = d * kDigitBits;
    if (count[(pairs[source][0].key >> shift) & (kBuckets - 1)] == n) continue;
    std::uint32_t next = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
      const std::uint32_t size = count[b];
      count[b] = next;
      next += size;
    }
    const Pair* in = pairs[source];
    Pair* out = pairs[1 - source];
    for (std::size_t i = 0; i < n; ++i) {
      const Pair pair = in[i];
      out[count[(pair.key >> shift) & (kBuckets - 1)]++] = pair;
    }
    source = 1 - source;
  }
  const Pair* sorted = pairs[source];
  T* rows = Allocate<T>(n * width);
  for (std::size_t k = 0; k < n; ++k) {
    if (k + kAhead < n) __builtin_prefetch(query + std::size_t{sorted[k + kAhead].row} * width);
    const T* from = query + std::size_t{sorted[k].row} * width;
    T* to = rows + k * width;
    for (std::size_t c = 0; c < width; ++c) to[c] = from[c];
  }
  const T squared = tolerance * tolerance;
  std::uint64_t taken = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const T* seed = rows + k * width;
    const T sum = ValueOf<T>(sorted[k].key);
    for (std::size_t i = k + 1; i < n && tolerance > ValueOf<T>(sorted[i].key) - sum; ++i) {
      taken += squared > SquaredDistance<Columns>(seed, rows + i * width, width);
    }
  }
  std::free(pairs[0]);
  std::free(pairs[1]);
  std::free(rows);
  return taken;
}

template <class T>
std::uint64_t FloorOfWidth(const T* query, std::size_t n, std::size_t columns, T tolerance) {
  switch (columns) {
    case 1: return Floor<1>(query, n, columns, tolerance);
    case 2: return Floor<2>(query, n, columns, tolerance);
    case 3: return Floor<3>(query, n, columns, tolerance);
    case 4: return Floor<4>(query, n, columns, tolerance);
    default: return Floor<0>(query, n, columns, tolerance);
  }
}

template <class T>
double Best(const char* path, std::int64_t rows, std::int64_t columns, T tolerance, int repeats) {
  std::vector<T> query(static_cast<std::size_t>(rows * columns));
  FILE* file = std::fopen(path, "rb");
  if (!file || std::fread(query.data(), sizeof(T), query.size(), file) != query.size()) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(1);
  }
  std::fclose(file);
  double best = std::numeric_limits<double>::infinity();
  std::uint64_t check = 0;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    check += FloorOfWidth(query.data(), static_cast<std::size_t>(rows),
                          static_cast<std::size_t>(columns), tolerance);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < best) best = seconds;
  }
  std::fprintf(stderr, "%llu\n", static_cast<unsigned long long>(check));
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s QUERY.raw ROWS COLUMNS f|d TOLERANCE REPEATS\n", argv[0]);
    return 2;
  }
  const std::int64_t rows = std::atoll(argv[2]);
  const std::int64_t columns = std::atoll(argv[3]);
  const double tolerance = std::atof(argv[5]);
  const int repeats = std::atoi(argv[6]);
  if (rows < 0 || columns < 1 || rows > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
    std::fprintf(stderr, "ROWS must be 0 to 2^32 - 1 and COLUMNS at least 1\n");
    return 2;
  }
  const double best = argv[4][0] == 'f'
                          ? Best<float>(argv[1], rows, columns, static_cast<float>(tolerance), repeats)
                          : Best<double>(argv[1], rows, columns, tolerance, repeats);
  std::printf("%.9f\n", best);
  return 0;
}
