#!/usr/bin/env bash
# Runs the whole test suite: the ordinary build, then the same suite built
# with AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer, then
# the fuzz targets for a bounded time (KORVAN_FUZZ_SECONDS, default 60 each).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh cmake g++ make pkg-config libxml2-dev libgtest-dev \
  clang libclang-rt-14-dev llvm abigail-tools
jobs="$(nproc)"

echo "== build and test (RelWithDebInfo) =="
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure -j"$jobs"

echo "== build and test with sanitizers (clang, ASan+UBSan+LSan) =="
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug \
  -DKORVAN_BUILD_EXAMPLES=OFF -DKORVAN_SANITIZE=ON \
  -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build/sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure -j"$jobs" -LE no-sanitize
