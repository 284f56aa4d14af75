"""The plots that help choose SSA groups: singular values, w-correlations, components."""

from __future__ import annotations

from collections.abc import Hashable, Sequence
from typing import TYPE_CHECKING, Any

import numpy as np

from quorix._pandas import Array

if TYPE_CHECKING:
    from matplotlib.figure import Figure


def plot_singular_values(values: Array, *, log: bool) -> Figure:
    """Singular values against their index, markers joined by a thin line.

    Parameters
    ----------
    values : numpy.ndarray
        The singular values, largest first.
    log : bool
        Logarithmic vertical axis (when every value is positive).

    Returns
    -------
    matplotlib.figure.Figure
        The figure.
    """
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(6.4, 3.2))
    ax.plot(np.arange(values.shape[0]), values, marker="o", markersize=4, linewidth=0.8)
    if log and values.shape[0] and np.all(values > 0):
        ax.set_yscale("log")
    ax.set_xlabel("component")
    ax.set_ylabel("singular value")
    ax.set_title("Singular values")
    fig.tight_layout()
    return fig


def plot_wcorr(matrix: Array, labels: Sequence[str]) -> Figure:
    """|w-correlation| as a grey heatmap (black = 1), with a colour bar.

    Parameters
    ----------
    matrix : numpy.ndarray
        The square w-correlation matrix.
    labels : sequence of str
        One label per row and column.

    Returns
    -------
    matplotlib.figure.Figure
        The figure.
    """
    import matplotlib.pyplot as plt

    size = min(8.0, 2.5 + 0.2 * matrix.shape[0])
    fig, ax = plt.subplots(figsize=(size + 1.0, size))
    image = ax.imshow(np.abs(matrix), cmap="gray_r", vmin=0.0, vmax=1.0, interpolation="nearest")
    ticks = np.arange(matrix.shape[0])
    step = max(1, matrix.shape[0] // 20)
    ax.set_xticks(ticks[::step], [labels[i] for i in ticks[::step]], rotation=90)
    ax.set_yticks(ticks[::step], [labels[i] for i in ticks[::step]])
    ax.set_title("|w-correlation|")
    fig.colorbar(image, ax=ax, fraction=0.046, pad=0.04)
    fig.tight_layout()
    return fig


def plot_components(x: Any, components: Sequence[Array], titles: Sequence[str],
                    channels: Sequence[Hashable] | None) -> Figure:
    """One panel per component on x; several channels draw one line each.

    Parameters
    ----------
    x : array_like
        The horizontal axis: the input's index or sample numbers.
    components : sequence of numpy.ndarray
        The series to draw, one panel each; (n, channels) for MSSA.
    titles : sequence of str
        One title per panel.
    channels : sequence of hashable or None
        Channel names for the legend.

    Returns
    -------
    matplotlib.figure.Figure
        The figure.
    """
    import matplotlib.pyplot as plt

    count = len(components)
    fig, axes = plt.subplots(count, 1, sharex=True, squeeze=False, figsize=(6.4, 1.3 * count + 0.6))
    for ax, component, title in zip(axes[:, 0], components, titles):
        if component.ndim == 1:
            ax.plot(x, component, linewidth=0.9)
        else:
            for c in range(component.shape[1]):
                label = str(channels[c]) if channels is not None else f"channel {c}"
                ax.plot(x, component[:, c], linewidth=0.9, label=label)
        ax.set_title(title, fontsize="small", loc="left")
    if components and components[0].ndim == 2:
        axes[0, 0].legend(loc="upper right", fontsize="x-small")
    fig.tight_layout()
    return fig
