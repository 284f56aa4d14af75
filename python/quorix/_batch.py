"""Many series at once: in this process, or on the worker processes of a Dask cluster.

The kernels hold the interpreter's lock while they compute, so parallel work comes
from processes. ``batch`` cuts the input into tasks of whole series, runs one loop
per task (on a worker, or here when there is no cluster) and stacks what the loops
return: arrays for arrays, one long-format table for a long-format table.
"""

from __future__ import annotations

import contextlib
import math
import os
import sys
import uuid
import warnings
from collections.abc import Callable, Iterable, Iterator, Mapping, Sequence
from typing import Any

import numpy as np

from quorix._blas import single_blas_thread
from quorix._validate import check_choice, check_int

__all__ = ["BatchResult", "batch"]

#: Values (series x samples) one task decomposes when ``task_values`` is not
#: given. Chosen from bench/bench_batch.py: below about 10^5 values the
#: scheduler's few milliseconds per task show; above a few 10^6 the workers
#: hold large blocks and the progress display moves in big steps.
TASK_VALUES = 2_000_000

#: With fewer values than that, the input is still cut into at least this many
#: tasks per worker thread so that every worker has work and the last task is short.
TASKS_PER_THREAD = 4

_ERRORS = ("raise", "collect")


# --------------------------------------------------------------------------
# What one task runs and returns (these run on the workers)
# --------------------------------------------------------------------------


class _Job:
    """The call and the layout of the input, sent with every task."""

    __slots__ = ("args", "errors", "function", "id_col", "kwargs", "parts", "target_cols", "time_col")

    def __init__(self, function: Callable[..., Any], args: tuple[Any, ...], kwargs: dict[str, Any],
                 errors: str, parts: tuple[str, ...] | None, id_col: str, time_col: str,
                 target_cols: tuple[str, ...]) -> None:
        self.function = function
        self.args = args
        self.kwargs = kwargs
        self.errors = errors
        self.parts = parts
        self.id_col = id_col
        self.time_col = time_col
        self.target_cols = target_cols

    def __getstate__(self) -> tuple[Any, ...]:
        return tuple(getattr(self, name) for name in self.__slots__)

    def __setstate__(self, state: tuple[Any, ...]) -> None:
        for name, value in zip(self.__slots__, state):
            setattr(self, name, value)


class _Output:
    """What one task returns: its stacked parts (a dict of arrays for rows, a long
    DataFrame for a table), its meta and error tables, the number of series, and
    the first failure when errors are raised."""

    __slots__ = ("columns", "count", "errors", "failure", "meta", "parts")

    def __init__(self, parts: Any, meta: Any, errors: Any, count: int, failure: BaseException | None,
                 columns: dict[str, list[str]] | None = None) -> None:
        self.parts = parts
        self.meta = meta
        self.errors = errors
        self.count = count
        self.failure = failure
        self.columns = columns or {}

    def __getstate__(self) -> tuple[Any, ...]:
        return (self.parts, self.meta, self.errors, self.count, self.failure, self.columns)

    def __setstate__(self, state: tuple[Any, ...]) -> None:
        self.parts, self.meta, self.errors, self.count, self.failure, self.columns = state


# Types taken as they are, by exact type first: the abstract Mapping check costs
# microseconds and a result holds a dozen values.
_PLAIN = (str, int, float, bool, type(None), list, tuple)
_PLAIN_TYPES = frozenset(_PLAIN)


def _is_mapping(value: Any) -> bool:
    kind = type(value)
    return kind is dict or (kind not in _PLAIN_TYPES and kind is not np.ndarray and isinstance(value, Mapping))


def _walk(prefix: str, value: Any, arrays: dict[str, np.ndarray] | None, meta: dict[str, Any]) -> None:
    """Sorts one value of a result: arrays to ``arrays`` (None: everything goes to
    meta), mappings opened with dotted names, the rest to ``meta``."""
    kind = type(value)
    if kind is np.ndarray:
        if arrays is None:
            meta[prefix] = value
        else:
            arrays[prefix] = value
    elif kind in _PLAIN_TYPES:
        meta[prefix] = value
    elif _is_mapping(value):
        for key, item in value.items():
            _walk(f"{prefix}.{key}" if prefix else str(key), item, arrays, meta)
    elif arrays is None or isinstance(value, _PLAIN):
        meta[prefix] = value
    elif isinstance(value, np.ndarray):
        arrays[prefix] = value
    elif hasattr(value, "to_numpy"):  # pandas, for a function that returns it
        arrays[prefix] = value.to_numpy()
    elif not callable(value):
        meta[prefix] = value


def _attributes(result: Any) -> list[tuple[str, Any]]:
    names = getattr(result, "__dict__", None)
    if names is None:
        names = {name: getattr(result, name) for name in getattr(result, "__slots__", ())}
    return [(name, value) for name, value in names.items() if not name.startswith("_")]


def _split(result: Any) -> tuple[dict[str, np.ndarray], dict[str, Any]]:
    """A call's result as (arrays, meta): native dicts, quorix result objects and
    plain arrays alike. Nested names are joined with dots; everything under
    ``meta`` goes to the meta table; ``observed`` is the input itself and is
    left out."""
    arrays: dict[str, np.ndarray] = {}
    meta: dict[str, Any] = {}
    if isinstance(result, np.ndarray):
        return {"result": result}, meta
    items = result.items() if _is_mapping(result) else _attributes(result)
    for key, value in items:
        if key == "meta":
            _walk("", value, None, meta)
        elif key != "observed":
            _walk(str(key), value, arrays, meta)
    return arrays, meta


# glibc's mallopt parameters (malloc.h).
_M_TRIM_THRESHOLD, _M_MMAP_THRESHOLD = -1, -3


@contextlib.contextmanager
def _heap_kept() -> Iterator[None]:
    """Keeps freed memory in the heap while a task's loop runs, then hands it back.

    Dask's nanny starts workers with MALLOC_TRIM_THRESHOLD_=65536, which also
    fixes glibc's mmap threshold at 128 KiB: every array of a call above that
    size is then a fresh mapping, and its pages fault in anew on every call (46
    faults per fast SSA of 1,000 samples, window 24; none in a plain process).
    For the loop the thresholds are raised; afterwards Dask's setting is put back
    and the heap trimmed, so the worker holds no more memory than before."""
    trim = os.environ.get("MALLOC_TRIM_THRESHOLD_")
    # Only in a worker: importing distributed sets the variable in any process
    # (for the workers it starts), where glibc never read it.
    libc = _glibc() if trim is not None and trim.isdigit() and _in_dask_worker() else None
    if libc is None:
        yield
        return
    libc.mallopt(_M_MMAP_THRESHOLD, 32 << 20)
    libc.mallopt(_M_TRIM_THRESHOLD, 256 << 20)
    try:
        yield
    finally:
        libc.mallopt(_M_MMAP_THRESHOLD, 128 << 10)
        libc.mallopt(_M_TRIM_THRESHOLD, int(trim))  # type: ignore[arg-type]
        libc.malloc_trim(0)


def _in_dask_worker() -> bool:
    distributed = sys.modules.get("distributed")
    if distributed is None:
        return False
    try:
        distributed.get_worker()
    except ValueError:
        return False
    return True


_libc: list[Any] = []


def _glibc() -> Any:
    if not _libc:
        import ctypes
        import platform

        try:
            _libc.append(ctypes.CDLL("libc.so.6") if platform.libc_ver()[0] == "glibc" else None)
        except OSError:
            _libc.append(None)
    return _libc[0]


