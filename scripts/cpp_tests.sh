#!/usr/bin/env bash
# Builds and runs the C++ unit tests in one of four configurations:
#   release   optimised, with the system's GoogleTest
#   sanitize  AddressSanitizer + UndefinedBehaviorSanitizer (gcc), float-to-integer
#             conversions out of range included (not part of "undefined")
#   libcxx    clang with libc++ in its debug hardening mode, which aborts on
#             any standard sort or container used outside its contract
#   m32       32-bit x86 (gcc -m32), whose default x87 arithmetic the build
#             must replace by SSE2; skipped when Debian's multilib is missing
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-release}
packages=(libgtest-dev)
common=(-G Ninja -DRODU_BUILD_TESTS=ON)
case "$mode" in
  release)
    flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  sanitize)
    flags=(-DCMAKE_BUILD_TYPE=Debug
           "-DCMAKE_CXX_FLAGS=-O1 -g -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer") ;;
  libcxx)
    packages+=(clang-19 libc++-19-dev libc++abi-19-dev)
    flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-19
           -DRODU_GTEST_SOURCE_DIR=/usr/src/googletest
           "-DCMAKE_CXX_FLAGS=-stdlib=libc++ -D_LIBCPP_HARDENING_MODE=_LIBCPP_HARDENING_MODE_DEBUG") ;;
  m32)
    packages=(g++-multilib)
    flags=(-DCMAKE_BUILD_TYPE=Release -DRODU_GTEST_SOURCE_DIR=/usr/src/googletest
           -DCMAKE_CXX_FLAGS=-m32) ;;
  *) echo "usage: $0 [release|sanitize|libcxx|m32]" >&2; exit 2 ;;
esac
if [ "$mode" = m32 ]; then
  bash scripts/ensure_packages.sh libgtest-dev "${packages[@]}" ||
    { echo "skipped the 32-bit C++ tests: g++-multilib does not install here"; exit 0; }
else
  bash scripts/ensure_packages.sh "${packages[@]}"
fi
build=build/cpp-$mode
cmake -S . -B "$build" "${common[@]}" "${flags[@]}" >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
