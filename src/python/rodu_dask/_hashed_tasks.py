"""Tasks of exact deduplication numbered by first occurrence, with rows spread by a hash.

At tolerance 0 a group is a set of rows equal coordinate by coordinate (-0.0 and
0.0 as one), and with first-occurrence numbering nothing depends on where a
group lies in the key order: its number is the count of groups whose first row
comes before its own. So the rows need no sort across chunks. Each chunk sends
every row to the bucket its hash names (equal rows have equal hashes, so a group
never spans buckets), in row order; each bucket's one call finds its groups and
their first rows; the first rows are ranked stretch by stretch (stretches of row
numbers cut so that they hold about equal numbers of first rows, from the
buckets' counts on a grid of row numbers; a stretch's first rows are all below
the next stretch's); the numbers go back to the buckets and from
there, row by row, to the chunks. Rows holding a NaN all go to one bucket of
their own, whose call groups them by its own sort as one call on the whole
query does, and names each group by the row that call reports for it.

Every array that moves is contiguous and proportional to the rows it describes;
the client only ever sees counts: per chunk, and the buckets' first-row counts
along one grid of row numbers, summed on the workers.
"""

from __future__ import annotations

import numpy as np

import rodu

# Each column's bits lose their sign bit (so -0.0 and 0.0 hash alike without a
# pass to normalise them) and float64 ones are xor-folded onto their low half;
# then the columns are chained by one odd multiply each in 64 bits, and the
# chain is finished by one xor-shift and one odd multiply. A multiply only
# carries bits upward: floats whose information sits in the top bits (powers of
# two, small integers, few exponents) would otherwise all land in the same few
# high bits and crowd a few buckets; the fold and the 64-bit room keep them
# apart, and the xor-shift brings the chain's high half down before the last
# multiply carries every bit into the top 32, the only ones a bucket reads. A
# second round of mixing balanced no table better and cost a third of the hash.
_STEP = np.uint64(0x9E3779B97F4A7C15)
_MIX = np.uint64(0xFF51AFD7ED558CCD)
_UNSIGNED32 = np.uint32(0x7FFFFFFF)
_UNSIGNED64 = np.uint64(0x7FFFFFFFFFFFFFFF)


def row_hashes(rows: np.ndarray) -> np.ndarray:
    """A 64-bit hash of each row's bits, the same for rows equal at tolerance 0
    (its top bits pick the bucket). Only the buckets' balance depends on its
    quality (unequal rows that share a bucket are told apart by its call), so
    each column costs a few passes over one column and the finish three more."""
    n, w = rows.shape
    if w == 0:
        return np.zeros(n, np.uint64)
    wide = rows.dtype.itemsize == 8
    # Read in this machine's byte order: swapped bytes would put the sign bit
    # where the mask does not clear it.
    bits = np.ascontiguousarray(rows, dtype=rows.dtype.newbyteorder("=")).view(np.uint64 if wide else np.uint32)
    h = np.empty(n, np.uint64)
    x = np.empty(n, np.uint64)
    tmp = np.empty(n, np.uint64) if wide else None
    for j in range(w):
        # The first column starts the chain: no multiply of zeros, no add.
        out = h if j == 0 else x
        if wide:
            np.bitwise_and(bits[:, j], _UNSIGNED64, out=out)
            np.right_shift(out, np.uint64(29), out=tmp)
            out ^= tmp
        else:
            np.bitwise_and(bits[:, j], _UNSIGNED32, out=out, casting="unsafe")
        if j:
            h *= _STEP
            h += x
    np.right_shift(h, np.uint64(32), out=x)
    h ^= x
    h *= _MIX
    return h


def nan_rows(block: np.ndarray) -> np.ndarray:
    """Whether each row holds a NaN, a column at a time: a reduction along the
    rows' short axis costs several times more."""
    nan = np.isnan(block[:, 0]) if block.shape[1] else np.zeros(len(block), bool)
    for j in range(1, block.shape[1]):
        nan |= np.isnan(block[:, j])
    return nan


