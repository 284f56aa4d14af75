"""Tasks of whole series: how many series one task decomposes, and which Dask
partitions or Parquet row groups one task reads."""

from __future__ import annotations

import math
from collections.abc import Callable, Sequence
from typing import Any


#: Values (series x samples) one task decomposes when ``task_values`` is not
#: given. Chosen from bench/bench_batch.py: below about 10^5 values the
#: scheduler's few milliseconds per task show; above a few 10^6 the workers
#: hold large blocks and the progress display moves in big steps.
TASK_VALUES = 2_000_000


#: With fewer values than that, the input is still cut into at least this many
#: tasks per worker thread so that every worker has work and the last task is short.
TASKS_PER_THREAD = 4


def _thread_count(client: Any) -> int:
    if client is None:
        return 1
    return max(1, int(sum(client.nthreads().values())))


def _task_rows(count: int, length: int, task_values: int | None, client: Any) -> int:
    """Series per task for an in-memory input."""
    if task_values is not None:
        return max(1, task_values // max(1, length))
    by_size = max(1, TASK_VALUES // max(1, length))
    by_spread = math.ceil(count / (TASKS_PER_THREAD * _thread_count(client))) if client is not None else count
    return max(1, min(by_size, by_spread))


def _shrinking_sizes(total: int, largest: int, threads: int) -> list[int]:
    """Task sizes (series) that shrink towards the end of a run on a cluster:
    see :func:`_shrinking_size`."""
    sizes = []
    left = total
    while left > 0:
        sizes.append(min(left, _shrinking_size(left, total, largest, threads)))
        left -= sizes[-1]
    return sizes


def _shrinking_size(left: int, total: int, largest: int, threads: int) -> int:
    """The size of the next task of a run on a cluster with ``left`` of
    ``total`` series (or rows) to go on ``threads`` worker threads: 1/(2 x
    threads) of what is left, at most
    ``largest``, at least half of the even share of :data:`TASKS_PER_THREAD`
    tasks per thread. The tasks run in order, so the workers finish together
    within a small task, where equal tasks can leave one worker alone with a
    whole one at the end (a worker slowed by other load, say)."""
    smallest = math.ceil(total / (2 * TASKS_PER_THREAD * threads))
    return max(1, min(largest, max(smallest, math.ceil(left / (2 * threads)))))


def _plan(bounds: Sequence[tuple[Any, Any]], weights: Sequence[int], target: int | Callable[[int], int],
          disjoint: bool) -> list[tuple[list[int], Any, list[int], Any]]:
    """Tasks over units (partitions or row groups) with known id ranges, such that
    every series is decomposed whole by exactly one task: (own units, id to drop,
    units to borrow from, id to borrow). Neighbouring units are joined up to
    ``target`` rows: a number, or a function of the rows not yet planned (tasks
    that shrink towards the end, :func:`_shrinking_size`).

    When the ranges come in order (each unit's largest id at most the next one's
    smallest, as in a table sorted by id), a series split between neighbours
    belongs to the task holding its first rows, which borrows the rest. Otherwise
    units whose ranges overlap are joined into one task."""
    count = len(bounds)
    ordered = disjoint or all(not bounds[i][1] > bounds[i + 1][0] for i in range(count - 1))
    if not ordered:
        order = sorted(range(count), key=lambda i: bounds[i][0])
        groups: list[list[int]] = []
        high: Any = None
        for unit in order:
            low, top = bounds[unit]
            if groups and not low > high:
                groups[-1].append(unit)
                high = max(high, top)
            else:
                groups.append([unit])
                high = top
        joined = sorted((sorted(group) for group in groups), key=lambda group: group[0])
        return [(group, None, [], None) for group in _pack(joined, weights, target)]

    segments = _pack([[unit] for unit in range(count)], weights, target)
    tasks = []
    for own in segments:
        first, last = own[0], own[-1]
        shared = not disjoint and first > 0 and bounds[first - 1][1] == bounds[first][0]
        drop = bounds[first][0] if shared else None
        borrow = bounds[last][1]
        borrowed = []
        if not disjoint and not (shared and drop == borrow):
            unit = last + 1
            while unit < count and bounds[unit][0] == borrow:
                borrowed.append(unit)
                if bounds[unit][1] != borrow:
                    break
                unit += 1
        tasks.append((own, drop, borrowed, borrow if borrowed else None))
    return tasks


def _pack(groups: list[list[int]], weights: Sequence[int], target: int | Callable[[int], int]) -> list[list[int]]:
    """Neighbouring groups joined into tasks of about ``target`` rows (see :func:`_plan`)."""
    size_for = target if callable(target) else (lambda left: target)
    tasks: list[list[int]] = []
    size = limit = 0
    left = sum(weights)
    for group in groups:
        weight = sum(weights[unit] for unit in group)
        if tasks and size + weight <= limit:
            tasks[-1].extend(group)
            size += weight
        else:
            tasks.append(list(group))
            size = weight
            limit = size_for(left)
        left -= weight
    return tasks


def _pieces_of(units: list[tuple[str, int]], group: list[int]) -> list[tuple[str, tuple[int, ...]]]:
    """Row groups of one task, by file, in input order."""
    pieces: list[tuple[str, list[int]]] = []
    for unit in group:
        file, number = units[unit]
        if pieces and pieces[-1][0] == file:
            pieces[-1][1].append(number)
        else:
            pieces.append((file, [number]))
    return [(file, tuple(numbers)) for file, numbers in pieces]
