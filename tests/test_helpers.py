"""quorix_helpers: the axes of a Gabor spectrum, the cluster features bit for bit
as gabor_cluster_decompose labels with them, and results as DataFrames."""

import doctest
import os

import numpy as np
import pytest

import _quorix_native as qn

# The sanitizer stage checks native code; these helpers are Python around the
# kernels (with pandas and SciPy), which the other suites already call there.
if os.environ.get("QUORIX_SANITIZER"):
    pytest.skip("Python helpers under the sanitizer runtime", allow_module_level=True)
quorix_helpers = pytest.importorskip("quorix_helpers")
pd = pytest.importorskip("pandas")

STFT_ERROR = "Gabor STFT requires win_len > 0, hop > 0, and n_fft >= win_len."


# --- axes ---------------------------------------------------------------------

AXES = [  # n, win_len, hop, n_fft, fs, expected frame starts
    pytest.param(11, 4, 3, 8, 1.0, [0.0, 3.0, 6.0], id="tail-in-no-frame"),
    pytest.param(12, 4, 4, 4, 1.0, [0.0, 4.0, 8.0], id="exact-fit"),
    pytest.param(3, 4, 1, 5, 1.0, [0.0], id="shorter-than-window"),
    pytest.param(0, 4, 2, 4, 1.0, [0.0], id="empty"),
    pytest.param(100, 32, 16, 64, 4.0, [0.0, 4.0, 8.0, 12.0, 16.0], id="fs-4"),
    pytest.param(7, 1, 1, 1, 0.5, [0.0, 2.0, 4.0, 6.0, 8.0, 10.0, 12.0], id="n_fft-1"),
]


