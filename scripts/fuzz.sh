#!/usr/bin/env bash
# Builds the libFuzzer target with AddressSanitizer + UndefinedBehaviorSanitizer
# and runs it for a bounded time (seconds, default 150) from the committed seed
# corpus. New inputs go to a scratch corpus under build/, never into the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-150}
bash scripts/ensure_packages.sh clang-19 libclang-rt-19-dev
mkdir -p build/fuzz
clang++-19 -std=c++17 -O1 -g -fno-omit-frame-pointer -ffp-contract=off \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -Isrc -Itests/cpp tests/fuzz/fuzz_unique_rows.cpp -o build/fuzz/fuzz_unique_rows
rm -rf build/fuzz/corpus && cp -r tests/fuzz/corpus build/fuzz/corpus
workers=$(( $(nproc) < 2 ? 1 : 2 ))
cd build/fuzz
rm -f fuzz-*.log
./fuzz_unique_rows -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -print_final_stats=1 -jobs="$workers" -workers="$workers" corpus >log.txt 2>&1 || true
grep -hE "stat::number_of_executed_units|invariant failed|SUMMARY" fuzz-*.log || true
if grep -qE "ERROR|invariant failed|SUMMARY: |crash-|timeout-" fuzz-*.log log.txt; then
  echo "fuzzing found a fault; see build/fuzz/" >&2
  exit 1
fi
