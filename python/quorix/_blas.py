"""One BLAS thread for NumPy's SVD, with the caller's setting restored afterwards."""

from __future__ import annotations

import contextlib
from collections.abc import Iterator
from typing import Any

_controller: Any = None


def _get_controller() -> Any:
    # Building a controller inspects every loaded library (milliseconds), so one
    # is made on first use and reused.
    global _controller
    if _controller is None:
        from threadpoolctl import ThreadpoolController  # type: ignore[import-untyped,unused-ignore]

        _controller = ThreadpoolController()
    return _controller


@contextlib.contextmanager
def single_blas_thread() -> Iterator[None]:
    """Run the block with one BLAS thread, then restore the caller's count."""
    with _get_controller().limit(limits=1, user_api="blas"):
        yield
