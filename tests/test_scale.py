"""Every entry point at any scale: a series multiplied by 1e-300 ... 1e200, at a level
of 0, 1e6 or 1e12, gives the components and parts it gives at scale 1 times the
scale, or a clear error; and at ordinary scales the power-of-two scaling the
package applies leaves the kernels' bits."""

import functools
import math
import os
import warnings

import numpy as np
import pytest

import _quorix_native as qn

if os.environ.get("QUORIX_SANITIZER"):
    pytest.skip("Python around the kernels (pandas, plots) under the sanitizer runtime", allow_module_level=True)
pytest.importorskip("scipy")

import quorix  # noqa: E402
from quorix._scale import scale_exponent, scale_exponent_and_finite  # noqa: E402

SCALES = [1e-300, 1e-100, 1e-13, 1.0, 1e13, 1e100, 1e200]
LEVELS = [0.0, 1e6, 1e12]
N = 240


@functools.cache
def series(level):
    """level + a period-12 sine + 1 % noise: the adversarial probe's series."""
    t = np.arange(N, dtype=float)
    noise = np.random.default_rng(7).standard_normal(N)
    return level + np.sin(2 * np.pi * t / 12) + 0.01 * noise


def gappy(y):
    y = y.copy()
    y[[30, 31, 100, 170]] = np.nan
    return y


def parts(result, *names):
    return {name: np.asarray(getattr(result, name)) for name in names}


TRIPLE = ("trend", "seasonal", "resid")


def run_ssa(y, solver):
    result = quorix.ssa(y, 36, 6, period=12, solver=solver)
    out = parts(result, *TRIPLE)
    out["components"] = np.asarray(result.components)
    out["singular_values"] = result.singular_values
    groups = [result.meta["season_components"], result.meta["trend_components"] or [0]]
    # w-correlations are ratios: the same at every scale (compared as scale-free below).
    return out, {"kept": result.meta["components"], "wcorr": result.wcorr(groups)}


def run_mssa(y):
    result = quorix.mssa(np.column_stack([y, np.roll(y, 3)]), 36, 6, period=12)
    return parts(result, *TRIPLE), {"kept": len(result.singular_values)}


def run_gapfill(y):
    # A fixed number of decompositions: where a tolerance stops it depends on the
    # rounding of the scaled input, not on its scale.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        filled, iterations, converged = quorix.gapfill(gappy(y), 36, 6, tol=0.0, max_iter=25)
    # Stopped at the cap (unless the fill stopped changing at all): said out loud.
    assert [w.category for w in caught] == ([] if converged else [quorix.ConvergenceWarning])
    return {"filled": np.asarray(filled)}, {}


def run_vmd(y):
    with pytest.warns(quorix.ConvergenceWarning, match="vmd stopped at max_iter = 60"):
        result = quorix.vmd(y, 2, tol=1e-300, max_iter=60)  # a fixed number of iterations, as above
    return {"modes": result.modes}, {"omega": result.omega}


def run_stft(y):
    result = quorix.stft(y, 24, 6)
    return {"spectrum": result.spectrum, "inverse": result.inverse()}, {}


def run_gabor_clusters(y):
    result = quorix.gabor_clusters(y, 2, period=12)
    return parts(result, *TRIPLE), {"clusters": result.meta["used_clusters"]}


ENTRY_POINTS = {
    "std": lambda y: (parts(quorix.std(y, 12), *TRIPLE), {}),
    "std-average": lambda y: (parts(quorix.std(y, 12, shape="average"), *TRIPLE), {}),
    "baseline": lambda y: (parts(quorix.baseline(y, 12), *TRIPLE), {}),
    "baseline-extrapolate": lambda y: (parts(quorix.baseline(y, 12, ends="extrapolate"), *TRIPLE), {}),
    "ssa-exact": lambda y: run_ssa(y, "exact"),
    "ssa-fast": lambda y: run_ssa(y, "fast"),
    "mssa": run_mssa,
    "gapfill": run_gapfill,
    "vmd": run_vmd,
    "stft": run_stft,
    "gabor_clusters": run_gabor_clusters,
}
# Single precision: the spectrum holds 24 bits, whatever the scale.
TOLERANCE = {"stft": 1e-6, "gabor_clusters": 1e-5}
SINGLE_RANGE = {"stft"}  # refuses a series whose spectrum does not fit in complex64


@functools.cache
def reference(name, level):
    return ENTRY_POINTS[name](series(level))


