"""Task graphs written key by key, for the steps the client drives.

A step writes its tasks into one dict and hands it to the scheduler as one
layer beside the query's own. Built as one dask.delayed object per task, the
same step is one graph layer per object, and dask's culling walks every needed
key once per layer: with ranges and chunks in the hundreds that is tens of
thousands of layers over as many keys, and the client spends minutes on what
the workers do in a second. Kept results come back as a plain dict of keys to
persisted values (futures on a distributed scheduler), which the next step's
dict takes in, so every graph stays a few layers deep however many chunks.

Tasks are tuples (function, *arguments); an argument that is a tuple or list
is read as a task or as keys, so constants passed to tasks are scalars or
arrays.
"""

from __future__ import annotations

import contextlib
import threading
import uuid

import dask
import dask.array as da
from dask.base import tokenize
from dask.delayed import Delayed
from dask.highlevelgraph import HighLevelGraph


_local = threading.local()


@contextlib.contextmanager
def released_on_error():
    """Within it, every result kept on the workers is cancelled as soon as an
    exception (a Ctrl-C too) leaves it. Otherwise the traceback, which an
    interactive session keeps as sys.last_traceback, would hold the pieces of
    the abandoned call, and the workers' memory with them, until it is dropped."""
    outer = getattr(_local, "kept", None)
    _local.kept = mine = []
    try:
        yield
    except BaseException:
        _cancel(mine)
        raise
    finally:
        _local.kept = outer


def release(values) -> None:
    """Stops holding persisted values for the error path above, so that the
    workers free them as soon as the graphs that read them are done, instead
    of when the whole call returns."""
    held = getattr(_local, "kept", None)
    if held:
        gone = {id(v) for v in values}
        held[:] = [v for v in held if id(v) not in gone]


def _cancel(values: list) -> None:
    by_client: dict = {}
    for v in values:
        client = getattr(v, "client", None)
        if client is not None and callable(getattr(v, "cancel", None)):
            by_client.setdefault(id(client), (client, []))[1].append(v)
    for client, futures in by_client.values():
        # A cluster already gone has nothing left to free.
        with contextlib.suppress(Exception):
            client.cancel(futures)


def names(*prefixes: str) -> tuple:
    """Fresh key names, one per prefix. Fresh per call, as delayed gives: a
    query read from a store that changed since must not be answered from an
    earlier call's pieces."""
    tok = uuid.uuid4().hex
    return tuple(f"{p}-{tok}" for p in prefixes)


def _graph(tasks: dict, x, placed: dict | None = None) -> tuple:
    name = f"rodu-step-{tokenize(uuid.uuid4().hex)}"
    deps = [] if x is None else [x]
    if not placed:
        return HighLevelGraph.from_collections(name, tasks, dependencies=deps), name
    # Loose restrictions: a worker lost and restarted comes back under another
    # address, and a task bound to the old one only would wait for it forever.
    with dask.annotate(workers=lambda k: placed.get(k), allow_other_workers=lambda k: True if k in placed else None):
        return HighLevelGraph.from_collections(name, tasks, dependencies=deps), name


def persist(tasks: dict, keys: list, x=None, placed: dict | None = None) -> dict:
    """Runs what `keys` need of `tasks` (and of the array `x` they read) and
    keeps the results where they were computed: {key: persisted value}.
    `placed` maps keys to the worker each should run on, where it can (on a
    distributed scheduler; the others ignore it)."""
    if not keys:
        return {}
    graph, name = _graph(tasks, x, placed)
    kept: dict = {}
    for d in dask.persist(*[Delayed(k, graph, layer=name) for k in keys]):
        kept.update(d.__dask_graph__())
    held = getattr(_local, "kept", None)
    if held is not None:
        held.extend(kept.values())
    return kept


def compute(tasks: dict, keys: list, x=None, placed: dict | None = None) -> list:
    """The values of `keys`, brought to the client (`placed` as for persist)."""
    if not keys:
        return []
    graph, name = _graph(tasks, x, placed)
    return list(dask.compute(*[Delayed(k, graph, layer=name) for k in keys]))


def array(tasks: dict, name: str, chunks: tuple, dtype, x=None, placed: dict | None = None) -> da.Array:
    """A dask array whose blocks are the keys (name, i[, j]) of `tasks`
    (`placed` as for persist)."""
    deps = [] if x is None else [x]
    if placed:
        with dask.annotate(workers=lambda k: placed.get(k), allow_other_workers=lambda k: True if k in placed else None):
            graph = HighLevelGraph.from_collections(name, tasks, dependencies=deps)
    else:
        graph = HighLevelGraph.from_collections(name, tasks, dependencies=deps)
    return da.Array(graph, name, chunks, dtype=dtype)