# Rows hashed at a time: the hash's few 64-bit buffers of this many rows stay
# in cache, and are reused from one stretch to the next. Whole-chunk buffers
# cost a first touch of every page per pass and a trip to memory per pass;
# over a chunk of 5e6 rows that was more than the arithmetic.
LABEL_ROWS = 32768


def bucket_labels(block: np.ndarray, buckets: int) -> np.ndarray:
    """Each row's bucket: 0 .. `buckets` - 1 by hash, `buckets` for the rows
    holding a NaN; one byte wide when that is enough, which halves the passes
    of the stable sort that groups the rows by bucket."""
    kind = np.uint8 if buckets < 255 else np.uint16 if buckets < 65535 else np.int64
    n = len(block)
    label = np.empty(n, kind)
    for begin in range(0, n, LABEL_ROWS):
        rows = block[begin:begin + LABEL_ROWS]
        # Each row's hash depends on that row alone, so the rows holding a NaN
        # are hashed with the others and their labels overwritten.
        h = row_hashes(rows)
        # The hash's top 32 bits scaled to [0, buckets): a multiply, no division.
        h >>= np.uint64(32)
        h *= np.uint64(buckets)
        h >>= np.uint64(32)
        out = label[begin:begin + len(rows)]
        np.copyto(out, h, casting="unsafe")
        nan = nan_rows(rows)
        if nan.any():
            out[nan] = buckets
    return label


def route_rows(buckets: int, *blocks: np.ndarray) -> tuple:
    """The rows of consecutive chunks by bucket, in row order within each
    (buckets 0 .. `buckets` - 1 by hash, then the rows holding NaN), as (rows'
    places among these chunks' rows, rows); then the order that lists these
    rows bucket after bucket, and the buckets' row counts."""
    block = np.concatenate(blocks) if len(blocks) > 1 else blocks[0]
    label = bucket_labels(block, buckets)
    order = np.argsort(label, kind="stable")
    counts = np.bincount(label, minlength=buckets + 1)
    edges = np.concatenate(([0], np.cumsum(counts)))
    rows = np.take(block, order, axis=0)  # np.take gathers rows several times faster than indexing
    local = order.astype(np.uint32 if len(block) < 2**32 else np.int64)
    pieces = [(local[edges[b]:edges[b + 1]], rows[edges[b]:edges[b + 1]]) for b in range(buckets + 1)]
    return (*pieces, order, counts)


def run_bucket(bounds: np.ndarray, grid: np.ndarray, limit: int, *pieces: tuple) -> dict:
    """One call, first-occurrence order, on the bucket's rows from every chunk
    in order (so in ascending row number; chunk c begins at row bounds[c]). Its
    groups' reported rows then ascend too, and are counted between consecutive
    row numbers of `grid` (0 to the query's rows). A bucket beyond the per-task
    limit makes no call and says so."""
    sizes = np.array([len(p[0]) for p in pieces], np.int64)
    total = int(sizes.sum())
    if total > limit:
        return {"over": total}
    rows = np.concatenate([p[1] for p in pieces])
    if total:
        u, idx, inv = rodu.unique_rows(np.ascontiguousarray(rows), 0.0, True, "lexicographic")
    else:
        u, idx, inv = rows, np.empty(0, np.int64), np.empty(0, np.int32)
    del rows
    # Global row of each group's reported row: its piece's first row plus its place there.
    at = np.searchsorted(np.cumsum(sizes), idx, side="right")
    local = np.concatenate([p[0] for p in pieces])
    first = local[idx].astype(np.int64) + bounds[at]
    # A bucket holds at most `limit` rows, below 2^31: its counts fit int32.
    counts = np.diff(np.searchsorted(first, grid)).astype(np.int32)
    return {"over": 0, "inv": inv, "sizes": sizes, "first": first, "unique": u, "counts": counts}


