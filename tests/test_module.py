"""The module frame: import, function table, conversion kinds, error mapping."""

import importlib
import sys

import numpy as np
import pytest

import _quorix_native as qn
from helpers import TABLE_ORDER

STANDARD_ATTRIBUTES = {"__doc__", "__file__", "__loader__", "__name__", "__package__", "__spec__"}


def test_module_docstring_names_the_package():
    assert isinstance(qn.__doc__, str)
    assert "Quorix" in qn.__doc__ and "native" in qn.__doc__.lower()


def test_attributes_are_the_functions_in_table_order():
    names = [name for name in vars(qn) if name not in STANDARD_ATTRIBUTES]
    assert names == TABLE_ORDER
    for name in names:
        function = getattr(qn, name)
        assert function.__name__ == name
        assert function.__doc__.startswith(name + "(") and function.__doc__.endswith("\n")
        assert function.__doc__.count("\n") == 1  # the signature line, no text of its own


def test_reimport_returns_the_same_populated_module():
    module = sys.modules.pop("_quorix_native")
    try:
        again = importlib.import_module("_quorix_native")
        assert again is module
        assert again.ma_baseline_decompose is module.ma_baseline_decompose
    finally:
        sys.modules["_quorix_native"] = module


def test_only_the_init_function_is_exported():
    import subprocess

    try:
        out = subprocess.run(["nm", "-D", "--defined-only", qn.__file__],
                             capture_output=True, text=True, check=True).stdout
    except FileNotFoundError:
        pytest.skip("nm is not installed")
    symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert symbols == ["PyInit__quorix_native"]


y5 = np.arange(1.0, 6.0)


class IndexOnly:
    def __index__(self):
        return 3


@pytest.mark.parametrize(
    "args, error",
    [
        ((y5,), TypeError),                                # trend_window is required
        ((y5, 5.0), TypeError),                            # kind int refuses floats
        ((y5, np.float64(5)), TypeError),
        ((y5, "5"), TypeError),
        ((y5, 2**31), TypeError),                          # outside 32 bits
        ((["a", "b"], 3), TypeError),                      # not convertible to float64
        ((np.ones((4, 1)), 3), ValueError),                # not one-dimensional
        ((3.0, 3), ValueError),                            # zero-dimensional
        ((y5, 3, 12.0), RuntimeError),                     # object_to_int refuses floats
        ((y5, 3, "12"), RuntimeError),
        ((y5, 3, 2**40), RuntimeError),
        ((np.ones((2, 2)), 3, 12.0), ValueError),          # the series is checked first
    ],
    ids=["missing-window", "float-window", "np-float-window", "str-window", "window-2^31",
         "text-series", "2d-series", "0d-series", "float-period", "str-period", "period-2^40",
         "series-before-period"],
)
def test_argument_errors(args, error):
    with pytest.raises(error):
        qn.ma_baseline_decompose(*args)


def test_series_message_is_exact():
    with pytest.raises(ValueError, match=r"^Input series must be a 1D float64 array\.$"):
        qn.ma_baseline_decompose(np.ones((5, 1)), 3)


@pytest.mark.parametrize(
    "window, period, expected_window, expected_period",
    [
        (np.int64(5), None, 5, None),
        (True, None, 1, None),
        (IndexOnly(), np.int32(12), 3, 12),
        (3, True, 3, 1),
    ],
    ids=["numpy-int", "bool-window", "index-object", "bool-period"],
)
def test_integer_kinds_accept_index_objects(window, period, expected_window, expected_period):
    params = qn.ma_baseline_decompose(y5, window, period)["meta"]["params"]
    assert params == {"trend_window": expected_window, "season_period": expected_period}


def test_keyword_arguments_match_parameter_names():
    by_position = qn.ma_baseline_decompose(y5, 3, 2)
    by_keyword = qn.ma_baseline_decompose(season_period=2, trend_window=3, y=y5)
    assert all(np.array_equal(by_position[k], by_keyword[k]) for k in ("trend", "season", "residual"))
    with pytest.raises(TypeError):
        qn.ma_baseline_decompose(y5, 3, period=2)


@pytest.mark.parametrize(
    "series",
    [[1, 2, 3, 4, 5], (1.0, 2.0, 3.0, 4.0, 5.0), np.arange(1, 6, dtype=np.int32),
     np.arange(1, 6, dtype=np.float32), np.arange(0.0, 10.0)[1::2] - np.arange(5.0)],
    ids=["list", "tuple", "int32", "float32", "strided"],
)
def test_series_conversions_give_the_same_result(series):
    expected = qn.ma_baseline_decompose(np.arange(1.0, 6.0), 3)
    result = qn.ma_baseline_decompose(series, 3)
    for key in ("trend", "season", "residual"):
        assert np.array_equal(result[key], expected[key])


