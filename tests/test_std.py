"""Seasonal-trend-dispersion decomposition (std_decompose), both variants."""

import math

import numpy as np
import pytest

import _quorix_native as qn

SIGNATURE = (
    "std_decompose(y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], "
    "period: object = None, variant: str = 'STD', "
    "max_period_search: typing.SupportsInt | typing.SupportsIndex = 128, "
    "eps: typing.SupportsFloat | typing.SupportsIndex = 1e-12) -> dict\n"
)
VARIANT_ERROR = "STD native kernel variant must be 'STD' or 'STDR'."
SERIES_ERROR = "Input series must be a 1D float64 array."


def reference_std(y, P, variant, eps=1e-12):
    """The decomposition written out cycle by cycle in plain Python floats, with
    every sum in index order: the kernel must agree with it to the bit."""
    n = len(y)
    trend, disp, shape_out, season = [0.0] * n, [0.0] * n, [0.0] * n, [0.0] * n
    shapes = []
    for s in range(0, n, P):
        e = min(s + P, n)
        total = 0.0
        for i in range(s, e):
            total = total + y[i]
        m = total / float(e - s)
        d = [y[i] - m for i in range(s, e)]
        sq = 0.0
        for v in d:
            sq = sq + v * v
        w = math.sqrt(sq)
        if w > eps:
            shape = [v / w for v in d]
        else:
            w, shape = 0.0, [0.0] * len(d)
        for i in range(s, e):
            trend[i], disp[i], shape_out[i], season[i] = m, w, shape[i - s], w * shape[i - s]
        shapes.append((s, shape))
    average = None
    if variant == "STDR":
        total, count = [0.0] * P, [0.0] * P
        for _, shape in shapes:
            for k, v in enumerate(shape):
                total[k] += v
                count[k] += 1.0
        average = [total[k] / count[k] for k in range(P)]
        for s, shape in shapes:
            for k in range(len(shape)):
                shape_out[s + k] = average[k]
                season[s + k] = disp[s + k] * average[k]
    residual = [(y[i] - trend[i]) - season[i] for i in range(n)]
    return trend, season, residual, disp, shape_out, average


def assert_matches_reference(y, result, P, variant, eps=1e-12):
    trend, season, residual, disp, shape, average = reference_std(list(y), P, variant, eps)
    np.testing.assert_array_equal(result["trend"], trend, strict=True)
    np.testing.assert_array_equal(result["season"], season, strict=True)
    np.testing.assert_array_equal(result["residual"], residual, strict=True)
    comps = result["components"]
    np.testing.assert_array_equal(comps["dispersion"], disp, strict=True)
    np.testing.assert_array_equal(comps["seasonal_shape"], shape, strict=True)
    if variant == "STDR":
        np.testing.assert_array_equal(comps["average_seasonal_shape"], average, strict=True)


@pytest.fixture
def series_with_special_cycles():
    """Random cycles of period 5, with one constant cycle, one cycle of equal
    inexact values, one containing NaN, and an incomplete last cycle."""
    y = np.random.default_rng(7).normal(size=48) * 3.0 + 1.0
    y[5:10] = 5.0
    y[10:15] = 0.1
    y[17] = np.nan
    return y


def test_signature_and_table_position():
    assert qn.std_decompose.__doc__ == SIGNATURE
    names = [name for name in vars(qn) if name.endswith("_decompose")]
    assert names.index("std_decompose") + 1 == names.index("ma_baseline_decompose")


@pytest.mark.parametrize("variant", ["STD", "STDR"])
def test_worked_example(variant):
    y = np.array([0.0, 1.0, 0.0, 0.0, 0.0, 1.0])
    r = qn.std_decompose(y, 3, variant)
    assert list(r) == ["trend", "season", "residual", "components", "meta"]
    assert r["meta"] == {"method": variant + "_NATIVE", "period": 3, "n_cycles": 2,
                         "incomplete_cycle": False}
    assert list(r["meta"]) == ["method", "period", "n_cycles", "incomplete_cycle"]
    np.testing.assert_allclose(r["trend"], 1 / 3, rtol=1e-15)
    np.testing.assert_allclose(r["components"]["dispersion"], math.sqrt(6) / 3, rtol=1e-15)
    if variant == "STD":
        assert list(r["components"]) == ["dispersion", "seasonal_shape"]
        np.testing.assert_allclose(r["season"], y - 1 / 3, atol=1e-15)
        np.testing.assert_allclose(r["residual"], 0.0, atol=1e-15)
    else:
        assert list(r["components"]) == ["average_seasonal_shape", "dispersion", "seasonal_shape"]
        a = 1 / math.sqrt(6)
        np.testing.assert_allclose(r["components"]["average_seasonal_shape"], [-a, a / 2, a / 2],
                                   rtol=1e-15)
        np.testing.assert_allclose(r["season"], [-1 / 3, 1 / 6, 1 / 6] * 2, rtol=1e-15)
        np.testing.assert_allclose(r["residual"], [0, 0.5, -0.5, 0, -0.5, 0.5], atol=1e-15)
    for arr in (r["trend"], r["season"], r["residual"], *r["components"].values()):
        assert arr.dtype == np.float64 and arr.flags.c_contiguous and arr.flags.owndata
    assert_matches_reference(y, r, 3, variant)


