"""Levels and scales: the period estimate and the frequency grouping on series that
sit at a large level or at an extreme scale, each beside the same call on an
ordinary series or with the period (or the groups) given, so that the cost of
the estimate or of the grouping shows as a ratio.

Every case is a pair of code strings (setup, call) so that bench/compare_builds.py
can run the same cases against two builds, each in its own interpreter."""

from __future__ import annotations

CASES: dict[str, tuple[str, str]] = {}


def _sine_on(level: str, n: str, period: int = 12, noise: str = "0.0") -> str:
    return (f"t = np.arange({n}, dtype=float)\n"
            f"y = {level} + np.sin(2 * np.pi * t / {period})"
            f" + {noise} * np.random.default_rng(1).normal(size=t.size)")


def _case(name: str, setup: str, call: str) -> None:
    CASES[name] = (setup, call)


# The STD period estimate: a monthly sine on a large level; noise at a level; the
# same with the period given (the estimate's cost is the difference); NumPy's
# rfft + argmax on the same series as the yardstick.
_case("std 1e12 + sin(2 pi t / 12), n 65536, period None",
      _sine_on("1e12", "65536"), "qn.std_decompose(y)['meta']['period']")
_case("std 1e9 + sin + 0.1 noise, n 2^20, period None",
      _sine_on("1e9", "1 << 20", 24, "0.1"), "qn.std_decompose(y)['meta']['period']")
_case("std 1e9 + sin + 0.1 noise, n 2^20, period 24 given",
      _sine_on("1e9", "1 << 20", 24, "0.1"), "qn.std_decompose(y, 24)['meta']['period']")
_case("numpy rfft + argmax, same series (n 2^20)",
      _sine_on("1e9", "1 << 20", 24, "0.1"),
      "1 + int(np.argmax(np.abs(np.fft.rfft(y)[1:]) ** 2))")
for _n in ("16384", "65536", "131072"):
    _case(f"std 1e200 * randn, n {_n}, period None",
          f"y = 1e200 * np.random.default_rng(2).normal(size={_n})",
          "qn.std_decompose(y)['meta']['period']")
for _n in ("16384", "65536"):
    _case(f"std 1e-310 * randn (subnormal), n {_n}, period None",
          f"y = 1e-310 * np.random.default_rng(2).normal(size={_n})",
          "qn.std_decompose(y)['meta']['period']")

# Ordinary series (no level, unit scale): what centring and scaling cost where
# the screen already worked.
for _n in ("4096", "65536", "10**6"):
    _case(f"std ordinary sin/24 + 0.3 noise, n {_n}, period None",
          _sine_on("0.0", _n, 24, "0.3"), "qn.std_decompose(y)['meta']['period']")
_case("std ordinary sin/24 + 0.3 noise, n 10**6, period 24 given",
      _sine_on("0.0", "10**6", 24, "0.3"), "qn.std_decompose(y, 24)['meta']['period']")

# SSA grouping by frequency: the level component, and the cost on a long series
# against the same call with the groups given.
_SSA_GROUPS = "lambda r: (r['meta']['trend_components'], r['meta']['season_components'], " \
              "float('%.3g' % np.abs(r['residual']).max()))"
_case("ssa 1e13 + sin(2 pi t / 12), n 4096, w 24, r 4, pp 12, fast",
      _sine_on("1e13", "4096"),
      f"({_SSA_GROUPS})(qn.ssa_decompose(y, 24, 4, primary_period=12, speed_mode='fast'))")
for _off in ("1e4", "1e6"):
    _case(f"ssa {_off} + sin/24 + 0.1 noise, n 2^20, w 48, r 4, pp 24, fast",
          _sine_on(_off, "1 << 20", 24, "0.1"),
          "qn.ssa_decompose(y, 48, 4, primary_period=24, speed_mode='fast')"
          "['meta']['trend_components']")
_case("ssa 1e6 + sin/24 + 0.1 noise, n 2^20, w 48, r 4, groups given, fast",
      _sine_on("1e6", "1 << 20", 24, "0.1"),
      "qn.ssa_decompose(y, 48, 4, [0], [1, 2], speed_mode='fast')['meta']['trend_components']")

# MSSA: its frequency scan runs on every call.
_case("mssa [1e10 + s, 2e10 - s], n 65536, w 24, r 4, pp 12, fast",
      _sine_on("0.0", "65536") + "\ny = np.column_stack([1e10 + y, 2e10 - y])",
      "(lambda r: (r['meta']['trend_components'], r['meta']['season_components'], "
      "r['meta']['dominant_frequencies'][0], float('%.3g' % np.abs(r['residual']).max())))"
      "(qn.mssa_decompose(y, 24, 4, primary_period=12, speed_mode='fast'))")
for _off in ("0.0", "1e6", "1e7", "1e8"):
    _case(f"mssa {_off} + sin/24 + 0.1 noise, 2 channels, n 2^17, w 48, r 4, fast",
          "rng = np.random.default_rng(1)\n"
          "t = np.arange(1 << 17, dtype=float)\n"
          "s = np.sin(2 * np.pi * t / 24)\n"
          f"y = {_off} + np.column_stack([s, 2 * s]) + 0.1 * rng.normal(size=(t.size, 2))",
          "qn.mssa_decompose(y, 48, 4, primary_period=24, speed_mode='fast')"
          "['meta']['trend_components']")


def run(report, quick: bool) -> None:
    import numpy as np  # noqa: F401  (the cases' namespace)

    import _quorix_native as qn  # noqa: F401

    for name, (setup, call) in CASES.items():
        if quick and ("2^20" in name or "131072" in name or "10**6" in name):
            continue
        namespace: dict[str, object] = {"np": np, "qn": qn}
        exec(setup, namespace)
        report.group(name)
        answer = eval(call, namespace)
        report.row(f"-> {answer}", lambda c=call, ns=namespace: eval(c, ns), repeat=3)
