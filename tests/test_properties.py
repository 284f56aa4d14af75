"""Properties that hold for arbitrary finite series (Hypothesis)."""

import numpy as np
from hypothesis import given, settings, strategies as st
from hypothesis.extra.numpy import arrays

import _quorix_native as qn
from helpers import UNDER_ASAN, same_result

finite = st.floats(min_value=-1e6, max_value=1e6, allow_nan=False, allow_infinity=False)
series = arrays(np.float64, st.integers(0, 200), elements=finite)
int32 = st.integers(-(2**31), 2**31 - 1)
# Fewer examples under the sanitizers, where each costs far more.
PROPERTY_SETTINGS = settings(max_examples=10 if UNDER_ASAN else 60, deadline=None)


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


# Gabor parameters: the window sits in the first win_len of n_fft places. Window
# values are 0 or at least 1/4 in magnitude, so a covered sample's window square
# sum is 0 or at least 1/16 and the float32 rounding of the spectrum stays small
# after the division.
gabor_params = st.integers(1, 24).flatmap(lambda win_len: st.tuples(
    st.just(win_len), st.integers(1, 30), st.integers(win_len, win_len + 40),
    arrays(np.float64, win_len, elements=st.one_of(
        st.just(0.0), st.floats(0.25, 2.0), st.floats(-2.0, -0.25)))))
moderate = arrays(np.float64, st.integers(0, 160),
                  elements=st.floats(-1e3, 1e3, allow_nan=False, allow_infinity=False))


def _window_square_sum(n, win_len, hop, window):
    frames = 1 if n < win_len else (n - win_len) // hop + 1
    den = np.zeros(n + win_len)
    for i in range(frames):
        den[i * hop:i * hop + win_len] += window * window
    return den[:n]