@pytest.mark.parametrize("variant", ["STD", "STDR"])
@pytest.mark.parametrize("period, P, n_cycles, incomplete", [
    (5, 5, 10, True),
    (4, 4, 12, False),
    (48, 48, 1, False),
    (2147483647, 48, 1, False),
    (1, 1, 48, False),
    (0, 1, 48, False),
    (-2147483648, 1, 48, False),
], ids=["incomplete", "complete", "whole", "huge", "one", "zero", "most-negative"])
def test_bit_identical_to_cycle_walk(series_with_special_cycles, variant, period, P, n_cycles,
                                     incomplete):
    y = series_with_special_cycles
    r = qn.std_decompose(y, period, variant)
    assert r["meta"] == {"method": variant + "_NATIVE", "period": P, "n_cycles": n_cycles,
                         "incomplete_cycle": incomplete}
    assert_matches_reference(y, r, P, variant)


def test_special_cycles(series_with_special_cycles):
    y = series_with_special_cycles
    for variant in ("STD", "STDR"):
        r = qn.std_decompose(y, 5, variant)
        c = r["components"]
        # A constant cycle is exactly flat; equal inexact values are flat too.
        assert np.all(r["trend"][5:10] == 5.0) and np.all(r["residual"][5:10] == 0.0)
        for sl in (slice(5, 10), slice(10, 15), slice(15, 20)):
            assert np.all(c["dispersion"][sl] == 0.0) and np.all(r["season"][sl] == 0.0)
        assert np.all(np.abs(r["residual"][10:15]) < 1e-15)
        # The NaN cycle: NaN trend and residual, zero shape, no NaN elsewhere.
        assert np.all(np.isnan(r["trend"][15:20])) and np.all(np.isnan(r["residual"][15:20]))
        assert not np.isnan(np.delete(r["residual"], np.s_[15:20])).any()
        assert not np.isnan(c["seasonal_shape"]).any()
        if variant == "STDR":
            assert not np.isnan(c["average_seasonal_shape"]).any()


def test_period_one_reproduces_series_exactly():
    y = np.random.default_rng(3).normal(size=17)
    for period in (0, -5, 1):
        r = qn.std_decompose(y, period, "STDR")
        assert r["meta"]["period"] == 1 and r["meta"]["n_cycles"] == 17
        np.testing.assert_array_equal(r["trend"], y)
        assert np.all(r["season"] == 0.0) and np.all(r["residual"] == 0.0)
        np.testing.assert_array_equal(r["components"]["average_seasonal_shape"], [0.0])


def test_negative_eps_makes_flat_cycles_nan():
    r = qn.std_decompose([2.0, 2.0, 1.0, 3.0], 2, eps=-1.0)
    assert np.all(np.isnan(r["season"][:2])) and np.all(np.isfinite(r["season"][2:]))


@pytest.mark.parametrize("variant", ["STD", "stdr"])
def test_empty_series(variant):
    r = qn.std_decompose(np.empty(0), None, variant)
    assert list(r) == ["trend", "season", "residual", "components", "meta"]
    assert list(r["components"]) == ["dispersion", "seasonal_shape"]
    for arr in (r["trend"], r["season"], r["residual"], *r["components"].values()):
        assert arr.shape == (0,) and arr.dtype == np.float64
    assert r["meta"] == {"method": variant.upper() + "_NATIVE", "period": 0, "n_cycles": 0,
                         "incomplete_cycle": False}


def sine(n, period):
    return np.cos(2 * np.pi * np.arange(n) / period)


