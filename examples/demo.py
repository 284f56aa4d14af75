"""Decomposes the Mauna Loa CO2 series (shipped with statsmodels) into trend,
season and residual, prints a summary and writes a plot.

    python examples/demo.py [--out build/demo_co2.png]
"""

from __future__ import annotations

import argparse
import pathlib

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from statsmodels.datasets import co2  # noqa: E402

import _quorix_native as qn  # noqa: E402

MONTHS_PER_YEAR = 12


def load_co2() -> tuple[np.ndarray, np.ndarray]:
    """Monthly mean CO2 concentrations (ppm). The weekly samples are averaged per
    calendar month, so that a period of 12 follows the calendar exactly (a year
    is not a whole number of weeks); the few empty months are filled linearly."""
    weekly = co2.load_pandas().data["co2"]
    monthly = weekly.resample("MS").mean()
    values = monthly.to_numpy(dtype=float)
    missing = np.isnan(values)
    positions = np.arange(values.size)
    values[missing] = np.interp(positions[missing], positions[~missing], values[~missing])
    return monthly.index.to_numpy(), values


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", type=pathlib.Path, default=pathlib.Path("build/demo_co2.png"))
    args = parser.parse_args()

    dates, y = load_co2()
    # The kernel's moving average counts samples beyond the ends as zeros, which
    # would pull the trend towards zero over the last half year at each end. Take
    # out the straight-line fit first, so that the series decomposed stays near
    # zero at its ends, and give the line back to the trend.
    months = np.arange(y.size, dtype=float)
    slope, intercept = np.polyfit(months, y, 1)
    line = intercept + slope * months
    result = qn.ma_baseline_decompose(y - line, MONTHS_PER_YEAR + 1, MONTHS_PER_YEAR)
    trend = line + result["trend"]
    season, residual = result["season"], result["residual"]
    years = (dates[-1] - dates[0]) / np.timedelta64(365, "D")

    print(f"series      : monthly CO2 at Mauna Loa, {y.size} months, "
          f"{str(dates[0])[:10]} to {str(dates[-1])[:10]}")
    print(f"method      : {result['meta']['method']} {result['meta']['params']}")
    print(f"trend       : {trend[0]:.2f} -> {trend[-1]:.2f} ppm "
          f"({(trend[-1] - trend[0]) / years:.2f} ppm per year)")
    print(f"season      : peak-to-peak {season.max() - season.min():.2f} ppm")
    print(f"residual    : standard deviation {residual.std():.3f} ppm")
    print(f"check       : max |y - (trend + season + residual)| = "
          f"{np.max(np.abs(y - (trend + season + residual))):.2e}")

    fig, axes = plt.subplots(4, 1, figsize=(10, 8), sharex=True)
    for ax, values, label in zip(axes, (y, trend, season, residual),
                                 ("CO2 (ppm)", "trend", "season", "residual")):
        ax.plot(dates, values, linewidth=0.8)
        ax.set_ylabel(label)
    axes[0].set_title("Monthly CO2 at Mauna Loa: moving-average baseline (window 13, period 12)")
    fig.tight_layout()
    args.out.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(args.out, dpi=100)
    print(f"plot        : {args.out}")


if __name__ == "__main__":
    main()
