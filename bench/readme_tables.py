"""The README's performance figures, taken from the recorded runs in docs/.

    python bench/readme_tables.py            # print the generated blocks
    python bench/readme_tables.py --write    # put them into README.md
    python bench/readme_tables.py --check    # exit 1 when README.md is out of date

The README quotes no figure of its own: each generated block sits between
"<!-- begin NAME ... -->" and "<!-- end NAME -->" lines and is rebuilt from
one recorded report (docs/scale.md for the peers, growth and memory;
docs/weld.md for welding; docs/scale-out-bench.md for rodu_dask), so the README and the records cannot drift apart.
A test runs --check. After recording a run (bench/scale.py --record,
bench/weld.py --record, bench/scale_out.py --record), run --write and commit both.
"""
from __future__ import annotations

import argparse
import re
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
README = ROOT / "README.md"
sys.path.insert(0, str(HERE))
import weld_summary  # noqa: E402


def sections(text: str) -> dict[str, list[str]]:
    """The report's '## ' sections by title, each as its lines without the title."""
    found: dict[str, list[str]] = {}
    current = None
    for line in text.splitlines():
        if line.startswith("## "):
            current = found.setdefault(line[3:].strip(), [])
        elif current is not None:
            current.append(line)
    return found


def trimmed(lines: list[str]) -> list[str]:
    while lines and not lines[0].strip():
        lines = lines[1:]
    while lines and not lines[-1].strip():
        lines = lines[:-1]
    return lines


def scale_block(text: str) -> list[str]:
    run = text.splitlines()[0].strip()
    parts = sections(text)

    def section(title: str) -> list[str]:
        if title not in parts:
            raise SystemExit(f"docs/scale.md has no section '## {title}'; bench/readme_tables.py "
                             "needs updating to the report's new shape")
        return trimmed(parts[title])

    block = [f"Recorded run: {run}.", "", "**Against the peers** (ratio = peer time / rodu time; "
             "`docs/scale.md` says how each is timed):", ""]
    block += section("Against the peers")
    for lines in parts.values():  # the low-cardinality table, wherever the report puts it
        start = next((k for k, line in enumerate(lines) if line.startswith("Exact deduplication")), None)
        table = [] if start is None else trimmed(lines[start + 1:])
        if len(table) > 2:  # a header and its rule are all there is when no peer is installed
            block += ["", "**" + lines[start].rstrip(":") + "** (ratio = peer time / rodu time):", ""]
            block += table
    floor = parts.get("Lexicographic method against its one-thread floor A")
    if floor is not None:  # its table only: the low-cardinality one is quoted above
        end = next((k for k, line in enumerate(floor) if line.startswith("Exact deduplication")),
                   len(floor))
        table = [line for line in floor[:end] if line.startswith("|")]
        if table:
            block += ["", "**The lexicographic method against its one-thread floor A** "
                      "(10^7 x 3, sorted_index=False; page faults of one call):", ""]
            block += table
    block += ["", "**Growth per row** (sizes interleaved; 1.00 would be linear):", ""]
    block += section("Growth per row (sizes interleaved)")
    block += ["", "**Peak extra memory of one call** (rise of the peak resident size, results "
              "included):", ""]
    block += section("Peak extra memory of one call (results included)")
    return block


def weld_block(text: str) -> list[str]:
    run = text.splitlines()[0].strip()
    return [f"Recorded run: {run}", ""] + weld_summary.table(text)


def scale_out_block(text: str) -> list[str]:
    """The run's line, its command and sizes, and its table, as recorded."""
    lines = text.splitlines()
    table = [line for line in lines if line.startswith("|")]
    said = [line for line in lines if line.startswith("Command:")]
    return [f"Recorded run: {lines[0].strip()}.", "", *said, "", *table]


BLOCKS = {
    "scale": ("docs/scale.md", scale_block),
    "weld": ("docs/weld.md", weld_block),
    "dask": ("docs/scale-out-bench.md", scale_out_block),
}


def generated() -> dict[str, list[str]]:
    return {name: make((ROOT / source).read_text()) for name, (source, make) in BLOCKS.items()}


def rewrite(readme: str, blocks: dict[str, list[str]]) -> str:
    for name, lines in blocks.items():
        source = BLOCKS[name][0]
        pattern = re.compile(rf"^<!-- begin {name}\b.*?^<!-- end {name} -->$", re.M | re.S)
        if not pattern.search(readme):
            raise SystemExit(f"README.md has no generated block '{name}' "
                             f"(<!-- begin {name} ... --> ... <!-- end {name} -->)")
        body = "\n".join([f"<!-- begin {name}: generated from {source} by bench/readme_tables.py "
                          "--write; do not edit by hand -->", *lines, f"<!-- end {name} -->"])
        readme = pattern.sub(lambda _: body, readme)
    return readme


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    what = parser.add_mutually_exclusive_group()
    what.add_argument("--write", action="store_true", help="update README.md in place")
    what.add_argument("--check", action="store_true", help="exit 1 when README.md is out of date")
    args = parser.parse_args(argv)
    blocks = generated()
    if not (args.write or args.check):
        for name, lines in blocks.items():
            print(f"<!-- {name} -->", *lines, "", sep="\n")
        return 0
    current = README.read_text()
    wanted = rewrite(current, blocks)
    if args.check:
        if wanted != current:
            print("README.md's performance figures differ from docs/; run "
                  "`python bench/readme_tables.py --write`", file=sys.stderr)
            return 1
        return 0
    if wanted != current:
        README.write_text(wanted)
        print("updated README.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())
