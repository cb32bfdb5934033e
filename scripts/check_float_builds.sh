#!/usr/bin/env bash
# Builds that would change results must not: the extension built with a
# user's CXXFLAGS=-ffast-math still gives the answers of arithmetic in T and
# leaves subnormals alone, and the C++ tests pass on 32-bit x86, where the
# compiler's default would be x87 extended precision. Misaligned queries are
# run through an extension built to trap misaligned loads.
set -euo pipefail
cd "$(dirname "$0")/.."
venv=build/fastmath/venv
[ -x "$venv/bin/python" ] || python3 -m venv "$venv"
"$venv/bin/python" -m pip install -q --upgrade pip
CXXFLAGS=-ffast-math "$venv/bin/python" -m pip install -q -Cbuild-dir=build/fastmath/build ".[test]"
"$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python/test_float_semantics.py
# The same Python tests with an extension that traps every misaligned load.
venv=build/alignment/venv
[ -x "$venv/bin/python" ] || python3 -m venv "$venv"
"$venv/bin/python" -m pip install -q --upgrade pip
CXXFLAGS="-fsanitize=alignment -fno-sanitize-recover=alignment" LDFLAGS=-fsanitize=alignment \
  "$venv/bin/python" -m pip install -q -Cbuild-dir=build/alignment/build ".[test]"
LD_PRELOAD=$(g++ -print-file-name=libubsan.so) \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python/test_float_semantics.py
bash scripts/cpp_tests.sh m32