@pytest.mark.parametrize("level", LEVELS, ids=["level-0", "level-1e6", "level-1e12"])
@pytest.mark.parametrize("scale", SCALES, ids=[f"{s:g}" for s in SCALES])
@pytest.mark.parametrize("name", list(ENTRY_POINTS))
def test_results_scale_with_the_series(name, scale, level):
    y = series(level) * scale
    if name in SINGLE_RANGE and not 2.0**-100 <= np.abs(y).max() * 12 < 2.0**127:
        with pytest.raises(ValueError, match=r"^x must have max \|x\| \* sum \|window\| within \[2\*\*-100, "
                                             r"2\*\*127\) .* to fit in single precision \(complex64\)"):
            ENTRY_POINTS[name](y)
        return
    got, facts = ENTRY_POINTS[name](y)
    expected, expected_facts = reference(name, level)
    assert facts.keys() == expected_facts.keys()
    size = np.abs(series(level)).max()
    # Multiplying by a power of ten rounds the input: by up to 2**-53 of its level, which
    # is that much times level / spread of the signal (1e-4 of the sine at a level of 1e12).
    rounding = 2.0**-53 * size / np.ptp(series(level) - level)
    for key, value in facts.items():
        if isinstance(value, np.ndarray):  # w-correlations and frequencies: free of the scale
            np.testing.assert_allclose(value, expected_facts[key], rtol=0, atol=1e-9 + 1e3 * rounding, err_msg=key)
        else:
            assert value == expected_facts[key], key
    rtol = TOLERANCE.get(name, 1e-12)
    for key, want in expected.items():
        have = np.asarray(got[key])
        assert np.isfinite(have).sum() == np.isfinite(want).sum(), key
        ratio = have / scale  # 1e-300 * 1e12 is normal: the division is accurate
        np.testing.assert_allclose(ratio, want, rtol=0, atol=rtol * size * (1 if key != "singular_values" else 100),
                                   equal_nan=True, err_msg=key)


def test_the_issue_probe_keeps_its_components_and_fills_its_gaps():
    y = series(1e3) * 1e-100
    result = quorix.ssa(y, 36, 6, period=12)
    assert result.meta["components"] == 6 and np.ptp(result.trend) > 0
    assert result.meta["scale"] == 2.0**-333
    assert any("divided by 2**-333" in text for text in result.meta["adjustments"])
    filled, _, converged = quorix.gapfill(gappy(y), 36, 6)
    assert converged and np.all(np.abs(filled / 1e-100 - series(1e3)) < 0.1)
    for solver in ("exact", "fast"):
        for scale in (1e-11, 1e-12, 1e-14, 1e-20, 1e200):
            assert quorix.ssa(series(1e3) * scale, 36, 6, period=12, solver=solver).meta["components"] == 6


@pytest.mark.parametrize("scale", [1e200, 1e-13], ids=["1e200", "1e-13"])
def test_std_seasonal_at_extreme_scales(scale):
    result = quorix.std(series(1e3) * scale, 12)
    np.testing.assert_allclose(result.seasonal / scale, quorix.std(series(1e3), 12).seasonal, atol=1e-9)


@pytest.mark.parametrize("scale", [1e200, 1e-9], ids=["1e200", "1e-9"])
def test_vmd_centre_frequencies_at_extreme_scales(scale):
    # The default tolerance: it is relative to the series, so the same frequencies come out.
    # The kernel's own ends: two modes of one sine both sit at its frequency.
    y = series(0.0)
    want = quorix.vmd(y, 2, ends="mirror").omega
    # Where the iterations stop depends on the rounding of y * scale: agreement to 1e-4, not
    # to the last bit (the fixed-iteration table above shows the last bits).
    np.testing.assert_allclose(quorix.vmd(y * scale, 2, ends="mirror").omega, want, rtol=1e-4)
    assert abs(want - 1 / 12).max() < 0.005


def test_gabor_features_refuse_a_spectrum_out_of_single_precision():
    window = np.hanning(24)
    features = quorix.gabor_features(series(0.0) * 1e13, 24, 6, 32, window, True)
    assert np.isfinite(features).all()
    for scale in (1e100, 1e-100):
        with pytest.raises(ValueError, match="to fit in single precision"):
            quorix.gabor_features(series(0.0) * scale, 24, 6, 32, window, True)


# The second channel's scale beside the first's 1e150: 1e-100, 1e-290, zero and 1e-350 of it.
@pytest.mark.parametrize("small, faint", [(1e50, False), (1e-140, False), (0.0, False), (1e-200, True)],
                         ids=["1e-100", "1e-290", "zero", "1e-350"])
