"""Seasonal-trend-dispersion and the moving-average baseline (placeholder)."""

from __future__ import annotations

from typing import Any


def std(y: Any, **kwargs: Any) -> Any:
    """Seasonal-trend-dispersion decomposition (placeholder)."""
    raise NotImplementedError


def baseline(y: Any, **kwargs: Any) -> Any:
    """Moving-average baseline decomposition (placeholder)."""
    raise NotImplementedError
