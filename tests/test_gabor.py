"""Gabor STFT/ISTFT and the Gabor cluster decomposition."""

import signal as signals

import numpy as np
import pytest

import _quorix_native as qn

INT = "typing.SupportsInt | typing.SupportsIndex"
F64 = "typing.Annotated[numpy.typing.ArrayLike, numpy.float64]"


def frames_reference(x, win_len, hop, n_fft, window):
    """The windowed frames as a NumPy user writes them: no centring, zero tail."""
    n = x.size
    count = 1 if n < win_len else (n - win_len) // hop + 1
    padded = np.concatenate([x, np.zeros(count * hop + win_len)])
    frames = np.zeros((count, n_fft))
    for i in range(count):
        frames[i, :win_len] = padded[i * hop:i * hop + win_len] * window
    return frames


def window_square_sum(frames, win_len, hop, window, length):
    den = np.zeros(length + win_len)
    for i in range(frames):
        den[i * hop:i * hop + win_len] += window * window
    return den[:length]


def assert_float32_rounding(Z, ref):
    """Each part of Z is the float32 rounding of the exact value (plus engine error)."""
    scale = max(np.abs(ref).max(), 1.0)
    bound = 2.0**-24 * (np.abs(ref.real) + np.abs(ref.imag)) + 1e-12 * scale
    assert np.all(np.abs(Z - ref) <= bound)


@pytest.fixture
def signal():
    t = np.arange(200, dtype=float)
    return 0.01 * t + np.sin(2 * np.pi * t / 16) + 0.3 * np.cos(2 * np.pi * t / 5)


def test_signatures():
    assert qn.gabor_stft_rfft.__doc__ == (
        f"gabor_stft_rfft(x: {F64}, win_len: {INT}, hop: {INT}, n_fft: {INT}, window: {F64})"
        " -> numpy.typing.NDArray[numpy.complex64]\n")
    assert qn.gabor_istft_rfft.__doc__ == (
        "gabor_istft_rfft(Z: typing.Annotated[numpy.typing.ArrayLike, numpy.complex64], "
        f"win_len: {INT}, hop: {INT}, n_fft: {INT}, window: {F64}, length: {INT})"
        " -> numpy.typing.NDArray[numpy.float64]\n")
    f32 = "typing.Annotated[numpy.typing.ArrayLike, numpy.float32]"
    assert qn.gabor_cluster_decompose.__doc__ == (
        f"gabor_cluster_decompose(x: {F64}, centroids: {f32}, mu: {f32}, sigma: {f32}, "
        f"win_len: {INT}, hop: {INT}, n_fft: {INT}, window: {F64}, use_log_amp: bool, "
        f"max_clusters: {INT} = -1, trend_freq_thr: typing.SupportsFloat | typing.SupportsIndex = 0.08)"
        " -> dict\n")


