"""The period test: find_period's answer at any level and scale, its calibration on
noise, and what the decompositions do with a series that has no period."""

import math
import os

import numpy as np
import pytest

if os.environ.get("QUORIX_SANITIZER"):
    pytest.skip("Python around the kernels (pandas, statsmodels data) under the sanitizer runtime",
                allow_module_level=True)
pd = pytest.importorskip("pandas")
datasets = pytest.importorskip("statsmodels.datasets")

import quorix  # noqa: E402
from quorix._period import fisher_pvalue  # noqa: E402
from quorix_data import co2_monthly, sunspots_yearly  # noqa: E402


def nile():
    return datasets.nile.load_pandas().data["volume"].to_numpy(dtype=np.float64)


def log_gdp():
    return np.log(datasets.macrodata.load_pandas().data["realgdp"].to_numpy(dtype=np.float64))


def elnino():
    return datasets.elnino.load_pandas().data.iloc[:, 1:].to_numpy(dtype=np.float64).ravel()


@pytest.mark.parametrize("series, period", [
    (lambda: co2_monthly().to_numpy(), 12),
    (sunspots_yearly, 11),
    (elnino, 12),
    (nile, None),  # 100 years of flow: autocorrelated, no cycle
    (log_gdp, None),  # seasonally adjusted, quarterly: growth and business cycles, no season
], ids=["co2", "sunspots", "elnino", "nile", "macro-gdp"])
def test_real_series(series, period):
    found = quorix.find_period(series(), full=True)
    assert found.period == period
    assert (found.pvalue < 1e-10) if period is not None else (found.pvalue > 0.1 and found.candidate is not None)


# y = level + sin(2 pi t / 12) + 0.01 noise, times the scale: a scale changes
# nothing but the exponents, a level nothing at all once centred.
BASE = np.sin(2 * np.pi * np.arange(240.0) / 12) + 0.01 * np.random.default_rng(0).standard_normal(240)


@pytest.mark.parametrize("level", [0.0, 1e6, 1e12])
@pytest.mark.parametrize("scale", [1e-310, 1e-300, 1e-200, 1e-100, 1e-13, 1.0, 1e13, 1e100, 1e200])
def test_any_level_and_scale(level, scale):
    found = quorix.find_period((level + BASE) * scale, full=True)
    assert (found.period, found.candidate) == (12, 12) and found.pvalue < 1e-30


def test_a_sum_that_overflows_is_no_warning():
    # Samples near 1e306 whose sum overflows: the finiteness check must not warn (warnings
    # are errors here) and the answer is the one at ordinary scale.
    y = (2.0 + BASE) * 1e306
    with np.errstate(over="ignore"):
        assert np.isinf(np.add.reduce(y))
    found = quorix.find_period(y, full=True)
    assert (found.period, found.candidate) == (12, 12) and found.pvalue < 1e-30


def test_the_level_mend_at_size():
    t = np.arange(4096.0)
    assert quorix.find_period((1e3 + np.sin(2 * np.pi * t / 12)) * 1e200) == 12
    assert quorix.find_period(1e12 + np.sin(2 * np.pi * np.arange(240.0) / 12)) == 12


@pytest.mark.parametrize("y", [
    np.full(100, 7.0), np.zeros(100), 3.0 - 0.5 * np.arange(100.0), 1e12 + 0.1 * np.arange(240.0),
    1e-300 * (1.0 + np.arange(200.0) ** 2),
], ids=["constant", "zeros", "line", "line-at-1e12", "parabola-at-1e-300"])
def test_no_variation_beyond_rounding_has_no_period(y):
    # The rounding of a line at 1e12 repeats every five samples; it is not a period.
    assert quorix.find_period(y, full=True) == (None, 0.0, 1.0, None)


@pytest.mark.parametrize("phi", [0.0, 0.5, 0.9, -0.5])
def test_noise_has_a_period_about_alpha_of_the_time(phi):
    rng = np.random.default_rng(7)
    trials, n = 300, 120
    hits = 0
    for _ in range(trials):
        e = rng.standard_normal(n + 100)
        x = np.empty_like(e)
        x[0] = e[0]
        for t in range(1, e.size):
            x[t] = phi * x[t - 1] + e[t]
        hits += quorix.find_period(x[100:]) is not None
    # alpha = 0.01: 3 expected; a test that ignored the red background finds
    # periods in most AR(0.9) series.
    assert hits <= 10


@pytest.mark.parametrize("g, m, expected", [
    (0.75, 2, 0.5),  # P(G > g) = 2 (1 - g) for two ordinates
    (0.4, 3, 3 * 0.6**2 - 3 * 0.2**2),
    (0.3, 3, 1.0),  # the largest of three is at least a third of their sum
    (0.6, 3, 3 * 0.4**2),
    (0.2, 50, sum((-1) ** (j - 1) * math.comb(50, j) * (1 - 0.2 * j) ** 49 for j in range(1, 5))),
    (1.0, 10, 0.0),
    (0.01, 10, 1.0),
])
def test_fisher_pvalue(g, m, expected):
    assert fisher_pvalue(g, m) == pytest.approx(expected, rel=1e-12, abs=1e-15)


