"""Forecast accuracy and interval coverage on real seasonal series, against statsmodels.

Series (bench/data/, exported from R's base `datasets` package): monthly
AirPassengers, nottem, USAccDeaths, ldeaths, mdeaths, fdeaths, UKDriverDeaths,
co2; quarterly UKgas, JohnsonJohnson. Each is cut before its last two cycles
(24 months, 8 quarters), forecast over them, and scored by the MASE (mean
absolute error over the seasonal-naive forecast's in-sample mean absolute
error) and the share of held-out points inside the 80 % and 95 % intervals
(quorix's with their default backtest of 8 past origins).

Also timed: SSA's bootstrap intervals (100 replications) on statsmodels' co2.

Run: `tools/dev run python3 bench/bench_forecast.py` or `tools/dev bench forecast`.
"""

from __future__ import annotations

import pathlib
import time
import warnings

import numpy as np
import pandas as pd

import quorix

HERE = pathlib.Path(__file__).resolve().parent
SERIES = ("AirPassengers", "nottem", "USAccDeaths", "ldeaths", "mdeaths", "fdeaths", "UKDriverDeaths", "co2",
          "UKgas", "JohnsonJohnson")
LEVELS = (80, 95)


def load(name: str) -> pd.Series:
    """One series on a monthly or quarterly date index, from its file's comment line."""
    path = HERE / "data" / f"{name}.csv"
    comment = path.read_text().splitlines()[0]
    frequency = int(comment.split("frequency ")[1].split(",")[0])
    year, part = comment.split("start ")[1].split("-")
    values = pd.read_csv(path, comment="#")["value"].to_numpy(dtype=float)
    if frequency == 12:
        index = pd.date_range(f"{year}-{int(part):02d}-01", periods=values.size, freq="MS")
    else:
        index = pd.date_range(f"{year}-{3 * int(part) - 2:02d}-01", periods=values.size, freq="QS")
    return pd.Series(values, index=index, name=name)


def _frame(mean, lower80, upper80, lower95, upper95) -> pd.DataFrame:
    return pd.DataFrame({"mean": np.asarray(mean), "lo-80": np.asarray(lower80), "hi-80": np.asarray(upper80),
                         "lo-95": np.asarray(lower95), "hi-95": np.asarray(upper95)})


def ets(train: pd.Series, h: int, period: int) -> pd.DataFrame:
    from statsmodels.tsa.exponential_smoothing.ets import ETSModel

    endog = pd.Series(train.to_numpy())  # a RangeIndex: ETS's intervals fail on NumPy input
    fit = ETSModel(endog, error="add", trend="add", damped_trend=True, seasonal="add",
                   seasonal_periods=period).fit(disp=False)
    prediction = fit.get_prediction(start=train.size, end=train.size + h - 1)
    b80, b95 = np.asarray(prediction.pred_int(0.2)), np.asarray(prediction.pred_int(0.05))
    return _frame(prediction.predicted_mean, b80[:, 0], b80[:, 1], b95[:, 0], b95[:, 1])


def ets_unit_spread(train: pd.Series, h: int, period: int) -> pd.DataFrame:
    """The same ETS fitted to the series times the power of two that brings its spread into
    [1, 2), scaled back: as quorix fits its models (statsmodels' optimiser stops on absolute
    tolerances, so the unit changes the fit)."""
    from quorix._scale import scale_exponent

    e = scale_exponent(train.to_numpy())
    return ets(train * 2.0**-e, h, period) * 2.0**e


def stl_ets(train: pd.Series, h: int, period: int) -> pd.DataFrame:
    from statsmodels.tsa.exponential_smoothing.ets import ETSModel
    from statsmodels.tsa.forecasting.stl import STLForecast

    fit = STLForecast(pd.Series(train.to_numpy()), ETSModel, period=period,
                      model_kwargs={"error": "add", "trend": "add", "damped_trend": True}).fit(
        fit_kwargs={"disp": False})
    prediction = fit.get_prediction(start=train.size, end=train.size + h - 1)
    f80, f95 = prediction.summary_frame(alpha=0.2), prediction.summary_frame(alpha=0.05)
    low = [c for c in f80.columns if c.endswith("lower")][0]
    high = [c for c in f80.columns if c.endswith("upper")][0]
    return _frame(f80["mean"], f80[low], f80[high], f95[low], f95[high])


