import numpy as np
import pytest


@pytest.fixture
def trend_sine():
    """A small closed-form series: linear trend plus a period-12 sine."""
    t = np.arange(96, dtype=float)
    return 0.05 * t + np.sin(2 * np.pi * t / 12)
