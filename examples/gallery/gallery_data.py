"""Series and drawing helpers shared by the gallery scripts: real series shipped
with statsmodels, the Gaussian Gabor window and the three-panel figure."""

from __future__ import annotations

import pathlib
import sys

import matplotlib.pyplot as plt
import numpy as np
from statsmodels.datasets import co2, macrodata, sunspots

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from demo import load_co2  # noqa: E402

FIGSIZE = (8.0, 5.6)
WEEKS_PER_YEAR = 365.2425 / 7
MACRO = ("realgdp", "realcons", "realinv")


def co2_monthly() -> tuple[np.ndarray, np.ndarray]:
    """Monthly mean CO2 (ppm) at Mauna Loa, 1958-2001, and the month dates."""
    return load_co2()


def co2_weekly() -> tuple[np.ndarray, np.ndarray]:
    """Weekly CO2 (ppm), the missing weeks filled linearly, and the week dates."""
    frame = co2.load_pandas().data["co2"]
    values = frame.to_numpy(dtype=float)
    missing = np.isnan(values)
    positions = np.arange(values.size)
    values[missing] = np.interp(positions[missing], positions[~missing], values[~missing])
    return frame.index.to_numpy(), values


def sunspot_years() -> tuple[np.ndarray, np.ndarray]:
    """Yearly mean sunspot number, 1700-2008."""
    data = sunspots.load_pandas().data
    return data["YEAR"].to_numpy(dtype=float), data["SUNACTIVITY"].to_numpy(dtype=float)


def macro_quarters() -> tuple[np.ndarray, np.ndarray]:
    """Quarterly US real GDP, consumption and investment, 1959-2009, as (n, 3):
    logarithms, each standardised to mean 0 and standard deviation 1."""
    data = macrodata.load_pandas().data
    times = data["year"].to_numpy(dtype=float) + (data["quarter"].to_numpy(dtype=float) - 1) / 4
    logs = np.log(data[list(MACRO)].to_numpy(dtype=float))
    return times, (logs - logs.mean(axis=0)) / logs.std(axis=0)


def straight_line(y: np.ndarray) -> np.ndarray:
    """The least-squares straight line through the series."""
    positions = np.arange(y.size, dtype=float)
    return np.polyval(np.polyfit(positions, y, 1), positions)


def gaussian_window(length: int, width: float) -> np.ndarray:
    """The Gabor window: a Gaussian of standard deviation `width` samples."""
    k = np.arange(length, dtype=float) - (length - 1) / 2
    return np.exp(-0.5 * (k / width) ** 2)


def three_panels(dates, y, result, title, trend=None, units=""):
    """Series and trend, season, residual, one above the other."""
    fig, axes = plt.subplots(3, 1, figsize=FIGSIZE, sharex=True)
    axes[0].plot(dates, y, color="0.6", linewidth=0.8, label="series")
    axes[0].plot(dates, result["trend"] if trend is None else trend, color="C3", linewidth=1.2, label="trend")
    axes[0].legend(loc="upper left", fontsize=8)
    axes[0].set_ylabel(units)
    axes[1].plot(dates, result["season"], color="C0", linewidth=0.8)
    axes[1].set_ylabel("season")
    axes[2].plot(dates, result["residual"], color="C2", linewidth=0.6)
    axes[2].set_ylabel("residual")
    axes[0].set_title(title, fontsize=10)
    return fig, axes


# The gallery's order: the module's functions in the order of its function
# table, then the recipes.
GALLERY_ORDER = ["ssa_decompose", "std_decompose", "ma_baseline_decompose", "mssa_decompose", "vmd_decompose",
                 "gabor_stft_rfft", "gabor_istft_rfft", "gabor_cluster_decompose", "gabor_cluster_kmeans"]


class GalleryOrder:
    """Sort key of the gallery's scripts (sphinx-gallery's within_subsection_order)."""

    def __init__(self, src_dir: str) -> None:
        self.src_dir = src_dir

    def __repr__(self) -> str:
        return "GalleryOrder"

    def __call__(self, filename: str) -> tuple[int, str]:
        stem = filename.removeprefix("plot_").removesuffix(".py")
        return (GALLERY_ORDER.index(stem) if stem in GALLERY_ORDER else len(GALLERY_ORDER), filename)
