"""model="multiplicative": a positive series decomposed through its logarithm, its
parts returned as factors."""

import os

import numpy as np
import pytest

if os.environ.get("QUORIX_SANITIZER"):
    pytest.skip("Python around the kernels under the sanitizer runtime", allow_module_level=True)
pd = pytest.importorskip("pandas")

import quorix  # noqa: E402

T = np.arange(240.0)
# A season whose swing grows with the level: 20 % of it.
FACTOR = 1.0 + 0.2 * np.sin(2 * np.pi * T / 12)
Y = pd.Series(100.0 * np.exp(0.01 * T) * FACTOR, index=pd.date_range("2000-01", periods=240, freq="MS"),
              name="sales")


@pytest.mark.parametrize("decompose", [
    lambda y, model: quorix.std(y, model=model, shape="average"),
    lambda y, model: quorix.baseline(y, model=model),
    lambda y, model: quorix.ssa(y, model=model),
], ids=["std", "baseline", "ssa"])
def test_factors(decompose):
    result = decompose(Y, "multiplicative")
    assert result.meta["model"] == "multiplicative" and result.observed.equals(Y)
    product = result.trend * result.seasonal * result.resid
    middle = slice(12, -12)  # baseline's trend is NaN at the ends
    np.testing.assert_allclose(product[middle], Y[middle], rtol=1e-12)
    # The seasonal factor is the growing swing's constant ratio, about 1 + 0.2 sin.
    seasonal = np.asarray(result.seasonal)[middle]
    assert np.abs(seasonal / seasonal.mean() - FACTOR[middle]).max() < 0.06  # std: a step trend per cycle
    # Additive on the logarithm, exponentiated: the same numbers.
    logged = decompose(np.log(Y), "additive")
    assert logged.meta["model"] == "additive"
    np.testing.assert_array_equal(np.asarray(result.trend), np.exp(np.asarray(logged.trend)))


@pytest.mark.parametrize("y, message", [
    (np.array([1.0, 2.0, 0.0, 3.0, 1.0, 2.0]), "got 1 samples <= 0, the first at sample 2 (0.0)"),
    (-Y.to_numpy(), "got 240 samples <= 0, the first at sample 0"),
])
def test_non_positive_series_are_refused(y, message):
    with pytest.raises(ValueError, match=r"^y must be positive for model='multiplicative' \(it decomposes log\(y\)\), "
                                         + message.replace("(", r"\(").replace(")", r"\)")):
        quorix.baseline(y, 2, model="multiplicative")
    with pytest.raises(ValueError, match="model must be one of 'additive', 'multiplicative', got 'mult'"):
        quorix.ssa(Y, model="mult")