# Power-of-two lengths take the radix-2 path, the others the direct transform.
@pytest.mark.parametrize("n_fft", [1, 2, 5, 6, 8, 9, 16, 30, 64, 100, 127, 128, 300, 256])
def test_stft_rows_are_rfft_of_windowed_frames(n_fft):
    rng = np.random.default_rng(n_fft)
    win_len = max(1, n_fft - n_fft // 3)
    hop = max(1, win_len // 2)
    x = rng.normal(size=7 * n_fft + 3)
    window = rng.uniform(0.1, 1.0, size=win_len)
    Z = qn.gabor_stft_rfft(x, win_len, hop, n_fft, window)
    assert Z.dtype == np.complex64 and Z.flags.c_contiguous
    assert Z.shape == ((x.size - win_len) // hop + 1, n_fft // 2 + 1)
    assert_float32_rounding(Z, np.fft.rfft(frames_reference(x, win_len, hop, n_fft, window), axis=1))


@pytest.mark.parametrize("n_fft", [1, 2, 5, 6, 8, 9, 64, 100, 127])
def test_inverse_of_one_frame_is_irfft(n_fft):
    """Conjugate completion for even and odd lengths; imaginary parts of bin 0 and
    of the Nyquist bin are dropped, as irfft drops them."""
    rng = np.random.default_rng(n_fft)
    bins = n_fft // 2 + 1
    Z = (rng.normal(size=(1, bins)) + 1j * rng.normal(size=(1, bins))).astype(np.complex64)
    y = qn.gabor_istft_rfft(Z, n_fft, 1, n_fft, np.ones(n_fft), n_fft)
    np.testing.assert_allclose(y, np.fft.irfft(Z[0].astype(complex), n=n_fft), rtol=0, atol=1e-13)


def test_framing_edge_cases():
    x = np.arange(1.0, 12.0)  # n = 11
    w = np.array([1.0, 2.0, 3.0, 4.0])
    Z = qn.gabor_stft_rfft(x, 4, 3, 4, w)
    assert Z.shape == (3, 3)  # frames at 0, 3, 6; sample 10 is in no frame
    assert_float32_rounding(Z, np.fft.rfft(frames_reference(x, 4, 3, 4, w), axis=1))
    y = qn.gabor_istft_rfft(Z, 4, 3, 4, w, 11)
    assert y[10] == 0.0
    np.testing.assert_allclose(y[:10], x[:10], rtol=1e-6)

    # A short series gives one zero-padded frame; an empty one a frame of zeros.
    short = qn.gabor_stft_rfft([2.0, 3.0], 4, 1, 6, w)
    assert short.shape == (1, 4)
    assert_float32_rounding(short, np.fft.rfft([2.0, 6.0, 0, 0, 0, 0]))
    empty = qn.gabor_stft_rfft(np.zeros(0), 4, 1, 8, w)
    assert empty.shape == (1, 5) and not empty.any()

    # n_fft = win_len = 1: each value is x[i] * window[0] rounded to float32.
    x = np.array([0.1, -2.5, 1e300, np.inf])
    Z = qn.gabor_stft_rfft(x, 1, 1, 1, [0.3])
    with np.errstate(over="ignore"):
        expected = (x * 0.3).astype(np.complex64)  # 3e299 overflows to inf
    np.testing.assert_array_equal(Z[:, 0], expected)


@pytest.mark.parametrize(("win_len", "hop", "n_fft"),
                         [(32, 8, 32), (32, 8, 64), (30, 7, 45), (31, 10, 31), (16, 20, 16), (1, 1, 1)],
                         ids=["radix2", "padded", "direct-odd", "odd-nfft", "gaps", "single"])
def test_round_trip(signal, win_len, hop, n_fft):
    window = np.hanning(win_len) + 0.05 if win_len > 1 else np.ones(1)
    window[0] = 0.0  # sample 0 has a zero window square sum
    Z = qn.gabor_stft_rfft(signal, win_len, hop, n_fft, window)
    y = qn.gabor_istft_rfft(Z, win_len, hop, n_fft, window, signal.size)
    covered = window_square_sum(Z.shape[0], win_len, hop, window, signal.size) > 1e-12
    assert not covered.all()
    np.testing.assert_allclose(y[covered], signal[covered], rtol=0, atol=2e-5)
    assert np.all(y[~covered] == 0.0)


@pytest.mark.parametrize("win_len", [64, 256])
@pytest.mark.parametrize("kind", ["noise", "sine"])
def test_round_trip_error_grows_where_the_window_thins(win_len, kind):
    # The spectrum is single precision: a frame comes back with errors of a few
    # 1e-8 of its own magnitude, weighted by w and divided by S = sum w^2. So the
    # error is a few 1e-8 where frames overlap fully and grows as 1 / sqrt(S)
    # towards the first and last covered samples, where only a window's thin end
    # covers them.
    rng = np.random.default_rng(win_len)
    x = rng.normal(size=20000) if kind == "noise" else np.sin(np.arange(20000) / 7.0)
    window = np.hanning(win_len)
    hop = win_len // 4
    Z = qn.gabor_stft_rfft(x, win_len, hop, win_len, window)
    y = qn.gabor_istft_rfft(Z, win_len, hop, win_len, window, x.size)
    S = window_square_sum(Z.shape[0], win_len, hop, window, x.size)
    covered = S > 1e-12
    error = np.abs(y - x) / np.abs(x).max()
    full = S >= 0.99 * S.max()
    assert error[full].max() < 1e-7
    assert (error * np.sqrt(S))[covered].max() < 1e-7
    edge = np.flatnonzero(covered)[[0, -1]]
    assert error[edge].max() > 10 * error[full].max()


def test_inverse_reads_the_spectrum_as_passed():
    # A signal handler runs at the kernel's polls; one that overwrites the
    # caller's spectrum during the call does not change the result.
    x = np.random.default_rng(1).normal(size=1 << 19)
    window = np.hanning(256)
    Z = qn.gabor_stft_rfft(x, 256, 64, 256, window)
    expected = qn.gabor_istft_rfft(Z, 256, 64, 256, window, x.size)
    fired = []

    def overwrite(signum, frame):
        Z[:] = 0
        fired.append(signum)
        signals.setitimer(signals.ITIMER_REAL, 0)

    previous = signals.signal(signals.SIGALRM, overwrite)
    try:
        signals.setitimer(signals.ITIMER_REAL, 0.002, 0.002)
        y = qn.gabor_istft_rfft(Z, 256, 64, 256, window, x.size)
    finally:
        signals.setitimer(signals.ITIMER_REAL, 0)
        signals.signal(signals.SIGALRM, previous)
    assert fired and not Z.any()
    assert np.array_equal(y, expected)


def test_nan_sigma_standardises_by_one():
    # A sigma not above 1e-12 in magnitude, NaN included, divides by 1.
    x = np.sin(np.arange(400.0) / 3.0) + 0.01 * np.arange(400.0)
    centroids = np.array([[0.0, 0.1, 0.0], [0.0, 0.9, 1.0], [5.0, 0.3, -1.0]], np.float32)
    mu = np.array([0.1, 0.2, 0.3], np.float32)
    results = [qn.gabor_cluster_decompose(x, centroids, mu, np.array([s, 1.0, 2.0], np.float32),
                                          32, 8, 32, np.hanning(32), True)
               for s in (np.nan, 1.0, 0.0)]
    for other in results[1:]:
        assert results[0]["meta"] == other["meta"]
        for key in ("trend", "season", "residual"):
            assert np.array_equal(results[0][key], other[key])


def test_inverse_edge_cases():
    w = np.hanning(6)
    Z = qn.gabor_stft_rfft(np.arange(20.0), 6, 2, 8, w)
    out = qn.gabor_istft_rfft(Z, 6, 2, 8, w, 0)
    assert out.dtype == np.float64 and out.shape == (0,)
    np.testing.assert_array_equal(qn.gabor_istft_rfft(np.zeros((0, 5)), 6, 2, 8, w, 7), np.zeros(7))
    np.testing.assert_array_equal(qn.gabor_istft_rfft(Z, 6, 2, 8, np.zeros(6), 20), np.zeros(20))
    # NaN spectrum values reach the covered samples; a NaN window gives NaN
    # denominators, which count as zero.
    bad = Z.copy()
    bad[0, 1] = np.nan
    y = qn.gabor_istft_rfft(bad, 6, 2, 8, w, 20)
    assert np.isnan(y[1:5]).all() and not np.isnan(y[7:]).any()
    nan_window = w.copy()
    nan_window[2] = np.nan
    y = qn.gabor_istft_rfft(Z, 6, 2, 8, nan_window, 20)
    assert y[2] == 0.0 and np.isfinite(y).all()


@pytest.mark.allocation_failure
def test_huge_spectrum_is_memory_error():
    # 2^20 frames of 2^30 bins (8 PiB) cannot be met, whether or not the frame
    # buffers of 2^31 - 1 complex values can.
    with pytest.raises(MemoryError):
        qn.gabor_stft_rfft(np.ones(2**20), 1, 1, 2147483647, [1.0])


def test_huge_sizes_fail_cleanly():
    with pytest.raises(ValueError, match="window length"):
        qn.gabor_stft_rfft(np.ones(3), 2147483647, 1, 2147483647, [1.0])
    # A huge length: only the samples reached by a frame are computed. With hop
    # 2^30 the frame starts 2^30 and 2^31 leave the 32-bit range.
    Z = qn.gabor_stft_rfft(np.arange(1.0, 9.0), 4, 2, 4, np.ones(4))
    for hop in (2, 2**30):
        try:
            y = qn.gabor_istft_rfft(Z, 4, hop, 4, np.ones(4), 2147483647)
        except MemoryError:
            continue
        assert y.shape == (2147483647,)
        if hop == 2:
            np.testing.assert_allclose(y[:8], np.arange(1.0, 9.0), rtol=1e-6)
        else:
            np.testing.assert_allclose(y[:4], [1, 2, 3, 4], rtol=1e-6)
            np.testing.assert_allclose(y[2**30:2**30 + 4], [3, 4, 5, 6], rtol=1e-6)
            assert not y[4:2**30].any()
        assert y[8] == 0.0 and y[-1] == 0.0
        del y


W4 = np.ones(4)
Z3 = np.zeros((2, 3), dtype=np.complex64)
C = np.zeros((2, 3), dtype=np.float32)
M = np.zeros(3, dtype=np.float32)
ERRORS = [
    # forward, in check order
    (qn.gabor_stft_rfft, (np.ones((4, 2)), 0, 0, 0, np.ones((2, 2))), "Input series must be a 1D float64 array."),
    (qn.gabor_stft_rfft, (np.ones(8), 0, 1, 4, np.ones((2, 2))), "Gabor STFT requires win_len > 0, hop > 0, and n_fft >= win_len."),
    (qn.gabor_stft_rfft, (np.ones(8), 4, 0, 4, W4), "Gabor STFT requires win_len > 0, hop > 0, and n_fft >= win_len."),
    (qn.gabor_stft_rfft, (np.ones(8), 4, 1, 3, W4), "Gabor STFT requires win_len > 0, hop > 0, and n_fft >= win_len."),
    (qn.gabor_stft_rfft, (np.ones(8), 4, 1, 4, np.ones((4, 1))), "Gabor window must be 1D."),
    (qn.gabor_stft_rfft, (np.ones(8), 4, 1, 4, np.ones(5)), "Gabor window length must match win_len."),
    # inverse
    (qn.gabor_istft_rfft, (np.zeros(3, np.complex64), 0, 0, 0, np.ones((2, 2)), -1), "Gabor ISTFT spectrum must be 2D."),
    (qn.gabor_istft_rfft, (Z3, 0, 1, 4, np.ones((2, 2)), 4), "Gabor ISTFT requires valid win_len, hop, n_fft, and length."),
    (qn.gabor_istft_rfft, (Z3, 4, 0, 4, W4, 4), "Gabor ISTFT requires valid win_len, hop, n_fft, and length."),
    (qn.gabor_istft_rfft, (Z3, 4, 1, 3, W4, 4), "Gabor ISTFT requires valid win_len, hop, n_fft, and length."),
    (qn.gabor_istft_rfft, (Z3, 4, 1, 4, W4, -1), "Gabor ISTFT requires valid win_len, hop, n_fft, and length."),
    (qn.gabor_istft_rfft, (np.zeros((2, 4)), 4, 1, 4, np.ones((4, 1)), 4), "Gabor window must be 1D."),
    (qn.gabor_istft_rfft, (np.zeros((2, 4)), 4, 1, 4, np.ones(3), 4), "Gabor window length must match win_len."),
    (qn.gabor_istft_rfft, (np.zeros((2, 4)), 4, 1, 4, W4, 4), "Gabor ISTFT spectrum bin count must equal n_fft / 2 + 1."),
    (qn.gabor_istft_rfft, (np.zeros((0, 2)), 4, 1, 4, W4, 4), "Gabor ISTFT spectrum bin count must equal n_fft / 2 + 1."),
    # cluster decomposition
    (qn.gabor_cluster_decompose, (np.ones((2, 2)), np.ones(3), M[:2], M, 0, 0, 0, W4, False), "Input series must be a 1D float64 array."),
    (qn.gabor_cluster_decompose, (np.ones(8), np.ones(3), M[:2], M, 0, 0, 0, W4, False), "Gabor centroids must have shape (n_clusters, 3)."),
    (qn.gabor_cluster_decompose, (np.ones(8), np.ones((2, 4)), M, M, 4, 1, 4, W4, False), "Gabor centroids must have shape (n_clusters, 3)."),
    (qn.gabor_cluster_decompose, (np.ones(8), np.zeros((0, 3)), M[:2], M, 0, 0, 0, W4, False), "Gabor mu and sigma must have shape (3,)."),
    (qn.gabor_cluster_decompose, (np.ones(8), C, M, M.reshape(3, 1), 4, 1, 4, W4, False), "Gabor mu and sigma must have shape (3,)."),
    (qn.gabor_cluster_decompose, (np.ones(8), np.zeros((0, 3)), M, M, 0, 0, 0, np.ones((2, 2)), False), "Gabor model must contain at least one centroid."),
    (qn.gabor_cluster_decompose, (np.ones(8), C, M, M, 4, 1, 3, np.ones((2, 2)), False), "Gabor STFT requires win_len > 0, hop > 0, and n_fft >= win_len."),
    (qn.gabor_cluster_decompose, (np.ones(8), C, M, M, 4, 1, 4, np.ones((2, 2)), False), "Gabor window must be 1D."),
    (qn.gabor_cluster_decompose, (np.ones(8), C, M, M, 4, 1, 4, np.ones(3), False), "Gabor window length must match win_len."),
]


@pytest.mark.parametrize(("fn", "args", "message"), ERRORS,
                         ids=[f"{i:02d}-{e[0].__name__}-{e[2][:24]}" for i, e in enumerate(ERRORS)])
def test_errors_in_check_order(fn, args, message):
    with pytest.raises(ValueError) as info:
        fn(*args)
    assert str(info.value) == message


def test_conversion_errors():
    with pytest.raises(TypeError):
        qn.gabor_cluster_decompose(np.ones(8), C, M, M, 4, 1, 4, W4)  # use_log_amp has no default
    with pytest.raises(TypeError):
        qn.gabor_stft_rfft(np.ones(8), 4.0, 1, 4, W4)
    with pytest.raises(TypeError):
        qn.gabor_istft_rfft(Z3, 4, 1, 4, W4, 2**31)
    # Keywords by name, Z with a capital; any numeric dtype is cast.
    Z = qn.gabor_stft_rfft(window=W4, n_fft=4, hop=1, win_len=4, x=np.arange(8))
    y = qn.gabor_istft_rfft(Z=Z.astype(np.complex128), win_len=4, hop=1, n_fft=4, window=W4, length=8)
    np.testing.assert_allclose(y, np.arange(8.0), atol=1e-6)


# --- cluster decomposition --------------------------------------------------------


def labels_reference(Z, centroids, mu, sigma, use_log_amp):
    """Nearest-centroid labels in NumPy: float32 features, float64 distances."""
    T, B = Z.shape
    f32 = np.float32
    scale = np.where(np.abs(sigma) > f32(1e-12), sigma, f32(1.0)).astype(f32)
    t = np.arange(T, dtype=f32) / f32(T - 1) if T > 1 else np.zeros(T, f32)
    f = np.arange(B, dtype=f32) / f32(B - 1) if B > 1 else np.zeros(B, f32)
    m = np.hypot(Z.real, Z.imag)
    amp = np.log1p(m) if use_log_amp else m
    feats = [np.broadcast_to(t[:, None], (T, B)), np.broadcast_to(f[None, :], (T, B)), amp]
    z = [((feats[i] - mu[i]) / scale[i]).astype(f32) for i in range(3)]
    d = [(z[i][..., None] - centroids[:, i]).astype(np.float64) for i in range(3)]
    dist = (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]
    dist = np.where(np.isnan(dist), np.inf, dist)
    return np.argmin(dist, axis=-1), m.astype(np.float64)


@pytest.fixture
def model():
    centroids = np.array([[0.0, -1.0, 0.0], [0.0, 1.0, 1.0], [0.0, 0.0, -0.5], [0.5, 0.3, 2.0]], np.float32)
    mu = np.array([0.5, 0.5, 1.0], np.float32)
    sigma = np.array([0.3, 0.3, 2.0], np.float32)
    return centroids, mu, sigma


def check_components(result, signal, Z, labels, window, args):
    win_len, hop, n_fft = args
    for k in result["meta"]["used_clusters"]:
        masked = np.where(labels == k, Z, 0).astype(np.complex64)
        expected = qn.gabor_istft_rfft(masked, win_len, hop, n_fft, window, signal.size)
        np.testing.assert_array_equal(result["components"][f"Cluster_{k}"], expected)


@pytest.mark.parametrize("use_log_amp", [False, True])
def test_cluster_components_follow_labels(signal, model, use_log_amp):
    centroids, mu, sigma = model
    window = np.hanning(32) + 0.1
    Z = qn.gabor_stft_rfft(signal, 32, 10, 32, window)
    labels, _ = labels_reference(Z, centroids, mu, sigma, use_log_amp)
    r = qn.gabor_cluster_decompose(signal, centroids, mu, sigma, 32, 10, 32, window, use_log_amp)
    assert list(r) == ["trend", "season", "residual", "components", "meta"]
    assert list(r["meta"]) == ["method", "n_clusters", "used_clusters", "max_clusters"]
    assert r["meta"]["method"] == "GABOR_CLUSTER_NATIVE"
    assert r["meta"]["n_clusters"] == 4 and r["meta"]["max_clusters"] is None
    used = sorted(set(labels.ravel().tolist()))
    assert r["meta"]["used_clusters"] == used and len(used) >= 2
    assert list(r["components"]) == [f"Cluster_{k}" for k in used]
    check_components(r, signal, Z, labels, window, (32, 10, 32))

    # trend holds the clusters whose centroid frequency maps to <= 0.08.
    place = sigma[1] * centroids[:, 1] + mu[1]
    trend = sum((r["components"][f"Cluster_{k}"] for k in used if 0.08 >= place[k]), np.zeros(200))
    season = sum((r["components"][f"Cluster_{k}"] for k in used if not 0.08 >= place[k]), np.zeros(200))
    np.testing.assert_allclose(r["trend"], trend, atol=1e-12)
    np.testing.assert_allclose(r["season"], season, atol=1e-12)

    # Every cell in some cluster: the residual vanishes on covered samples and is
    # x after the last frame (samples 192..199 with hop 10).
    covered = window_square_sum(Z.shape[0], 32, 10, window, 200) > 1e-12
    np.testing.assert_allclose(r["residual"][covered], 0.0, atol=2e-5)
    np.testing.assert_array_equal(r["residual"][~covered], signal[~covered])
    assert not covered[-8:].any()


@pytest.mark.parametrize("use_log_amp", [False, True])
def test_cluster_selection_by_raw_energy(signal, model, use_log_amp):
    centroids, mu, sigma = model
    window = np.hanning(32) + 0.1
    Z = qn.gabor_stft_rfft(signal, 32, 8, 32, window)
    labels, m = labels_reference(Z, centroids, mu, sigma, use_log_amp)
    energy = np.bincount(labels.ravel(), weights=(m * m).ravel(), minlength=4)
    keep = int(np.argmax(energy))
    r = qn.gabor_cluster_decompose(signal, centroids, mu, sigma, 32, 8, 32, window, use_log_amp, max_clusters=1)
    assert r["meta"]["used_clusters"] == [keep] and r["meta"]["max_clusters"] == 1
    comp = r["components"][f"Cluster_{keep}"]
    check_components(r, signal, Z, labels, window, (32, 8, 32))
    np.testing.assert_array_equal(r["residual"], signal - comp)


@pytest.mark.parametrize(("max_clusters", "reported"), [(-1, None), (-7, None), (4, 4), (9, 9)])
def test_cluster_selects_all(signal, model, max_clusters, reported):
    centroids, mu, sigma = model
    window = np.hanning(32) + 0.1
    base = qn.gabor_cluster_decompose(signal, centroids, mu, sigma, 32, 8, 32, window, False)
    r = qn.gabor_cluster_decompose(signal, centroids, mu, sigma, 32, 8, 32, window, False, max_clusters)
    assert r["meta"]["max_clusters"] == reported
    assert r["meta"]["used_clusters"] == base["meta"]["used_clusters"]
    np.testing.assert_array_equal(r["residual"], base["residual"])


def test_cluster_max_zero(signal, model):
    centroids, mu, sigma = model
    r = qn.gabor_cluster_decompose(signal, centroids, mu, sigma, 32, 8, 32, np.hanning(32), True, 0)
    assert r["components"] == {} and r["meta"]["used_clusters"] == [] and r["meta"]["max_clusters"] == 0
    assert not r["trend"].any() and not r["season"].any()
    np.testing.assert_array_equal(r["residual"], signal)


def test_cluster_single_centroid_and_ties(signal):
    window = np.hanning(16) + 0.1
    Z = qn.gabor_stft_rfft(signal, 16, 4, 16, window)
    whole = qn.gabor_istft_rfft(Z, 16, 4, 16, window, 200)
    mu = np.array([0.0, 0.0, 0.0], np.float32)
    sigma = np.array([1.0, 0.0, 1.0], np.float32)  # a zero scale counts as 1.0
    centroid = np.array([[0.0, 0.25, 0.0]], np.float32)
    for thr, part in [(0.25, "trend"), (np.nextafter(0.25, 0), "season")]:
        r = qn.gabor_cluster_decompose(signal, centroid, mu, sigma, 16, 4, 16, window, False, -1, thr)
        np.testing.assert_array_equal(r["components"]["Cluster_0"], whole)
        np.testing.assert_array_equal(r[part], whole)
        assert not r["season" if part == "trend" else "trend"].any()
    # Equal centroids: the lower index takes every cell; a far centroid takes none.
    centroids = np.array([[-50.0, -50.0, -50.0], [0.0, 0.5, 0.0], [0.0, 0.5, 0.0], [99.0, 99.0, 99.0]], np.float32)
    r = qn.gabor_cluster_decompose(signal, centroids, mu, sigma, 16, 4, 16, window, False)
    assert r["meta"]["used_clusters"] == [1] and list(r["components"]) == ["Cluster_1"]
    assert r["meta"]["n_clusters"] == 4


def test_cluster_degenerate_inputs():
    mu = np.zeros(3, np.float32)
    sigma = np.ones(3, np.float32)
    centroids = np.array([[0.0, 0.0, 1.0], [0.0, 0.0, 0.0], [0.0, 0.9, 0.0]], np.float32)
    # Empty series: one frame of zeros, empty outputs, clusters with cells listed.
    r = qn.gabor_cluster_decompose(np.zeros(0), centroids, mu, sigma, 4, 1, 4, np.ones(4), True)
    assert all(r[k].shape == (0,) for k in ("trend", "season", "residual"))
    assert r["meta"]["used_clusters"] == [1, 2]
    assert all(c.shape == (0,) for c in r["components"].values())
    # NaN centroids: every distance is NaN, cluster 0 gets every cell, and its NaN
    # place makes it a season component.
    x = np.sin(np.arange(40.0))
    nan_centroids = np.full((2, 3), np.nan, np.float32)
    r = qn.gabor_cluster_decompose(x, nan_centroids, mu, sigma, 8, 2, 8, np.ones(8), False, -1, 1e9)
    assert r["meta"]["used_clusters"] == [0]
    np.testing.assert_array_equal(r["season"], r["components"]["Cluster_0"])
    assert not r["trend"].any()


@pytest.mark.allocation_failure
def test_cluster_huge_transform_is_memory_error(model):
    centroids, mu, sigma = model
    with pytest.raises(MemoryError):
        qn.gabor_cluster_decompose(np.ones(2**20), centroids, mu, sigma, 1, 1, 2147483647, [1.0], False)
