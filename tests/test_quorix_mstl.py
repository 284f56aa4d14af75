"""quorix.mstl: one seasonal part per period, found in turn as MSTL does."""

import os
import re

import numpy as np
import pytest

if os.environ.get("QUORIX_SANITIZER"):
    pytest.skip("Python around the kernels (pandas, plots) under the sanitizer runtime", allow_module_level=True)
pd = pytest.importorskip("pandas")

import quorix  # noqa: E402

N = 24 * 7 * 8  # eight weeks of hours
T = np.arange(N, dtype=float)
DAILY = 3 * np.sin(2 * np.pi * T / 24)
WEEKLY = 2 * np.sin(2 * np.pi * T / 168 + 0.5)
HOURLY = pd.Series(0.01 * T + DAILY + WEEKLY + 0.3 * np.random.default_rng(0).standard_normal(N),
                   index=pd.date_range("2024-01-01", periods=N, freq="h"), name="load")


@pytest.fixture
def plt():
    plt = pytest.importorskip("matplotlib.pyplot")
    yield plt
    plt.close("all")


def relative_rms(found, truth):
    return float(np.sqrt(np.mean((np.asarray(found) - truth) ** 2) / np.mean(truth**2)))


def test_each_seasonal_part_near_its_truth():
    result = quorix.mstl(HOURLY, periods=(168, 24))
    assert list(result.seasonal.columns) == ["seasonal_24", "seasonal_168"] and result.meta["periods"] == [24, 168]
    # Measured 2.9 % and 4.4 % (statsmodels' MSTL on the same series: 5.8 % and 9.3 %).
    assert relative_rms(result.seasonal["seasonal_24"], DAILY) < 0.06
    assert relative_rms(result.seasonal["seasonal_168"], WEEKLY) < 0.06
    np.testing.assert_allclose(result.trend + result.seasonal.sum(axis=1) + result.resid, HOURLY, atol=1e-9)
    assert result.meta["method"] == "MSTL_SSA" and result.adjustments[0].startswith("period 24: ")


def test_arrays_frames_and_plots(plt):
    result = quorix.mstl(HOURLY.to_numpy(), periods=(24, 168), method="baseline")
    assert isinstance(result.seasonal, np.ndarray) and result.seasonal.shape == (N, 2)
    assert list(result.to_frame().columns) == ["observed", "trend", "seasonal_24", "seasonal_168", "resid"]
    fig = quorix.mstl(HOURLY).plot()
    assert [ax.get_ylabel() for ax in fig.axes] == ["Observed", "Trend", "seasonal_24", "seasonal_168", "Resid"]


@pytest.mark.parametrize("kwargs, error, message", [
    ({"periods": (24, 24)}, ValueError, "periods must differ from each other, got [24, 24]"),
    ({"periods": (24, 700)}, ValueError, "periods[1] must be an integer with 2 <= periods[1] <= len(y) // 2 = 672"),
    ({"periods": 24}, TypeError, "periods must be a sequence of integers, got 24"),
    ({"method": "stl"}, ValueError, "method must be one of 'ssa', 'baseline', got 'stl'"),
])
def test_errors(kwargs, error, message):
    with pytest.raises(error, match="^" + re.escape(message)):
        quorix.mstl(HOURLY, **kwargs)
