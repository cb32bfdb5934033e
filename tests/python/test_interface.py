"""The Python face of the module: arguments, dispatch, conversions, refusals."""
import tracemalloc
import warnings

import numpy as np
import pytest

import rodu
from conftest import bits, run

DTYPE_MESSAGE = "RODU supports float32 and float64. For integer types, use `np.unique(data, axis=0)`"

# Two rows 5 apart in both coordinates, tolerance 8: the lexicographic method
# (per coordinate) merges them; the sweep keeps them apart because their sums
# differ by 10, beyond its window.
SPLITS_METHODS = np.array([[0.0, 0.0], [5.0, 5.0]])


def groups(query, method, tolerance=8.0):
    return len(rodu.unique_rows(query, tolerance, False, method)[1])


def test_module_face():
    assert rodu.__doc__ is None
    assert [name for name in dir(rodu) if not name.startswith("_")] == ["unique_rows"]
    assert rodu.unique_rows.__doc__ == (
        "unique_rows(query: numpy.ndarray, tolerance: float, sorted_index: bool, method: str)"
        " -> tuple\n"
    )


@pytest.mark.parametrize(
    "method, sweep",
    [("lexicographic", False), ("sweep", False), ("x", False), ("", False),
     ("axis", True), ("Axis", True), ("a", True), ("any", True), (b"a", True),
     (bytearray(b"A"), True), (b"lex", False), ("\u00e9", False)],
)
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_method_dispatch_on_first_byte(method, sweep, dtype):
    assert groups(SPLITS_METHODS.astype(dtype), method) == (2 if sweep else 1)


@pytest.mark.parametrize(
    "query",
    [np.zeros((3, 2), np.int64), np.zeros((3, 2), bool), np.zeros((3, 2), np.float16),
     np.zeros((3, 2), np.complex128), np.zeros((3, 2), np.longdouble), np.zeros((3, 2), object),
     np.zeros((3, 2), "U3"), np.zeros(3, "f8,f8"), np.zeros((), np.int32),
     np.zeros((2, 2, 2), np.uint8), np.zeros((0, 4), np.int16)],
    ids=lambda q: f"{q.dtype}-{q.ndim}d",
)
@pytest.mark.parametrize("method", ["lexicographic", "axis"])
def test_unsupported_dtypes_are_refused(query, method):
    if query.dtype == np.longdouble and np.dtype(np.longdouble).char == "d":
        pytest.skip("long double is float64 here")
    with pytest.raises(RuntimeError) as raised:
        rodu.unique_rows(query, 0.1, False, method)
    assert str(raised.value) == DTYPE_MESSAGE


@pytest.mark.parametrize(
    "args",
    [([[0.0, 1.0]], 0.1, False, "a"),
     ((np.zeros((2, 2)),), 0.1, False, "a"),
     (np.zeros((2, 2)), "0.1", False, "a"),
     (np.zeros((2, 2)), None, False, "a"),
     (np.zeros((2, 2)), 0.1, "yes", "a"),
     (np.zeros((2, 2)), 0.1, False, 5),
     (np.zeros((2, 2)), 0.1, False, None),
     (np.zeros((2, 2)), 0.1, False, "\udc80"),
     (np.zeros((2, 2)), 0.1, False),
     (np.zeros((2, 2)), 0.1, False, "a", 1)],
    ids=["list", "tuple", "str-tolerance", "none-tolerance", "str-flag", "int-method",
         "none-method", "unencodable-method", "missing", "fifth"],
)
def test_unconvertible_arguments_raise_type_error(args):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        rodu.unique_rows(*args)


def test_keywords_and_bad_keywords():
    query = np.array([[0.0, 0.0], [0.05, 0.0], [1.0, 1.0]])
    positional = rodu.unique_rows(query, 0.1, True, "lex")
    keyword = rodu.unique_rows(method="lex", sorted_index=True, query=query, tolerance=0.1)
    for a, b in zip(positional, keyword):
        assert np.array_equal(a, b)
    with pytest.raises(TypeError):
        rodu.unique_rows(query, 0.1, True, "lex", method="lex")
    with pytest.raises(TypeError):
        rodu.unique_rows(query, 0.1, True, methods="lex")


@pytest.mark.parametrize("tolerance", [1, np.float32(0.5), np.float64(0.5), np.int8(1), True])
@pytest.mark.parametrize("flag", [None, 0, 1, 2.5, np.bool_(True), np.bool_(False), np.int64(3)])
def test_accepted_argument_forms(tolerance, flag):
    query = np.array([[3.0, 0.0], [0.0, 0.0], [0.2, 0.0]])
    unique, index, inverse = run(query, tolerance, flag, "lex")
    expected_flag = bool(flag) if flag is not None else False
    reference = rodu.unique_rows(query, float(tolerance), expected_flag, "lex")
    assert np.array_equal(index, reference[1]) and np.array_equal(inverse, reference[2])