def test_mssa_names_a_channel_too_faint_beside_the_largest(small, faint):
    # The joint singular vectors hold each channel's share: below the smallest normal double
    # it cannot be held, and the faint channel's parts come out as zeros.
    t = np.arange(240.0)
    a = 1.0 + 0.01 * t + np.sin(2 * np.pi * t / 12)
    b = 0.5 + 0.02 * t + np.cos(2 * np.pi * t / 12)
    y = np.stack([1e150 * a, small * b], axis=1)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = quorix.mssa(y, window=48, rank=4, period=12, solver="exact")
    named = [w for w in caught if "times smaller than the largest" in str(w.message)]
    assert len(named) == faint
    if faint:
        assert "[1]" in str(named[0].message) and issubclass(named[0].category, UserWarning)
        assert not result.trend[:, 1].any()  # what the warning is about
    elif small:
        # Still resolved: the faint channel's trend is the same shape at any distance.
        reference = quorix.mssa(np.stack([a, 1e-100 * b], axis=1), window=48, rank=4, period=12, solver="exact")
        np.testing.assert_allclose(result.trend[:, 1] / small, reference.trend[:, 1] / 1e-100, rtol=1e-9)


# --- the exponent, and the kernels' bits at ordinary scales --------------------------


@pytest.mark.parametrize("values, exponent", [
    (np.array([1e12, 1e12 + 1.5]), -1),
    (np.array([0.0, 3.0]), 0),  # max |y - mean| = 1.5
    (np.array([5.0, 5.0, 5.0]), 2),  # no spread: the level's exponent
    (np.zeros(4), 0),
    (np.array([np.nan, 1.0, 5.0, np.inf]), 1),
    (np.full(3, np.nan), 0),
    (np.array([1e308, -1e308]), 1023),  # the mean of the scaled copy cannot overflow
    (np.array([[0.0, 10.0], [1.0, -10.0]]), 3),  # per column
], ids=["level", "pair", "constant", "zeros", "non-finite", "all-nan", "huge", "columns"])
def test_scale_exponent(values, exponent):
    assert scale_exponent(values) == exponent


@pytest.mark.parametrize("values", [[0.0, 3.0], [1e12, 1e12 + 1.5], [-np.inf, 1.0, 2.0], [1.0, np.inf], [np.inf, -np.inf],
                                    [np.nan, 1.0, 4.0], [-np.inf, -np.inf], [1e308, 1e308, -1e308], [5e-324, 0.0],
                                    [2.0, 2.0, 2.0 + 2.0**-51]])
def test_scale_exponent_of_one_series_is_that_of_its_column(values):
    # One series takes a shorter way through the same reductions: it must agree with the general one,
    # and so must the finiteness read from the same pass (the baseline's check of its input).
    array = np.array(values)
    assert scale_exponent(array) == scale_exponent(array[:, None])
    finite = bool(np.isfinite(array).all())
    assert scale_exponent_and_finite(array) == scale_exponent_and_finite(array[:, None]) == (scale_exponent(array),
                                                                                               finite)


def bits(a):
    return np.ascontiguousarray(a).tobytes()


@pytest.mark.parametrize("factor", [2.0**-9, 3.0, 1e4, 37.5], ids=["2^-9", "3", "1e4", "37.5"])
def test_ordinary_scales_keep_the_kernels_bits(factor):
    # The package runs the kernels on y * 2**-e: a linear kernel gives its bits on y times 2**-e exactly.
    y = series(10.0) * factor
    assert scale_exponent(y) != 0
    std = quorix.std(y, 12)
    native = qn.std_decompose(y, 12, "STD", 128, 1e-12)
    assert bits(std.seasonal) == bits(native["season"]) and bits(std.resid) == bits(native["residual"])
    base = quorix.baseline(y, 12, ends="zeros")
    assert bits(base.trend) == bits(qn.ma_baseline_decompose(y, 13, 12)["trend"])
    for solver, mode in (("exact", "exact"), ("fast", "fast")):
        ssa = quorix.ssa(y, 36, 6, trend_components=[0], season_components=[1, 2], solver=solver)
        native = qn.ssa_decompose(y, 36, 6, [0], [1, 2], 1.0, None, 0.25, None, mode)
        assert bits(ssa.trend) == bits(native["trend"]) and bits(ssa.seasonal) == bits(native["season"]), solver
        assert ssa.meta["singular_values"] == native["meta"]["singular_values"]
    assert math.log2(std.meta["scale"]) == scale_exponent(y)


def test_a_mean_as_the_package_takes_it_is_numpys():
    # Several paths take a mean as NumPy's sum over the count, to skip the wrapper of .mean():
    # the bits must be those of .mean() (pairwise summation, then one division).
    rng = np.random.default_rng(5)
    for n in (1, 7, 100, 129, 1000, 100_003):
        x = rng.standard_normal(n) * 1e3 + 1e9
        assert float(np.add.reduce(x)) / n == x.mean()
