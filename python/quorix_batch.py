"""Decompose many series at once on a Dask cluster.

The native kernels hold the interpreter's lock while they compute, so threads in
one process run them one at a time; parallelism comes from worker processes.
This module hands blocks of series to the workers of a ``dask.distributed``
cluster and brings the results back in input order::

    from dask.distributed import Client, LocalCluster
    import quorix_batch

    rows = ...  # shape (number of series, series length)
    with LocalCluster(n_workers=4, threads_per_worker=1, processes=True) as cluster, \\
            Client(cluster) as client:
        results = quorix_batch.decompose_rows(client, "std_decompose", rows, 12)

``results[i]`` is exactly what ``_quorix_native.std_decompose(rows[i], 12)``
returns: every kernel is deterministic, so the results are the same to the bit
whichever worker computes them. The one condition is NumPy's SVD behind
exact-mode ``ssa_decompose`` and ``mssa_decompose``, whose last bits depend on
the BLAS thread count: the workers use one BLAS thread, so the calling process
must too (``OPENBLAS_NUM_THREADS=1``) for those results to match its own loop.
The same call runs against a remote cluster by passing its scheduler's address
(``"tcp://host:8786"``) or a ``Client`` connected to it; the workers need quorix-native installed (this module ships
with it). With ``client=None`` the rows are decomposed in this process, one
after the other.

``rows`` is a NumPy array (or anything ``numpy.asarray`` accepts) or a Dask
array; item i along its first axis is the input of call i. For
``mssa_decompose`` that item is itself an (n, channels) array, so ``rows`` has
three dimensions. A Dask array is read block by block on the workers and never
gathered in this process.
"""

from __future__ import annotations

import math
import pickle
from collections.abc import Callable, Sequence
from typing import Any

import numpy as np

import _quorix_native

__all__ = ["decompose_rows", "decompose_rows_serial"]

#: Tasks per worker thread when ``rows_per_task`` is not given: enough for the
#: scheduler to balance uneven workers, few enough to keep its overhead small.
TASKS_PER_THREAD = 4


def _function_name(function: str | Callable[..., Any]) -> str:
    name = function if isinstance(function, str) else getattr(function, "__name__", None)
    if not isinstance(name, str) or name.startswith("_") or not callable(getattr(_quorix_native, name, None)):
        raise ValueError(f"not a function of _quorix_native: {function!r}")
    return name


def _decompose_block(block: Any, name: str, args: tuple[Any, ...], kwargs: dict[str, Any]) -> list[Any]:
    """One call per item of the block, in order."""
    function = getattr(_quorix_native, name)
    return [function(item, *args, **kwargs) for item in block]


def _decompose_block_pickled(block: Any, name: str, args: tuple[Any, ...], kwargs: dict[str, Any]) -> bytes:
    """Runs on a worker: the block's results as one pickle. Dask would otherwise
    serialise a list of many small dicts of arrays item by item, which costs far
    more than the kernels themselves."""
    return pickle.dumps(_decompose_block(block, name, args, kwargs), protocol=pickle.HIGHEST_PROTOCOL)


def decompose_rows_serial(function: str | Callable[..., Any], rows: Any, /, *args: Any, **kwargs: Any) -> list[Any]:
    """The reference loop: ``[function(row, *args, **kwargs) for row in rows]``.

    Parameters
    ----------
    function : str or callable
        A function of ``_quorix_native`` or its name.
    rows : array_like
        The inputs along the first axis.
    *args, **kwargs
        The other arguments of every call.

    Returns
    -------
    list
        The results in the order of ``rows``.
    """
    rows = np.asarray(rows)
    if rows.ndim < 1:
        raise ValueError("rows must have at least one dimension: one item per call along the first axis")
    return _decompose_block(rows, _function_name(function), args, kwargs)


