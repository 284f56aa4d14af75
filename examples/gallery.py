"""The gallery: every function of _quorix_native on real series shipped with
statsmodels, one picture per function, and the page that shows them.

    python examples/gallery.py [--out docs/gallery] [--page docs/gallery.md] [name ...]

Series: the Mauna Loa CO2 record (weekly, and its monthly means), the yearly
sunspot numbers 1700-2008 and three quarterly US macroeconomic series
1959-2009. A function that the module does not have is left out. Each entry
below shows the call exactly as it is made; the page repeats it under the
picture with a short note on how to read it.
"""

from __future__ import annotations

import argparse
import os
import pathlib
import sys
from collections.abc import Callable
from dataclasses import dataclass

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from statsmodels.datasets import co2, macrodata, sunspots  # noqa: E402

import _quorix_native as qn  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from demo import load_co2  # noqa: E402

DPI = 80
FIGSIZE = (8.0, 5.6)


# --- the series ---------------------------------------------------------------


def co2_monthly() -> tuple[np.ndarray, np.ndarray]:
    """Monthly mean CO2 (ppm) at Mauna Loa, 1958-2001, and the month dates."""
    return load_co2()


def co2_weekly() -> tuple[np.ndarray, np.ndarray]:
    """Weekly CO2 (ppm), the missing weeks filled linearly."""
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


MACRO = ("realgdp", "realcons", "realinv")


def macro_quarters() -> tuple[np.ndarray, np.ndarray]:
    """Quarterly US real GDP, consumption and investment, 1959-2009, as (n, 3):
    logarithms, each standardised to mean 0 and standard deviation 1."""
    data = macrodata.load_pandas().data
    times = data["year"].to_numpy(dtype=float) + (data["quarter"].to_numpy(dtype=float) - 1) / 4
    logs = np.log(data[list(MACRO)].to_numpy(dtype=float))
    return times, (logs - logs.mean(axis=0)) / logs.std(axis=0)


def gaussian_window(length: int, width: float) -> np.ndarray:
    """The Gabor window: a Gaussian of standard deviation `width` samples."""
    k = np.arange(length, dtype=float) - (length - 1) / 2
    return np.exp(-0.5 * (k / width) ** 2)


# --- the entries --------------------------------------------------------------


@dataclass
class Entry:
    name: str
    title: str
    call: str
    reading: str
    draw: Callable[[], plt.Figure]


def three_panels(dates, y, result, title, trend=None, units=""):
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


def draw_ssa():
    dates, y = co2_monthly()
    result = qn.ssa_decompose(y, 36, 8, primary_period=12)
    meta = result["meta"]
    fig, _ = three_panels(dates, y, result, "ssa_decompose: monthly CO2, window 36, rank 8, period 12: "
                          f"trend {meta['trend_components']}, season {meta['season_components']}", units="ppm")
    return fig


def draw_std():
    dates, y = co2_monthly()
    result = qn.std_decompose(y, 12, "STDR")
    fig, axes = plt.subplots(4, 1, figsize=FIGSIZE, sharex=True)
    axes[0].plot(dates, y, color="0.6", linewidth=0.8, label="series")
    axes[0].plot(dates, result["trend"], color="C3", linewidth=1.2, label="trend (cycle means)")
    axes[0].legend(loc="upper left", fontsize=8)
    axes[0].set_ylabel("ppm")
    axes[1].plot(dates, result["components"]["dispersion"], color="C1", linewidth=1.0)
    axes[1].set_ylabel("dispersion")
    axes[2].plot(dates, result["season"], color="C0", linewidth=0.8)
    axes[2].set_ylabel("season")
    axes[3].plot(dates, result["residual"], color="C2", linewidth=0.6)
    axes[3].set_ylabel("residual")
    axes[0].set_title(f"std_decompose: monthly CO2, period 12, STDR ({result['meta']['n_cycles']} cycles)",
                      fontsize=10)
    return fig


def draw_ma_baseline():
    dates, y = co2_monthly()
    months = np.arange(y.size, dtype=float)
    line = np.polyval(np.polyfit(months, y, 1), months)
    result = qn.ma_baseline_decompose(y - line, 13, 12)
    fig, _ = three_panels(dates, y, result, "ma_baseline_decompose: monthly CO2 less its straight line, "
                          "window 13, period 12", trend=line + result["trend"], units="ppm")
    return fig


