#!/usr/bin/env bash
# Runs all tests on a fresh machine: installs what they need, builds the
# extension into a virtual environment, then runs the C++ and Python tests.
set -euo pipefail
cd "$(dirname "$0")/.."
venv=${RODU_VENV:-.venv}
[ -x "$venv/bin/python" ] || python3 -m venv "$venv"
venv=$(cd "$venv" && pwd)  # absolute, whether RODU_VENV was given relative or not
"$venv/bin/python" -m pip install -q --upgrade pip
"$venv/bin/python" -m pip install -q ".[test,examples,dask-test,scans]"
# CMake and Ninja for the C++ tests come from the venv when the machine lacks them.
command -v cmake >/dev/null && command -v ninja >/dev/null ||
  { "$venv/bin/python" -m pip install -q cmake ninja; export PATH="$venv/bin:$PATH"; }
bash scripts/cpp_tests.sh release
"$venv/bin/python" -m pytest
