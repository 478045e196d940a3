#!/usr/bin/env bash
# Builds the library and the example host, then runs the example on the
# bundled sample document.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh cmake g++ make pkg-config libxml2-dev
cmake -S . -B build/example -DCMAKE_BUILD_TYPE=Release -DKORVAN_BUILD_TESTS=OFF >/dev/null
cmake --build build/example -j"$(nproc)" --target korvan_example >/dev/null
mkdir -p build/example/out
build/example/examples/korvan_example examples/catalog.xml build/example/out/catalog-edited.xml