def draw_mssa():
    times, y = macro_quarters()
    result = qn.mssa_decompose(y, 24, 8)
    fig, axes = plt.subplots(2, 1, figsize=FIGSIZE, sharex=True)
    for c, label in enumerate(MACRO):
        axes[0].plot(times, y[:, c], color=f"C{c}", linewidth=0.7, alpha=0.5)
        axes[0].plot(times, result["trend"][:, c], color=f"C{c}", linewidth=1.3, label=label)
        axes[1].plot(times, result["season"][:, c], color=f"C{c}", linewidth=1.0, label=label)
    axes[0].set_ylabel("log level (standardised)")
    axes[0].legend(loc="upper left", fontsize=8)
    axes[1].set_ylabel("common oscillation")
    axes[1].axhline(0, color="0.8", linewidth=0.6)
    meta = result["meta"]
    axes[0].set_title(f"mssa_decompose: US GDP, consumption, investment (quarterly), window 24, rank 8: "
                      f"trend {meta['trend_components']}, season {meta['season_components']}", fontsize=9)
    return fig


def draw_vmd():
    years, spots = sunspot_years()
    result = qn.vmd_decompose(spots, 2000.0, 0.0, 3, 0, 1, 1e-7)
    modes, omega = result["modes"], result["omega"][0]
    n = modes.shape[1]
    fig, axes = plt.subplots(len(omega) + 1, 1, figsize=FIGSIZE, sharex=True)
    axes[0].plot(years[:n], spots[:n], color="0.4", linewidth=0.8)
    axes[0].set_ylabel("sunspots")
    for k, (mode, w) in enumerate(zip(modes, omega)):
        axes[k + 1].plot(years[:n], mode, color=f"C{k}", linewidth=0.8)
        period = f"period {1 / w:.1f} years" if w * n > 1 else "slower than the record"
        axes[k + 1].set_ylabel(f"mode {k}", fontsize=8)
        axes[k + 1].text(0.01, 0.8, f"centre {w:.4f} cycles per year ({period})", transform=axes[k + 1].transAxes,
                         fontsize=8)
    axes[0].set_title(f"vmd_decompose: yearly sunspot numbers, alpha 2000, K 3 "
                      f"({result['meta']['iterations']} iterations)", fontsize=10)
    return fig


SPOT_WINDOW = gaussian_window(64, 12.0)


def spectrogram_axes(ax, spectrum, years, win_len, hop, n_fft):
    frames, bins = spectrum.shape
    centres = years[0] + np.arange(frames) * hop + (win_len - 1) / 2
    image = ax.imshow(np.log1p(np.abs(spectrum.T)), origin="lower", aspect="auto", cmap="magma",
                      extent=(centres[0], centres[-1], 0, (bins - 1) / n_fft))
    ax.set_ylabel("cycles per year")
    return image


def draw_stft():
    years, spots = sunspot_years()
    Z = qn.gabor_stft_rfft(spots - spots.mean(), 64, 2, 128, SPOT_WINDOW)
    fig, axes = plt.subplots(2, 1, figsize=FIGSIZE, sharex=True, gridspec_kw={"height_ratios": [1, 2]})
    axes[0].plot(years, spots, color="0.4", linewidth=0.8)
    axes[0].set_ylabel("sunspots")
    image = spectrogram_axes(axes[1], Z, years, 64, 2, 128)
    axes[1].axhline(1 / 11, color="w", linewidth=0.6, linestyle="--")
    axes[1].set_ylim(0, 0.25)
    fig.colorbar(image, ax=axes, label="log(1 + |Z|)", shrink=0.6)
    axes[0].set_title(f"gabor_stft_rfft: yearly sunspots, Gaussian window 64, hop 2, n_fft 128: "
                      f"{Z.shape[0]} frames x {Z.shape[1]} bins", fontsize=10)
    axes[1].set_xlabel("year (frame centre)")
    return fig


def draw_istft():
    years, spots = sunspot_years()
    x = spots - spots.mean()
    Z = qn.gabor_stft_rfft(x, 64, 2, 128, SPOT_WINDOW)
    periods = np.divide(128, np.arange(Z.shape[1]), out=np.full(Z.shape[1], np.inf), where=np.arange(Z.shape[1]) > 0)
    band = Z * ((periods >= 8) & (periods <= 16))
    cycle = qn.gabor_istft_rfft(band, 64, 2, 128, SPOT_WINDOW, x.size)
    whole = qn.gabor_istft_rfft(Z, 64, 2, 128, SPOT_WINDOW, x.size)
    covered = np.arange(x.size) < (Z.shape[0] - 1) * 2 + 64
    fig, axes = plt.subplots(2, 1, figsize=FIGSIZE, sharex=True)
    axes[0].plot(years, x, color="0.6", linewidth=0.8, label="sunspots less their mean")
    axes[0].plot(years, cycle, color="C3", linewidth=1.2, label="inverse of the 8-16 year band")
    axes[0].legend(loc="upper left", fontsize=8)
    error = np.where(covered, whole - x, np.nan)
    axes[1].plot(years, error, color="C2", linewidth=0.6)
    axes[1].set_ylabel("inverse of all - series")
    axes[0].set_title("gabor_istft_rfft: the 11-year cycle back from a masked sunspot spectrum "
                      f"(round trip error {np.nanmax(np.abs(error)):.1e})", fontsize=10)
    axes[1].set_xlabel("year")
    return fig