def _call_each(labels: Sequence[Any], series: Sequence[np.ndarray], job: _Job, what: str,
               probe: bool = False) -> tuple[list[tuple[int, dict[str, np.ndarray], dict[str, Any]]],
                                             list[tuple[Any, BaseException]], BaseException | None]:
    """The serial loop over one task's series, under one BLAS thread. Returns the
    successes (position, arrays, meta), the collected errors and the failure that
    stopped the loop (errors="raise", or ``parts`` naming a part the function
    does not return). A probe stops at the first series that succeeds.

    The warnings a call raises are recorded in its meta (``warnings``): on a
    worker they would reach no one."""
    done: list[tuple[int, dict[str, np.ndarray], dict[str, Any]]] = []
    errors: list[tuple[Any, BaseException]] = []
    function, args, kwargs, wanted = job.function, job.args, job.kwargs, job.parts
    with single_blas_thread(), _heap_kept(), warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        for position, (label, y) in enumerate(zip(labels, series)):
            try:
                if isinstance(y, BaseException):
                    raise y
                result = function(y, *args, **kwargs)
            except Exception as exc:
                if caught:
                    exc.add_note(f"quorix.batch: the call warned first: {_warning_texts(caught)}")
                    caught.clear()
                if job.errors == "raise":
                    exc.add_note(f"quorix.batch: raised by {what} {label!r}")
                    return done, errors, exc
                errors.append((label, exc))
                continue
            arrays, meta = _split(result)
            if caught:
                meta["warnings"] = _warning_texts(caught)
                caught.clear()
            if wanted is not None:
                if not done:
                    unknown = [name for name in wanted if name not in arrays]
                    if unknown:
                        return done, errors, ValueError(
                            f"parts must name parts of the function's result, one of {list(arrays)}; "
                            f"got {unknown[0]!r}")
                arrays = {name: arrays[name] for name in wanted if name in arrays}
            done.append((position, arrays, meta))
            if probe:
                break
    return done, errors, None


def _warning_texts(caught: list[warnings.WarningMessage]) -> str:
    # One text per series (a list would not survive a meta table's NaN for the
    # series that did not warn on its way to Parquet).
    return "\n".join(f"{item.category.__name__}: {item.message}" for item in caught)


def _error_table(label_name: str, errors: list[tuple[Any, BaseException]]) -> Any:
    import pandas as pd  # type: ignore[import-untyped,unused-ignore]

    return pd.DataFrame({label_name: [label for label, _ in errors],
                         "error": [type(exc).__name__ for _, exc in errors],
                         "message": [str(exc) for _, exc in errors]})


def _meta_table(labels: list[Any], metas: list[dict[str, Any]], index_name: str) -> Any:
    import pandas as pd  # type: ignore[import-untyped,unused-ignore]

    table = pd.DataFrame.from_records(metas, index=pd.Index(labels, name=index_name)) if metas else \
        pd.DataFrame(index=pd.Index(labels, name=index_name))
    return table


def _stack(rows: list[np.ndarray], count: int, where: list[int]) -> np.ndarray:
    """One part of every row of a task; rows that failed are NaN (or zero for
    integer parts)."""
    first = rows[0]
    if any(row.shape != first.shape or row.dtype != first.dtype for row in rows):
        stacked = np.empty(count, dtype=object)
        for position, row in zip(where, rows):
            stacked[position] = row
        return stacked
    if len(rows) == count:
        return np.stack(rows)
    stacked = np.zeros((count, *first.shape), dtype=first.dtype)
    if np.issubdtype(first.dtype, np.inexact):
        stacked.fill(np.nan)
    stacked[where] = np.stack(rows)
    return stacked


def _run_rows(block: Any, start: int, job: _Job, probe: bool = False) -> _Output:
    """One task of an array input: rows ``start, start + 1, ...``. A probe stops
    at the first row that succeeds."""
    block = np.asarray(block)
    count = block.shape[0]
    labels = list(range(start, start + count))
    done, errors, failure = _call_each(labels, list(block), job, "row", probe)
    names: list[str] = []
    for _, arrays, _ in done:
        names.extend(name for name in arrays if name not in names)
    where = [position for position, _, _ in done]
    parts = {}
    for name in names:
        present = [(position, arrays[name]) for position, arrays, _ in done if name in arrays]
        parts[name] = _stack([row for _, row in present], count, [position for position, _ in present])
    meta = _meta_table([labels[position] for position in where], [meta for _, _, meta in done], "row")
    return _Output(parts, meta, _error_table("row", errors), count, failure)


def _series_columns(name: str, array: np.ndarray, length: int,
                    targets: tuple[str, ...]) -> list[tuple[str, np.ndarray]] | None:
    """The long-format columns of one part of one series, or None when the part
    does not run along the series (it then goes to the meta table)."""
    if array.ndim == 1 and array.shape[0] == length:
        return [(name, array)]
    if array.ndim == 2 and array.shape[0] == length:
        labels = targets if array.shape[1] == len(targets) and len(targets) > 1 else range(array.shape[1])
        return [(f"{name}_{label}", array[:, j]) for j, label in enumerate(labels)]
    if array.ndim == 2 and array.shape[1] == length:
        return [(f"{name}_{k}", array[k]) for k in range(array.shape[0])]
    return None


def _column(frame: Any, name: str) -> np.ndarray:
    """A column as a NumPy array, from a pandas DataFrame, a pyarrow Table or a dict."""
    if isinstance(frame, dict):
        return np.asarray(frame[name])
    column = frame.column(name) if type(frame).__module__.startswith("pyarrow") else frame[name]
    return np.asarray(column.to_numpy())


def _factorize(ids: np.ndarray) -> tuple[np.ndarray, Any]:
    """Codes in order of first appearance and the ids they stand for. Sorted
    numeric ids (the common case in files) take a linear pass instead of a hash."""
    import pandas as pd  # type: ignore[import-untyped,unused-ignore]

    if ids.dtype.kind in "iu" and len(ids) and bool(np.all(ids[1:] >= ids[:-1])):
        change = ids[1:] != ids[:-1]
        codes = np.concatenate(([0], np.cumsum(change)))
        return codes, ids[np.concatenate(([0], np.flatnonzero(change) + 1))]
    codes, uniques = pd.factorize(ids, use_na_sentinel=True)
    return np.asarray(codes), uniques


def _run_frame(frame: Any, job: _Job, probe: bool = False) -> _Output:
    """One task of a long-format table: whole series, rows in any order. The
    table's parts come back as a dict of columns (a DataFrame is made only where
    one is wanted: Parquet files are written from the arrays). A probe stops at
    the first series that succeeds."""
    import pandas as pd  # type: ignore[import-untyped,unused-ignore]

    id_col, time_col, targets = job.id_col, job.time_col, job.target_cols
    ids = _column(frame, id_col)
    codes, uniques = _factorize(ids)
    if len(codes) and codes.min() < 0:
        raise ValueError(f"the {id_col!r} column has missing values")
    times = _column(frame, time_col)
    if len(targets) == 1:
        values = np.ascontiguousarray(_column(frame, targets[0]), dtype=np.float64)
    else:
        values = np.ascontiguousarray(np.stack([_column(frame, name) for name in targets], axis=1),
                                      dtype=np.float64)

    # Series whose times cannot be put in order fail on their own, with a message:
    # a missing time would sort first, and times of several types do not compare.
    unusable = _unusable_times(codes, times, time_col)
    same = codes[1:] == codes[:-1]
    try:
        ordered = not unusable and bool(np.all(codes[1:] >= codes[:-1])) and \
            bool(np.all((times[1:] > times[:-1]) | ~same))
    except TypeError:  # text beside numbers, in different series
        ordered = False
    if not ordered:
        if times.dtype == object:
            order = _order_each(codes, times, unusable)
        else:
            order = np.lexsort((pd.factorize(times, sort=True)[0], codes))
        codes, times, values, ids = codes[order], times[order], values[order], ids[order]
        same = codes[1:] == codes[:-1]
    if len(codes):
        starts = np.concatenate(([0], np.flatnonzero(~same) + 1))
        stops = np.concatenate((starts[1:], [len(codes)]))
    else:
        starts = stops = np.zeros(0, dtype=np.intp)
    repeated = set(codes[1:][same & (times[1:] == times[:-1])].tolist())
    labels = list(uniques[codes[starts]]) if len(codes) else []
    bounds = list(zip(starts.tolist(), stops.tolist()))

    series: list[Any] = []
    for position, (a, b) in enumerate(bounds):
        if position in unusable:
            series.append(ValueError(unusable[position]))
        elif position in repeated:
            series.append(ValueError(f"the {time_col!r} column repeats a time within the series"))
        else:
            series.append(values[a:b])
    done, errors, failure = _call_each(labels, series, job, "series", probe)

    columns: dict[str, list[np.ndarray]] = {}
    owners: dict[str, list[str]] = {}
    metas: list[dict[str, Any]] = []
    for slot, (position, arrays, meta) in enumerate(done):
        a, b = bounds[position]
        length = b - a
        extra = meta
        for name, array in arrays.items():
            if array.ndim == 1 and array.shape[0] == length:
                pieces: list[tuple[str, np.ndarray]] | None = [(name, array)]
            else:
                pieces = _series_columns(name, array, length, targets)
            if pieces is None:
                extra[name] = array
                continue
            for column, piece in pieces:
                column_list = columns.get(column)
                if column_list is None:
                    column_list = columns[column] = []
                    owners.setdefault(name, []).append(column)
                if len(column_list) < slot:  # a column this series' predecessors lacked
                    column_list.extend(np.full(bounds[done[k][0]][1] - bounds[done[k][0]][0], np.nan)
                                       for k in range(len(column_list), slot))
                column_list.append(piece)
        metas.append(extra)
    for column_list in columns.values():
        if len(column_list) < len(done):
            column_list.extend(np.full(bounds[done[k][0]][1] - bounds[done[k][0]][0], np.nan)
                               for k in range(len(column_list), len(done)))

    keep = [position for position, _, _ in done]
    if len(keep) == len(bounds):
        out_ids, out_times = ids, times
    else:
        rows = np.concatenate([np.arange(*bounds[p]) for p in keep]) if keep else np.zeros(0, np.intp)
        out_ids, out_times = ids[rows], times[rows]
    parts: dict[str, np.ndarray] = {id_col: out_ids, time_col: out_times}
    for column, column_list in columns.items():
        parts[column] = np.concatenate(column_list)
    meta_table = _meta_table([labels[p] for p in keep], metas, id_col)
    return _Output(parts, meta_table, _error_table(id_col, errors), len(bounds), failure, owners)


