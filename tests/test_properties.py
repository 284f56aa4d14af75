"""Properties that hold for arbitrary finite series (Hypothesis)."""

import numpy as np
from hypothesis import given, settings, strategies as st
from hypothesis.extra.numpy import arrays

import _quorix_native as qn
from helpers import same_result

finite = st.floats(min_value=-1e6, max_value=1e6, allow_nan=False, allow_infinity=False)
series = arrays(np.float64, st.integers(0, 200), elements=finite)
int32 = st.integers(-(2**31), 2**31 - 1)
PROPERTY_SETTINGS = settings(max_examples=60, deadline=None)


def _assert_residual_identity(y, result):
    # residual is (y - trend) - season, elementwise and to the bit.
    expected = (y - result["trend"]) - result["season"]
    assert result["residual"].tobytes() == expected.tobytes()


@PROPERTY_SETTINGS
@given(series, int32, st.one_of(st.none(), int32))
def test_ma_baseline_parts_reproduce_the_series(y, window, period):
    before = y.copy()
    result = qn.ma_baseline_decompose(y, window, period)
    assert y.tobytes() == before.tobytes()
    _assert_residual_identity(y, result)
    assert same_result(result, qn.ma_baseline_decompose(y, window, period))


@PROPERTY_SETTINGS
@given(series, st.one_of(st.none(), int32), st.sampled_from(["STD", "stdr"]),
       st.integers(-5, 300))
def test_std_parts_reproduce_the_series(y, period, variant, max_period_search):
    if period is None:
        y = y[:64]  # the period estimate is a quadratic scan
    before = y.copy()
    result = qn.std_decompose(y, period, variant, max_period_search)
    assert y.tobytes() == before.tobytes()
    _assert_residual_identity(y, result)
    assert same_result(result, qn.std_decompose(y, period, variant, max_period_search))
