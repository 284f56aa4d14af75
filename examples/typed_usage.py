"""Typed use of quorix and _quorix_native, checked by mypy against the installed package and stubs.

    mypy --strict examples/typed_usage.py
    python examples/typed_usage.py

The functions' parameters come from the stub; a decomposition returns a plain
dict, and casting it to its layout (a TypedDict that exists only for type
checkers) gives typed keys.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, cast

import numpy as np
import numpy.typing as npt

import _quorix_native as qn
import quorix

if TYPE_CHECKING:
    from _quorix_native import (GaborClusterResult, MABaselineResult, MSSAResult, SSAResult, STDResult,
                                VMDResult)

Series = npt.NDArray[np.float64]


def seasonal_series(n: int = 240, period: int = 12) -> Series:
    t = np.arange(n, dtype=np.float64)
    return 0.05 * t + np.sin(2 * np.pi * t / period)


def baseline_trend(y: Series, period: int) -> Series:
    result = cast("MABaselineResult", qn.ma_baseline_decompose(y, period + 1, period))
    window: int = result["meta"]["params"]["trend_window"]
    assert window == period + 1
    return result["trend"]


def dispersion(y: Series, period: int) -> tuple[Series, bool]:
    result = cast("STDResult", qn.std_decompose(y, period, variant="STDR"))
    meta = result["meta"]
    shape = result["components"].get("average_seasonal_shape")
    assert shape is None or shape.shape == (meta["period"],)
    return result["components"]["dispersion"], meta["incomplete_cycle"]


def ssa_groups(y: Series) -> tuple[list[int], list[int]]:
    result = cast("SSAResult", qn.ssa_decompose(y, 24, 6, primary_period=12, speed_mode="fast"))
    meta = result["meta"]
    assert len(meta["singular_values"]) == meta["components"]
    return meta["trend_components"], meta["season_components"]


def shared_trend(y: Series) -> Series:
    channels = np.column_stack((y, 2.0 * y + 1.0))
    result = cast("MSSAResult", qn.mssa_decompose(channels, 24, 4))
    assert result["meta"]["n_channels"] == 2
    return result["trend"][:, 0]


def centre_frequencies(y: Series) -> list[float]:
    result = cast("VMDResult", qn.vmd_decompose(y, 2000.0, 0.0, 3, 0, 1, 1e-7))
    assert result["modes"].shape[0] == len(result["meta"]["omega"])
    return result["meta"]["omega"]


def round_trip(y: Series) -> float:
    window = np.hanning(32)
    spectrum: npt.NDArray[np.complex64] = qn.gabor_stft_rfft(y, 32, 8, 64, window)
    back: Series = qn.gabor_istft_rfft(spectrum, 32, 8, 64, window, y.size)
    return float(np.max(np.abs(back[32:-32] - y[32:-32])))


def clusters(y: Series) -> list[str]:
    window = np.hanning(32)
    centroids = np.array([[0.0, -1.0, 0.0], [0.0, 1.0, 0.0]], dtype=np.float32)
    mu = np.zeros(3, dtype=np.float32)
    sigma = np.ones(3, dtype=np.float32)
    result = cast("GaborClusterResult",
                  qn.gabor_cluster_decompose(y, centroids, mu, sigma, 32, 8, 64, window, use_log_amp=False))
    used: list[int] = result["meta"]["used_clusters"]
    return [f"Cluster_{k}" for k in used if f"Cluster_{k}" in result["components"]]


def package(y: Series) -> tuple[int, float, int]:
    """The package's results are typed classes: attributes, not dict keys."""
    result: quorix.DecomposeResult = quorix.std(y)
    period: int = result.meta["period"]
    spectrum: quorix.STFTResult = quorix.stft(y, 32, 8)
    back: Series = spectrum.inverse()
    modes: quorix.VMDResult = quorix.vmd(y, 2)
    return period, float(np.abs(back - y).max()), int(modes.omega.shape[0])


def main() -> None:
    y = seasonal_series()
    print("quorix: period, round trip error, modes", package(y))
    print("trend ends at", round(float(baseline_trend(y, 12)[-13]), 3))
    spread, incomplete = dispersion(y, 12)
    print("dispersion", spread.shape, "incomplete cycle:", incomplete)
    print("SSA trend and season", ssa_groups(y))
    print("MSSA trend ends at", round(float(shared_trend(y)[-1]), 3))
    print("VMD centre frequencies", [round(w, 4) for w in centre_frequencies(y)])
    print("round trip error", f"{round_trip(y):.1e}")
    print("clusters", clusters(y))


if __name__ == "__main__":
    main()
