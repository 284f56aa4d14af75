"""Decomposes the Mauna Loa CO2 series (shipped with statsmodels) into trend,
season and residual with singular spectrum analysis, forecasts two years,
prints a summary and writes a plot.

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

import quorix  # noqa: E402

FORECAST_MONTHS = 24


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", type=pathlib.Path, default=pathlib.Path("build/demo_co2.png"))
    args = parser.parse_args()

    # Weekly samples averaged per calendar month, so that the monthly index gives
    # the period 12 (a year is not a whole number of weeks); the few empty months
    # are filled linearly.
    y = co2.load_pandas().data["co2"].resample("MS").mean().interpolate()
    result = quorix.ssa(y)  # period from the index, window and grouping chosen for it
    trend, season, resid = result.trend, result.seasonal, result.resid
    future = result.forecast(FORECAST_MONTHS, method="vector")
    years = (y.index[-1] - y.index[0]) / np.timedelta64(365, "D")
    meta = result.meta

    print(f"series      : monthly CO2 at Mauna Loa, {y.size} months, "
          f"{y.index[0]:%Y-%m} to {y.index[-1]:%Y-%m}")
    print(f"method      : {meta['method']}, window {result.window}, {meta['components']} components, "
          f"period {meta['period']} ({meta['period_source']})")
    print(f"grouping    : trend {meta['trend_components']}, season {meta['season_components']}")
    print(f"trend       : {trend.iloc[0]:.2f} -> {trend.iloc[-1]:.2f} ppm "
          f"({(trend.iloc[-1] - trend.iloc[0]) / years:.2f} ppm per year)")
    print(f"season      : peak-to-peak {season.max() - season.min():.2f} ppm")
    print(f"residual    : standard deviation {resid.std():.3f} ppm")
    print(f"check       : max |y - (trend + season + residual)| = "
          f"{np.max(np.abs(y - (trend + season + resid))):.2e}")
    print(f"forecast    : {future.index[0]:%Y-%m} {future.iloc[0]:.2f} ppm to "
          f"{future.index[-1]:%Y-%m} {future.iloc[-1]:.2f} ppm")

    fig, axes = plt.subplots(4, 1, figsize=(10, 8), sharex=True)
    axes[0].plot(y.index, y, linewidth=0.8, label="observed")
    axes[0].plot(future.index, future, linewidth=1.2, color="C3", label=f"forecast, {FORECAST_MONTHS} months")
    axes[0].legend(loc="upper left", fontsize=8)
    for ax, values, label in zip(axes, (y, trend, season, resid), ("CO2 (ppm)", "trend", "season", "residual")):
        if ax is not axes[0]:
            ax.plot(values.index, values, linewidth=0.8)
        ax.set_ylabel(label)
    axes[0].set_title(f"Monthly CO2 at Mauna Loa: quorix.ssa (window {result.window}, period {meta['period']})")
    fig.tight_layout()
    args.out.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(args.out, dpi=100)
    print(f"plot        : {args.out}")


if __name__ == "__main__":
    main()