def bucket_counts(res: dict) -> tuple:
    """Whether the bucket exceeded the limit, and how many of its groups have
    their first row between each two consecutive grid points (None when it
    made no call)."""
    return bool(res["over"]), (res["counts"] if not res["over"] else None)


def sum_counts(*parts: tuple) -> tuple:
    """Several buckets' (or sums') grid counts added up, in int64: all of the
    query's first rows may lie in one cell. Once a bucket is over the limit
    only that is passed on."""
    if any(over for over, _ in parts):
        return True, None
    total = np.zeros(len(parts[0][1]), np.int64)
    for _, c in parts:
        total += c
    return False, total


def number_chunk(*pieces: tuple | None) -> list | None:
    """A stretch's part of `index` and `unique` (the groups whose first row lies
    in that stretch of row numbers, in ascending first row), and for each bucket
    the ranks of its groups in this stretch (int32 where they fit, half the bytes
    to send back). Global numbers add the groups beginning in earlier stretches,
    which the buckets' counts tell; the stretches themselves are cut from those
    counts, so ranking waits for them. None when a bucket made no call."""
    if any(p is None for p in pieces):
        return None
    firsts = np.concatenate([p[0] for p in pieces])
    order = np.argsort(firsts, kind="stable")
    kind = np.int32 if len(order) <= np.iinfo(np.int32).max else np.int64
    rank = np.empty(len(order), kind)
    rank[order] = np.arange(len(order), dtype=kind)
    edges = np.cumsum([0] + [len(p[0]) for p in pieces])
    rows = np.concatenate([p[1] for p in pieces])
    return [firsts[order], np.take(rows, order, axis=0)] + [rank[edges[b]:edges[b + 1]]
                                                                for b in range(len(pieces))]


def bucket_inverse(res: dict, offsets: np.ndarray, narrow: bool, *ranks: np.ndarray) -> list:
    """The numbers of the bucket's rows, split by the chunk they came from (each
    stretch's ranks, in order, are the bucket's groups in order, since their
    first rows ascend; offsets[g] groups begin before stretch g). `narrow`:
    every number fits int32, which halves what goes back to the chunks."""
    per_group = np.empty(sum(len(r) for r in ranks), np.int32 if narrow else np.int64)
    at = 0
    for g, r in enumerate(ranks):
        # The sum is taken in the numbers' own width: NumPy 1.x would add int32
        # ranks and an offset that fits int32 in int32, wrapping past 2^31.
        np.add(r, offsets[g], out=per_group[at:at + len(r)], dtype=per_group.dtype, casting="unsafe")
        at += len(r)
    values = np.take(per_group, res["inv"])
    edges = np.concatenate(([0], np.cumsum(res["sizes"])))
    return [values[edges[c]:edges[c + 1]] for c in range(len(res["sizes"]))]


def rows_inverse(order: np.ndarray, *pieces: np.ndarray) -> np.ndarray:
    """The inverse of a chunk: its rows were listed bucket after bucket by
    `order`, and the buckets' pieces come back in that same listing."""
    out = np.empty(len(order), np.int64)
    values = np.concatenate(pieces) if pieces else np.empty(0, np.int64)
    if len(values) != len(order):
        raise RuntimeError("internal error: a chunk's inverse was not covered exactly once")
    out[order] = values
    return out


def bucket_piece(res: dict, begin: int, end: int) -> tuple | None:
    """The first rows and unique rows of the bucket's groups whose first row
    lies in begin .. end - 1 (one stretch of rows: the first rows ascend, so
    they are one slice); None when the bucket made no call."""
    if res["over"]:
        return None
    a, b = np.searchsorted(res["first"], [begin, end])
    return res["first"][a:b], res["unique"][a:b]


def pick(items, k: int):
    return items[k]


def passed_on(value):
    return value


def rows_slice(rows: np.ndarray, begin: int, end: int) -> np.ndarray:
    return rows[begin:end]