def test_full_result_and_arguments():
    found = quorix.find_period(co2_monthly(), full=True)
    assert isinstance(found, quorix.PeriodResult) and found.period == found.candidate == 12
    assert 0.8 < found.strength <= 1.0
    assert quorix.find_period(nile(), alpha=0.95) is not None  # a loose level finds the noise's peak
    with pytest.raises(ValueError, match="alpha must be a finite number with 0 < alpha < 1, got 0.0"):
        quorix.find_period(nile(), alpha=0.0)
    with pytest.raises(TypeError, match="full must be True or False"):
        quorix.find_period(nile(), full=1)


# --- a series without a period ------------------------------------------------------

def test_decompositions_without_a_period():
    flow = pd.Series(nile(), index=pd.RangeIndex(1871, 1971), name="volume")
    for result in (quorix.ssa(flow), quorix.baseline(flow)):
        assert result.meta["period_source"] == "none" and (result.seasonal == 0).all()
        assert result.adjustments[0].startswith("no period: none given, none usable from the index, and "
                                                "quorix.find_period found none")
        middle = slice(10, 90)  # baseline's trend is NaN within half its window of each end
        assert np.allclose((result.trend + result.seasonal + result.resid)[middle], flow[middle])
    ssa = quorix.ssa(flow)
    assert ssa.meta["season_components"] == [] and ssa.meta["grouping"] == "no period"
    assert np.all(ssa.frequencies[ssa.meta["trend_components"]] <= 0.05)
    assert ssa.meta["trend_components"] == [i for i, f in enumerate(ssa.frequencies) if f <= 0.05]
    assert quorix.baseline(flow).meta["params"] == {"trend_window": 21, "season_period": None}
    both = quorix.mssa(pd.DataFrame({"flow": flow, "scaled": 2 * flow + 1}))
    assert both.meta["period_source"] == "none" and (both.seasonal.to_numpy() == 0).all()
    with pytest.raises(ValueError, match="^std needs a period and y has none: .*; give the period"):
        quorix.std(flow)
    with pytest.raises(ValueError, match="^gabor_clusters needs a period and y has none"):
        quorix.gabor_clusters(flow)
    # The caller's period is taken as given, and the test is not run.
    assert quorix.std(flow, 10).meta["period_source"] == "argument"


def test_detrending_is_numpys_polynomial_fit_bit_for_bit():
    # The fit keeps its design between calls of one length: each call must still be
    # polyfit and polyval's answer, for every length and degree in any order.
    from quorix._period import _detrended

    P = np.polynomial.polynomial
    series = [co2_monthly().to_numpy(), nile(), log_gdp(), co2_monthly().to_numpy()[:100], nile()]
    for values in series:
        for degree in (2, 0, 3, 2):
            scaled = (2.0 * np.arange(values.size) - (values.size - 1)) / max(values.size - 1, 1)
            literal = values - P.polyval(scaled, P.polyfit(scaled, values, degree))
            assert _detrended(values, degree).tobytes() == literal.tobytes()
    # Too few samples for the degree: the same warning as polyfit's.
    with pytest.warns(np.exceptions.RankWarning, match="poorly conditioned"):
        _detrended(np.array([1.0, 2.0]), 3)


def test_layouts_kept_by_length_give_the_answers_built_afresh(monkeypatch):
    # Phases, Fourier grids and waves are kept by length (and periods allowed): a kept
    # one must be the one the call would build, whatever the options and the order.
    import quorix._period

    co2 = co2_monthly().to_numpy()
    cases = [(co2[:240], {}), (co2[:240], {"min_period": 13}), (nile(), {"max_period": 20}),
             (co2[:240], {"max_period": 11}), (nile(), {}), (co2[:240] + np.sin(np.arange(240.0)), {})]
    kept = [quorix.find_period(y, full=True, **options) for _ in range(2) for y, options in cases]
    monkeypatch.setattr(quorix._period, "_CACHED_LENGTH", 0)
    afresh = [quorix.find_period(y, full=True, **options) for _ in range(2) for y, options in cases]
    assert kept == afresh
    assert {result.candidate for result in kept} != {kept[0].candidate}  # the options matter


@pytest.mark.parametrize("periods", [[2, 3], [11, 12, 13], [10, 11, 12, 13], [262, 263]])
def test_candidate_powers_in_one_array_are_each_candidates_own(periods):
    from quorix._period import _power_at, _powers_at

    for x in (co2_monthly().to_numpy() - 350.0, nile()[:100] - 900.0):
        assert _powers_at(x, periods) == [_power_at(x, p) for p in periods]
