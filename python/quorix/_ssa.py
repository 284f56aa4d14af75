"""SSA and MSSA (placeholder)."""

from __future__ import annotations

from typing import Any

from quorix._results import DecomposeResult


class SSAResult(DecomposeResult):
    """Result of :func:`quorix.ssa`."""


class MSSAResult(DecomposeResult):
    """Result of :func:`quorix.mssa`."""


def ssa(y: Any, **kwargs: Any) -> SSAResult:
    """Singular spectrum analysis (placeholder)."""
    raise NotImplementedError


def mssa(y: Any, **kwargs: Any) -> MSSAResult:
    """Multichannel singular spectrum analysis (placeholder)."""
    raise NotImplementedError


def gapfill(y: Any, **kwargs: Any) -> Any:
    """Fill missing values with SSA (placeholder)."""
    raise NotImplementedError
