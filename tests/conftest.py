import pathlib
import sys

import numpy as np
import pytest

from helpers import UNDER_ASAN

# The pure-Python modules shipped next to the extension (the quorix package), for runs
# that put only the build directory on the path.
PYTHON_DIR = str(pathlib.Path(__file__).resolve().parents[1] / "python")
if PYTHON_DIR not in sys.path:
    sys.path.append(PYTHON_DIR)


@pytest.fixture
def trend_sine():
    """A small closed-form series: linear trend plus a period-12 sine."""
    t = np.arange(96, dtype=float)
    return 0.05 * t + np.sin(2 * np.pi * t / 12)


# The sanitizer stage preloads AddressSanitizer into the interpreter. Its
# operator new aborts the process on a request the system refuses instead of
# throwing std::bad_alloc, so tests of that MemoryError run only without it
# (sizes refused by the kernels' own overflow checks still raise under it).
def pytest_collection_modifyitems(config, items):
    if not UNDER_ASAN:
        return
    skip = pytest.mark.skip(reason="AddressSanitizer aborts on a refused allocation")
    for item in items:
        if item.get_closest_marker("allocation_failure"):
            item.add_marker(skip)
