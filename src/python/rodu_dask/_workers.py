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
