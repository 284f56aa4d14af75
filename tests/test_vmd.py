import importlib.util
import math
import pathlib

import numpy as np
import pytest

import _quorix_native as qn

EPS = 2.0**-52

SIGNATURE = (
    "vmd_decompose(y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], "
    "alpha: typing.SupportsFloat | typing.SupportsIndex, "
    "tau: typing.SupportsFloat | typing.SupportsIndex, "
    "K: typing.SupportsInt | typing.SupportsIndex, "
    "DC: typing.SupportsInt | typing.SupportsIndex, "
    "init: typing.SupportsInt | typing.SupportsIndex, "
    "tol: typing.SupportsFloat | typing.SupportsIndex, "
    "max_iter: typing.SupportsInt | typing.SupportsIndex = 500, "
    "seed: typing.SupportsInt | typing.SupportsIndex = 42) -> dict\n"
)


def vmd(y, alpha=2000.0, tau=0.0, K=2, DC=0, init=1, tol=1e-7, **kwargs):
    return qn.vmd_decompose(y, alpha, tau, K, DC, init, tol, **kwargs)


@pytest.fixture
def two_tones():
    t = np.arange(256, dtype=float)
    return np.cos(2 * np.pi * 0.05 * t) + 0.5 * np.cos(2 * np.pi * 0.3 * t)


@pytest.fixture
def numpy_vmd():
    """The iteration transcribed in NumPy, shared with the benchmark."""
    path = pathlib.Path(__file__).resolve().parents[1] / "bench" / "bench_vmd.py"
    module_spec = importlib.util.spec_from_file_location("bench_vmd", path)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module.numpy_vmd


def test_signature_and_table_position():
    assert qn.vmd_decompose.__doc__ == SIGNATURE
    table = ["ssa_decompose", "std_decompose", "ma_baseline_decompose", "mssa_decompose",
             "vmd_decompose", "gabor_stft_rfft", "gabor_istft_rfft", "gabor_cluster_decompose"]
    registered = [name for name in vars(qn) if name in table]
    assert "vmd_decompose" in registered
    assert registered == [name for name in table if name in registered]


def test_result_layout(two_tones):
    result = vmd(two_tones[:101], K=3)
    assert list(result) == ["modes", "omega", "components", "meta"]
    assert list(result["components"]) == ["modes"]
    assert list(result["meta"]) == ["method", "iterations", "omega"]
    assert result["meta"]["method"] == "VMD_NATIVE"
    assert type(result["meta"]["iterations"]) is int
    assert result["modes"].shape == (3, 100)  # odd length trimmed
    assert result["omega"].shape == (1, 3)
    assert result["meta"]["omega"] == result["omega"][0].tolist()
    for array in (result["modes"], result["omega"], result["components"]["modes"]):
        assert array.dtype == np.float64 and array.flags.c_contiguous and array.flags.owndata
    np.testing.assert_array_equal(result["modes"], result["components"]["modes"])
    assert result["modes"] is not result["components"]["modes"]
    result["modes"][:] = 0.0
    assert np.any(result["components"]["modes"] != 0.0)


def test_separates_two_tones(two_tones):
    result = vmd(two_tones, K=2)
    omega = result["omega"][0]
    assert omega == pytest.approx([0.05, 0.3], abs=2e-3)
    assert result["meta"]["iterations"] < 499
    # Each mode carries one tone: it correlates with that tone only.
    t = np.arange(256)
    tones = [np.cos(2 * np.pi * 0.05 * t), 0.5 * np.cos(2 * np.pi * 0.3 * t)]
    for k in range(2):
        assert np.abs(result["modes"][k] - tones[k])[32:-32].max() < 0.05
    assert vmd(two_tones, K=2)["modes"].tobytes() == result["modes"].tobytes()


@pytest.mark.parametrize("n, K, DC, tau, tol, max_iter", [
    (256, 2, 0, 0.0, 1e-7, 500),
    (101, 3, 1, 0.3, 0.0, 40),
    (64, 1, 0, 0.1, 0.0, 12),
], ids=["converging", "dc_tau_odd_length", "one_mode"])
def test_agrees_with_numpy_transcription(numpy_vmd, n, K, DC, tau, tol, max_iter):
    rng = np.random.default_rng(n)
    t = np.arange(n)
    y = np.sin(2 * np.pi * 0.07 * t) + 0.3 * np.cos(2 * np.pi * 0.21 * t) + 0.1 * rng.normal(size=n)
    result = vmd(y, 500.0, tau, K, DC, 1, tol, max_iter=max_iter)
    modes, omega, iterations = numpy_vmd(y, 500.0, tau, K, DC, 1, tol, max_iter)
    assert result["meta"]["iterations"] == iterations
    np.testing.assert_allclose(result["modes"], modes, rtol=0, atol=1e-12)
    np.testing.assert_allclose(result["omega"][0], omega, rtol=0, atol=1e-14)


