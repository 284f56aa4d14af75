"""quorix.std and quorix.baseline: the kernels' bits, the ends of the baseline
trend on CO2, and where the period and the window came from."""

import os

import numpy as np
import pytest

import _quorix_native as qn

if os.environ.get("QUORIX_SANITIZER"):
    pytest.skip("Python around the kernels (pandas) under the sanitizer runtime", allow_module_level=True)
pd = pytest.importorskip("pandas")

import quorix  # noqa: E402
from quorix_data import co2_monthly, end_lines  # noqa: E402


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


@pytest.mark.parametrize("shape, variant", [("per-cycle", "STD"), ("average", "STDR")])
@pytest.mark.parametrize("period", [12, 7])
def test_std_same_bits_as_the_kernel(shape, variant, period):
    y = co2_monthly().to_numpy()
    ours = quorix.std(y, period, shape=shape)
    native = qn.std_decompose(y, period, variant)
    assert same_bits(ours.trend, native["trend"]) and same_bits(ours.seasonal, native["season"])
    assert same_bits(ours.resid, native["residual"])
    assert all(same_bits(ours.components[k], v) for k, v in native["components"].items())
    assert {k: ours.meta[k] for k in native["meta"]} == native["meta"]
    assert ours.meta["adjustments"] == [] and ours.meta["period_source"] == "argument"


@pytest.mark.parametrize("period, window, gap", [(12, 13, None), (12, 25, None), (5, 5, None), (12, 13, 100)])
def test_baseline_zeros_is_the_kernel(period, window, gap):
    y = co2_monthly().copy()
    if gap is not None:
        y.iloc[gap] = np.nan  # passed on to the kernel, unlike with the other ends
    ours = quorix.baseline(y, period, window=window, ends="zeros")
    native = qn.ma_baseline_decompose(y.to_numpy(), window, period)
    assert same_bits(ours.trend, native["trend"]) and same_bits(ours.seasonal, native["season"])
    assert same_bits(ours.resid, native["residual"])
    assert ours.meta["params"] == native["meta"]["params"] and ours.meta["ends"] == "zeros"


@pytest.mark.parametrize("ends", ["nan", "extrapolate"])
def test_baseline_trend_ends_follow_the_data_on_co2(ends):
    y = co2_monthly()
    result = quorix.baseline(y) if ends == "nan" else quorix.baseline(y, ends=ends)
    trend = result.trend.to_numpy()
    finite = np.flatnonzero(np.isfinite(trend))
    first_line, last_line = end_lines(y.to_numpy(), 24)
    assert abs(trend[finite[0]] - first_line[finite[0]]) <= 1.5
    assert abs(trend[finite[-1]] - last_line[finite[-1]]) <= 1.5
    assert result.meta["params"] == {"trend_window": 13, "season_period": 12}
    # The middle of the trend is the kernel's, bit for bit.
    native = qn.ma_baseline_decompose(y.to_numpy(), 13, 12)
    assert same_bits(trend[6:-6], native["trend"][6:-6])
    if ends == "nan":
        assert finite.tolist() == list(range(6, 520)) and np.isnan(result.resid.to_numpy()[:6]).all()
    else:
        assert finite.size == 526 and np.isfinite(result.resid.to_numpy()).all()
    # The season is a centred profile repeated every 12 months.
    season = result.seasonal.to_numpy()
    assert same_bits(season[:12], season[12:24]) and abs(season.mean()) < 1e-12
    assert any("window 13 chosen from period 12" in text for text in result.meta["adjustments"])


def test_baseline_season_matches_statsmodels_with_nan_ends():
    seasonal_decompose = pytest.importorskip("statsmodels.tsa.seasonal").seasonal_decompose
    # An odd period: statsmodels' window is the period itself, as ours.
    t = np.arange(140.0)
    y = 0.1 * t + np.tile([2.0, -1.0, 0.5, -3.0, 1.5, 0.0, 0.0], 20) + 0.01 * np.sin(t)
    ours = quorix.baseline(y, 7)
    theirs = seasonal_decompose(y, period=7)
    np.testing.assert_allclose(ours.trend, theirs.trend, rtol=1e-12, equal_nan=True)
    np.testing.assert_allclose(ours.seasonal, theirs.seasonal, atol=1e-12)


@pytest.mark.parametrize("n, period, start, stop", [(526, 12, 6, 520), (526, 12, 12, 514), (100, 7, 3, 97),
                                                     (526, 5, 0, 526), (100, 7, 3, 97)])
def test_phase_season_is_the_phase_means_bit_for_bit(n, period, start, stop):
    # The phase layout is kept between calls: each call, in any order of lengths and
    # periods, must give the season computed afresh, and the layout must stay unchanged.
    from quorix._period import phase_layout
    from quorix._profile import _phase_season

    detrended = co2_monthly().to_numpy()[:n] - 350.0
    phase = np.arange(n) % period
    means = (np.bincount(phase[start:stop], weights=detrended[start:stop], minlength=period)
             / np.bincount(phase[start:stop], minlength=period))[phase]
    literal = means - means.sum() / n
    assert same_bits(_phase_season(detrended, period, start, stop), literal)
    kept_phase, kept_counts = phase_layout(n, period, start, stop)
    with pytest.raises(ValueError, match="read-only"):
        kept_counts[0] = 0.0
    assert same_bits(kept_phase, phase)


def test_baseline_without_season():
    y = co2_monthly().to_numpy()
    result = quorix.baseline(y, window=5, season=False)
    assert (result.seasonal == 0).all() and "period_source" not in result.meta
    assert result.meta["params"] == {"trend_window": 5, "season_period": None}
