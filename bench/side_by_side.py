"""Lexicographic calls of two or more builds on the same queries, alternated
round by round, each build in its own child process on the CPU this one is
pinned to; best of the rounds, with the best CPU time of the process (less
sensitive than the wall time to other jobs sharing the CPU on a loaded
machine) and the page faults of one call.

    taskset -c N python bench/side_by_side.py OLD/bin/python,NEW/bin/python 1e7 3 0
    taskset -c N python bench/side_by_side.py OLD/bin/python,NEW/bin/python 1e6 5 0,1 few

Arguments: the Pythons (comma-separated, the first is the reference), rows,
rounds, sorted_index flags (0, 1 or 0,1), and optionally the cases (uniform,
clustered, exact, f32, few; all by default; clusters1d, the one-column
float32 clusters, on request): the scale bench's queries (bench/scale.py) at
the tolerances its floor table uses.
"""
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import scale  # noqa: E402

CHILD = r"""
import sys, time, resource, numpy as np, rodu
q = np.load(sys.argv[1]); tol = float(sys.argv[2]); flag = sys.argv[3] == "1"; reps = int(sys.argv[4])
rodu.unique_rows(q[:1000], tol, flag, "lex")
best = cpu = 1e9; faults = 10**9
for _ in range(reps):
    f0 = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    c = time.process_time()
    t = time.perf_counter(); r = rodu.unique_rows(q, tol, flag, "lex"); t = time.perf_counter() - t
    cpu = min(cpu, time.process_time() - c)
    faults = min(faults, resource.getrusage(resource.RUSAGE_SELF).ru_minflt - f0)
    del r; best = min(best, t)
print(best, faults, cpu)
"""


def main():
    pythons = sys.argv[1].split(",")
    n, rounds = int(float(sys.argv[2])), int(sys.argv[3])
    flags = [f == "1" for f in sys.argv[4].split(",")]
    which = sys.argv[5].split(",") if len(sys.argv) > 5 else ["uniform", "clustered", "exact", "f32", "few"]
    makers = {"uniform": (lambda: scale.uniform(n), 1e-5),
              "clustered": (lambda: scale.clustered_rows(n), 0.5),
              "exact": (lambda: scale.exact_duplicates(n), 0.0),
              "f32": (lambda: scale.uniform(n, dtype=np.float32), 1e-5),
              "few": (lambda: scale.low_cardinality(n), 0.0),
              "clusters1d": (lambda: scale.clusters_1d(n), 0.5)}
    with tempfile.TemporaryDirectory() as folder:
        for name in which:
            make, tolerance = makers[name]
            path = f"{folder}/query.npy"
            np.save(path, make())
            for flag in flags:
                best = {p: (float("inf"), 0, float("inf")) for p in pythons}
                for _ in range(rounds):
                    for p in pythons:
                        out = subprocess.run([p, "-c", CHILD, path, repr(tolerance), "1" if flag else "0", "2"],
                                             capture_output=True, text=True, check=True).stdout.split()
                        best[p] = (min(best[p][0], float(out[0])), int(out[1]),
                                   min(best[p][2], float(out[2])))
                reference = best[pythons[0]][0]
                print(f"{name} {n:,} rows, sorted_index={flag}: " + "; ".join(
                    f"{p}: {t * 1e3:.0f} ms ({reference / t:.2f}x, cpu {c * 1e3:.0f} ms, {f:,} faults)"
                    for p, (t, f, c) in best.items()), flush=True)


if __name__ == "__main__":
    main()
