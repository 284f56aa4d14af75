"""The Gabor transform and the cluster decomposition (placeholder)."""

from __future__ import annotations

from typing import Any


class STFTResult:
    """Result of :func:`quorix.stft`."""


def stft(x: Any, **kwargs: Any) -> STFTResult:
    """Short-time Fourier transform (placeholder)."""
    raise NotImplementedError


def gabor_clusters(y: Any, **kwargs: Any) -> Any:
    """Cluster decomposition of the Gabor spectrum (placeholder)."""
    raise NotImplementedError