def decompose_rows(client: Any, function: str | Callable[..., Any], rows: Any, /, *args: Any,
                   rows_per_task: int | None = None, **kwargs: Any) -> list[Any]:
    """Calls ``function(rows[i], *args, **kwargs)`` for every i on the workers of
    a Dask cluster and returns the results as a list in the order of ``rows``.

    Parameters
    ----------
    client : distributed.Client or str or None
        A ``distributed.Client``, the address of a scheduler (a new client is
        connected for this call and closed afterwards), or None to run in this
        process.
    function : str or callable
        A function of ``_quorix_native`` or its name; the workers look it up in
        their own copy of the module.
    rows : array_like or dask.array.Array
        The inputs along the first axis: a NumPy array or a Dask array.
    *args, **kwargs
        The other arguments of every call.
    rows_per_task : int, optional
        How many items one task decomposes; by default the rows are cut into
        about four tasks per worker thread. For a Dask array the blocks of its
        first axis are the tasks, and this argument is ignored.

    Returns
    -------
    list
        ``results[i]`` is what ``function(rows[i], *args, **kwargs)`` returns.

    Raises
    ------
    ValueError
        For a name that is not a function of the module, for ``rows`` without
        a first axis and for ``rows_per_task`` below 1. Errors raised by a call
        (for example ValueError for an invalid argument) propagate from the
        first failing block.

    Notes
    -----
    Every result equals the serial loop's bit for bit, with one condition:
    ``ssa_decompose`` and ``mssa_decompose`` with ``speed_mode="exact"`` call
    NumPy's SVD, whose last bits depend on the number of threads of the BLAS
    library. Dask's workers run with one BLAS thread; run the calling process
    with one too (``OPENBLAS_NUM_THREADS=1`` in its environment, set before
    NumPy is imported) when those results must match the serial loop exactly.
    """
    name = _function_name(function)
    if rows_per_task is not None and rows_per_task < 1:
        raise ValueError("rows_per_task must be at least 1")
    if client is None:
        return decompose_rows_serial(name, rows, *args, **kwargs)
    if isinstance(client, str):
        from distributed import Client

        with Client(client) as connected:
            return decompose_rows(connected, name, rows, *args, rows_per_task=rows_per_task, **kwargs)

    if _is_dask_array(rows):
        return _decompose_dask_array(client, name, rows, args, kwargs)

    rows = np.asarray(rows)
    if rows.ndim < 1:
        raise ValueError("rows must have at least one dimension: one item per call along the first axis")
    count = rows.shape[0]
    if count == 0:
        return []
    if rows_per_task is None:
        threads = max(1, sum(client.nthreads().values()))
        rows_per_task = math.ceil(count / (TASKS_PER_THREAD * threads))
    blocks = [rows[start:start + rows_per_task] for start in range(0, count, rows_per_task)]
    # Scattering sends each block straight to a worker instead of through the
    # scheduler inside the task graph. Keys are unique to this call: a key that
    # a previous call is still releasing would otherwise be cancelled under us.
    block_futures = client.scatter(blocks, hash=False)
    futures = [client.submit(_decompose_block_pickled, block, name, args, kwargs, pure=False)
               for block in block_futures]
    return _concatenate(client.gather(futures))


def _is_dask_array(rows: Any) -> bool:
    try:
        import dask.array
    except ImportError:
        return False
    return isinstance(rows, dask.array.Array)


def _decompose_dask_array(client: Any, name: str, rows: Any, args: tuple[Any, ...],
                          kwargs: dict[str, Any]) -> list[Any]:
    import dask

    if rows.ndim < 1:
        raise ValueError("rows must have at least one dimension: one item per call along the first axis")
    # Every item must be whole inside its block: one chunk across the other axes.
    rows = rows.rechunk({axis: -1 for axis in range(1, rows.ndim)})
    blocks = rows.to_delayed().reshape(-1)
    tasks = [dask.delayed(_decompose_block_pickled, pure=False)(block, name, args, kwargs) for block in blocks]
    return _concatenate(client.gather(client.compute(tasks)))


def _concatenate(parts: Sequence[bytes]) -> list[Any]:
    return [result for part in parts for result in pickle.loads(part)]
