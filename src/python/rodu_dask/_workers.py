"""The worker threads of the active distributed client, asked once per call.

Both partitioned paths size their pieces by the workers they will run on, so
they ask the scheduler before building anything. A client whose scheduler is
gone (a cluster that died under a client never closed) would otherwise make
that first question wait for the client's own reconnection timeout and then
fail with a bare connection error, or hang on an older `distributed`; here it
fails at once, or after LOOKUP_SECONDS, with a message that says what to do.
"""

from __future__ import annotations

import asyncio

# How long the scheduler may take to report its workers.
LOOKUP_SECONDS = 10.0


def worker_threads() -> dict | None:
    """{worker address: threads} of the active distributed client, or None when
    there is none (the local schedulers). Raises RuntimeError when the client's
    scheduler cannot be reached."""
    try:
        from distributed import Client

        client = Client.current()
    except (ImportError, ValueError):
        return None
    status = getattr(client, "status", "running")
    if status != "running":
        raise RuntimeError(
            f"the active distributed client is {status!r}, not running: its scheduler is gone or not yet "
            "reached; close it, or start a new client"
        )
    try:
        return dict(client.nthreads(callback_timeout=LOOKUP_SECONDS))
    # distributed raises asyncio's TimeoutError, which only Python 3.11 made the
    # builtin one.
    except (OSError, TimeoutError, asyncio.TimeoutError) as error:
        raise RuntimeError(
            f"the active distributed client's scheduler did not report its workers ({error!r}): close the "
            "client, or start a new one"
        ) from error


def smallest_memory_limit() -> int | None:
    """The smallest memory limit in bytes among the active distributed client's
    workers that have one (0 where none has one: a worker without a limit has
    room for any share, but not the others), or None without a distributed client
    or when the scheduler's identity does not say (one small round trip), or
    when a local scheduler chosen beside the client runs the graphs: what is
    kept then stays in the calling process."""
    try:
        from distributed import Client

        client = Client.current()
    except (ImportError, ValueError):
        return None
    if not _computes_on(client):
        return None
    try:
        # distributed 2025.7 describes five workers unless asked for all
        # (n_workers=-1); earlier versions describe all and ignore the keyword.
        workers = client.scheduler_info(n_workers=-1).get("workers", {})
    except Exception:  # an unreachable scheduler was reported by worker_threads already
        return None
    limits = [int(w.get("memory_limit") or 0) for w in workers.values()]
    if not limits:
        return None
    return min((m for m in limits if m > 0), default=0)


def _computes_on(client) -> bool:
    """Whether dask's active scheduler is `client` (dask gives the client, or
    in older versions its get method)."""
    from dask.base import get_scheduler

    try:
        active = get_scheduler()
    except Exception:  # a scheduler dask cannot name is not this client
        return False
    return getattr(active, "__self__", active) is client
