#!/usr/bin/env bash
# Builds a wheel from the tree and the sdist, checks the sdist carries what the
# build needs, builds a wheel from it, and runs the Python tests with that
# wheel under NumPy 1.26 (the main test run covers NumPy 2).
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/packaging
rm -rf "$out" && mkdir -p "$out"
python3 -m venv "$out/tools"
"$out/tools/bin/python" -m pip install -q --upgrade pip build
"$out/tools/bin/python" -m build --sdist --outdir "$out" . >/dev/null
sdist=$(ls "$out"/rodu-*.tar.gz)
listing=$(tar tzf "$sdist")
for needed in pyproject.toml CMakeLists.txt README.md src/binding/pyrodu.cpp \
              src/common/id_vector.hpp src/lexicographic/lexi_unique.hpp \
              src/sweep/axis_unique.hpp stubs/rodu-stubs/__init__.pyi; do
  grep -q "^rodu-[^/]*/$needed\$" <<<"$listing" || { echo "sdist lacks $needed" >&2; exit 1; }
done
"$out/tools/bin/python" -m pip wheel -q --no-deps -w "$out/direct" .
ls "$out"/direct/rodu-*.whl >/dev/null
"$out/tools/bin/python" -m pip wheel -q --no-deps -w "$out" "$sdist"
wheel=$(ls "$out"/rodu-*.whl)
python3 -c "import sys, zipfile; sys.exit('rodu-stubs/__init__.pyi' not in zipfile.ZipFile(sys.argv[1]).namelist())" "$wheel" ||
  { echo "wheel lacks the stubs" >&2; exit 1; }
python3 -m venv "$out/numpy1"
"$out/numpy1/bin/python" -m pip install -q --upgrade pip
"$out/numpy1/bin/python" -m pip install -q "$wheel" "numpy==1.26.*" pytest hypothesis scipy mypy
"$out/numpy1/bin/python" -c "import numpy, rodu; print('rodu from the sdist wheel with numpy', numpy.__version__)"
"$out/numpy1/bin/python" -m pytest -q -p no:cacheprovider tests/python
