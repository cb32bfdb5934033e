#!/usr/bin/env bash
# Builds a wheel from the tree and the sdist, checks the sdist carries what the
# build needs, builds a wheel from it, and runs the Python tests with that
# wheel under the oldest NumPy that installs on this Python (the main test run
# covers the newest).
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/packaging
rm -rf "$out" && mkdir -p "$out"
python3 -m venv "$out/tools"
"$out/tools/bin/python" -m pip install -q --upgrade pip build
"$out/tools/bin/python" -m build --sdist --outdir "$out" . >/dev/null
sdist=$(ls "$out"/rodu-*.tar.gz)
listing=$(tar tzf "$sdist")
for needed in pyproject.toml CMakeLists.txt README.md LICENSE src/binding/pyrodu.cpp \
              src/common/id_vector.hpp src/lexicographic/lexi_unique.hpp \
              src/sweep/axis_unique.hpp stubs/rodu-stubs/__init__.pyi; do
  grep -q "^rodu-[^/]*/$needed\$" <<<"$listing" || { echo "sdist lacks $needed" >&2; exit 1; }
done
"$out/tools/bin/python" -m pip wheel -q --no-deps -w "$out/direct" .
ls "$out"/direct/rodu-*.whl >/dev/null
"$out/tools/bin/python" -m pip wheel -q --no-deps -w "$out" "$sdist"
wheel=$(ls "$out"/rodu-*.whl)
for direct in "$out"/direct/rodu-*.whl "$wheel"; do
  python3 - "$direct" <<'PY' || exit 1
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
for needed, what in (("rodu-stubs/__init__.pyi", "the stubs"), ("rodu_dask/py.typed", "rodu_dask's typing marker"),
                     ("/LICENSE", "the licence")):
    if not any(name == needed or name.endswith(".dist-info" + needed)
               or name.endswith(".dist-info/licenses" + needed) for name in names):
        sys.exit(f"{sys.argv[1]} lacks {what}")
PY
done
python3 -m venv "$out/numpy1"
"$out/numpy1/bin/python" -m pip install -q --upgrade pip
# The oldest NumPy the package admits (1.26) has no wheels for Python 3.13 and
# later: take the first minor series that installs from a wheel here.
for series in 1.26 2.0 2.1 2.2 2.3 2.4 2.5; do
  "$out/numpy1/bin/python" -m pip install -q --only-binary=numpy "numpy==$series.*" 2>/dev/null && break
done
# rodu_dask's tests run here too (they are skipped without dask): the integer
# promotions that differ under NumPy 1.x are exactly what they must catch. The
# NumPy found above is held, so that no dependency replaces it with a newer one.
py="$out/numpy1/bin/python"
numpy_version=$("$py" -c "import numpy; print(numpy.__version__)")
echo "numpy==$numpy_version" >"$out/numpy1-held.txt"
"$py" -m pip install -q -c "$out/numpy1-held.txt" "$wheel[dask-test]" pytest hypothesis scipy mypy
"$py" -c "import numpy, rodu; print('rodu from the sdist wheel with numpy', numpy.__version__)"
"$py" -c "import dask, rodu_dask; print('rodu_dask with dask', dask.__version__)"
"$py" -m pytest -q -p no:cacheprovider tests/python --ignore-glob='tests/python/test_dask_*.py'
# In one process rodu_dask's own test files take several minutes; dealt out
# test by test to four processes at once they take about a quarter of that.
# The Ctrl-C tests, which time a cluster's teardown and depend on no NumPy
# arithmetic, are left to the main test run, where nothing runs beside them.
shards=4
"$py" -m pytest -q -p no:cacheprovider --collect-only tests/python/test_dask_*.py |
  grep '::' | grep -v 'ctrl_c' >"$out/dask-tests.txt"
pids=() logs=()
for ((k = 0; k < shards; k++)); do
  mapfile -t ids < <(awk -v k="$k" -v n="$shards" 'NR % n == k' "$out/dask-tests.txt")
  ((${#ids[@]})) || continue  # without test ids pytest would run every test
  "$py" -m pytest -q -p no:cacheprovider "${ids[@]}" >"$out/dask-tests-$k.log" 2>&1 &
  pids+=($!) logs+=("$out/dask-tests-$k.log")
done
failed=0
for ((k = 0; k < ${#pids[@]}; k++)); do
  wait "${pids[$k]}" || failed=1
  cat "${logs[$k]}"
done
exit "$failed"
