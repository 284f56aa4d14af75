"""The gallery script draws one picture per function of the module and the page
that shows them; the committed gallery covers every function."""

import os
import pathlib
import subprocess
import sys

import pytest

import _quorix_native as qn

ROOT = pathlib.Path(__file__).resolve().parents[1]
FUNCTIONS = [name for name in vars(qn) if not name.startswith("_")]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

# The sanitizer stage checks native code; this suite only runs Python around it
# and would take far longer there (plotting under the sanitizer runtime).
pytestmark = pytest.mark.skipif(bool(os.environ.get("QUORIX_SANITIZER")),
                                reason="plotting under the sanitizer runtime")
pytest.importorskip("matplotlib")
pytest.importorskip("statsmodels")


def check_gallery(pictures: pathlib.Path, page: pathlib.Path) -> None:
    text = page.read_text(encoding="utf-8")
    for name in FUNCTIONS:
        picture = pictures / f"{name}.png"
        assert picture.is_file(), f"no picture for {name}"
        data = picture.read_bytes()
        assert data.startswith(PNG_SIGNATURE) and len(data) > 5000, f"{picture} is not a drawn PNG"
        assert f"]({pictures.name}/{name}.png)" in text and f"qn.{name}(" in text, f"{name} is not on the page"


def test_script_draws_every_function(tmp_path):
    pictures, page = tmp_path / "gallery", tmp_path / "gallery.md"
    done = subprocess.run([sys.executable, str(ROOT / "examples" / "gallery.py"), "--out", str(pictures),
                           "--page", str(page)], capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    check_gallery(pictures, page)
    assert sorted(path.stem for path in pictures.iterdir()) == sorted(FUNCTIONS)


def test_committed_gallery_covers_every_function():
    check_gallery(ROOT / "docs" / "gallery", ROOT / "docs" / "gallery.md")
