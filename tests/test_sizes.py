"""Sizes at the edges of the 32-bit arguments: a result, ValueError or MemoryError,
never a crash, a wrapped index or a hang. Cases the family files already hold are
not repeated here."""

import numpy as np
import pytest

import _quorix_native as qn

INT_MAX = 2**31 - 1
INT_MIN = -(2**31)


@pytest.mark.parametrize("window, effective", [(INT_MAX, INT_MAX), (INT_MAX - 1, INT_MAX),
                                               (INT_MIN, 1)])
@pytest.mark.parametrize("period", [INT_MAX, INT_MIN, None])
def test_baseline_extreme_window_and_period(window, effective, period):
    # A window far wider than the series: each trend value is the whole sum over
    # the window width (the half window plus j does not wrap).
    y = np.array([1.0, 2.0, 4.0, 8.0, 16.0])
    result = qn.ma_baseline_decompose(y, window, period)
    assert result["meta"]["params"] == {
        "trend_window": effective, "season_period": period if period and period > 0 else None}
    trend = y if effective == 1 else np.full(5, 31.0 / effective)
    assert result["trend"].tobytes() == trend.tobytes()
    assert result["residual"].tobytes() == ((y - result["trend"]) - result["season"]).tobytes()


W = np.hanning(6) + 0.1


def test_gabor_frame_starts_beyond_32_bits():
    x = np.arange(1.0, 21.0)
    # One frame whatever the hop; frame starts i * hop of an inverse leave the
    # 32-bit range from the second frame on and reach no sample.
    Z = qn.gabor_stft_rfft(x, 6, INT_MAX, 8, W)
    assert Z.shape == (1, 5)
    np.testing.assert_array_equal(Z, qn.gabor_stft_rfft(x[:6], 6, 1, 8, W))
    three = np.repeat(Z, 3, axis=0)
    y = qn.gabor_istft_rfft(three, 6, INT_MAX, 8, W, 20)
    np.testing.assert_allclose(y[:6], x[:6], rtol=1e-6)
    assert not y[6:].any()
    r = qn.gabor_cluster_decompose(x, np.zeros((2, 3), np.float32), np.zeros(3, np.float32),
                                   np.ones(3, np.float32), 6, INT_MAX, 8, W, False)
    np.testing.assert_allclose(r["residual"][:6], 0.0, atol=1e-5)
    assert r["residual"][6:].tobytes() == x[6:].tobytes()


@pytest.mark.parametrize("max_iter", [INT_MAX, INT_MIN])
def test_vmd_extreme_iteration_limit(max_iter):
    # The limit max(2, max_iter) - 1 is formed without wrapping: INT_MAX runs until
    # convergence, INT_MIN runs one iteration.
    y = np.sin(np.arange(64.0))
    result = qn.vmd_decompose(y, 2000.0, 0.0, 2, 0, 1, 1e-6, max_iter)
    iterations = result["meta"]["iterations"]
    assert iterations == 1 if max_iter == INT_MIN else 1 < iterations < 500
