"""Condenses docs/weld.md into the README's welding table.

    python bench/weld_summary.py     # prints it; bench/readme_tables.py puts it into the README

One row per mesh: the sweep's time, then every other tool's time as a
multiple of it, with the vertex count in parentheses where it differs from
the model's.
"""
import re
from pathlib import Path

WELD = Path(__file__).resolve().parent.parent / "docs" / "weld.md"


def table(text: str) -> list[str]:
    meshes = re.split(r"^### ", text, flags=re.M)[1:]
    tools, rows = [], []
    for mesh in meshes:
        title = mesh.splitlines()[0]
        name = title.split(":")[0].replace(", subdivided", "").replace(" (the example)", "")
        model = re.search(r"the model has ([\d,]+) vertices", title).group(1)
        cells = {}
        for line in mesh.splitlines():
            parts = [p.strip() for p in line.strip().strip("|").split("|")]
            if len(parts) == 5 and parts[2] in ("yes", "no"):
                cells[parts[0]] = parts
                if parts[0] not in tools:
                    tools.append(parts[0])
        rows.append((name, model, cells))
    short = {t: t.split(" (")[0].replace(" query_pairs + components", "").replace(" merge_close_vertices", "")
             .replace(" merge_vertices", "").replace(" clean(absolute=True)", " clean")
             .replace("round to the tolerance + np.unique", "round + np.unique") for t in tools}
    lines = ["| mesh (model vertices) | " + " | ".join(short[t] for t in tools) + " |",
             "|---|" + "---|" * len(tools)]
    for name, model, cells in rows:
        out = []
        for t in tools:
            if t not in cells:
                out.append("–")
                continue
            _, count, closed, time, ratio = cells[t]
            mark = "" if count.replace(",", "") == model.replace(",", "") else f" ({count})"
            out.append(f"{time}{mark}" if t == tools[0] else f"{ratio}{mark}")
        lines.append(f"| {name} ({model}) | " + " | ".join(out) + " |")
    return lines


if __name__ == "__main__":
    print("\n".join(table(WELD.read_text())))
