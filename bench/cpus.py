"""The CPU a single-threaded benchmark runs on.

Single-threaded timings vary less on one CPU than when the scheduler moves the
process around, but on a shared machine a fixed CPU may be the busiest one
(other jobs are pinned too; CPU 0 serves most interrupts). So the benchmark
samples /proc/stat for a moment at start, pins itself, and so every child it
starts, to the least busy CPU it may use, and reports how busy that CPU and
the machine were, so a reader can tell a quiet run from a noisy one.
"""
from __future__ import annotations

import contextlib
import os
import time


def busy_fractions(cpus, seconds: float = 0.5) -> dict[int, float]:
    """Share of the last `seconds` each CPU spent on anything but idle and iowait."""
    def sample():
        counts = {}
        with open("/proc/stat") as stream:
            for line in stream:
                name, *fields = line.split()
                if name.startswith("cpu") and name[3:].isdigit() and int(name[3:]) in cpus:
                    values = [int(v) for v in fields]
                    idle = values[3] + (values[4] if len(values) > 4 else 0)
                    counts[int(name[3:])] = (sum(values[:8]), idle)
        return counts

    before = sample()
    time.sleep(seconds)
    after = sample()
    fractions = {}
    for cpu, (total, idle) in after.items():
        if cpu in before:
            elapsed = total - before[cpu][0]
            fractions[cpu] = 0.0 if elapsed <= 0 else 1.0 - (idle - before[cpu][1]) / elapsed
    return fractions


class OneCpu:
    """Pins this process to the least busy CPU it may use (when enabled and
    possible); `all()` gives the others back for the duration of a
    multi-threaded peer. `load` describes the machine at the start."""

    def __init__(self, enabled: bool):
        self.cpus = None
        self.cpu = None
        load = os.getloadavg() if hasattr(os, "getloadavg") else None
        self.load = "" if load is None else (
            f"load average {load[0]:.1f} on {os.cpu_count()} CPUs")
        if not (enabled and hasattr(os, "sched_setaffinity")):
            return
        cpus = sorted(os.sched_getaffinity(0))
        if len(cpus) < 2:
            return
        try:
            busy = busy_fractions(set(cpus))
        except OSError:
            busy = {}
        # the least busy, and of equally busy ones the last (CPU 0 serves interrupts)
        self.cpu = min(cpus, key=lambda cpu: (round(busy.get(cpu, 1.0), 2), -cpu))
        self.cpus = set(cpus)
        os.sched_setaffinity(0, {self.cpu})
        if self.cpu in busy:
            self.load += f"; CPU {self.cpu} was {busy[self.cpu]:.0%} busy when picked"

    @property
    def pinned(self):
        return self.cpus is not None

    def describe(self) -> str:
        where = f"single-threaded timings on CPU {self.cpu}" if self.pinned else "not pinned"
        return f"{where}; {self.load}" if self.load else where

    @contextlib.contextmanager
    def all(self):
        if self.cpus is None:
            yield
            return
        one = os.sched_getaffinity(0)
        os.sched_setaffinity(0, self.cpus)
        try:
            yield
        finally:
            os.sched_setaffinity(0, one)
