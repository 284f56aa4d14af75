"""quorix.gapfill at the ends of a series: end gaps are forecast from the known span,
not interpolated towards a constant."""

import os

import numpy as np
import pytest

if os.environ.get("QUORIX_SANITIZER"):
    pytest.skip("Python around the kernels under the sanitizer runtime", allow_module_level=True)
pd = pytest.importorskip("pandas")

import quorix  # noqa: E402

T = np.arange(240.0)
TRUTH = 0.05 * T + np.sin(2 * np.pi * T / 12) + 0.1 * np.random.default_rng(1).standard_normal(240)


@pytest.mark.parametrize("gaps", [slice(216, 240), slice(0, 24), [*range(12), 100, 101, 102, 103, *range(228, 240)]],
                         ids=["trailing-24", "leading-24", "both-ends-and-inside"])
def test_end_gaps_are_forecast(gaps):
    y = TRUTH.copy()
    y[gaps] = np.nan
    missing = np.isnan(y)
    filled, iterations, converged = quorix.gapfill(y)
    linear = pd.Series(y).interpolate(limit_direction="both").to_numpy()
    ours = np.abs(filled[missing] - TRUTH[missing]).mean()
    # Measured 0.07, 0.08 and 0.08 against 1.21, 0.61 and 0.58 for pandas' interpolation.
    assert converged and ours < 0.15 and ours < 0.25 * np.abs(linear[missing] - TRUTH[missing]).mean()
    assert np.array_equal(filled[~missing], y[~missing])