def seasonal_naive(train: pd.Series, h: int, period: int) -> pd.DataFrame:
    values = train.to_numpy()
    mean = values[values.size - period + np.arange(h) % period]
    nan = np.full(h, np.nan)
    return _frame(mean, nan, nan, nan, nan)


CANDIDATES = {
    "quorix.forecast(y, h)": lambda y, h, p: quorix.forecast(y, h, level=LEVELS),
    "quorix.ssa(y).forecast(h)": lambda y, h, p: quorix.ssa(y).forecast(h, level=LEVELS),
    "ssa recurrent (trend + season)": lambda y, h, p: quorix.forecast(y, h, "ssa-recurrent", level=LEVELS),
    "ssa vector (trend + season)": lambda y, h, p: quorix.forecast(y, h, "ssa-vector", level=LEVELS),
    "quorix.baseline(y).forecast(h)": lambda y, h, p: quorix.baseline(y).forecast(h, level=LEVELS),
    "quorix.std(y).forecast(h)": lambda y, h, p: quorix.std(y).forecast(h, level=LEVELS),
    "statsmodels ETS (A,Ad,A)": ets,
    "statsmodels ETS (A,Ad,A) at unit spread": ets_unit_spread,
    "statsmodels STLForecast + ETS (A,Ad,N)": stl_ets,
    "seasonal naive": seasonal_naive,
}


def evaluate(quick: bool = False) -> pd.DataFrame:
    """One row per (series, method): MASE and the 80 % / 95 % coverage."""
    rows = []
    for name in SERIES[:3] if quick else SERIES:
        y = load(name)
        period = 12 if y.index.freqstr == "MS" else 4
        h = 2 * period
        train, test = y.iloc[:-h], y.to_numpy()[-h:]
        scale = float(np.mean(np.abs(train.to_numpy()[period:] - train.to_numpy()[:-period])))
        for method, run in CANDIDATES.items():
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")  # statsmodels' optimiser notes; the scores say enough
                frame = run(train, h, period)
            frame = frame.reset_index(drop=True)
            rows.append({"series": name, "method": method,
                         "mase": float(np.mean(np.abs(test - frame["mean"].to_numpy())) / scale),
                         "cover80": float(np.mean((frame["lo-80"] <= test) & (test <= frame["hi-80"]))),
                         "cover95": float(np.mean((frame["lo-95"] <= test) & (test <= frame["hi-95"]))),
                         "has_intervals": bool(np.isfinite(frame["lo-80"]).all())})
    return pd.DataFrame(rows)


def summary(scores: pd.DataFrame) -> pd.DataFrame:
    reference = scores[scores["method"] == "statsmodels ETS (A,Ad,A)"].set_index("series")["mase"]
    table = scores.groupby("method", sort=False).agg(mase=("mase", "mean"), cover80=("cover80", "mean"),
                                                     cover95=("cover95", "mean"),
                                                     intervals=("has_intervals", "all"))
    table["vs ETS"] = table["mase"] / reference.mean()
    table.loc[~table["intervals"], ["cover80", "cover95"]] = np.nan
    return table.drop(columns="intervals")


def markdown(table: pd.DataFrame) -> str:
    """The summary as the guide's table."""
    lines = ["| method | mean MASE | vs ETS | 80 % coverage | 95 % coverage |", "|---|---|---|---|---|"]
    for method, row in table.iterrows():
        cover = ["" if np.isnan(row[c]) else f"{100 * row[c]:.0f} %" for c in ("cover80", "cover95")]
        lines.append(f"| {method} | {row['mase']:.3f} | {row['vs ETS']:.3f} | {cover[0]} | {cover[1]} |")
    return "\n".join(lines)


