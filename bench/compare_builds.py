"""Runs the cases of bench_level.py against two builds of the module in one run,
each case in a fresh interpreter per build, and prints one table:

    python bench/compare_builds.py BEFORE_DIR AFTER_DIR [--timeout S] [--only TEXT]
                                   [--sigint]

BEFORE_DIR and AFTER_DIR are build directories that hold _quorix_native (each goes
first on the child's PYTHONPATH). A case is timed as the best of up to three calls
within a budget; a call that outlives --timeout is reported as "> S s".
--sigint adds the Ctrl-C latency of ssa_decompose(randn(2**17), 4000, 30,
speed_mode="fast") (a 4 GB trajectory matrix): SIGINT is sent at several delays
after the call starts and the time until KeyboardInterrupt reaches Python is
measured (both sides read CLOCK_MONOTONIC)."""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import signal
import subprocess
import sys
import textwrap
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from bench_level import CASES  # noqa: E402

CHILD = """
import json, time
import numpy as np
import _quorix_native as qn
assert qn.__file__.startswith({build!r}), qn.__file__
{setup}
times, answer = [], None
budget = time.monotonic() + {budget}
for _ in range(3):
    start = time.perf_counter()
    answer = {call}
    times.append(time.perf_counter() - start)
    if time.monotonic() > budget:
        break
print(json.dumps({{"seconds": min(times), "answer": repr(answer)}}))
"""

SIGINT_CHILD = """
import signal, sys, time
import numpy as np
import _quorix_native as qn
assert qn.__file__.startswith({build!r}), qn.__file__
signal.signal(signal.SIGINT, signal.default_int_handler)
y = np.random.default_rng(0).normal(size=2**17)
print("calling", flush=True)
try:
    qn.ssa_decompose(y, 4000, 30, speed_mode="fast")
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
"""


def child_env(build: str) -> dict[str, str]:
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([build, env.get("PYTHONPATH", "")]).rstrip(os.pathsep)
    env.setdefault("OPENBLAS_NUM_THREADS", "1")
    return env


def run_case(build: str, setup: str, call: str, timeout: float) -> tuple[str, str]:
    code = CHILD.format(setup=setup, call=call, budget=min(20.0, timeout / 3),
                        build=os.path.abspath(build))
    try:
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=child_env(build),
                              capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return f"> {timeout:.0f} s", "(not finished)"
    if done.returncode != 0:
        return "error", done.stderr.strip().splitlines()[-1]
    result = json.loads(done.stdout.strip().splitlines()[-1])
    return f"{result['seconds']:.3g} s", result["answer"]


def sigint_latency(build: str, delay: float) -> str:
    code = SIGINT_CHILD.format(build=os.path.abspath(build))
    proc = subprocess.Popen([sys.executable, "-c", code], env=child_env(build),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        if proc.stdout.readline() != "calling\n":
            return "no start: " + proc.stderr.read().strip()[-200:]
        time.sleep(delay)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=300)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    words = out.split()
    if len(words) < 2 or words[0] != "interrupted":
        return "not interrupted"
    return f"{float(words[1]) - sent:.3f} s"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--timeout", type=float, default=150.0)
    parser.add_argument("--only", default="", help="run the cases whose name holds this text")
    parser.add_argument("--sigint", action="store_true")
    args = parser.parse_args()

    print("| case | before | before answer | after | after answer |")
    print("|---|---|---|---|---|")
    for name, (setup, call) in CASES.items():
        if args.only not in name:
            continue
        cells = [name]
        for build in (args.before, args.after):
            cells.extend(run_case(build, setup, call, args.timeout))
        print("| " + " | ".join(cells) + " |", flush=True)
    if args.sigint:
        for delay in (0.3, 1.0, 2.0, 3.5):
            cells = [f"SIGINT latency, 4 GB SSA trajectory, sent {delay} s after the call"]
            for build in (args.before, args.after):
                cells.extend([sigint_latency(build, delay), ""])
            print("| " + " | ".join(cells) + " |", flush=True)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