WEEKS_PER_YEAR = 365.2425 / 7


def band_model(bands_per_year, n_fft):
    """A cluster model for gabor_cluster_decompose placed by hand: one centroid
    per frequency band, given in cycles per year (the series is weekly). The
    time and amplitude features get a huge scale, so that only frequency
    decides; a model fitted on spectra (k-means on the standardised features,
    say) has the same form."""
    bins = n_fft // 2 + 1
    coordinate = np.array(bands_per_year) / WEEKS_PER_YEAR * n_fft / (bins - 1)
    centroids = np.column_stack((np.zeros(len(coordinate)), coordinate, np.zeros(len(coordinate))))
    mu = np.zeros(3)
    sigma = np.array([1e6, 1.0, 1e6])
    return centroids.astype(np.float32), mu.astype(np.float32), sigma.astype(np.float32)


def draw_cluster():
    dates, y = co2_weekly()
    window = gaussian_window(104, 20.0)
    centroids, mu, sigma = band_model([0.0, 1.0, 2.0, 8.0], 256)
    weeks = np.arange(y.size, dtype=float)
    line = np.polyval(np.polyfit(weeks, y, 1), weeks)
    result = qn.gabor_cluster_decompose(y - line, centroids, mu, sigma, 104, 8, 256, window, False,
                                        trend_freq_thr=0.02)
    # Near the ends a sample is seen by the rising or falling half of the window
    # only, and the split between bands is loose there: draw from the first
    # window's centre to the last one's.
    last_start = (y.size - 104) // 8 * 8
    covered = (np.arange(y.size) >= 52) & (np.arange(y.size) <= last_start + 52)
    shown = {key: np.where(covered, result[key], np.nan) for key in ("trend", "season", "residual")}
    fig, _ = three_panels(dates, y, shown, "gabor_cluster_decompose: weekly CO2, centroids at 0, 1, 2 and 8 "
                          f"cycles per year, used {result['meta']['used_clusters']}",
                          trend=line + shown["trend"], units="ppm")
    return fig


ENTRIES = [
    Entry("ssa_decompose", "Singular spectrum analysis",
          "qn.ssa_decompose(co2_monthly, 36, 8, primary_period=12)",
          "The red line is the sum of the components whose dominant frequency is below a quarter of one cycle "
          "per year, the middle panel the sum of those within a quarter of that frequency from it; the title "
          "lists which of the eight components went where. The residual keeps the components neither rule "
          "took: here mostly the half-year harmonic (components 3 and 4), which `season_components=[1, 2, 3, 4]` "
          "would add to the season.",
          draw_ssa),
    Entry("std_decompose", "Seasonal-trend-dispersion decomposition",
          "qn.std_decompose(co2_monthly, 12, \"STDR\")",
          "Each twelve-month cycle gives one step of the trend (its mean) and one step of the dispersion (the "
          "norm of its deviations from that mean); the season is a shape of norm one times the dispersion. "
          "With the \"STDR\" variant that shape is the average over all cycles, so the season repeats one "
          "profile scaled year by year, and the residual holds how each year's own shape departs from it.",
          draw_std),
    Entry("ma_baseline_decompose", "Moving-average baseline",
          "qn.ma_baseline_decompose(co2_monthly - line, 13, 12)",
          "The trend is a centred 13-month moving average (plus the straight line taken out beforehand, so "
          "that the zero padding at the ends does not bend it); the season is the mean deviation of each "
          "calendar month from it. A residual without structure says that one fixed yearly profile describes "
          "the series well.",
          draw_ma_baseline),
    Entry("mssa_decompose", "Multichannel singular spectrum analysis",
          "qn.mssa_decompose(macro_standardised, 24, 8)",
          "The three channels share one set of components: the thick lines are their common slow movement "
          "(components 0 and 1), the lower panel their common oscillation (components 2 and 3), read channel "
          "by channel. Investment swings most, and its dips (mid-1970s, early 1980s, 1991, 2008-09) are the "
          "recessions; GDP and consumption follow the same rhythm on a far smaller scale.",
          draw_mssa),
    Entry("vmd_decompose", "Variational mode decomposition",
          "qn.vmd_decompose(sunspots, 2000.0, 0.0, 3, 0, 1, 1e-7)",
          "Each mode is a narrow band around its own centre frequency, printed on its panel with the period "
          "it stands for: a slow level, the roughly 11-year solar cycle and its 5-to-6-year harmonic. The "
          "modes together rebuild the series, so the changing height of the cycle's peaks shows in how the "
          "amplitude of the middle mode swells and fades.",
          draw_vmd),
    Entry("gabor_stft_rfft", "Gabor short-time Fourier transform",
          "Z = qn.gabor_stft_rfft(sunspots - sunspots.mean(), 64, 2, 128, gaussian_window(64, 12.0))",
          "Each column of the image is the spectrum of one 64-year Gaussian-windowed stretch, placed at the "
          "stretch's centre; bright means strong. The band along the dashed line at 1/11 cycles per year is the "
          "solar cycle, and its changes in brightness over the centuries are the changes of its strength.",
          draw_stft),
    Entry("gabor_istft_rfft", "Inverse Gabor transform",
          "qn.gabor_istft_rfft(Z * band_8_to_16_years, 64, 2, 128, gaussian_window(64, 12.0), len(sunspots))",
          "Zeroing every bin outside periods of 8 to 16 years and inverting gives the red curve: the solar "
          "cycle alone, following the series' peaks. The lower panel is the inverse of the unmasked spectrum "
          "minus the series, which stays at the single-precision rounding of the spectrum.",
          draw_istft),
    Entry("gabor_cluster_decompose", "Cluster decomposition of the Gabor spectrum",
          "qn.gabor_cluster_decompose(co2_weekly - line, *band_model([0.0, 1.0, 2.0, 8.0], 256), "
          "104, 8, 256, gaussian_window(104, 20.0), False, trend_freq_thr=0.02)",
          "Every cell of the spectrum goes to its nearest centroid, here simply the nearest of four frequency "
          "bands, and each cluster is turned back into a series; clusters placed at or below the frequency "
          "threshold make the trend (with the straight line taken out beforehand), the others (the yearly cycle, its harmonic, the fast rest) the season. "
          "The residual is only rounding, as the clusters together give back the whole spectrum; the two "
          "years at each end, which only half a window sees, are not drawn.",
          draw_cluster),
]


