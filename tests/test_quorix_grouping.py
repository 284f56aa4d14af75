"""The season of quorix.ssa and quorix.mssa: the period's harmonics by default, the
kernel's fundamental rule as an option with its bits, pairs kept together, and every
fallback named."""

import os

import numpy as np
import pytest

if os.environ.get("QUORIX_SANITIZER"):
    pytest.skip("Python around the kernels (pandas, statsmodels) under the sanitizer runtime",
                allow_module_level=True)
pd = pytest.importorskip("pandas")
threadpoolctl = pytest.importorskip("threadpoolctl")

import _quorix_native as qn  # noqa: E402
import quorix  # noqa: E402
from quorix._grouping import by_harmonics  # noqa: E402
from quorix_data import co2_monthly  # noqa: E402


def native(y, window, rank, **kwargs):
    with threadpoolctl.threadpool_limits(1, user_api="blas"):
        return qn.ssa_decompose(y, window, rank, **kwargs)


def test_co2_season_holds_its_harmonics_and_matches_stl():
    stl = pytest.importorskip("statsmodels.tsa.seasonal").STL(co2_monthly(), period=12).fit()
    rms = {}
    for rule in ("harmonics", "fundamental"):
        result = quorix.ssa(co2_monthly(), season=rule)
        rms[rule] = float(np.sqrt(np.mean((result.seasonal - stl.seasonal) ** 2)))
    assert rms["harmonics"] < 0.2 < 0.5 < rms["fundamental"]  # measured 0.148 and 0.545 ppm


@pytest.mark.parametrize("window, rank", [(120, 10), (36, 8)])
def test_bits_are_the_kernels(window, rank):
    y = co2_monthly().to_numpy()
    fundamental = quorix.ssa(y, window, rank, season="fundamental")
    kernel = native(y, window, rank, primary_period=12)
    for part, key in (("trend", "trend"), ("seasonal", "season"), ("resid", "residual")):
        assert np.array_equal(getattr(fundamental, part), kernel[key])
    # The default grouping sums the same components in the kernel's order: the
    # kernel given the same lists gives the same bits.
    harmonics = quorix.ssa(y, window, rank)
    assert harmonics.meta["season_harmonics"] == [1, 1, 2, 2]
    listed = native(y, window, rank, trend_components=harmonics.meta["trend_components"],
                    season_components=harmonics.meta["season_components"])
    for part, key in (("trend", "trend"), ("seasonal", "season"), ("resid", "residual")):
        assert np.array_equal(getattr(harmonics, part), listed[key])


def test_nyquist_harmonic_is_one_component():
    t = np.arange(200.0)
    y = 0.01 * t + np.sin(2 * np.pi * t / 4) + 0.3 * (-1.0) ** t
    result = quorix.ssa(y, 40, 5, period=4)
    assert sorted(result.meta["season_harmonics"]) == [1, 1, 2]
    assert np.allclose(result.seasonal, np.sin(2 * np.pi * t / 4) + 0.3 * (-1.0) ** t, atol=0.05)


def test_a_pair_straddling_the_band_goes_whole():
    # n = 100, period 12: the band around 1/12 is +-1/48. A pair measured one bin
    # apart, 0.095 (inside) and 0.105 (outside), is one oscillation at 0.1: inside.
    grouping = by_harmonics(np.array([0.01, 0.095, 0.105, 0.3]), np.array([10.0, 5.0, 4.9, 1.0]), 100, 12,
                            0.25, None)
    assert (grouping.trend, grouping.season, grouping.harmonics) == ([0], [1, 2], [1, 1])
    # Singular values far apart are not a pair: each is judged alone.
    alone = by_harmonics(np.array([0.01, 0.095, 0.105]), np.array([10.0, 5.0, 1.0]), 100, 12, 0.25, None)
    assert alone.season == [1]


def test_fallbacks_are_named_and_the_default_has_none():
    macro = np.log(pytest.importorskip("statsmodels.datasets").macrodata.load_pandas().data[
        ["realgdp", "realcons", "realinv"]])
    macro.index = pd.period_range("1959Q1", periods=len(macro), freq="Q")
    channels = (macro - macro.mean()) / macro.std(ddof=0)
    kernel_rule = quorix.mssa(channels, window=24, rank=8, season="fundamental")
    assert kernel_rule.meta["season_components"] == [5] and kernel_rule.meta["season_harmonics"] == [None]
    assert kernel_rule.adjustments[-1].startswith("component 5 taken as season because none is within 0.0625 of 1 / 4")
    default = quorix.mssa(channels, window=24, rank=8)
    assert default.meta["season_components"] == [] and (default.seasonal.to_numpy() == 0).all()
    assert default.adjustments[-1] == "no component near a harmonic of period 4: the season is zero"


def test_mssa_takes_the_harmonics_too():
    co2 = co2_monthly()
    frame = pd.DataFrame({"co2": co2, "twice": 2 * co2})
    result = quorix.mssa(frame, window=36, rank=8)
    assert result.meta["grouping"] == "harmonics" and sorted(set(result.meta["season_harmonics"])) == [1, 2]
    with pytest.raises(ValueError, match="season must be one of 'harmonics', 'fundamental', got 'all'"):
        quorix.ssa(co2, season="all")


def test_mssa_names_the_row_and_column_of_a_gap():
    y = np.random.default_rng(0).standard_normal((20, 3))
    y[4, 2] = np.nan
    with pytest.raises(ValueError, match=r"y holds NaN or an infinity at \(row, column\) \[\(4, 2\)\]; fill"):
        quorix.mssa(y, 5)
