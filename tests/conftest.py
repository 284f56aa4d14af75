import pathlib
import sys

import numpy as np
import pytest

# The pure-Python modules shipped next to the extension (quorix_batch), for runs
# that put only the build directory on the path.
PYTHON_DIR = str(pathlib.Path(__file__).resolve().parents[1] / "python")
if PYTHON_DIR not in sys.path:
    sys.path.append(PYTHON_DIR)


@pytest.fixture
def trend_sine():
    """A small closed-form series: linear trend plus a period-12 sine."""
    t = np.arange(96, dtype=float)
    return 0.05 * t + np.sin(2 * np.pi * t / 12)
