"""Where a benchmark's report goes.

The reports under docs/ are tracked: the README quotes them, so they change
only when a full run is meant to be the record. A run prints its report; it
writes docs/ only with --record, and any other file only when --output names
it. A quick run has smaller sizes and is never a record, so --record refuses it.
"""
from __future__ import annotations

import argparse
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def add_arguments(parser: argparse.ArgumentParser, tracked: str) -> None:
    """--record (write the tracked `tracked`, a path below the repository) and --output PATH."""
    parser.add_argument("--record", action="store_true",
                        help=f"write the report to {tracked} (full runs only)")
    parser.add_argument("--output", type=Path, metavar="PATH",
                        help="also write the report to PATH")


def check(parser: argparse.ArgumentParser, args: argparse.Namespace) -> None:
    if args.record and getattr(args, "quick", False):
        parser.error("--record keeps full runs only; drop --quick or give --output PATH")


def destinations(args: argparse.Namespace, tracked: str) -> list[Path]:
    """The files this run writes: the tracked report with --record, PATH with --output."""
    paths = [ROOT / tracked] if args.record else []
    if args.output is not None:
        paths.append(args.output)
    return paths


def write(args: argparse.Namespace, tracked: str, text: str) -> list[Path]:
    """Writes `text` to every destination and says where; returns the paths written."""
    paths = destinations(args, tracked)
    for path in paths:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        print(f"wrote {path}", flush=True)
    if not paths:
        print(f"(printed only: --record writes {tracked}, --output PATH writes PATH)", flush=True)
    return paths
