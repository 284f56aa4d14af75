"""robust=True: outliers found from the residual by STL's bisquare weights and
replaced by the fit, so that they no longer move the trend and the season."""

import os

import numpy as np
import pytest

if os.environ.get("QUORIX_SANITIZER"):
    pytest.skip("Python around the kernels under the sanitizer runtime", allow_module_level=True)
pd = pytest.importorskip("pandas")
seasonal = pytest.importorskip("statsmodels.tsa.seasonal")

import quorix  # noqa: E402
from quorix._robust import bisquare_weights  # noqa: E402
from quorix_data import co2_monthly  # noqa: E402


@pytest.fixture(scope="module")
def spoiled():
    """co2 with ten +-10 ppm outliers (seeded), and STL's parts of the clean series."""
    y = co2_monthly()
    rng = np.random.default_rng(0)
    where = np.sort(rng.choice(np.arange(12, y.size - 12), 10, replace=False))
    bad = y.copy()
    bad.iloc[where] += rng.choice([-10.0, 10.0], 10)
    return bad, where, seasonal.STL(y, period=12).fit()


def rms(a, b):
    a, b = np.asarray(a), np.asarray(b)
    finite = np.isfinite(a) & np.isfinite(b)
    return float(np.sqrt(np.mean((a[finite] - b[finite]) ** 2)))


@pytest.mark.parametrize("decompose", [quorix.ssa, quorix.baseline], ids=["ssa", "baseline"])
def test_outliers_no_longer_move_trend_and_season(spoiled, decompose):
    bad, where, clean = spoiled
    result = decompose(bad, robust=True)
    # Measured: ssa 0.18 / 0.15 ppm, baseline 0.16 / 0.26 (not robust: 0.25 / 0.25 and 0.41 / 0.35;
    # STL(robust=True) on the same data 0.09 / 0.10).
    assert rms(result.trend, clean.trend) < 0.3 and rms(result.seasonal, clean.seasonal) < 0.3
    assert set(where) <= set(result.meta["outliers"]) and len(result.meta["outliers"]) <= 15
    assert result.meta["robust"] and result.meta["converged"] and 1 < result.meta["robust_iterations"] <= 15
    assert result.observed.equals(bad) and (result.weights.iloc[where] == 0).all()
    assert np.array_equal(result.resid, (bad - result.trend) - result.seasonal, equal_nan=True)
    assert result.adjustments[-1].startswith("robust: ")


def test_mssa_robust_per_channel(spoiled):
    bad, where, _ = spoiled
    frame = pd.DataFrame({"spoiled": bad, "clean": co2_monthly()})
    result = quorix.mssa(frame, window=36, rank=8, robust=True)
    flagged = np.array(result.meta["outliers"])
    assert set(2 * where) <= set(flagged.tolist())  # row * 2 + column 0
    assert result.weights.shape == (bad.size, 2) and list(result.weights.columns) == ["spoiled", "clean"]


def test_bisquare_weights():
    r = np.array([0.0, 1.0, -1.0, 1.0, 100.0, np.nan])
    w = bisquare_weights(r)
    assert w[0] == 1.0 and w[4] == 0.0 and w[5] == 1.0
    assert w[1] == pytest.approx((1 - (1 / 6) ** 2) ** 2)
