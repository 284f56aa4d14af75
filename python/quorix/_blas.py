"""One BLAS thread for NumPy's SVD, with the caller's setting restored afterwards."""

from __future__ import annotations

import contextlib
import threading
from collections.abc import Iterator
from typing import Any

_controller: Any = None
_libraries: list[Any] | None = None


def _get_controller() -> Any:
    # Building a controller inspects every loaded library (milliseconds), so one
    # is made on first use and reused.
    global _controller
    if _controller is None:
        from threadpoolctl import ThreadpoolController  # type: ignore[import-untyped,unused-ignore]

        _controller = ThreadpoolController()
    return _controller


def _blas_libraries() -> list[Any]:
    """The controller's BLAS libraries, selected once."""
    global _libraries
    if _libraries is None:
        _libraries = list(_get_controller().select(user_api="blas").lib_controllers)
    return _libraries


# Threads of one process share the BLAS library's thread count. The first thread
# to enter sets it to one and keeps the caller's count; the last to leave puts it
# back. Setting and restoring per thread would let a thread that leaves restore
# the full count while another is still in the middle of an SVD.
_lock = threading.Lock()
_inside = 0
_saved: list[Any] = []


@contextlib.contextmanager
def single_blas_thread() -> Iterator[None]:
    """Run the block with one BLAS thread, then restore the caller's count.

    Every exact SVD of the package runs inside this: with the default thread
    count, OpenBLAS's threads fight over the CPUs of a busy machine (an SVD of a
    36-row trajectory matrix then takes tens of milliseconds instead of a few),
    and the last bits of the SVD depend on the thread count. The count is read
    and set directly on each library (a few microseconds), not through
    threadpoolctl's ``limit``, which inspects every library on each entry.

    The limit is process-wide and reference-counted: threads enter and leave
    in any order and run their blocks in parallel; the count is set when the
    first thread enters and restored when the last one leaves.
    """
    global _inside
    with _lock:
        if _inside == 0:
            libraries = _blas_libraries()
            _saved[:] = [library.get_num_threads() for library in libraries]
            for library, count in zip(libraries, _saved):
                if count != 1:
                    library.set_num_threads(1)
        _inside += 1
    try:
        yield
    finally:
        with _lock:
            _inside -= 1
            if _inside == 0:
                for library, count in zip(_blas_libraries(), _saved):
                    if count != 1 and count is not None:
                        library.set_num_threads(count)
                _saved.clear()