def _unusable_times(codes: np.ndarray, times: np.ndarray, time_col: str) -> dict[int, str]:
    """Series (by code) whose times cannot be ordered, with the reason: missing
    times (NaN, NaT, None), or times of types that do not compare (text beside
    numbers)."""
    import pandas as pd  # type: ignore[import-untyped,unused-ignore]

    unusable: dict[int, str] = {}
    if times.dtype.kind not in "fmMO":  # integers and text cannot be missing
        return unusable
    missing = np.asarray(pd.isna(times), dtype=bool)
    if missing.any():
        found, counts = np.unique(codes[missing], return_counts=True)
        for code, count in zip(found.tolist(), counts.tolist()):
            unusable[code] = (f"the {time_col!r} column has {count} missing time{'s' if count > 1 else ''} "
                              "(NaN, NaT or None) in the series")
    if times.dtype == object:
        kinds: dict[int, set[str]] = {}
        for code, time, gap in zip(codes.tolist(), times.tolist(), missing.tolist()):
            if not gap:
                kinds.setdefault(code, set()).add(_time_kind(time))
        for code, names in kinds.items():
            if len(names) > 1 and code not in unusable:
                unusable[code] = (f"the {time_col!r} column mixes times that do not compare within the series "
                                  f"({', '.join(sorted(names))})")
    return unusable


def _time_kind(time: Any) -> str:
    """Times of one kind compare with each other: numbers, dates and times, text."""
    import datetime
    import numbers

    if isinstance(time, numbers.Real) and not isinstance(time, bool):
        return "number"
    if isinstance(time, (datetime.datetime, np.datetime64)):
        return "datetime"
    return type(time).__name__


def _order_each(codes: np.ndarray, times: np.ndarray, unusable: dict[int, str]) -> np.ndarray:
    """Rows ordered by series, then by time within each series that can be
    ordered (object times, compared series by series)."""
    order = np.argsort(codes, kind="stable")
    ranked = codes[order]
    cuts = np.concatenate(([0], np.flatnonzero(ranked[1:] != ranked[:-1]) + 1, [len(ranked)]))
    for a, b in zip(cuts[:-1].tolist(), cuts[1:].tolist()):
        if b > a and int(ranked[a]) not in unusable:
            piece = order[a:b]
            order[a:b] = piece[np.argsort(times[piece], kind="stable")]
    return order


def _frame_of(parts: dict[str, np.ndarray]) -> Any:
    import pandas as pd  # type: ignore[import-untyped,unused-ignore]

    return pd.DataFrame(parts)


def _load(unit: Any, job: _Job, index_is_id: bool) -> Any:
    """A unit as a pandas DataFrame: Dask hands partitions over already computed;
    Parquet row groups are read here, on the worker."""
    if isinstance(unit, tuple):
        import pyarrow.parquet as pq  # type: ignore[import-untyped,unused-ignore]

        path, groups = unit
        columns = [job.id_col, job.time_col, *job.target_cols]
        table = pq.ParquetFile(path).read_row_groups(list(groups), columns=columns)
        return {name: _column(table, name) for name in columns}
    frame = unit.reset_index() if index_is_id else unit
    return {name: _column(frame, name) for name in (job.id_col, job.time_col, *job.target_cols)}


def _load_head(unit: tuple[str, tuple[int, ...]], borrow: Any, job: _Job) -> Any:
    """The rows of series ``borrow`` in Parquet row groups that another task reads
    in full. In a table sorted by id they are the first rows: only the id column
    and the pages up to the last of them are decoded."""
    import pyarrow as pa  # type: ignore[import-untyped,unused-ignore]
    import pyarrow.parquet as pq  # type: ignore[import-untyped,unused-ignore]

    path, groups = unit
    reader = pq.ParquetFile(path)
    ids = reader.read_row_groups(list(groups), columns=[job.id_col]).column(0).to_numpy()
    where = np.flatnonzero(ids == borrow)
    columns = [job.id_col, job.time_col, *job.target_cols]
    if not len(where) or where[-1] != len(where) - 1:
        table = reader.read_row_groups(list(groups), columns=columns)
    else:
        batches, rows = [], 0
        for batch in reader.iter_batches(batch_size=8192, row_groups=list(groups), columns=columns):
            batches.append(batch)
            rows += batch.num_rows
            if rows >= len(where):
                break
        table = pa.Table.from_batches(batches).slice(0, len(where))
    return {name: _column(table, name) for name in columns}


def _plan_frame(own: list[Any], drop: Any, borrowed: list[Any], borrow: Any, job: _Job,
                index_is_id: bool) -> dict[str, np.ndarray]:
    """The rows of one task of a partitioned table, as columns: its own units
    (Dask partitions or Parquet row groups) less the rows of ``drop`` (a series
    that began in an earlier task), plus the rows of ``borrow`` in the units that
    follow (the rest of its own last series). None means no such series."""
    id_col = job.id_col
    pieces = [_load(unit, job, index_is_id) for unit in own]
    if drop is not None:
        pieces = [_rows(piece, piece[id_col] != drop) for piece in pieces]
    for unit in borrowed:
        piece = _load_head(unit, borrow, job) if isinstance(unit, tuple) else _load(unit, job, index_is_id)
        pieces.append(_rows(piece, piece[id_col] == borrow))
    if len(pieces) == 1:
        return dict(pieces[0])
    return {name: np.concatenate([piece[name] for piece in pieces]) for name in pieces[0]}


def _rows(columns: dict[str, np.ndarray], mask: np.ndarray) -> dict[str, np.ndarray]:
    return columns if mask.all() else {name: column[mask] for name, column in columns.items()}


def _run_plan(own: list[Any], drop: Any, borrowed: list[Any], borrow: Any, job: _Job,
              index_is_id: bool, probe: bool = False) -> _Output:
    """One task of a partitioned table (Dask DataFrame or Parquet dataset). Its
    series are whole: a probe sees a series as the task does, never a fragment."""
    return _run_frame(_plan_frame(own, drop, borrowed, borrow, job, index_is_id), job, probe)


def _take(output: _Output, which: str) -> Any:
    """The meta or errors table of a task's output for the lazy collections;
    raises the task's failure, as computing them must."""
    if output.failure is not None:
        raise output.failure
    return getattr(output, which)


def _take_part(output: _Output, name: str, shape: tuple[int, ...], dtype: Any) -> np.ndarray:
    """One stacked part of an array task; NaN (zero for integers) where every
    row of the task failed, as in the eager result."""
    if output.failure is not None:
        raise output.failure
    part = output.parts.get(name)
    return _missing_rows(output.count, shape, dtype) if part is None else part


def _missing_rows(count: int, shape: tuple[int, ...], dtype: Any) -> np.ndarray:
    dtype = np.dtype(dtype)
    if np.issubdtype(dtype, np.inexact):
        return np.full((count, *shape), np.nan, dtype=dtype)
    return np.zeros((count, *shape), dtype=dtype)