def co2_table() -> list[tuple[str, float]]:
    """Mean absolute error (ppm) of forecasts of the last 24 months of statsmodels' co2 from the months before."""
    from statsmodels.datasets import co2
    from statsmodels.tsa.arima.model import ARIMA
    from statsmodels.tsa.exponential_smoothing.ets import ETSModel
    from statsmodels.tsa.forecasting.stl import STLForecast
    from statsmodels.tsa.holtwinters import ExponentialSmoothing

    y = co2.load_pandas().data["co2"].resample("MS").mean().interpolate()
    train, test = y.iloc[:-24], y.to_numpy()[-24:]
    endog = pd.Series(train.to_numpy())
    fit = quorix.ssa(train)
    signal = fit.meta["trend_components"] + fit.meta["season_components"]
    recipe = quorix.ssa(train, window=120, rank=6)
    cases = {
        "statsmodels ETS, damped additive trend + additive season":
            lambda: ETSModel(endog, error="add", trend="add", damped_trend=True, seasonal="add",
                             seasonal_periods=12).fit(disp=False).forecast(24),
        "statsmodels ETS, additive trend + additive season":
            lambda: ETSModel(endog, error="add", trend="add", seasonal="add", seasonal_periods=12).fit(
                disp=False).forecast(24),
        "statsmodels Holt-Winters ExponentialSmoothing, damped additive trend + additive season":
            lambda: ExponentialSmoothing(endog, trend="add", damped_trend=True, seasonal="add",
                                         seasonal_periods=12).fit().forecast(24),
        "statsmodels STLForecast with ETS (damped additive trend)":
            lambda: STLForecast(endog, ETSModel, period=12, model_kwargs={"error": "add", "trend": "add",
                                                                          "damped_trend": True}).fit(
                fit_kwargs={"disp": False}).forecast(24),
        "statsmodels STLForecast with ARIMA(1, 1, 0)":
            lambda: STLForecast(endog, ARIMA, period=12, model_kwargs={"order": (1, 1, 0), "trend": "t"}).fit().forecast(24),
        "quorix.forecast(y, 24) = quorix.ssa(y).forecast(24)": lambda: quorix.forecast(train, 24),
        "quorix.ssa(y) recurrent / vector (trend + season)":
            lambda: (fit.forecast(24, signal, "recurrent"), fit.forecast(24, signal, "vector")),
        "quorix.ssa(y, window=120, rank=6), all 6, recurrent / vector":
            lambda: (recipe.forecast(24, range(6)), recipe.forecast(24, range(6), "vector")),
        "quorix.std(y).forecast(24)": lambda: quorix.std(train).forecast(24),
        "quorix.baseline(y).forecast(24)": lambda: quorix.baseline(train).forecast(24),
        "seasonal naive": lambda: train.to_numpy()[-12:][np.arange(24) % 12],
    }
    rows = []
    for label, make in cases.items():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            out = make()
        pair = out if isinstance(out, tuple) else (out,)
        rows.append((label, " / ".join(f"{np.mean(np.abs(test - np.asarray(f))):.3f}" for f in pair)))
    return rows


def bootstrap_seconds(replications: int = 100) -> tuple[float, float]:
    """Seconds of SSA's default forecast with 80/95 % intervals on co2, and of the pure recurrent one."""
    from statsmodels.datasets import co2

    y = co2.load_pandas().data["co2"].resample("MS").mean().interpolate()
    result = quorix.ssa(y)
    times = []
    for method in (None, "recurrent"):
        groups = None if method is None else result.meta["trend_components"] + result.meta["season_components"]
        best = float("inf")
        for _ in range(3):
            start = time.perf_counter()
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                result.forecast(24, groups, method, level=LEVELS, replications=replications)
            best = min(best, time.perf_counter() - start)
        times.append(best)
    return times[0], times[1]


def run(report, quick: bool) -> None:
    report.group("forecast: MASE and interval coverage, last 2 cycles held out")
    scores = evaluate(quick)
    with pd.option_context("display.width", 140, "display.precision", 3):
        report.note("\n" + summary(scores).to_string())
        report.note("\n" + markdown(summary(scores)))
        report.note("\nper series MASE:\n" + scores.pivot(index="method", columns="series", values="mase")
                    .loc[list(CANDIDATES)].to_string())
        # Coverage moves by whole series (a forecast's errors are mostly of one sign over a series).
        covered = scores.assign(cover80=scores["cover80"].where(scores["has_intervals"]))
        report.note("\nper series 80 % coverage:\n" + covered.pivot(index="method", columns="series",
                                                                      values="cover80")
                    .loc[list(CANDIDATES)].to_string())
    report.note("\nco2, the last 24 months from the months before, mean absolute error (ppm):")
    for label, mae in co2_table():
        report.note(f"| {label} | {mae} |")
    adjusted, recurrent = bootstrap_seconds(20 if quick else 100)
    report.note(f"\nco2 (526 months), 24 steps, 80/95 % intervals, {20 if quick else 100} replications: "
                f"default (adjusted) {adjusted:.2f} s, recurrent {recurrent:.2f} s (best of 3)")


if __name__ == "__main__":
    import sys

    sys.path.insert(0, str(HERE))
    from harness import Report

    run(Report(), "--quick" in sys.argv)