def with_nan(n):
    y = np.ones(n)
    y[n // 2] = np.nan
    return y


@pytest.mark.parametrize("y, max_search, expected", [
    (sine(240, 12), 128, 12),
    (sine(96, 12) + 0.01 * np.arange(96), 128, 12),
    (sine(240, 12), 5, 5),
    (sine(240, 12), 1, 2),
    (sine(240, 12), 0, 2),
    (sine(240, 12), -7, 2),
    (sine(10, 2.5), 128, 3),     # 1/f = 2.5 rounds away from zero
    (sine(9, 4.5), 128, 5),      # 1/f = 4.5
    (np.zeros(50), 128, 50),     # all powers 0: the first bin, period n
    (np.zeros(50), 2147483647, 50),
    (with_nan(40), 128, 10),     # NaN: max(2, min(n/4, max_period_search))
    (with_nan(40), 4, 4),
    (with_nan(40), -1, 2),
    (with_nan(4), 128, 2),
    (np.arange(3.0), 128, 3),    # short series: one cycle
    (np.arange(2.0), 1, 2),
    (np.arange(1.0), 128, 1),
], ids=["sine-12", "sine-drift", "clamp-5", "clamp-1", "clamp-0", "clamp-neg", "half-2.5",
        "half-4.5", "zeros", "zeros-huge-search", "nan-40", "nan-clamp", "nan-neg", "nan-4",
        "n3", "n2", "n1"])
def test_estimated_period(y, max_search, expected):
    r = qn.std_decompose(y, None, "STD", max_search)
    assert r["meta"]["period"] == expected
    assert r["meta"]["n_cycles"] == -(-len(y) // expected)


def centred_scaled(x):
    """A finite series centred and scaled as the estimate takes it: divided by the
    power of two of its largest magnitude, its mean (summed in index order) taken
    out, divided by the power of two of the largest deviation. Exact steps but
    for the mean."""
    def ilogb(v):
        return math.frexp(v)[1] - 1

    largest = max(abs(v) for v in x)
    y = [math.ldexp(v, -ilogb(largest)) for v in x] if largest else list(x)
    total = 0.0
    for v in y:
        total = total + v
    d = [v - total / len(y) for v in y]
    spread = max(abs(v) for v in d)
    return [math.ldexp(v, -ilogb(spread)) for v in d] if spread else d


def direct_scan_period(y, max_search):
    """The period estimate written out: the periodogram peak by the direct scan of
    every bin of the centred and scaled series in plain Python floats (libm's cos
    and sin, the kernel's order of operations), then 1/f rounded half away from
    zero and clamped."""
    n = len(y)
    x = centred_scaled([float(v) for v in y])
    best_f, best_p = 0.0, -1.0
    for k in range(1, n // 2 + 1):
        step = (k * 6.283185307179586) / n
        re = im = 0.0
        for j in range(n):
            a = j * step
            re = re + math.cos(a) * x[j]
            im = im - math.sin(a) * x[j]
        power = im * im + re * re
        if power > best_p:
            best_f, best_p = (k * 1.0) / n, power
    if best_f <= 1e-12:
        return max(2, min(max(2, n // 4), max_search))
    return max(2, min(math.floor(1.0 / best_f + 0.5), max_search, n))


def two_tones(n, k1, k2):
    t = np.arange(n)
    return np.cos(2 * np.pi * k1 * t / n) + np.cos(2 * np.pi * k2 * t / n)


def impulse(n, at):
    y = np.zeros(n)
    y[at] = -3.0
    return y


@pytest.mark.parametrize("y", [
    np.random.default_rng(1).normal(size=64),
    np.random.default_rng(2).normal(size=101),
    two_tones(64, 3, 11),          # equal powers: rounding decides between 3 and 11
    two_tones(90, 4, 9),
    impulse(60, 7) + impulse(60, 31),  # nearly flat: rounding decides
    sine(120, 7.5) + 1000.0,       # a tone on a large offset
    sine(77, 11) * 1e-120,         # tiny and huge magnitudes
    sine(77, 11) * 1e150,
    sine(64, 8) * 1e300,           # sums near overflow
    sine(96, 12) + 1e15,           # a level far above the variation
    np.random.default_rng(3).normal(size=80) * 1e-310,  # subnormal
], ids=["noise-64", "noise-101", "two-tones-64", "two-tones-90", "two-impulses",
        "offset", "tiny", "huge", "near-overflow", "level", "subnormal"])
def test_estimated_period_matches_direct_scan(y):
    search = 2147483647
    period = qn.std_decompose(y, None, "STD", search)["meta"]["period"]
    assert period == direct_scan_period(y, search)


LONG = 65536


@pytest.mark.parametrize("y", [
    *(level + sine(LONG, 12) for level in (1e6, 1e9, 1e11, 1e12, 1e13, 1e15, -1e15)),
    *(scale * (sine(LONG, 12) + np.random.default_rng(4).normal(scale=0.3, size=LONG))
      for scale in (1e200, 1e-310)),
], ids=["1e6", "1e9", "1e11", "1e12", "1e13", "1e15", "-1e15", "scale-1e200", "scale-1e-310"])
def test_estimated_period_ignores_level_and_scale(y):
    # The level leaks into every bin of a scan over the raw values through the
    # rounding of the angles; powers of 1e200-sized values overflow, subnormal
    # ones lose their bits. The peak is that of the variation all the same.
    assert qn.std_decompose(y)["meta"]["period"] == 12


def spike(n, at, base=0.25):
    y = np.full(n, base)
    y[at] = 9.0
    return y


@pytest.mark.parametrize("y", [
    np.full(48, 2.5),
    np.full(1 << 16, 2.5),
    np.full(1 << 16, -0.0),
    impulse(60, 7),
    spike(1 << 16, 0),
    spike(1 << 16, 12345),
    spike(1 << 16 | 1, (1 << 16) - 0),
], ids=["constant-48", "constant-65536", "negative-zeros", "impulse", "spike-first",
        "spike-inside", "spike-last-odd"])
def test_exactly_flat_spectrum_takes_the_first_bin(y):
    # Every bin has the same exact power, so the tie rule picks bin 1: period n
    # (the direct scan would pick a bin by its rounding, after O(n^2) work).
    n = len(y)
    assert qn.std_decompose(y, None, "STD", 2147483647)["meta"]["period"] == n
    assert qn.std_decompose(y)["meta"]["period"] == min(n, 128)


@pytest.mark.parametrize("at", [0, 5000, 65535])
@pytest.mark.parametrize("value", [np.nan, np.inf, -np.inf])
def test_non_finite_sample_in_a_long_series(at, value):
    # NaN makes every power NaN: no peak, the fallback period. An infinity makes
    # every power +inf or NaN; the first +inf bin is the peak (none when the
    # first sample is infinite, where sin(0) * inf is NaN in every bin).
    y = np.sin(np.arange(65536) * (2 * np.pi / 24))
    y[at] = value
    period = qn.std_decompose(y, None, "STD", 2147483647)["meta"]["period"]
    if np.isnan(value) or at == 0:
        assert period == 65536 // 4
    else:
        assert period == 65536


def test_given_period_ignores_max_period_search():
    assert qn.std_decompose(sine(60, 12), 20, "STD", 3)["meta"]["period"] == 20


@pytest.mark.parametrize("variant, method", [("stdr", "STDR_NATIVE"), ("Std", "STD_NATIVE"),
                                             (b"sTdR", "STDR_NATIVE")])
def test_variant_is_case_insensitive(variant, method):
    assert qn.std_decompose([1.0, 2.0, 3.0, 4.0], 2, variant)["meta"]["method"] == method


@pytest.mark.parametrize("args, exc, message", [
    ((np.zeros((4, 1)), "12", "bad"), ValueError, SERIES_ERROR),
    ((3.0, None, "STD"), ValueError, SERIES_ERROR),
    ((np.zeros(8), "12", "bad"), ValueError, VARIANT_ERROR),
    ((np.zeros(8), None, ""), ValueError, VARIANT_ERROR),
    ((np.zeros(8), None, " STD"), ValueError, VARIANT_ERROR),
    ((np.zeros(8), None, "STD "), ValueError, VARIANT_ERROR),
    ((np.zeros(8), None, "STDRR"), ValueError, VARIANT_ERROR),
    ((np.zeros(8), None, "STD\0"), ValueError, VARIANT_ERROR),
    ((np.zeros(8), None, "\u017ftd"), ValueError, VARIANT_ERROR),  # long s: not ASCII
    ((np.zeros(8), 12.0, "STD"), RuntimeError, "Unable to cast Python instance of type"),
    ((np.zeros(8), "12", "STD"), RuntimeError, "Unable to cast Python instance of type"),
    ((np.zeros(8), 2**31, "STD"), RuntimeError, "Unable to cast Python instance of type"),
    ((np.zeros(0), 12.0, "STD"), RuntimeError, "Unable to cast Python instance of type"),
], ids=["2d-first", "scalar", "variant-before-period", "empty-variant", "leading-blank",
        "trailing-blank", "other-word", "nul", "non-ascii", "float-period", "text-period",
        "period-out-of-range", "empty-series-period"])
def test_errors_in_order(args, exc, message):
    with pytest.raises(exc) as info:
        qn.std_decompose(*args)
    assert str(info.value).startswith(message)
    if exc is ValueError:
        assert str(info.value) == message


def test_period_accepts_integer_like_objects():
    y = sine(30, 6)
    assert qn.std_decompose(y, np.int64(6))["meta"]["period"] == 6
    assert qn.std_decompose(y, True)["meta"]["period"] == 1