@pytest.mark.parametrize("init, K, expected", [
    (1, 4, [0.0, 0.125, 0.25, 0.375]),
    (0, 3, [0.0, 0.0, 0.0]),
    (3, 2, [0.0, 0.0]),
    (1, 0, [0.0]),
    (1, -3, [0.0]),
], ids=["even", "zero", "other", "K0", "K-3"])
def test_initial_frequencies_without_iteration(init, K, expected):
    result = vmd(np.arange(10.0), K=K, init=init, tol=2.0)
    assert result["meta"]["iterations"] == 0
    assert result["meta"]["omega"] == expected
    assert result["modes"].shape == (len(expected), 10)
    assert not result["modes"].any()


def test_random_initialisation():
    y = np.arange(20.0)
    result = vmd(y, K=5, init=2, tol=math.inf, seed=7)
    omega = result["meta"]["omega"]
    # MT19937 with the standard seeding; uniform53 takes the high bits from the
    # second of two outputs.
    words = np.random.RandomState(7).randint(0, 2**32, size=10, dtype=np.uint64)
    u = [(int(words[2 * k + 1]) * 2**21 + (int(words[2 * k]) >> 11)) * 2.0**-53 for k in range(5)]
    a, w = math.log(1.0 / 20), math.log(0.5)
    assert omega == sorted(math.exp(x * (w - a) + a) for x in u)
    assert 1 / 20 <= omega[0] and omega[-1] < 0.5
    assert vmd(y, K=5, init=2, tol=math.inf, seed=7)["meta"]["omega"] == omega
    assert vmd(y, K=5, init=2, tol=math.inf, seed=8)["meta"]["omega"] != omega
    with_dc = vmd(y, K=5, DC=1, init=2, tol=math.inf, seed=7)
    assert with_dc["meta"]["omega"] == [0.0] + omega[1:]
    assert with_dc["omega"][0, 0] == 0.0


def test_dc_holds_first_frequency_at_zero(two_tones):
    result = vmd(two_tones + 2.0, K=3, DC=1, tol=0.0, max_iter=30)
    assert result["omega"][0, 0] == 0.0
    assert result["meta"]["omega"][0] == 0.0
    assert result["meta"]["iterations"] == 29


@pytest.mark.parametrize("max_iter, expected", [
    (500, 499), (7, 6), (2, 1), (1, 1), (0, 1), (-5, 1), (-2**31, 1),
])
def test_tolerance_zero_runs_to_cap(max_iter, expected):
    y = np.sin(np.arange(12.0))
    assert vmd(y, K=2, tol=0.0, max_iter=max_iter)["meta"]["iterations"] == expected


@pytest.mark.parametrize("tol", [2.0, 1e300, math.inf, math.nan])
def test_large_or_non_finite_tolerance_runs_nothing(two_tones, tol):
    result = vmd(two_tones, K=4, tol=tol)
    assert result["meta"]["iterations"] == 0
    assert result["meta"]["omega"] == [0.0, 0.125, 0.25, 0.375]
    assert not result["modes"].any()


@pytest.mark.parametrize("tol", [EPS, 1e-3, 1.0, 2.0 - EPS])
def test_zero_series_stops_after_one_iteration(tol):
    result = vmd(np.zeros(16), K=3, tol=tol)
    assert result["meta"]["iterations"] == 1
    assert result["meta"]["omega"] == [0.0, 0.0, 0.0]
    assert not result["modes"].any()


def test_nan_input_stops_after_first_iteration(two_tones):
    y = two_tones.copy()
    y[10] = np.nan
    result = vmd(y, K=2, tol=0.0)
    assert result["meta"]["iterations"] == 1
    assert result["meta"]["omega"] == [0.0, 0.0]  # NaN power sums give 0
    assert np.isnan(result["modes"]).all()


@pytest.mark.parametrize("alpha, tau, iterations", [
    (math.nan, 0.0, 1),
    (math.inf, 0.0, 1),   # 0 * inf on the bins at a centre frequency
    (-math.inf, 0.0, 1),
    (2000.0, math.nan, 2),
    (2000.0, math.inf, None),
    (-1.0, 0.5, None),
], ids=["alpha_nan", "alpha_inf", "alpha_-inf", "tau_nan", "tau_inf", "alpha_negative"])
def test_non_finite_parameters_run_through(two_tones, alpha, tau, iterations):
    # NumPy's inverse transform warns about inf - inf on its own.
    with np.errstate(invalid="ignore"):
        result = vmd(two_tones, alpha, tau, K=2, tol=1e-7, max_iter=40)
    assert result["modes"].shape == (2, 256)
    assert 1 <= result["meta"]["iterations"] <= 39
    if iterations is not None:
        assert result["meta"]["iterations"] == iterations
    assert all(0.0 <= w < 0.5 or math.isnan(w) for w in result["meta"]["omega"])