def _take_frame(output: _Output, empty: Any) -> Any:
    """The long-format table of a table task; ``empty`` (the layout's empty
    table) where every series of the task failed."""
    if output.failure is not None:
        raise output.failure
    if len(output.parts[next(iter(output.parts))]) == 0:
        return empty
    value = _frame_of(output.parts)
    if list(value.columns) != list(empty.columns):
        value = value.reindex(columns=empty.columns)
    return value


class _Written:
    __slots__ = ("count", "errors", "failure")

    def __init__(self, count: int, errors: Any, failure: BaseException | None) -> None:
        self.count = count
        self.errors = errors
        self.failure = failure

    def __getstate__(self) -> tuple[Any, ...]:
        return (self.count, self.errors, self.failure)

    def __setstate__(self, state: tuple[Any, ...]) -> None:
        self.count, self.errors, self.failure = state


def _write_parquet(output: _Output, path: str, meta_path: str | None, number: int) -> _Written:
    """Writes one task's long-format parts (and meta) from the worker."""
    if output.failure is None and len(next(iter(output.parts.values()))):
        import pyarrow as pa  # type: ignore[import-untyped,unused-ignore]
        import pyarrow.parquet as pq  # type: ignore[import-untyped,unused-ignore]

        name = f"part.{number:06d}.parquet"
        # Dictionary pages only for the id and time columns: on the parts' floats
        # they cost time and are discarded for plain pages anyway.
        pq.write_table(pa.table(output.parts), os.path.join(path, name), use_dictionary=list(output.parts)[:2])
        if meta_path is not None:
            pq.write_table(pa.Table.from_pandas(output.meta.reset_index(), preserve_index=False),
                           os.path.join(meta_path, name))
    return _Written(output.count, output.errors, output.failure)


def _write_zarr(output: _Output, url: str, start: int, meta_path: str | None, number: int) -> _Written:
    """Writes one task's rows of every part into the arrays made beforehand."""
    if output.failure is None:
        import zarr

        group = zarr.open_group(url, mode="r+")
        for name, array in output.parts.items():
            group[name][start:start + output.count] = array  # type: ignore[index]
        if meta_path is not None:
            import pyarrow as pa  # type: ignore[import-untyped,unused-ignore]
            import pyarrow.parquet as pq  # type: ignore[import-untyped,unused-ignore]

            pq.write_table(pa.Table.from_pandas(output.meta.reset_index(), preserve_index=False),
                           os.path.join(meta_path, f"part.{number:06d}.parquet"))
    return _Written(output.count, output.errors, output.failure)


# --------------------------------------------------------------------------
# Running tasks: here, or on a cluster with progress, first-failure cancel and Ctrl-C
# --------------------------------------------------------------------------


class _NoBar:
    """A progress bar that shows nothing, for ``progress=False``."""

    def update(self, n: int) -> None:
        """Count `n` more finished tasks (nothing is shown).

        Parameters
        ----------
        n : int
            Tasks finished since the last update.
        """


@contextlib.contextmanager
def _progress_bar(progress: bool | None, total: int | None) -> Iterator[Any]:
    if progress is False:
        yield _NoBar()
        return
    try:
        from tqdm import tqdm  # type: ignore[import-untyped,unused-ignore]
    except ImportError:
        if progress:
            raise
        yield _NoBar()
        return
    # disable=None: shown only when standard error is a terminal.
    with tqdm(total=total, unit=" series", desc="quorix.batch", disable=None if progress is None else False,
              dynamic_ncols=True) as bar:
        yield bar


def _run(tasks: Sequence[Any], client: Any, progress: bool | None, total: int | None,
         resubmit: Callable[[int], Any] | None = None) -> list[Any]:
    """Runs tasks (thunks without a client, Delayed objects or futures with one)
    and returns their outputs in order. The first failure, an exception in this
    process (Ctrl-C included) or a worker's error cancels every remaining task.

    A worker that dies loses the tasks it ran and the data it held: Dask runs a
    lost task again elsewhere when it can, and a task whose scattered input
    went with the worker (it is then cancelled) is sent again by ``resubmit``
    (task number to a new future), a few times at most."""
    outputs: list[Any] = []
    if client is None:
        with _progress_bar(progress, total) as bar:
            for task in tasks:
                # Delayed objects are callable too: test for them first.
                output = _compute_here(task) if hasattr(task, "dask") else task()
                if output.failure is not None:
                    raise output.failure
                bar.update(output.count)
                outputs.append(output)
        return outputs

    from concurrent.futures import CancelledError

    from distributed import Future, as_completed

    futures: list[Any] = [task if isinstance(task, Future) else None for task in tasks]
    pending = [task for task in tasks if not isinstance(task, Future)]
    # Each output is gathered once, as its task finishes.
    results: list[Any] = [None] * len(futures)
    tries = [0] * len(futures)
    try:
        computed = iter(client.compute(pending)) if pending else iter(())
        futures = [future if future is not None else next(computed) for future in futures]
        number = {future.key: position for position, future in enumerate(futures)}
        # The client's loop, given: as_completed would otherwise look for a
        # default client, and one made from an address for this call is not.
        finished = as_completed(futures, loop=client.loop)  # type: ignore[no-untyped-call]
        with _progress_bar(progress, total) as bar:
            for future in finished:
                position = number[future.key]
                try:
                    output = future.result()
                except CancelledError:
                    # Only the cluster cancels a task of a call that is still waiting.
                    if resubmit is None or tries[position] >= 3:
                        raise
                    tries[position] += 1
                    futures[position] = again = resubmit(position)
                    number[again.key] = position
                    finished.add(again)  # type: ignore[no-untyped-call]
                    continue
                if output.failure is not None:
                    raise output.failure
                bar.update(output.count)
                results[position] = output
    except BaseException:
        client.cancel([future for future in futures if future is not None])
        raise
    return results


def _compute_here(task: Any) -> Any:
    """A Delayed task computed in this process (client=None), even while a
    distributed client is active elsewhere in the program."""
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", "Running on a single-machine scheduler", UserWarning)
        return task.compute(scheduler="sync")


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


# --------------------------------------------------------------------------
# Results
# --------------------------------------------------------------------------