@pytest.mark.parametrize("n, win_len, hop, n_fft, fs, starts", AXES)
def test_axes_match_the_spectrum(n, win_len, hop, n_fft, fs, starts):
    spectrum = qn.gabor_stft_rfft(np.ones(n), win_len, hop, n_fft, np.ones(win_len))
    times = quorix_helpers.gabor_frame_times(n, win_len, hop, n_fft, fs)
    frequencies = quorix_helpers.gabor_bin_frequencies(n_fft, fs)
    assert times.dtype == frequencies.dtype == np.float64
    assert times.tolist() == starts and times.size == spectrum.shape[0]
    assert frequencies.size == spectrum.shape[1]
    assert frequencies.tolist() == [k * fs / n_fft for k in range(n_fft // 2 + 1)]


def test_bin_frequencies_of_a_sine_peak():
    # A sine of 3 cycles in 64 samples at 8 samples per second peaks in the bin
    # that the helper labels 3 / 64 * 8 = 0.375 cycles per second.
    x = np.sin(2 * np.pi * 3 * np.arange(64) / 64)
    spectrum = qn.gabor_stft_rfft(x, 64, 64, 64, np.ones(64))
    peak = int(np.argmax(np.abs(spectrum[0])))
    assert quorix_helpers.gabor_bin_frequencies(64, fs=8.0)[peak] == 0.375


@pytest.mark.parametrize("win_len, hop, n_fft", [(0, 1, 4), (4, 0, 4), (4, 1, 3), (-1, 1, 4)],
                         ids=["win_len-0", "hop-0", "n_fft-below-win_len", "win_len-negative"])
def test_axes_refuse_what_the_transform_refuses(win_len, hop, n_fft):
    with pytest.raises(ValueError, match="^" + STFT_ERROR.replace(".", r"\.") + "$"):
        qn.gabor_stft_rfft(np.ones(8), win_len, hop, n_fft, np.ones(max(win_len, 0)))
    with pytest.raises(ValueError, match=r"^Gabor STFT requires"):
        quorix_helpers.gabor_frame_times(8, win_len, hop, n_fft)


@pytest.mark.parametrize("call, message", [
    (lambda: quorix_helpers.gabor_frame_times(-1, 4, 1, 4), "n must be 0 or more."),
    (lambda: quorix_helpers.gabor_bin_frequencies(0), "n_fft must be 1 or more."),
], ids=["negative-n", "n_fft-0"])
def test_axes_errors(call, message):
    with pytest.raises(ValueError, match="^" + message.replace(".", r"\.") + "$"):
        call()


# --- cluster features against the kernel's labelling ---------------------------

def standardise(features, mu, sigma):
    """The kernel's standardisation: float32 throughout, tiny scales become 1."""
    mu, sigma = np.asarray(mu, np.float32), np.asarray(sigma, np.float32)
    scale = np.where(np.abs(sigma) > np.float32(1e-12), sigma, np.float32(1.0))
    return (features - mu) / scale


def nearest_centroid(z, centroids):
    """The kernel's rule: float32 differences widened to double, (d0² + d1²) + d2²,
    the first strictly smaller distance wins (ties keep the lower index), NaN
    never wins."""
    d = (z[:, None, :] - centroids[None, :, :]).astype(np.float64)
    distance = (d[..., 0] * d[..., 0] + d[..., 1] * d[..., 1]) + d[..., 2] * d[..., 2]
    return np.argmin(np.where(np.isnan(distance), np.inf, distance), axis=1)


def co2_like(n=300):
    t = np.arange(n, dtype=float)
    rng = np.random.default_rng(3)
    return 0.02 * t + np.sin(2 * np.pi * t / 52) + 0.3 * np.sin(2 * np.pi * t / 26) + rng.normal(0, 0.2, n)


def kmeans_model(features, k):
    vq = pytest.importorskip("scipy.cluster.vq")
    mu, sigma = features.mean(axis=0), features.std(axis=0)
    centroids, _ = vq.kmeans2(standardise(features, mu, sigma).astype(np.float64), k, seed=1, minit="++")
    return centroids.astype(np.float32), mu.astype(np.float32), sigma.astype(np.float32)


def ulp_model(features, mu, sigma, cells):
    """Centroids exactly at the standardised features of some cells, each with
    two neighbours one unit in the last place away in amplitude: a cell's
    amplitude one ulp off moves it to a neighbour."""
    z = standardise(features, mu, sigma)
    rows = []
    for cell in cells:
        centre = z[cell]
        for step in (-np.inf, None, np.inf):
            row = centre.copy()
            if step is not None:
                row[2] = np.nextafter(centre[2], np.float32(step))
            rows.append(row)
    return np.array(rows, dtype=np.float32), np.asarray(mu, np.float32), np.asarray(sigma, np.float32)


SETTINGS = [  # name, series, win_len, hop, n_fft, use_log_amp
    ("log-amplitude", co2_like(), 32, 4, 64, True),
    ("raw-amplitude", co2_like(), 32, 4, 64, False),
    ("odd-n_fft", co2_like(157), 24, 5, 37, True),
    ("one-frame", co2_like(20), 32, 4, 32, False),
]


def model_for(kind, features):
    if kind == "kmeans":
        return kmeans_model(features, 6)
    if kind == "ulp":
        mu, sigma = features.mean(axis=0), features.std(axis=0)
        cells = np.linspace(1, features.shape[0] - 2, 5).astype(int)
        return ulp_model(features, mu, sigma, cells)
    if kind == "ties-and-zero-scale":
        # Two equal centroids (the lower index takes the cells) and a zero time
        # scale, which the kernel replaces by 1.
        centroids = np.array([[0.0, 0.1, 0.5], [0.0, 0.1, 0.5], [0.0, 0.6, 2.0], [0.0, 0.3, 0.0]], np.float32)
        return centroids, np.float32([0.5, 0.0, 0.0]), np.float32([0.0, 1.0, 1.0])
    raise AssertionError(kind)


@pytest.mark.parametrize("kind", ["kmeans", "ulp", "ties-and-zero-scale"])
@pytest.mark.parametrize("name, x, win_len, hop, n_fft, use_log_amp", SETTINGS, ids=[s[0] for s in SETTINGS])
def test_features_label_cells_as_the_kernel_does(kind, name, x, win_len, hop, n_fft, use_log_amp):
    window = np.hanning(win_len + 2)[1:-1]
    features = quorix_helpers.gabor_cluster_features(x, win_len, hop, n_fft, window, use_log_amp)
    spectrum = qn.gabor_stft_rfft(x, win_len, hop, n_fft, window)
    assert features.dtype == np.float32 and features.shape == (spectrum.size, 3)
    centroids, mu, sigma = model_for(kind, features)

    labels = nearest_centroid(standardise(features, mu, sigma), centroids)
    result = qn.gabor_cluster_decompose(x, centroids, mu, sigma, win_len, hop, n_fft, window, use_log_amp)

    assert result["meta"]["used_clusters"] == sorted(set(labels.tolist()))
    if kind == "ulp":
        centres = labels.reshape(-1)[np.linspace(1, features.shape[0] - 2, 5).astype(int)]
        assert centres.tolist() == [1, 4, 7, 10, 13]  # every chosen cell on its own centroid
    for k in result["meta"]["used_clusters"]:
        masked = np.where((labels == k).reshape(spectrum.shape), spectrum, np.complex64(0))
        component = qn.gabor_istft_rfft(masked, win_len, hop, n_fft, window, x.size)
        assert component.tobytes() == result["components"][f"Cluster_{k}"].tobytes(), f"cluster {k}"


def test_features_follow_the_cell_order():
    x = co2_like(200)
    window = np.hanning(32)
    features = quorix_helpers.gabor_cluster_features(x, 32, 8, 64, window, False)
    spectrum = qn.gabor_stft_rfft(x, 32, 8, 64, window)
    frames, bins = spectrum.shape
    grid = features.reshape(frames, bins, 3)
    assert grid[0, 0, :2].tolist() == [0.0, 0.0] and grid[-1, -1, :2].tolist() == [1.0, 1.0]
    assert (grid[:, :, 0] == grid[:, :1, 0]).all() and (grid[:, :, 1] == grid[:1, :, 1]).all()
    np.testing.assert_allclose(grid[:, :, 2], np.abs(spectrum), rtol=1e-6)
    logged = quorix_helpers.gabor_cluster_features(x, 32, 8, 64, window, True)
    np.testing.assert_allclose(logged[:, 2], np.log1p(features[:, 2]), rtol=1e-6)
    assert logged[:, :2].tobytes() == features[:, :2].tobytes()


def test_features_refuse_what_the_transform_refuses():
    with pytest.raises(ValueError, match="^Gabor window length must match win_len"):
        quorix_helpers.gabor_cluster_features(np.ones(16), 8, 2, 8, np.ones(7), False)


# --- results as DataFrames -------------------------------------------------------

def series(n):
    t = np.arange(n, dtype=float)
    return pd.Series(0.05 * t + np.sin(2 * np.pi * t / 12), index=pd.date_range("2000-01", periods=n, freq="MS"))


def mssa_input(y):
    return np.column_stack((y, 2.0 * y + 1.0))


FRAMES = [  # id, call, expected columns
    ("ssa", lambda y: qn.ssa_decompose(y, 24, 4), ["trend", "season", "residual"]),
    ("std", lambda y: qn.std_decompose(y, 12, "STDR"),
     ["trend", "season", "residual", "dispersion", "seasonal_shape"]),
    ("ma-baseline", lambda y: qn.ma_baseline_decompose(y, 13, 12), ["trend", "season", "residual"]),
    ("vmd", lambda y: qn.vmd_decompose(y, 2000.0, 0.0, 2, 0, 1, 1e-7), ["mode_0", "mode_1"]),
    ("gabor-cluster", lambda y: qn.gabor_cluster_decompose(
        y, np.float32([[0, 0, 0], [0, 1, 0]]), np.zeros(3, np.float32), np.ones(3, np.float32), 16, 4, 32,
        np.hanning(16), False), ["trend", "season", "residual", "Cluster_0", "Cluster_1"]),
    ("mssa", lambda y: qn.mssa_decompose(mssa_input(y), 24, 2),
     ["trend_0", "trend_1", "season_0", "season_1", "residual_0", "residual_1",
      "mode_0_0", "mode_0_1", "mode_1_0", "mode_1_1"]),
]


@pytest.mark.parametrize("n", [96, 95], ids=["even", "odd"])
@pytest.mark.parametrize("kind, call, columns", FRAMES, ids=[f[0] for f in FRAMES])
def test_result_to_frame(kind, call, columns, n):
    y = series(n)
    result = call(y.to_numpy())
    frame = quorix_helpers.result_to_frame(result, y)
    assert frame.columns.tolist() == columns
    assert frame.index.equals(y.index) and (frame.dtypes == np.float64).all()
    assert frame.attrs["meta"] == result["meta"]
    if kind == "vmd":
        kept = n - n % 2
        for k in range(2):
            assert frame[f"mode_{k}"].to_numpy()[:kept].tobytes() == result["modes"][k].tobytes()
        assert frame.iloc[kept:].isna().all().all() and not frame.iloc[:kept].isna().any().any()
    elif kind == "mssa":
        assert frame["season_1"].to_numpy().tobytes() == result["season"][:, 1].tobytes()
        assert frame["mode_1_0"].to_numpy().tobytes() == result["components"]["modes"][1, :, 0].tobytes()
    else:
        for column in columns:
            source = result[column] if column in result else result["components"][column]
            assert frame[column].to_numpy().tobytes() == source.tobytes()
    # A plain index (or the Series' own) gives the same frame.
    assert quorix_helpers.result_to_frame(result, y.index).equals(frame)


@pytest.mark.parametrize("result, index, error, message", [
    (np.zeros((3, 5), np.complex64), range(3), TypeError, "result must be a decomposition result"),
    ({"trend": np.zeros(4)}, range(4), TypeError, "result must be a decomposition result"),
    ({"trend": np.zeros(5), "meta": {}}, range(4), ValueError,
     r'"trend" has shape \(5,\), which does not run along 4 samples\.'),
], ids=["spectrum", "no-meta", "other-length"])
def test_result_to_frame_refuses(result, index, error, message):
    with pytest.raises(error, match=message):
        quorix_helpers.result_to_frame(result, index)


def test_docstring_examples_run():
    failures, tried = doctest.testmod(quorix_helpers, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert tried >= 8 and failures == 0
