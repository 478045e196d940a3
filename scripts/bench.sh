#!/usr/bin/env bash
# Builds the benchmark suite (Release, in build/bench) and runs every
# workload through Korvan, on libxml2 directly and with pugixml, in
# interleaved repetitions, then prints medians, ratios and whether each
# target holds. Exits with 1 when a target is missed. The legacy-locale
# workloads need zh_CN.GB2312, generated here when it is missing.
#
#   scripts/bench.sh                 # the whole suite
#   KORVAN_BENCH_REPETITIONS=20 scripts/bench.sh
#   scripts/bench.sh --benchmark_filter='parse|save'   # extra flags go to the binary
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh cmake g++ make pkg-config libxml2-dev libbenchmark-dev libpugixml-dev locales
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.gb2312'; then
  if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
  $SUDO localedef -i zh_CN -f GB2312 zh_CN.GB2312
fi
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKORVAN_BUILD_BENCH=ON \
  -DKORVAN_BUILD_TESTS=OFF -DKORVAN_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build/bench -j"$(nproc)" --target korvan_bench >/dev/null
exec build/bench/bench/korvan_bench \
  --korvan-data=build/bench/data \
  --benchmark_repetitions="${KORVAN_BENCH_REPETITIONS:-10}" \
  --benchmark_enable_random_interleaving=true \
  "$@"
