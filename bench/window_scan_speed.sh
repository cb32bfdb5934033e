#!/usr/bin/env bash
# Builds and runs bench/window_scan_speed.cpp with the flags of a release
# build; pin it to a quiet CPU, e.g. taskset -c 3 bash bench/window_scan_speed.sh
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
"${CXX:-g++}" -std=c++17 -O3 -DNDEBUG -ffp-contract=off -fno-fast-math -Isrc \
  bench/window_scan_speed.cpp -o build/window_scan_speed
build/window_scan_speed "$@"
