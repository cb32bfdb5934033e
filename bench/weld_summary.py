"""Condenses docs/weld.md into the README's welding table (printed)."""
import re
from pathlib import Path

text = (Path(__file__).resolve().parent.parent / "docs" / "weld.md").read_text()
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
print("| mesh (model vertices) | " + " | ".join(short[t] for t in tools) + " |")
print("|---|" + "---|" * len(tools))
for name, model, cells in rows:
    out = []
    for t in tools:
        _, count, closed, time, ratio = cells[t]
        mark = "" if count.replace(",", "") == model.replace(",", "") else f" ({count})"
        out.append(f"{time}{mark}" if t == tools[0] else f"{ratio}{mark}")
    print(f"| {name} ({model}) | " + " | ".join(out) + " |")
