"""Fingerprints of both methods' results on large and odd inputs.

    OLD/bin/python bench/compare_builds.py > old.txt
    .venv/bin/python bench/compare_builds.py > new.txt && diff old.txt new.txt

Run it under two builds and compare: the sweep's triples (both flags, five
tolerances) must match wherever no projection is NaN; the lexicographic
method's sorted_index=True triple and its partition wherever its order is a
strict weak ordering (clustered and integer data).
"""
import hashlib
import sys
import warnings
from pathlib import Path

import numpy as np

import rodu

sys.path.insert(0, str(Path(__file__).resolve().parent))
import scale  # noqa: E402
warnings.simplefilter("ignore")
def h(r):
    m = hashlib.sha256()
    for a in r: m.update(np.ascontiguousarray(a).tobytes())
    return m.hexdigest()[:16]
rng = np.random.default_rng(5)
odd = rng.random((200000, 3)); odd[::97] = np.inf; odd[1::89, 1] = -np.inf; odd[2::83] = -0.0
odd[3::79, 2] = 1e300; odd[4::71] = 5e-324
odd = odd[~np.isnan(odd.sum(axis=1))]  # NaN projections are the one defined change
sweep_cases = [
    ("near 2e6", scale.near_duplicates(2 * 10**6), 1e-5),
    ("near f32 1e6", scale.near_duplicates(10**6, dtype=np.float32), 1e-4),
    ("features", scale.feature_vectors(20000), 0.05),
    ("lattice 40", scale.lattice(40), 1e-4),
    ("plane", scale.plane(20000), 1e-3),
    ("histograms", scale.histograms(5000), 1e-3),
    ("odd inf/-0/huge/subnormal", odd, 1e-2),
    ("near 2-D 1e6", scale.near_duplicates(10**6, width=2), 1e-5),
    ("near 2-D f32 1e6", scale.near_duplicates(10**6, width=2, dtype=np.float32), 1e-4),
]
for name, q, tol in sweep_cases:
    for t in (tol, 0.0, -1.0, np.inf, np.nan):
        print("axis", name, t, h(rodu.unique_rows(q, t, True, "axis")), h(rodu.unique_rows(q, t, False, "axis")), flush=True)
lex_cases = [
    ("clustered 2e6", scale.clustered_rows(2 * 10**6), 0.5),
    ("clusters1d", scale.clusters_1d(10**6), 0.5),
    ("integers tol 1", rng.integers(-30, 30, (10**6, 3)).astype(float), 1.0),
    ("integers f32", rng.integers(-30, 30, (10**6, 4)).astype(np.float32), 1.0),
    ("grid 2^-20 tol/4", scale.exact_duplicates(10**6), scale.GRID / 4),
    ("integers 1 column", rng.integers(-500, 500, (10**6, 1)).astype(float), 1.0),
    ("clusters1d tol 0.3", scale.clusters_1d(10**6).astype(float), 0.3),
]
for name, q, tol in lex_cases:
    r = rodu.unique_rows(q, tol, True, "lex")
    f = rodu.unique_rows(q, tol, False, "lex")[2]
    # partition fingerprint independent of numbering: group of each row's first member
    first = np.full(f.max() + 1, len(f)); np.minimum.at(first, f, np.arange(len(f)))
    print("lex", name, h(r), hashlib.sha256(first[f].tobytes()).hexdigest()[:16], flush=True)
