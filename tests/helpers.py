"""Comparison helpers shared by the property and thread tests."""

import os

import numpy as np

# The module's functions in the order of its function table.
TABLE_ORDER = [
    "ssa_decompose",
    "std_decompose",
    "ma_baseline_decompose",
    "mssa_decompose",
    "vmd_decompose",
    "gabor_stft_rfft",
    "gabor_istft_rfft",
    "gabor_cluster_decompose",
]

# Set by the sanitizer stage, which preloads AddressSanitizer into the interpreter
# (and unwinds the stack fully on every allocation, which makes Python code many
# times slower).
UNDER_ASAN = bool(os.environ.get("QUORIX_SANITIZER"))


def same_result(a, b) -> bool:
    """True when two results are identical: same keys in the same order, arrays
    equal to the bit (NaN included), same dtypes and shapes, equal scalars."""
    if isinstance(a, dict):
        return (isinstance(b, dict) and list(a) == list(b)
                and all(same_result(a[k], b[k]) for k in a))
    if isinstance(a, np.ndarray):
        return (isinstance(b, np.ndarray) and a.dtype == b.dtype and a.shape == b.shape
                and a.tobytes() == b.tobytes())
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(map(same_result, a, b))
    if isinstance(a, float):
        return isinstance(b, float) and np.float64(a).tobytes() == np.float64(b).tobytes()
    return type(a) is type(b) and a == b


def run_child(code: str, timeout: float = 120.0):
    """Runs `code` in a fresh interpreter that imports the module as this one does
    (same executable, same environment) and returns the finished process, with
    its output as text. The timeout only turns a hang into a failure."""
    import subprocess
    import sys

    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=timeout)
