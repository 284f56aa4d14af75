"""Iterations that stop at their cap say so: quorix.ConvergenceWarning and
meta["converged"] (or gapfill's converged), never a quiet result."""

import os
import warnings

import numpy as np
import pytest

if os.environ.get("QUORIX_SANITIZER"):
    pytest.skip("Python around the kernels under the sanitizer runtime", allow_module_level=True)

import quorix  # noqa: E402

T = np.arange(256.0)
Y = np.sin(2 * np.pi * T / 32) + 0.5 * np.sin(2 * np.pi * T / 7)


def test_the_warning_is_a_user_warning():
    assert issubclass(quorix.ConvergenceWarning, UserWarning)


def test_vmd_at_its_cap_warns():
    with pytest.warns(quorix.ConvergenceWarning, match=r"^vmd stopped at max_iter = 20 iterations"):
        capped = quorix.vmd(Y, 5, init="random", max_iter=20)
    assert capped.meta["iterations"] == 20 and capped.meta["converged"] is False
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        done = quorix.vmd(Y, 2)
    assert done.meta["converged"] is True and done.meta["iterations"] < 500


def test_gapfill_at_its_cap_warns_and_keeps_its_tuple():
    gappy = Y.copy()
    gappy[[40, 41, 42, 100, 180]] = np.nan
    with pytest.warns(quorix.ConvergenceWarning, match=r"^gapfill stopped at max_iter = 2 decompositions"):
        filled, iterations, converged = quorix.gapfill(gappy, window=64, rank=4, tol=1e-14, max_iter=2)
    assert (iterations, converged) == (2, False) and np.isfinite(filled).all()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert quorix.gapfill(gappy, window=64, rank=4).converged
