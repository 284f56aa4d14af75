"""Runs the benchmarks: `python bench/run.py [family ...] [--quick]`.

Families are the bench_<family>.py files beside this script. Each prints the
median of repeated runs of our kernels and of peers measured in the same run.
"""

from __future__ import annotations

import argparse
import importlib
import pathlib
import platform
import sys

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness import Report  # noqa: E402


def main() -> int:
    families = sorted(p.stem.removeprefix("bench_") for p in HERE.glob("bench_*.py"))
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("family", nargs="*", choices=families + [[]], metavar="family",
                        help=f"one of {', '.join(families)} (default: all)")
    parser.add_argument("--quick", action="store_true", help="smaller sizes, fewer repeats")
    args = parser.parse_args()

    print(f"# Python {platform.python_version()}, NumPy {np.__version__}, {platform.machine()}")
    report = Report()
    for family in args.family or families:
        importlib.import_module(f"bench_{family}").run(report, args.quick)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
