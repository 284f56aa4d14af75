"""Moving-average baseline: worked examples and edge cases."""

import math

import numpy as np
import pytest

import _quorix_native as qn


def test_signature_line():
    assert qn.ma_baseline_decompose.__doc__ == (
        "ma_baseline_decompose(y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], "
        "trend_window: typing.SupportsInt | typing.SupportsIndex, season_period: object = None)"
        " -> dict\n"
    )


@pytest.mark.parametrize("window", [3, 2])
def test_worked_example_without_season(window):
    result = qn.ma_baseline_decompose([1, 2, 3, 4, 5], window)
    assert result["trend"].tolist() == [1, 2, 3, 4, 3]
    assert result["season"].tolist() == [0, 0, 0, 0, 0]
    assert result["residual"].tolist() == [0, 0, 0, 0, 2]
    assert result["meta"] == {"method": "MA_BASELINE_NATIVE",
                              "params": {"trend_window": 3, "season_period": None}}


def test_worked_example_with_season():
    result = qn.ma_baseline_decompose([1, 3, 1, 3, 1, 3], 3, 2)
    expected = {
        "trend": [4 / 3, 5 / 3, 7 / 3, 5 / 3, 7 / 3, 4 / 3],
        "season": [-11 / 9, 11 / 9, -11 / 9, 11 / 9, -11 / 9, 11 / 9],
        "residual": [8 / 9, 1 / 9, -1 / 9, 1 / 9, -1 / 9, 4 / 9],
    }
    for key, values in expected.items():
        assert result[key].tolist() == pytest.approx(values, rel=1e-14, abs=1e-15)
    assert result["meta"]["params"] == {"trend_window": 3, "season_period": 2}


def test_single_sample_window_counts_outside_as_zero():
    result = qn.ma_baseline_decompose([3.0], 3)
    assert result["trend"].tolist() == [1.0]
    assert result["residual"].tolist() == [2.0]


@pytest.mark.parametrize("period, reported", [(None, None), (4, 4)])
def test_empty_series(period, reported):
    result = qn.ma_baseline_decompose(np.array([]), 4, period)
    for key in ("trend", "season", "residual"):
        assert result[key].shape == (0,)
    assert result["meta"]["params"] == {"trend_window": 5, "season_period": reported}


@pytest.mark.parametrize("window", [1, 0, -7])
def test_unit_window_copies_the_series(window, trend_sine):
    result = qn.ma_baseline_decompose(trend_sine, window)
    assert np.array_equal(result["trend"], trend_sine)
    assert not result["residual"].any()
    assert result["meta"]["params"]["trend_window"] == 1


def test_window_wider_than_series_divides_the_total():
    y = np.array([1.0, 2.0, 4.0, 8.0])
    result = qn.ma_baseline_decompose(y, 9)
    assert result["trend"].tolist() == [15.0 / 9] * 4


@pytest.mark.parametrize("period", [0, -3])
def test_period_below_one_means_no_season(period, trend_sine):
    result = qn.ma_baseline_decompose(trend_sine, 5, period)
    assert not result["season"].any()
    assert result["meta"]["params"]["season_period"] is None


@pytest.mark.parametrize("period", [7, 2147483647])
def test_period_longer_than_series(period):
    y = np.array([3.0, 0.0, 0.0, 0.0, 1.0, 2.0, 5.0])
    result = qn.ma_baseline_decompose(y, 3, period)
    d = y - result["trend"]
    assert result["season"].tolist() == pytest.approx((d - d.mean()).tolist(), abs=1e-15)
    assert result["residual"].tolist() == pytest.approx([d.mean()] * 7, abs=1e-15)
    assert result["meta"]["params"]["season_period"] == period


def test_components_add_back(trend_sine):
    result = qn.ma_baseline_decompose(trend_sine, 13, 12)
    # residual is (y - trend) - season, so the three parts sum back up to rounding.
    assert np.array_equal(result["residual"], (trend_sine - result["trend"]) - result["season"])
    assert abs(result["season"].mean()) < 1e-15
    assert np.allclose(result["trend"] + result["season"] + result["residual"], trend_sine, atol=1e-14)


def test_nan_reaches_every_later_window():
    y = np.arange(20.0)
    y[10] = np.nan
    trend = qn.ma_baseline_decompose(y, 5)["trend"]  # h = 2
    assert not np.isnan(trend[:8]).any()
    assert np.isnan(trend[8:]).all()


def test_infinity_is_infinite_in_its_windows_and_nan_after():
    y = np.zeros(12)
    y[5] = math.inf
    trend = qn.ma_baseline_decompose(y, 3)["trend"]  # h = 1
    assert not np.isnan(trend[:4]).any() and np.isfinite(trend[:4]).all()
    assert np.isinf(trend[4:7]).all()
    assert np.isnan(trend[7:]).all()


def test_results_are_reproducible(trend_sine):
    first = qn.ma_baseline_decompose(trend_sine, 7, 12)
    second = qn.ma_baseline_decompose(trend_sine.copy(), 7, 12)
    for key in ("trend", "season", "residual"):
        assert first[key].tobytes() == second[key].tobytes()
