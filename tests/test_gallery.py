"""The gallery (examples/gallery/, sphinx-gallery scripts that the docs build
runs): every function of the module has its example, which shows the call it
makes, and every script runs and draws."""

import os
import pathlib
import runpy
import sys

import pytest

import _quorix_native as qn

ROOT = pathlib.Path(__file__).resolve().parents[1]
GALLERY = ROOT / "examples" / "gallery"
FUNCTIONS = [name for name in vars(qn) if not name.startswith("_")]
SCRIPTS = sorted(GALLERY.glob("plot_*.py"))

# The sanitizer stage checks native code; this suite only runs Python around it
# and would take far longer there (plotting under the sanitizer runtime).
pytestmark = pytest.mark.skipif(bool(os.environ.get("QUORIX_SANITIZER")),
                                reason="plotting under the sanitizer runtime")
pytest.importorskip("matplotlib")
pytest.importorskip("statsmodels")


def test_every_function_has_an_example():
    for name in FUNCTIONS:
        script = GALLERY / f"plot_{name}.py"
        assert script.is_file(), f"no gallery example for {name}"
        text = script.read_text(encoding="utf-8")
        title = text.split('"""')[1].strip().splitlines()[0]
        assert f"``{name}``" in title, f"the title of {script.name} does not name {name}"
        # The call, in the explanation and in the code.
        assert text.count(f"qn.{name}(") >= 2, f"{script.name} does not show and make the call to {name}"


@pytest.mark.parametrize("script", SCRIPTS, ids=[script.stem for script in SCRIPTS])
def test_example_runs_and_draws(script, monkeypatch):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    monkeypatch.syspath_prepend(str(ROOT / "examples"))
    monkeypatch.syspath_prepend(str(GALLERY))
    monkeypatch.setattr(sys, "argv", [str(script)])
    plt.close("all")
    try:
        runpy.run_path(str(script), run_name="__main__")
        figures = [plt.figure(number) for number in plt.get_fignums()]
        assert figures and all(figure.axes for figure in figures), f"{script.name} drew nothing"
    finally:
        plt.close("all")