def test_float32_tolerance_is_narrowed():
    identical32 = np.ones((2, 3), np.float32)
    # 1e-50 becomes 0.0 in float32: the sweep's squared tolerance is zero.
    assert groups(identical32, "axis", 1e-50) == 2
    assert groups(identical32.astype(np.float64), "axis", 1e-50) == 1
    # 1e40 becomes +inf in float32: a difference that overflows to inf matches.
    far32 = np.array([[-3e38], [3e38]], np.float32)
    assert groups(far32, "lex", 1e40) == 1
    assert groups(far32, "lex", 3.4e38) == 2


def matrix(array):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PendingDeprecationWarning)
        return np.asmatrix(array)


def layouts():
    base = np.random.default_rng(3).integers(0, 4, (40, 6)).astype(np.float64) * 0.5
    return {
        "big-endian": base.astype(">f8"),
        "transposed": np.ascontiguousarray(base.T).T,
        "fortran": np.asfortranarray(base),
        "column-slice": base[:, 1:4],
        "step-slice": base[::3, ::2],
        "reversed": base[::-1],
        "matrix": matrix(base),
        "masked": np.ma.masked_array(base, mask=base > 1),
        "float32-big-endian": base.astype(">f4"),
    }


@pytest.mark.parametrize("name", list(layouts()))
@pytest.mark.parametrize("method", ["lex", "axis"])
@pytest.mark.parametrize("sorted_index", [False, True])
def test_layouts_give_the_result_of_a_contiguous_copy(name, method, sorted_index):
    query = layouts()[name]
    before = np.array(query, copy=True)
    plain = np.ascontiguousarray(np.asarray(query), dtype=query.dtype.newbyteorder("="))
    got = rodu.unique_rows(query, 0.6, sorted_index, method)
    want = rodu.unique_rows(plain, 0.6, sorted_index, method)
    assert type(got[0]) is np.ndarray
    assert np.array_equal(bits(got[0]), bits(want[0]))
    assert np.array_equal(got[1], want[1]) and np.array_equal(got[2], want[2])
    assert np.array_equal(np.asarray(query), before)


@pytest.mark.parametrize("method", ["lex", "axis"])
def test_read_only_query_is_accepted_and_unchanged(method):
    query = np.random.default_rng(0).random((50, 3))
    query.flags.writeable = False
    before = query.copy()
    run(query, 0.3, True, method)
    assert np.array_equal(query, before)


@pytest.mark.parametrize("method", ["lex", "axis"])
def test_contiguous_native_query_is_not_copied(method):
    query = np.zeros((200_000, 3))  # 4.8 MB, all one group
    def peak(array):
        tracemalloc.start()
        rodu.unique_rows(array, 0.1, False, method)
        peak_bytes = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        return peak_bytes
    # a converted copy would add the whole query to the peak
    assert peak(np.asfortranarray(query)) - peak(query) >= query.nbytes


@pytest.mark.parametrize("shape", [(), (4,), (2, 2, 2), (2, 3, 0)])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_lexicographic_refuses_other_dimensions(shape, dtype):
    with pytest.raises(RuntimeError, match="^input array must be 2D$"):
        rodu.unique_rows(np.zeros(shape, dtype), 0.1, False, "lex")


@pytest.mark.parametrize(
    "shape, error, message",
    [((), IndexError, r"^invalid axis: 0 \(ndim = 0\)$"),
     ((4,), IndexError, r"^invalid axis: 1 \(ndim = 1\)$"),
     ((2, 2, 2), RuntimeError, "^input array must be 2D$"),
     ((2, 3, 0), RuntimeError, "^input array must be 2D$")],
)
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_sweep_refuses_other_dimensions(shape, error, message, dtype):
    with pytest.raises(error, match=message):
        rodu.unique_rows(np.zeros(shape, dtype), 0.1, True, "axis")


@pytest.mark.parametrize(
    "shape, what",
    [((2**31, 0), "height 2147483648"), ((2**32 + 3, 0), "height 4294967299"),
     ((0, 2**32 + 3), "width 4294967299"), ((0, 2**31), "width 2147483648")],
)
@pytest.mark.parametrize("method", ["lex", "axis"])
def test_extents_beyond_int32_are_refused(shape, what, method):
    query = np.empty(shape)
    with pytest.raises(ValueError, match=f"^query {what} exceeds the limit of 2147483647$"):
        rodu.unique_rows(query, 0.1, False, method)


@pytest.mark.parametrize("method", ["lex", "axis"])
def test_largest_int32_extent_is_accepted(method):
    unique, index, inverse = rodu.unique_rows(np.empty((0, 2**31 - 1)), 0.1, False, method)
    assert unique.shape == (0, 2**31 - 1) and index.shape == (0,) and inverse.shape == (0,)
