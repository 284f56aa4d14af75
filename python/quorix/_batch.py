"""Many series at once (placeholder)."""

from __future__ import annotations

from typing import Any


def batch(function: Any, data: Any, *args: Any, client: Any = None, **kwargs: Any) -> Any:
    """Run a decomposition over many series (placeholder)."""
    raise NotImplementedError
