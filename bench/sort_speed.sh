#!/usr/bin/env bash
# Builds and runs bench/sort_speed.cpp with the flags of a release build.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
"${CXX:-g++}" -std=c++17 -O3 -DNDEBUG -ffp-contract=off -Isrc bench/sort_speed.cpp -o build/sort_speed
build/sort_speed
