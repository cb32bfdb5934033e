#!/usr/bin/env bash
# Builds and runs bench/sweep_phases.cpp with the flags of a release build;
# pin it to a quiet CPU, e.g. taskset -c 3 bash bench/sweep_phases.sh 1000000 3e-3.
# With --callgrind first, runs it once under callgrind with branch and cache
# simulation and prints each phase's instructions, mispredicted branches and
# first-level data cache misses per row: counts that repeat exactly from run
# to run, where timings on a shared machine do not. A fifth argument forces
# the path (see sweep_phases.cpp), with or without --callgrind.
set -euo pipefail
cd "$(dirname "$0")/.."
counted=0
if [ "${1:-}" = --callgrind ]; then counted=1; shift; fi
mkdir -p build
"${CXX:-g++}" -std=c++17 -O3 -DNDEBUG -ffp-contract=off -fno-fast-math -g -Isrc \
  bench/sweep_phases.cpp -o build/sweep_phases
if [ "$counted" = 0 ]; then
  build/sweep_phases "$@"
  exit 0
fi
rows=${1:-1000000}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
valgrind --tool=callgrind --cache-sim=yes --branch-sim=yes --callgrind-out-file="$out" \
  build/sweep_phases "$rows" "${2:-3e-3}" "${3:-float64}" 1 "${5:-choose}" 2>/dev/null | head -1
callgrind_annotate --inclusive=yes --show=Ir,Bcm,Bim,D1mr,D1mw --show-percs=no "$out" |
  grep -E "sweep_phases.cpp:.*(Plan|Build|Seed)Phase<" | sed 's/,//g' |
  awk -v rows="$rows" '{ phase = $0; sub(/Phase<.*/, "", phase); sub(/.*::/, "", phase);
    if (done[phase]++) next;
    printf "  %-6s instructions %7.1f  mispredicted branches %5.2f  D1 misses %5.2f per row\n",
           phase, $1 / rows, ($2 + $3) / rows, ($4 + $5) / rows }'