def test_input_untouched_and_any_layout(two_tones):
    y = np.asfortranarray(np.repeat(two_tones[:, None], 2, axis=1))[:, 0]
    before = y.copy()
    expected = vmd(before, K=2)
    result = vmd(y, K=2)
    np.testing.assert_array_equal(y, before)
    assert result["modes"].tobytes() == expected["modes"].tobytes()
    assert vmd(list(two_tones), K=2)["modes"].tobytes() == expected["modes"].tobytes()


@pytest.mark.parametrize("args, error, message", [
    (([1.0, 2.0, 3.0], 1.0, 0.0, 1, 0, 1, 1e-7), ValueError, "VMD requires series length >= 4."),
    ((np.zeros((4, 2)), 1.0, 0.0, 1, 0, 1, 1e-7), ValueError,
     "Input series must be a 1D float64 array."),
    ((3.0, 1.0, 0.0, 1, 0, 1, 1e-7), ValueError, "Input series must be a 1D float64 array."),
    # 2 K T complex values of 16 bytes: 2^49 bytes, beyond any address space.
    pytest.param((np.zeros(4096), 1.0, 0.0, 2**31 - 1, 0, 1, 1e-7), MemoryError, None,
                 marks=pytest.mark.allocation_failure),
    ((np.zeros(8), 1.0, 0.0, 2.0, 0, 1, 1e-7), TypeError, None),
    ((np.zeros(8), "1", 0.0, 2, 0, 1, 1e-7), TypeError, None),
    ((np.zeros(8), 1.0, 0.0, 2, 0, 1, 1e-7, 500, -1), TypeError, None),
    ((np.zeros(8), 1.0, 0.0, 2, 0, 1, 1e-7, 500, 2**32), TypeError, None),
], ids=["short", "two_dim", "scalar", "huge_K", "float_K", "text_alpha", "seed_-1", "seed_2^32"])
def test_errors(args, error, message):
    with pytest.raises(error) as info:
        qn.vmd_decompose(*args)
    if message is not None:
        assert str(info.value) == message


def test_largest_seed_accepted():
    assert vmd(np.arange(8.0), K=2, init=2, tol=2.0, seed=2**32 - 1)["meta"]["iterations"] == 0


class Boom(Exception):
    pass


def test_numpy_errors_propagate(monkeypatch, two_tones):
    def fail(*args, **kwargs):
        raise Boom("from numpy")

    monkeypatch.setattr(np.fft, "fft", fail)
    with pytest.raises(Boom, match="from numpy"):
        vmd(two_tones)
    monkeypatch.undo()
    monkeypatch.setattr(np.fft, "ifft", fail)
    with pytest.raises(Boom, match="from numpy"):
        vmd(two_tones)


@pytest.mark.parametrize("name, replacement, error, message", [
    ("fft", lambda x, fft=np.fft.fft: fft(x)[None, :], ValueError, "Expected a 1D complex array."),
    ("ifft", lambda z: np.zeros((2, z.size)), ValueError, "Expected a 1D complex array."),
    ("fft", lambda x: ["not", "a", "number"], ValueError, None),
    ("fft", lambda x, fft=np.fft.fft: fft(x)[:-2], ValueError,
     "The forward transform returned an array of another length."),
    ("ifft", lambda z: np.zeros(3), ValueError,
     "The inverse transform returned an array of another length."),
], ids=["fft_2d", "ifft_2d", "fft_text", "fft_short", "ifft_short"])
def test_transform_results_checked(monkeypatch, two_tones, name, replacement, error, message):
    monkeypatch.setattr(np.fft, name, replacement)
    with pytest.raises(error) as info:
        vmd(two_tones)
    if message is not None:
        assert str(info.value) == message


def test_real_transform_result_is_cast_to_complex(monkeypatch, two_tones):
    expected = vmd(two_tones, K=2, tol=0.0, max_iter=5)
    real_ifft = np.fft.ifft
    monkeypatch.setattr(np.fft, "ifft", lambda z: real_ifft(z).real)
    result = vmd(two_tones, K=2, tol=0.0, max_iter=5)
    assert result["modes"].tobytes() == expected["modes"].tobytes()
