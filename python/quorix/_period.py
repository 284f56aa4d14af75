"""The period of a series (placeholder)."""

from __future__ import annotations

from typing import Any


def find_period(y: Any, **kwargs: Any) -> int:
    """Estimate the dominant period of a series (placeholder)."""
    raise NotImplementedError
