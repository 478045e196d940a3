#!/usr/bin/env bash
# Korvan's recorded ABI, abi/libKorvan.abi: the exported symbols and the
# layouts of the types they use (the three handle classes, CString, GUID), as
# abidw from Debian's abigail-tools reads them from the debug information.
#
#   scripts/abi.sh check LIBRARY
#       Compares a built libKorvan.so with the record. CTest runs this as
#       abi_compatible. Added symbols are shown and pass; any other change
#       fails.
#   scripts/abi.sh update [LIBRARY] [--force]
#       Rewrites the record from LIBRARY, or from a fresh build in build/abi
#       (or $KORVAN_ABI_BUILD_DIR).
#       Refuses anything but additions unless the SONAME changed (raise the
#       major number in project(Korvan VERSION ...)); --force overrides.
#
# A record compares equal only with builds made the same way: GCC, with debug
# information (RelWithDebInfo and Debug give the same record), without
# sanitizers. Other compilers describe the same types differently.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
record="$root/abi/libKorvan.abi"
suppressions="$root/abi/korvan.abignore"

usage() {
  sed -n '5,14p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# Writes the ABI of library $1 to file $2.
dump() {
  abidw --no-corpus-path --no-comp-dir-path --no-show-locs --type-id-style hash \
    --exported-interfaces-only --drop-private-types --headers-dir "$root/include" \
    --suppressions "$suppressions" "$1" >"$2.raw"
  # Translation units are named by absolute path; keep the record free of
  # where this tree happens to be checked out.
  sed "s#path='$root/#path='#g" "$2.raw" >"$2"
  rm -f "$2.raw"
}

soname_of() { grep -o -m1 "soname='[^']*'" "$1" | sed "s/soname='\(.*\)'/\1/" || true; }

# abidiff's status is a bit mask: 1 error, 2 usage, 4 change, 8 incompatible.
compare() {
  set +e
  abidiff --suppressions "$suppressions" --no-show-locs "$@"
  local status=$?
  set -e
  return $status
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mode="${1:-}"
case "$mode" in
  check)
    [ $# -eq 2 ] || usage
    library="$2"
    [ -f "$record" ] || { echo "no ABI record at $record; create it with scripts/abi.sh update" >&2; exit 1; }
    dump "$library" "$work/built.abi"
    status=0
    compare --no-added-syms "$record" "$work/built.abi" >"$work/report" || status=$?
    if [ "$status" -eq 0 ]; then
      if ! compare "$record" "$work/built.abi" >"$work/added"; then
        echo "Compatible additions (record them with scripts/abi.sh update):"
        cat "$work/added"
      fi
      echo "ABI of $(basename "$library") matches abi/libKorvan.abi"
      exit 0
    fi
    cat "$work/report"
    if [ $((status & 3)) -ne 0 ]; then
      echo "abidiff could not compare the ABI (status $status)" >&2
      exit 1
    fi
    old="$(soname_of "$record")"
    new="$(soname_of "$work/built.abi")"
    if [ "$old" != "$new" ]; then
      echo "The SONAME changed from $old to $new: record the new ABI with scripts/abi.sh update." >&2
    else
      echo "The ABI changed without a SONAME bump ($new). Undo the change, or raise the" >&2
      echo "major version in project(Korvan VERSION ...) and run scripts/abi.sh update." >&2
    fi
    exit 1
    ;;
  update)
    shift
    library=""
    force=0
    for arg in "$@"; do
      case "$arg" in
        --force) force=1 ;;
        -*) usage ;;
        *) library="$arg" ;;
      esac
    done
    "$root/scripts/ensure-packages.sh" abigail-tools
    if [ -z "$library" ]; then
      "$root/scripts/ensure-packages.sh" cmake g++ make pkg-config libxml2-dev
      build="${KORVAN_ABI_BUILD_DIR:-$root/build/abi}"
      CC=gcc CXX=g++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKORVAN_BUILD_TESTS=OFF -DKORVAN_BUILD_EXAMPLES=OFF >/dev/null
      cmake --build "$build" -j"$(nproc)" --target Korvan >/dev/null
      library="$build/libKorvan.so"
    fi
    dump "$library" "$work/new.abi"
    if [ -f "$record" ]; then
      status=0
      compare --no-added-syms "$record" "$work/new.abi" >"$work/report" || status=$?
      if [ "$status" -ne 0 ]; then
        cat "$work/report"
        if [ "$(soname_of "$record")" = "$(soname_of "$work/new.abi")" ] && [ "$force" -eq 0 ]; then
          echo "Refusing to record a change that is not an addition under the same SONAME." >&2
          echo "Raise the major version in project(Korvan VERSION ...) first, or pass --force." >&2
          exit 1
        fi
      fi
    fi
    cp "$work/new.abi" "$record"
    echo "Recorded the ABI of $library ($(soname_of "$record")) in abi/libKorvan.abi"
    ;;
  *)
    usage
    ;;
esac
