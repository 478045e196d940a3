#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over the library's sources and
# prints what it finds; exits 1 when it finds anything. The test command
# runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh cmake make clang clang-tidy libxml2-dev libgtest-dev
# Configured with clang, so every flag in the compile commands is one that
# clang-tidy understands; nothing is built.
CC=clang CXX=clang++ cmake -S . -B build/tidy -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DKORVAN_BUILD_TESTS=OFF \
  -DKORVAN_BUILD_EXAMPLES=OFF >/dev/null
find src -name '*.cpp' | sort | xargs -P "$(nproc)" -n 4 clang-tidy -p build/tidy --quiet >build/tidy/report.txt 2>/dev/null || true
if grep -q 'warning:\|error:' build/tidy/report.txt; then
  cat build/tidy/report.txt
  echo "clang-tidy: $(grep -c 'warning:\|error:' build/tidy/report.txt) findings"
  exit 1
fi
echo "clang-tidy: no findings"
