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
#
# KORVAN_BENCH_LIBXML2 runs the suite again against other libxml2 releases,
# each build linking the same libxml2 on both sides, and ends with each
# row's ratio against libxml2 per release: "all" for every release tarball
# in KORVAN_LIBXML2_RELEASES (default ../shared/engines), or a list of
# tarballs, source trees and installed prefixes, each built or taken as
# scripts/build-libxml2.sh and CMAKE_PREFIX_PATH take them.
#
#   KORVAN_BENCH_LIBXML2=all scripts/bench.sh
#   KORVAN_BENCH_LIBXML2="../shared/engines/libxml2-2.13.9.tar.xz $HOME/libxml2-2.15" scripts/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh cmake g++ make pkg-config libxml2-dev libbenchmark-dev libpugixml-dev locales
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.gb2312'; then
  if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
  $SUDO localedef -i zh_CN -f GB2312 zh_CN.GB2312
fi

bench_args=(--korvan-data=build/bench/data --benchmark_repetitions="${KORVAN_BENCH_REPETITIONS:-10}"
  --benchmark_enable_random_interleaving=true "$@")
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKORVAN_BUILD_BENCH=ON \
  -DKORVAN_BUILD_TESTS=OFF -DKORVAN_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build/bench -j"$(nproc)" --target korvan_bench >/dev/null
if [ -z "${KORVAN_BENCH_LIBXML2:-}" ]; then
  exec build/bench/bench/korvan_bench "${bench_args[@]}"
fi

# Each release: an installed prefix as it is, anything else built into one.
releases=()
if [ "$KORVAN_BENCH_LIBXML2" = all ]; then
  folder="${KORVAN_LIBXML2_RELEASES:-../shared/engines}"
  mapfile -t releases < <(find "$folder" -maxdepth 1 -name 'libxml2-[0-9]*.tar.xz' 2>/dev/null | sort -V)
  [ "${#releases[@]}" -gt 0 ] || { echo "no libxml2 release tarball in $folder"; exit 1; }
else
  read -r -a releases <<<"$KORVAN_BENCH_LIBXML2"
fi
runs=(system)
prefixes=("")
for release in "${releases[@]}"; do
  if [ -f "$release/include/libxml2/libxml/xmlversion.h" ]; then
    prefix="$(cd "$release" && pwd)"
  else
    prefix="$(scripts/build-libxml2.sh "$release")"
  fi
  version="$(sed -n 's/^#define LIBXML_DOTTED_VERSION "\(.*\)"/\1/p' "$prefix/include/libxml2/libxml/xmlversion.h")"
  runs+=("$version")
  prefixes+=("$prefix")
done

status=0
for i in "${!runs[@]}"; do
  build=build/bench
  if [ "$i" -gt 0 ]; then
    build="build/bench-${runs[$i]}"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVAN_BUILD_BENCH=ON -DKORVAN_BUILD_TESTS=OFF \
      -DKORVAN_BUILD_EXAMPLES=OFF -DCMAKE_PREFIX_PATH="${prefixes[$i]}" >/dev/null
    cmake --build "$build" -j"$(nproc)" --target korvan_bench >/dev/null
  fi
  echo "== against libxml2 ${runs[$i]} =="
  "$build/bench/korvan_bench" --korvan-ratios="build/bench/ratios-${runs[$i]}.txt" "${bench_args[@]}" || status=1
done

# Each row's ratio (Korvan's median over libxml2's) per release; a missed
# target is marked with '!'.
echo
echo "Korvan against libxml2, per release (korvan / libxml2; ! marks a missed target)"
printf '%-20s' workload
for run in "${runs[@]}"; do printf ' %9s' "$run"; done
echo
cut -f1 "build/bench/ratios-system.txt" | while IFS= read -r workload; do
  printf '%-20s' "$workload"
  for run in "${runs[@]}"; do
    awk -F'\t' -v w="$workload" '$1 == w { printf " %8s%s", ($3 == "FAILED" ? "failed" : $2), ($3 == "NO" ? "!" : " "); found = 1 }
      END { if (!found) printf " %9s", "-" }' "build/bench/ratios-$run.txt"
  done
  echo
done
exit "$status"