@PROPERTY_SETTINGS
@given(moderate, gabor_params)
def test_gabor_inverse_reproduces_covered_samples(x, params):
    win_len, hop, n_fft, window = params
    x_before, w_before = x.copy(), window.copy()
    Z = qn.gabor_stft_rfft(x, win_len, hop, n_fft, window)
    Z_before = Z.copy()
    y = qn.gabor_istft_rfft(Z, win_len, hop, n_fft, window, x.size)
    assert x.tobytes() == x_before.tobytes() and window.tobytes() == w_before.tobytes()
    assert Z.tobytes() == Z_before.tobytes()
    assert same_result(Z, qn.gabor_stft_rfft(x, win_len, hop, n_fft, window))
    assert same_result(y, qn.gabor_istft_rfft(Z, win_len, hop, n_fft, window, x.size))
    covered = _window_square_sum(x.size, win_len, hop, window) > 1e-12
    assert not y[~covered].any()
    # Each frame's spectrum is rounded to float32 (relative 2^-24 per part); a
    # covered sample sums at most ceil(win_len/hop) frames over a square sum of at
    # least 1/16.
    scale = max(float(np.abs(x).max(initial=0.0)), 1.0)
    overlap = -(-win_len // hop)
    bound = 2.0**-22 * 2.0 * 2.0 * win_len * scale * overlap * 16
    np.testing.assert_allclose(y[covered], x[covered], rtol=0, atol=bound)


cluster_models = st.integers(1, 5).flatmap(lambda k: st.tuples(
    arrays(np.float32, (k, 3), elements=st.floats(-2, 2, width=32)),
    arrays(np.float32, 3, elements=st.floats(-1, 1, width=32)),
    arrays(np.float32, 3, elements=st.one_of(st.just(0.0), st.floats(0.125, 2, width=32)))))


@PROPERTY_SETTINGS
@given(moderate, gabor_params, cluster_models, st.booleans(), st.integers(-2, 6),
       st.floats(-0.5, 1.5))
def test_gabor_cluster_parts_reproduce_the_series(x, params, model, use_log_amp, max_clusters,
                                                 threshold):
    win_len, hop, n_fft, window = params
    centroids, mu, sigma = model
    inputs = [x, centroids, mu, sigma, window]
    before = [a.copy() for a in inputs]
    args = (x, centroids, mu, sigma, win_len, hop, n_fft, window, use_log_amp, max_clusters,
            threshold)
    result = qn.gabor_cluster_decompose(*args)
    assert all(a.tobytes() == b.tobytes() for a, b in zip(inputs, before))
    assert same_result(result, qn.gabor_cluster_decompose(*args))
    # Components are added in cluster order, each to the total and to its part:
    # the trend when the centroid's frequency, mapped back with the guarded
    # scale in single precision, is at most the threshold.
    scale1 = sigma[1] if abs(sigma[1]) > np.float32(1e-12) else np.float32(1.0)
    total, trend, season = (np.zeros(x.size) for _ in range(3))
    for name, component in result["components"].items():
        k = int(name.removeprefix("Cluster_"))
        total = total + component
        if threshold >= float(scale1 * centroids[k, 1] + mu[1]):
            trend = trend + component
        else:
            season = season + component
    assert [int(name[8:]) for name in result["components"]] == result["meta"]["used_clusters"]
    for key, expected in (("trend", trend), ("season", season), ("residual", x - total)):
        assert result[key].tobytes() == expected.tobytes()
    if max_clusters < 0 or max_clusters >= centroids.shape[0]:
        # All cells are in some component: the residual vanishes on covered samples.
        covered = _window_square_sum(x.size, win_len, hop, window) > 1e-12
        assert result["residual"][~covered].tobytes() == x[~covered].tobytes()
        scale = max(float(np.abs(x).max(initial=0.0)), 1.0)
        overlap = -(-win_len // hop)
        bound = 2.0**-22 * 2.0 * 2.0 * win_len * scale * overlap * 16 * centroids.shape[0]
        np.testing.assert_allclose(result["residual"][covered], 0.0, rtol=0, atol=bound)


@PROPERTY_SETTINGS
@given(arrays(np.float64, st.integers(4, 48), elements=finite), st.floats(0, 5000),
       st.floats(0, 1), st.integers(-2, 4), st.integers(0, 1), st.integers(0, 3),
       st.sampled_from([0.0, 1e-7, 2.0]), st.integers(-3, 30), st.integers(0, 2**32 - 1))
def test_vmd_shapes_bounds_and_repeatability(y, alpha, tau, K, DC, init, tol, max_iter, seed):
    before = y.copy()
    args = (y, alpha, tau, K, DC, init, tol, max_iter, seed)
    result = qn.vmd_decompose(*args)
    assert y.tobytes() == before.tobytes()
    assert same_result(result, qn.vmd_decompose(*args))
    modes, n = max(K, 1), y.size - y.size % 2
    assert result["modes"].shape == (modes, n) and result["omega"].shape == (1, modes)
    assert result["components"]["modes"].tobytes() == result["modes"].tobytes()
    assert result["meta"]["omega"] == result["omega"][0].tolist()
    iterations = result["meta"]["iterations"]
    assert 0 <= iterations <= max(2, max_iter) - 1
    if tol == 2.0:
        assert iterations == 0 and not result["modes"].any()
    if iterations:
        assert all(0.0 <= w < 0.5 for w in result["meta"]["omega"])


ssa_series = arrays(np.float64, st.integers(4, 40), elements=finite)


@PROPERTY_SETTINGS
@given(ssa_series, st.data(), st.sampled_from(["fast", "exact"]),
       st.one_of(st.none(), st.floats(1, 20)), st.integers(-(2**31), 2**31 - 1))
def test_ssa_parts_reproduce_the_series(y, data, mode, period, seed):
    window = data.draw(st.integers(2, y.size - 1), label="window")
    rank = data.draw(st.integers(-2, 50), label="rank")
    before = y.copy()
    args = dict(primary_period=period, speed_mode=mode, seed=seed % 2**32)
    result = qn.ssa_decompose(y, window, rank, **args)
    assert y.tobytes() == before.tobytes()
    _assert_residual_identity(y, result)
    assert same_result(result, qn.ssa_decompose(y, window, rank, **args))


@PROPERTY_SETTINGS
@given(ssa_series, st.data())
def test_full_rank_ssa_components_sum_back(y, data):
    window = data.draw(st.integers(2, y.size - 1), label="window")
    full = min(window, y.size - window + 1)
    result = qn.ssa_decompose(y, window, full, list(range(full)), [], speed_mode="exact")
    # Every component in the trend: it is the series, up to the SVD's rounding
    # (singular values at or below 1e-12 are left out).
    scale = max(1.0, float(np.abs(y).max()))
    np.testing.assert_allclose(result["trend"], y, rtol=0, atol=1e-9 * scale)
    _assert_residual_identity(y, result)


@PROPERTY_SETTINGS
@given(st.tuples(st.integers(4, 24), st.integers(2, 4)).flatmap(
           lambda shape: arrays(np.float64, shape, elements=finite)),
       st.data(), st.sampled_from(["fast", "exact"]))
def test_mssa_parts_reproduce_the_series(y, data, mode):
    n, channels = y.shape
    window = data.draw(st.integers(2, n - 1), label="window")
    before = y.copy()
    full = min(n - window + 1, channels * window)
    result = qn.mssa_decompose(y, window, full, list(range(full)), [], speed_mode=mode)
    assert y.tobytes() == before.tobytes()
    _assert_residual_identity(y, result)
    assert result["components"]["modes"].shape[1:] == y.shape
    assert same_result(result, qn.mssa_decompose(y, window, full, list(range(full)), [],
                                                 speed_mode=mode))
    if mode == "exact":
        scale = max(1.0, float(np.abs(y).max()))
        np.testing.assert_allclose(result["trend"], y, rtol=0, atol=1e-9 * scale)
