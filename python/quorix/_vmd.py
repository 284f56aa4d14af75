"""Variational mode decomposition (placeholder)."""

from __future__ import annotations

from typing import Any


class VMDResult:
    """Result of :func:`quorix.vmd`."""


def vmd(y: Any, **kwargs: Any) -> VMDResult:
    """Variational mode decomposition (placeholder)."""
    raise NotImplementedError