def save_small(fig: plt.Figure, path: pathlib.Path) -> None:
    """Writes the figure as a PNG of at most 128 colours: a fraction of the size
    of a true-colour file, with no visible difference for line plots."""
    from PIL import Image

    fig.set_dpi(DPI)
    fig.canvas.draw()
    image = Image.fromarray(np.asarray(fig.canvas.buffer_rgba())).convert("RGB")
    image.quantize(colors=128, dither=Image.Dither.NONE).save(path, optimize=True)


def write_page(page: pathlib.Path, out: pathlib.Path, entries: list[Entry]) -> None:
    images = pathlib.Path(os.path.relpath(out.resolve(), page.parent.resolve()))
    lines = [
        "# Gallery",
        "",
        "Every function of `_quorix_native` on real series shipped with statsmodels: the Mauna Loa CO2",
        "record (weekly, and its monthly means), the yearly sunspot numbers 1700-2008 and the quarterly US",
        "real GDP, consumption and investment 1959-2009. `examples/gallery.py` makes every picture and this",
        "page; regenerate both with `tools/dev gallery`. Under each picture is the call that made it",
        "(`qn` is `_quorix_native`; the names stand for the series that the script's loaders return).",
        "",
    ]
    for entry in entries:
        lines += [f"## {entry.title}: `{entry.name}`", "", f"![{entry.name}]({images / (entry.name + '.png')})",
                  "", "```python", entry.call, "```", "", entry.reading, ""]
    page.write_text("\n".join(lines), encoding="utf-8")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("names", nargs="*", help="only these functions")
    parser.add_argument("--out", type=pathlib.Path, default=pathlib.Path("docs/gallery"))
    parser.add_argument("--page", type=pathlib.Path, default=pathlib.Path("docs/gallery.md"))
    args = parser.parse_args()

    entries = [entry for entry in ENTRIES if hasattr(qn, entry.name)]
    missing = [entry.name for entry in ENTRIES if not hasattr(qn, entry.name)]
    if missing:
        print(f"not in this build, left out: {', '.join(missing)}")
    args.out.mkdir(parents=True, exist_ok=True)
    for entry in entries:
        if args.names and entry.name not in args.names:
            continue
        fig = entry.draw()
        save_small(fig, args.out / f"{entry.name}.png")
        plt.close(fig)
        print(f"{args.out / entry.name}.png")
    if not args.names:
        args.page.parent.mkdir(parents=True, exist_ok=True)
        write_page(args.page, args.out, entries)
        print(args.page)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