def test_results_are_fresh_owned_arrays_and_inputs_are_untouched():
    y = np.array([1.0, 3.0, 1.0, 3.0, 1.0, 3.0])
    before = y.copy()
    result = qn.ma_baseline_decompose(y, 1, 2)
    assert np.array_equal(y, before)
    assert list(result) == ["trend", "season", "residual", "meta"]
    assert list(result["meta"]) == ["method", "params"]
    for key in ("trend", "season", "residual"):
        array = result[key]
        assert array.dtype == np.float64 and array.flags.c_contiguous and array.flags.owndata
        assert not np.shares_memory(array, y)
    # Window 1 copies the series: the copy is not the input.
    assert np.array_equal(result["trend"], y)
    result["trend"][0] = 99.0
    assert y[0] == 1.0


class FailingArray:
    """An object whose conversion to an array fails inside __array__."""

    def __array__(self, dtype=None, copy=None):
        return 1 / 0


SPECTRUM = np.ones((3, 3), np.complex64)
ONE_SERIES_CALLS = {
    "ssa": lambda y: qn.ssa_decompose(y, 2, 1),
    "std": lambda y: qn.std_decompose(y),
    "ma": lambda y: qn.ma_baseline_decompose(y, 3),
    "vmd": lambda y: qn.vmd_decompose(y, 2000.0, 0.0, 2, 0, 1, 1e-7, 5),
    "stft": lambda y: qn.gabor_stft_rfft(y, 4, 1, 4, np.ones(4)),
    "cluster": lambda y: qn.gabor_cluster_decompose(y, np.zeros((1, 3), np.float32),
                                                   np.zeros(3, np.float32),
                                                   np.ones(3, np.float32), 4, 1, 4,
                                                   np.ones(4), False),
}
ALL_CALLS = {
    **ONE_SERIES_CALLS,
    "mssa": lambda y: qn.mssa_decompose(y, 2, 1),
    "istft": lambda z: qn.gabor_istft_rfft(z, 4, 2, 4, np.ones(4), 8),
    "window": lambda w: qn.gabor_stft_rfft(np.ones(8), 4, 1, 4, w),
}


@pytest.mark.parametrize("call", ALL_CALLS.values(), ids=ALL_CALLS.keys())
@pytest.mark.parametrize("value", [FailingArray(), [[1.0, 2.0], [3.0]], np.array(["1.5", "x"] * 4)],
                         ids=["array-raises", "ragged", "text-not-a-number"])
def test_unconvertible_arrays_are_type_errors(call, value):
    # Whatever NumPy's own error (ZeroDivisionError, ValueError), every function
    # refuses the argument as its signature does not fit.
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(value)


@pytest.mark.parametrize("call", ONE_SERIES_CALLS.values(), ids=ONE_SERIES_CALLS.keys())
def test_text_of_numbers_is_cast_as_numpy_casts_it(call):
    # NumPy's unsafe cast reads strings that spell numbers; so does every array
    # argument, as the documentation says.
    text = np.array(["1.5", "-2", "3e0", "4.25", "0.5", "6", "-7.75", "8"] * 2)
    def arrays(result):
        if isinstance(result, np.ndarray):
            return [result]
        return [v for v in result.values() if isinstance(v, np.ndarray)]

    for got, expected in zip(arrays(call(text)), arrays(call(text.astype(np.float64))), strict=True):
        np.testing.assert_array_equal(got, expected)


def test_masked_arrays_are_read_as_their_data():
    # The mask is dropped: the values under it take part as any other.
    data = np.sin(np.arange(48.0))
    data[7] = 1e6
    masked = np.ma.masked_array(data, mask=data > 10)
    for call in (lambda y: qn.ma_baseline_decompose(y, 3, 12), lambda y: qn.std_decompose(y, 12)):
        assert np.array_equal(call(masked)["trend"], call(data)["trend"])
    pair = np.ma.masked_array(np.column_stack([data, data[::-1]]), mask=False)
    pair[3, 1] = np.ma.masked
    assert np.array_equal(qn.mssa_decompose(pair, 6, 2, speed_mode="fast")["trend"],
                          qn.mssa_decompose(pair.data, 6, 2, speed_mode="fast")["trend"])