class BatchResult:
    """The stacked results of :func:`quorix.batch`.

    Every part of the decomposition is one object for all series: a stacked
    array (first axis: the series, in input order) for an array input, or a
    long-format table (the id and time columns, then the part's columns) for a
    table input. The parts are NumPy and pandas objects, or Dask collections when
    the input was a Dask collection or a Parquet dataset (``lazy`` is then True).

    Each part is also an attribute (``result.trend``) and an item
    (``result["components.dispersion"]``).

    Attributes
    ----------
    lazy : bool
        True when the parts are Dask collections not yet computed.

    See Also
    --------
    batch : makes it.
    """

    def __init__(self, parts: dict[str, Any] | None, meta: Any, errors: Any, frame: Any = None, *,
                 lazy: bool = False, _state: dict[str, Any] | None = None) -> None:
        self._collections = None if parts is None else (parts, meta, errors, frame)
        self.lazy = lazy
        self._state = _state or {}

    def _built(self) -> tuple[Any, Any, Any, Any]:
        # A lazy result makes its Dask collections on first use: writing one to
        # Parquet needs none of them (nor dask.dataframe, slow to import).
        if self._collections is None:
            self._collections = _lazy_collections(self._state)
        return self._collections

    @property
    def parts(self) -> dict[str, Any]:
        """Part name to stacked array or long-format table.

        In the order of the result of one call: ``trend``, ``seasonal``,
        ``resid`` for a quorix entry point; ``trend``, ``season``, ``residual``
        and the arrays under ``components`` (``components.dispersion``, ...) for
        a native function.
        """
        return self._built()[0]  # type: ignore[no-any-return]

    @property
    def meta(self) -> Any:
        """The meta table (pandas or Dask DataFrame), one row per successful series.

        Indexed by the series id (``row`` for an array input); a column per
        ``meta`` entry of a call (nested entries joined by dots) and, for a
        table input, the arrays that do not run along the series.
        """
        return self._built()[1]

    @property
    def errors(self) -> Any:
        """The errors table (pandas or Dask DataFrame), one row per failed series.

        With ``errors="collect"``: the series id (or ``row``), the exception's
        type name (``error``) and its message. Empty when every series succeeded.
        """
        return self._built()[2]

    @property
    def frame(self) -> Any:
        """The long-format table of all parts of a table input; None for an array input.

        One row per input row (series that failed left out), ordered by series
        in the order of their first rows, and by time within a series.
        """
        return self._built()[3]

    def __getattr__(self, name: str) -> Any:
        if name.startswith("_"):
            raise AttributeError(name)
        parts = self.parts
        if name in parts:
            return parts[name]
        raise AttributeError(f"{type(self).__name__!s} has no attribute or part {name!r}; parts: {list(parts)}")

    def __getitem__(self, name: str) -> Any:
        return self.parts[name]

    def __repr__(self) -> str:
        kind = "lazy " if self.lazy else ""
        return f"<{kind}BatchResult: parts {list(self.parts)}>"

    @property
    def futures(self) -> list[Any]:
        """The cluster's futures of the tasks, after :meth:`persist`; empty before.

        Returns
        -------
        list of distributed.Future
            One per task, for ``distributed.wait``, ``distributed.progress`` or
            ``client.cancel``.
        """
        return [task for task in self._state.get("tasks", []) if type(task).__name__ == "Future"]

    def compute(self, progress: bool | None = None) -> BatchResult:
        """Compute a lazy result and bring it into this process.

        Parameters
        ----------
        progress : bool or None, default None
            Show a progress bar (tqdm, on standard error); None shows it when
            standard error is a terminal.

        Returns
        -------
        BatchResult
            With NumPy and pandas parts. A result that is not lazy is returned
            as it is.

        Raises
        ------
        Exception
            The first failing series' exception (with ``errors="raise"``); every
            remaining task is cancelled first.
        """
        if not self.lazy:
            return self
        state = self._state
        outputs = _run(state["tasks"], state["client"], progress, state.get("total"))
        return _assemble(outputs, state["layout"], state["id_col"])

    def persist(self) -> BatchResult:
        """Start computing on the cluster and return at once.

        Returns
        -------
        BatchResult
            A lazy result whose tasks are running on the cluster: its
            :attr:`futures` can be waited on or shown with
            ``distributed.progress``, and :meth:`compute` gathers them.

        Raises
        ------
        ValueError
            When the result was made without a cluster (``client=None``).
        """
        state = self._state
        if not self.lazy or state.get("client") is None:
            raise ValueError("persist needs a lazy result computed on a cluster (batch(..., client=...))")
        client = state["client"]
        futures = [task if type(task).__name__ == "Future" else client.compute(task) for task in state["tasks"]]
        return BatchResult(None, None, None, lazy=True, _state={**state, "tasks": futures})

    def to_parquet(self, path: str | os.PathLike[str], meta_path: str | os.PathLike[str] | None = None,
                   progress: bool | None = None) -> Any:
        """Write the long-format table of a table input to a Parquet dataset, from the workers.

        A lazy result is written by the workers, each its own tasks; a computed
        one (``lazy`` False) from this process, as one file.

        Parameters
        ----------
        path : str or path-like
            A directory (made if missing) that receives one file per task,
            ``part.000000.parquet`` and on; it must be reachable from every
            worker (a shared file system).
        meta_path : str or path-like, optional
            Another directory for the meta table, one file per task likewise.
            The meta table is not written when None.
        progress : bool or None, default None
            Show a progress bar; None shows it when standard error is a terminal.

        Returns
        -------
        pandas.DataFrame
            The errors table (empty unless ``errors="collect"`` met failures).

        Raises
        ------
        ValueError
            For a result of an array input (see :meth:`to_zarr`).
        Exception
            The first failing series' exception (``errors="raise"``); the
            remaining tasks are cancelled.
        """
        state = self._state
        if state.get("layout") != "frame":
            raise ValueError("to_parquet writes the result of a long-format table; use to_zarr for arrays")
        path = os.fspath(path)
        os.makedirs(path, exist_ok=True)
        meta = None if meta_path is None else os.fspath(meta_path)
        if meta is not None:
            os.makedirs(meta, exist_ok=True)
        if not self.lazy:  # computed already: written from here, as one file
            frame = self.frame
            output = _Output({name: frame[name].to_numpy() for name in frame.columns}, self.meta, self.errors,
                             len(self.meta) + len(self.errors), None)
            return _write_parquet(output, path, meta, 0).errors
        return self._write(lambda task, number: _delayed(_write_parquet)(task, path, meta, number),
                           lambda output, number: _write_parquet(output, path, meta, number), progress)

    def to_zarr(self, url: str | os.PathLike[str], meta_path: str | os.PathLike[str] | None = None,
                progress: bool | None = None) -> Any:
        """Write the stacked arrays of an array input to a Zarr group, from the workers.

        A lazy result is written by the workers, each its own tasks' rows; a
        computed one (``lazy`` False) from this process. Rows of failed series
        are NaN (zero for integer parts).

        Parameters
        ----------
        url : str or path-like
            The Zarr group to create; one array per part, named after it, with
            one chunk per task along the series axis.
        meta_path : str or path-like, optional
            A directory for the meta table as Parquet files, one per task.
        progress : bool or None, default None
            Show a progress bar; None shows it when standard error is a terminal.

        Returns
        -------
        pandas.DataFrame
            The errors table (empty unless ``errors="collect"`` met failures).

        Raises
        ------
        ValueError
            For a result of a table input (see :meth:`to_parquet`).
        """
        import zarr

        state = self._state
        if state.get("layout") != "rows":
            raise ValueError("to_zarr writes the result of an array input; use to_parquet for tables")
        url = os.fspath(url)
        meta = None if meta_path is None else os.fspath(meta_path)
        if meta is not None:
            os.makedirs(meta, exist_ok=True)
        group = zarr.open_group(url, mode="w")
        if not self.lazy:  # computed already: written from here
            parts = self.parts
            total = next(iter(parts.values())).shape[0] if parts else 0
            for name, array in parts.items():
                chunk = max(1, min(total, TASK_VALUES // max(1, math.prod(array.shape[1:]))))
                _create_zarr_array(group, name, array.shape, chunk, array.dtype)
            return _write_zarr(_Output(parts, self.meta, self.errors, total, None), url, 0, meta, 0).errors
        starts, sizes = state["starts"], state["sizes"]
        chunk = max(sizes) if sizes else 1
        for name, (shape, dtype) in _probe(state)[1].items():
            _create_zarr_array(group, name, (state["total"], *shape), chunk, dtype)
        return self._write(lambda task, number: _delayed(_write_zarr)(task, url, starts[number], meta, number),
                           lambda output, number: _write_zarr(output, url, starts[number], meta, number),
                           progress)

    def _write(self, lazily: Callable[[Any, int], Any], eagerly: Callable[[Any, int], Any],
               progress: bool | None) -> Any:
        import pandas as pd  # type: ignore[import-untyped,unused-ignore]

        state = self._state
        tasks = state["tasks"]
        if state["client"] is None:
            writes = [(lambda task=task, number=number: eagerly(_compute_here(task), number))
                      for number, task in enumerate(tasks)]
        else:
            writes = [lazily(task, number) for number, task in enumerate(tasks)]
        written = _run(writes, state["client"], progress, state.get("total"))
        tables = [item.errors for item in written]
        return pd.concat(tables, ignore_index=True) if tables else pd.DataFrame()


def _create_zarr_array(group: Any, name: str, shape: tuple[int, ...], chunk: int, dtype: Any) -> None:
    # Rows of failed series are NaN, as in memory; a chunk no task writes (every
    # series of the task failed) reads as the fill value.
    fill = np.nan if np.issubdtype(np.dtype(dtype), np.inexact) else 0
    group.create_array(name, shape=shape, chunks=(chunk, *shape[1:]), dtype=dtype, fill_value=fill)


def _delayed(function: Callable[..., Any]) -> Any:
    import dask

    return dask.delayed(function, pure=False)  # type: ignore[attr-defined]


def _concat_frames(frames: list[Any], ignore_index: bool) -> Any:
    import pandas as pd  # type: ignore[import-untyped,unused-ignore]

    frames = [frame for frame in frames if len(frame)] or frames[:1]
    return pd.concat(frames, ignore_index=ignore_index) if len(frames) > 1 else frames[0]


def _assemble(outputs: list[_Output], layout: str, id_col: str) -> BatchResult:
    """The eager result: the tasks' outputs stacked in input order."""
    meta = _concat_frames([output.meta for output in outputs], ignore_index=False)
    errors = _concat_frames([output.errors for output in outputs], ignore_index=True)
    if layout == "frame":
        frame = _frame_of({name: np.concatenate([output.parts[name] for output in outputs if name in output.parts])
                           for name in _union(output.parts for output in outputs)})
        columns: dict[str, list[str]] = {}
        for output in outputs:
            for name, owned in output.columns.items():
                columns.setdefault(name, []).extend(n for n in owned if n not in columns[name])
        return BatchResult(_per_part(frame, columns), meta, errors, frame, _state={"layout": "frame"})
    names: list[str] = []
    for output in outputs:
        names.extend(name for name in output.parts if name not in names)
    parts = {}
    for name in names:
        pieces = []
        for output in outputs:
            piece = output.parts.get(name)
            if piece is None:  # every series of this task failed
                template = next(o.parts[name] for o in outputs if name in o.parts)
                piece = np.full((output.count, *template.shape[1:]), np.nan, dtype=template.dtype) \
                    if np.issubdtype(template.dtype, np.inexact) else \
                    np.zeros((output.count, *template.shape[1:]), dtype=template.dtype)
            pieces.append(piece)
        parts[name] = np.concatenate(pieces) if len(pieces) > 1 else pieces[0]
    return BatchResult(parts, meta, errors, _state={"layout": "rows"})


def _union(groups: Any) -> list[str]:
    names: list[str] = []
    for group in groups:
        names.extend(name for name in group if name not in names)
    return names


def _per_part(frame: Any, columns: dict[str, list[str]]) -> dict[str, Any]:
    """One long-format table per part: the id and time columns and the part's own."""
    keys = list(frame.columns[:2])
    return {name: frame[keys + names] for name, names in columns.items()}


def _probe(state: dict[str, Any]) -> tuple[_Output, dict[str, tuple[tuple[int, ...], Any]]]:
    """The layout of a lazy result's output (names, shapes, dtypes, columns), from
    the first series that succeeds, run once (on a worker when there is a
    cluster). The probe sees whole series, as the tasks do; a task whose every
    series fails hands on to the next. With errors="raise" the first failure
    is raised, as computing the result would."""
    if "probe" not in state:
        client = state["client"]
        probe = None
        for number in range(len(state["tasks"])):
            task = state["probe_of"](number)
            probe = _compute_here(task) if client is None else client.compute(task).result()
            if probe.failure is not None:
                raise probe.failure
            if len(probe.meta):
                break
        if probe is None:
            raise ValueError("the input holds no series")
        state["probe"] = probe
    probe = state["probe"]
    schema = {name: (array.shape[1:], array.dtype) for name, array in probe.parts.items()} \
        if state["layout"] == "rows" else {}
    return probe, schema


def _lazy_collections(state: dict[str, Any]) -> tuple[Any, Any, Any, Any]:
    """The Dask collections over a list of task outputs (Delayed or futures)."""
    import dask
    from dask.array import concatenate, from_delayed  # type: ignore[attr-defined]
    from dask.delayed import Delayed

    dd = _dask_dataframe()
    probe, schema = _probe(state)
    tasks = state["tasks"]
    tasks_d = [task if isinstance(task, Delayed) else dask.delayed(task) for task in tasks]  # type: ignore[attr-defined]
    meta = dd.from_delayed([_delayed(_take)(task, "meta") for task in tasks_d], meta=probe.meta.iloc[:0],
                           verify_meta=False)
    errors = dd.from_delayed([_delayed(_take)(task, "errors") for task in tasks_d], meta=probe.errors.iloc[:0],
                             verify_meta=False)
    if state["layout"] == "frame":
        empty = _frame_of(probe.parts).iloc[:0]
        frame = dd.from_delayed([_delayed(_take_frame)(task, empty) for task in tasks_d], meta=empty,
                                verify_meta=False)
        return _per_part(frame, probe.columns), meta, errors, frame
    arrays = {}
    for name, (shape, dtype) in schema.items():
        blocks = [from_delayed(_delayed(_take_part)(task, name, shape, dtype),  # type: ignore[no-untyped-call]
                               shape=(size, *shape), dtype=dtype)
                  for task, size in zip(tasks_d, state["sizes"])]
        arrays[name] = concatenate(blocks)  # type: ignore[no-untyped-call]
    return arrays, meta, errors, None


def _dask_dataframe() -> Any:
    # Without dask-expr, dask.dataframe warns on first import that it falls back
    # to its legacy implementation, which is the one used here.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        import dask.dataframe as dd
    return dd


# --------------------------------------------------------------------------
# Inputs
# --------------------------------------------------------------------------


def _is_dask(data: Any, kind: str) -> bool:
    module = type(data).__module__
    return module.startswith("dask") and type(data).__name__ == kind


def _plan(bounds: Sequence[tuple[Any, Any]], weights: Sequence[int], target: int,
          disjoint: bool) -> list[tuple[list[int], Any, list[int], Any]]:
    """Tasks over units (partitions or row groups) with known id ranges, such that
    every series is decomposed whole by exactly one task: (own units, id to drop,
    units to borrow from, id to borrow). Neighbouring units are joined up to
    ``target`` rows.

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


def _pack(groups: list[list[int]], weights: Sequence[int], target: int) -> list[list[int]]:
    """Neighbouring groups joined into tasks of about ``target`` rows."""
    tasks: list[list[int]] = []
    size = 0
    for group in groups:
        weight = sum(weights[unit] for unit in group)
        if tasks and size + weight <= target:
            tasks[-1].extend(group)
            size += weight
        else:
            tasks.append(list(group))
            size = weight
    return tasks


def _parquet_units(path: str, id_col: str) -> tuple[list[tuple[str, int]], list[tuple[Any, Any]], list[int]]:
    """The row groups of a Parquet file or dataset, with their id ranges from the
    footers' statistics (read here; the data itself is read on the workers)."""
    import pyarrow.dataset as pds  # type: ignore[import-untyped,unused-ignore]
    import pyarrow.parquet as pq  # type: ignore[import-untyped,unused-ignore]

    files = [path] if os.path.isfile(path) else sorted(pds.dataset(path, format="parquet").files)
    units: list[tuple[str, int]] = []
    bounds: list[tuple[Any, Any]] = []
    rows: list[int] = []
    for file in files:
        metadata = pq.ParquetFile(file).metadata
        column = metadata.schema.names.index(id_col) if id_col in metadata.schema.names else None
        if column is None:
            raise ValueError(f"no column {id_col!r} in {file}; columns: {metadata.schema.names}")
        for group in range(metadata.num_row_groups):
            info = metadata.row_group(group)
            if info.num_rows == 0:
                continue
            stats = info.column(column).statistics
            if stats is None or not stats.has_min_max:
                raise ValueError(f"{file} has no statistics of column {id_col!r}; write it with statistics "
                                 "(pyarrow's default) or read it with dask.dataframe.read_parquet")
            units.append((file, group))
            bounds.append((stats.min, stats.max))
            rows.append(info.num_rows)
    return units, bounds, rows


def _dask_frame_bounds(data: Any, id_col: str, client: Any) -> tuple[list[tuple[Any, Any]], bool]:
    """Each partition's id range: from the divisions when the index is the id,
    else from one pass over the id column."""
    if data.index.name == id_col and data.known_divisions:
        divisions = data.divisions
        # Half-open ranges: an id at a division belongs to the next partition only.
        return [(divisions[i], divisions[i + 1]) for i in range(data.npartitions)], True
    if id_col not in data.columns:
        raise ValueError(f"no column {id_col!r} in the Dask DataFrame; columns: {list(data.columns)}")
    ranges = data[id_col].to_delayed()
    tasks = [_delayed(_min_max)(part) for part in ranges]
    if client is None:
        import dask

        with warnings.catch_warnings():
            warnings.filterwarnings("ignore", "Running on a single-machine scheduler", UserWarning)
            found = dask.compute(*tasks, scheduler="sync")  # type: ignore[attr-defined,no-untyped-call]
    else:
        found = client.gather(client.compute(tasks))
    return [tuple(item) for item in found], False


def _min_max(ids: Any) -> tuple[Any, Any]:
    return (ids.min(), ids.max())


def _as_client(client: Any) -> tuple[Any, bool]:
    if isinstance(client, str):
        from distributed import Client

        return Client(client, set_as_default=False), True  # type: ignore[no-untyped-call]
    return client, False


def batch(function: Callable[..., Any], data: Any, *args: Any, client: Any = None,
          id_col: str = "unique_id", time_col: str = "ds", target_col: str | Sequence[str] = "y",
          parts: Sequence[str] | None = None, errors: str = "raise", progress: bool | None = None,
          compute: bool | None = None, task_values: int | None = None, **kwargs: Any) -> BatchResult:
    """Decompose many series with one function, in this process or on a Dask cluster.

    Calls ``function(y, *args, **kwargs)`` for every series ``y`` of ``data``
    and stacks the results: one array (array input) or one long-format table
    (table input) per part, and the ``meta`` of every call as a table. On a
    cluster, each task decomposes a block of whole series in one worker
    process; the results are bit for bit those of the serial loop.

    Parameters
    ----------
    function : callable
        A quorix entry point (``quorix.std``, ``quorix.ssa``, ...) or a function
        of ``_quorix_native`` (``std_decompose``, ...); any picklable function
        of one series works. The workers call their own installed copy.
    data : array_like, pandas.DataFrame, dask collection or path
        The series:

        - a 2-D array (NumPy or Dask), one series per row; a 3-D array gives
          each call a 2-D item (an ``(n, channels)`` series for ``mssa``);
        - a long-format table (pandas or Dask DataFrame) with one row per
          sample: the series id ``id_col``, the time ``time_col`` and the value
          ``target_col``. Rows may come in any order and series may differ in
          length; each series is sorted by time before the call (a series
          with a missing time, NaN, NaT or None, or with times of types that
          do not compare, such as text beside numbers, fails with a
          ValueError of its own);
        - the path of a Parquet file or directory (a dataset) holding such a
          table, read by the workers themselves (the path must be reachable
          from them); only the footers are read here.
    *args
        Further positional arguments of every call.
    client : distributed.Client, str or None, default None
        The cluster: a ``distributed.Client``, or a scheduler's address
        (``"tcp://host:8786"``, connected for this call). None runs every task
        in this process, one after the other.
    id_col, time_col : str, default "unique_id", "ds"
        Column names of the series id and time in a table input (statsforecast's
        names). A Dask DataFrame indexed by the id with known divisions may have
        the id as its index instead.
    target_col : str or sequence of str, default "y"
        The value column; several columns give each call an ``(n, columns)``
        array (for ``mssa``).
    parts : str or sequence of str, optional
        Keep only these parts (names as in :attr:`BatchResult.parts`); the rest
        are dropped on the workers, which saves transfer and disk. A name the
        function's result does not have stops the run with a ValueError that
        lists the names it has. Default: all.
    errors : {"raise", "collect"}, default "raise"
        "raise": the first failing series stops the run; every remaining task is
        cancelled and its exception is raised here with its own type and
        message and a note naming the series (its id, or row for an array).
        "collect": failing series are skipped and listed in
        :attr:`BatchResult.errors` (id, exception type, message); their rows of
        an array output are NaN.
    progress : bool or None, default None
        A progress bar (tqdm) counting series while the run proceeds; None
        shows it only when standard error is a terminal, False never.
    compute : bool or None, default None
        False returns a lazy result at once (its parts are Dask collections:
        compute, persist or write them). True computes and returns NumPy and
        pandas parts. None: True for in-memory input, False for a Dask
        collection or a Parquet path, whose results are meant to stay on the
        workers (:meth:`BatchResult.to_parquet`, :meth:`BatchResult.to_zarr`).
    task_values : int, optional
        About how many values (series x samples) one task decomposes (a
        positive integer, NumPy integers included). Default:
        ``TASK_VALUES`` (2,000,000), fewer when needed to give each worker
        thread four tasks. Dask inputs keep their own blocks and partitions
        (joined only where a series spans two of them); Parquet row groups are
        joined up to this size.
    **kwargs
        Further keyword arguments of every call.

    Returns
    -------
    BatchResult
        The stacked parts, the meta table and the errors table.

    Raises
    ------
    ValueError
        For an ``errors`` value other than "raise" or "collect", a
        ``task_values`` below 1, an array input without series along its first
        axis, a table without the named columns, a Parquet file without id
        statistics, ``parts`` naming a part the function does not return, or
        (as that series' error) a series whose time column repeats a value,
        misses one or mixes types.
    TypeError
        For a ``function`` that is not callable, a ``task_values`` that is not
        an integer, or ``parts`` that are not names.
    Exception
        With ``errors="raise"``: the first failing series' own exception.
    KeyboardInterrupt
        Ctrl-C while waiting; every remaining task on the cluster is cancelled.

    See Also
    --------
    BatchResult : the stacked results, with ``to_parquet`` and ``to_zarr``.

    Notes
    -----
    The warnings a call raises are kept in the meta table's ``warnings``
    column (one text per series, "Category: message" lines; missing where the
    call did not warn): raised on a worker, they would reach no one. A worker
    lost during the run (its process killed, its machine gone) costs time, not
    the run: its tasks are run again on the remaining workers.

    Every task runs its series under one BLAS thread (threadpoolctl), on the
    workers and with ``client=None`` alike, so exact-mode SSA and MSSA give the
    same bits wherever they run: compare with a loop that runs under
    ``threadpoolctl.threadpool_limits(1, "blas")`` too (the quorix entry points
    do so on their own).

    A table's series come out in the order of their first row, each sorted by
    time. Dask DataFrames keep their partitions as tasks; partitions whose id
    ranges overlap (a series split between them) are read by one task, which
    takes one pass over the id column first unless the frame is indexed by
    the id with known divisions. Parquet row groups are grouped the same way
    from the footers' statistics.

    Examples
    --------
    >>> import numpy as np
    >>> import _quorix_native as qn
    >>> import quorix
    >>> rng = np.random.default_rng(0)
    >>> rows = np.sin(np.arange(96) * np.pi / 6) + rng.normal(0, 0.1, (5, 96))
    >>> result = quorix.batch(qn.ma_baseline_decompose, rows, 13, 12)
    >>> result.trend.shape
    (5, 96)
    >>> bool(np.array_equal(result.trend[3], qn.ma_baseline_decompose(rows[3], 13, 12)["trend"]))
    True
    >>> result.meta["method"].iloc[0]
    'MA_BASELINE_NATIVE'

    A long-format table of series of different lengths:

    >>> import pandas as pd
    >>> table = pd.DataFrame({"unique_id": ["a"] * 60 + ["b"] * 48,
    ...                       "ds": np.r_[np.arange(60), np.arange(48)],
    ...                       "y": np.r_[rows[0, :60], rows[1, :48]]})
    >>> out = quorix.batch(qn.ma_baseline_decompose, table, 13, 12)
    >>> list(out.frame.columns)
    ['unique_id', 'ds', 'trend', 'season', 'residual']
    >>> out.frame.groupby("unique_id").size().to_dict()
    {'a': 60, 'b': 48}
    """
    if not callable(function):
        raise TypeError(f"function must be callable, got {function!r}")
    errors = check_choice("errors", errors, _ERRORS)
    if task_values is not None:
        task_values = check_int("task_values", task_values, low=1, high=2**63 - 1, high_open=False)
    targets = (target_col,) if isinstance(target_col, str) else tuple(target_col)
    job = _Job(function, args, kwargs, errors, _check_parts(parts), id_col, time_col, targets)
    client, own = _as_client(client)
    result = None
    try:
        result = _batch(job, data, client, progress, compute, task_values)
        return result
    finally:
        # A client made here for a lazy result stays open: the result computes with it.
        if own and (result is None or not result.lazy):
            client.close()


def _check_parts(parts: Any) -> tuple[str, ...] | None:
    """``parts`` as a tuple of names; one name may come as a string. Whether the
    function returns them is checked with its first result."""
    if parts is None:
        return None
    names = (parts,) if isinstance(parts, str) else tuple(parts) if isinstance(parts, Iterable) else None
    if names is None or not names or not all(isinstance(name, str) for name in names):
        raise TypeError(f"parts must be a part's name or a sequence of them, got {parts!r}")
    return names


def _lazy_input(data: Any) -> bool:
    return isinstance(data, (str, os.PathLike)) or _is_dask(data, "Array") or _is_dask(data, "DataFrame")


def _batch(job: _Job, data: Any, client: Any, progress: bool | None, compute: bool | None,
           task_values: int | None) -> BatchResult:
    import pandas as pd  # type: ignore[import-untyped,unused-ignore]

    if compute is None:
        compute = not _lazy_input(data)
    columns = [job.id_col, job.time_col, *job.target_cols]
    state: dict[str, Any] = {"client": client, "id_col": job.id_col}

    if isinstance(data, (str, os.PathLike)):
        units, bounds, rows = _parquet_units(os.fspath(data), job.id_col)
        if not units:
            raise ValueError(f"no rows in the Parquet data at {os.fspath(data)!r}")
        target = task_values or TASK_VALUES
        if task_values is None and client is not None:
            target = min(target, math.ceil(sum(rows) / (TASKS_PER_THREAD * _thread_count(client))))
        plans = [(_pieces_of(units, own), drop, _pieces_of(units, borrowed), borrow)
                 for own, drop, borrowed, borrow in _plan(bounds, rows, target, False)]
        return _finish_plans(plans, job, state, compute, progress, False)

    if _is_dask(data, "DataFrame"):
        bounds, index_is_id = _dask_frame_bounds(data, job.id_col, client)
        partitions = data.to_delayed()
        # Dask partitions stay tasks of their own: the caller chose their size.
        plans = [([partitions[i] for i in own], drop, [partitions[i] for i in borrowed], borrow)
                 for own, drop, borrowed, borrow in _plan(bounds, [1] * len(bounds), 1, index_is_id)]
        return _finish_plans(plans, job, state, compute, progress, index_is_id)

    if _is_dask(data, "Array"):
        if data.ndim < 2:
            raise ValueError(f"an array input needs one series per row (2 or more dimensions), got {data.ndim}")
        rechunk: dict[int, Any] = {axis: -1 for axis in range(1, data.ndim)}
        if task_values is not None:
            rechunk[0] = _task_rows(data.shape[0], math.prod(data.shape[1:]), task_values, client)
        elif len(set(data.chunks[0][:-1])) > 1 or (len(data.chunks[0]) > 1 and data.chunks[0][-1] > data.chunks[0][0]):
            rechunk[0] = max(data.chunks[0])  # regular blocks: Zarr chunks line up with tasks
        data = data.rechunk(rechunk)
        sizes = list(data.chunks[0])
        starts = [int(s) for s in np.cumsum([0, *sizes[:-1]])]
        blocks = data.to_delayed().reshape(-1)
        state.update(layout="rows", total=int(data.shape[0]), sizes=sizes, starts=starts)
        tasks = [_delayed(_run_rows)(block, start, job) for block, start in zip(blocks, starts)]
        return _finish(tasks, lambda number: _delayed(_run_rows)(blocks[number], starts[number], job, True),
                       state, compute, progress)

    if isinstance(data, pd.DataFrame):
        missing = [name for name in columns if name not in data.columns]
        if missing:
            raise ValueError(f"the table has no column {missing[0]!r}; columns: {list(data.columns)}")
        return _batch_frame(job, data[columns], client, progress, compute, task_values, state)

    array = np.asarray(data)
    if array.ndim < 2:
        raise ValueError(f"an array input needs one series per row (2 or more dimensions), got shape {array.shape}")
    count = array.shape[0]
    per_task = _task_rows(count, math.prod(array.shape[1:]), task_values, client)
    starts = list(range(0, count, per_task))
    sizes = [min(per_task, count - start) for start in starts]
    blocks = [array[start:start + size] for start, size in zip(starts, sizes)]
    state.update(layout="rows", total=count, sizes=sizes, starts=starts)
    if not compute:
        tasks = [_delayed(_run_rows)(block, start, job) for block, start in zip(blocks, starts)]
        return _finish(tasks, lambda number: _delayed(_run_rows)(blocks[number], starts[number], job, True),
                       state, compute, progress)
    if not blocks:
        return _assemble([_run_rows(array, 0, job)], "rows", job.id_col)
    if client is None:
        thunks = [(lambda block=block, start=start: _run_rows(block, start, job))
                  for block, start in zip(blocks, starts)]
        return _assemble(_run(thunks, None, progress, count), "rows", job.id_col)
    futures, again = _submit(client, _run_rows, blocks, [(start, job) for start in starts])
    return _assemble(_run(futures, client, progress, count, again), "rows", job.id_col)


def _submit(client: Any, function: Callable[..., Any], blocks: list[Any],
            rest: list[tuple[Any, ...]]) -> tuple[list[Any], Callable[[int], Any]]:
    """Each block scattered to a worker and its task submitted; and the function
    that sends task ``number`` again (its block too), for a block lost with its
    worker. Scattering sends each block straight to a worker instead of through
    the scheduler inside the graph; keys are unique to this call."""
    futures: list[Any] = []

    def send(block_future: Any, extra: tuple[Any, ...]) -> Any:
        return client.submit(function, block_future, *extra, pure=False, key=f"quorix-batch-{uuid.uuid4().hex}")

    def again(number: int) -> Any:
        [block_future] = client.scatter([blocks[number]], hash=False)
        return send(block_future, rest[number])

    try:
        scattered = client.scatter(blocks, hash=False)
        futures.extend(scattered)
        futures.extend(send(block, extra) for block, extra in zip(scattered, rest))
    except BaseException:
        client.cancel(futures)
        raise
    return futures[len(blocks):], again


def _finish_plans(plans: list[tuple[list[Any], Any, list[Any], Any]], job: _Job, state: dict[str, Any],
                  compute: bool, progress: bool | None, index_is_id: bool) -> BatchResult:
    state.update(layout="frame", total=None)
    tasks = [_delayed(_run_plan)(*plan, job, index_is_id) for plan in plans]
    return _finish(tasks, lambda number: _delayed(_run_plan)(*plans[number], job, index_is_id, True),
                   state, compute, progress)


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


def _batch_frame(job: _Job, frame: Any, client: Any, progress: bool | None, compute: bool,
                 task_values: int | None, state: dict[str, Any]) -> BatchResult:
    """An in-memory long-format table: cut into tasks of whole series."""
    import pandas as pd  # type: ignore[import-untyped,unused-ignore]

    codes, uniques = pd.factorize(frame[job.id_col], use_na_sentinel=True)
    if len(codes) and codes.min() < 0:
        raise ValueError(f"the {job.id_col!r} column has missing values")
    if len(codes) and not bool(np.all(codes[1:] >= codes[:-1])):
        frame = frame.iloc[np.argsort(codes, kind="stable")]
        codes = np.sort(codes, kind="stable")
    starts = np.concatenate(([0], np.flatnonzero(codes[1:] != codes[:-1]) + 1)) if len(codes) else np.zeros(1, int)
    count = len(uniques)
    target = task_values or TASK_VALUES
    if client is not None and task_values is None:
        target = min(target, max(1, math.ceil(len(frame) / (TASKS_PER_THREAD * _thread_count(client)))))
    cuts = [0]
    for start in starts[1:]:
        if start - cuts[-1] >= target:
            cuts.append(int(start))
    cuts.append(len(frame))
    blocks = [frame.iloc[a:b] for a, b in zip(cuts[:-1], cuts[1:]) if b > a] or [frame]
    state.update(layout="frame", total=count)
    if not compute:
        tasks = [_delayed(_run_frame)(block, job) for block in blocks]
        return _finish(tasks, lambda number: _delayed(_run_frame)(blocks[number], job, True),
                       state, compute, progress)
    if client is None:
        thunks = [(lambda block=block: _run_frame(block, job)) for block in blocks]
        return _assemble(_run(thunks, None, progress, count), "frame", job.id_col)
    futures, again = _submit(client, _run_frame, blocks, [(job,)] * len(blocks))
    return _assemble(_run(futures, client, progress, count, again), "frame", job.id_col)


def _finish(tasks: list[Any], probe_of: Callable[[int], Any], state: dict[str, Any], compute: bool,
            progress: bool | None) -> BatchResult:
    """A lazy result over the tasks (``probe_of(number)`` is task ``number`` as
    a probe, which learns the output's layout), or its computed form."""
    client = state["client"]
    if compute:
        outputs = _run(tasks, client, progress, state.get("total"))
        return _assemble(outputs, state["layout"], state["id_col"])
    return BatchResult(None, None, None, lazy=True, _state={**state, "tasks": tasks, "probe_of": probe_of})
