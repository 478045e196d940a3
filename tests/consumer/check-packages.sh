#!/usr/bin/env bash
# Installs the Debian packages scripts/package.sh made, builds the consumer
# host against them with no path given (find_package and pkg-config alike,
# as a Debian user would), runs it with no loader path, and removes the
# packages again, also when a step fails.
#
#   tests/consumer/check-packages.sh PACKAGE_DIR WORK_DIR
#
# Needs root (through sudo otherwise). Runs of it on one machine take turns
# (a lock in /tmp), since each installs and removes the same packages. The
# packages must not be on the machine already, unless a run of this check
# left them there.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
packages="$(cd "$1" && pwd)"
work="$2"
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
mapfile -t debs < <(find "$packages" -maxdepth 1 -name '*.deb' | sort)
names=()
for deb in "${debs[@]}"; do names+=("$(dpkg-deb -f "$deb" Package)"); done
version="$(dpkg-deb -f "${debs[0]}" Version)"

lock=/tmp/korvan-package-check.lock
marker=/var/tmp/korvan-package-check.installed
: >>"$lock" 2>/dev/null || true
exec 9<"$lock"
flock 9

for name in "${names[@]}"; do
  if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" && [ ! -e "$marker" ]; then
    echo "$name is installed on this machine; this check installs and removes its own build of it." >&2
    echo "Remove it first: ${SUDO:+$SUDO }dpkg --purge ${names[*]}" >&2
    exit 1
  fi
done
rm -rf "$work" && mkdir -p "$work"
remove() { $SUDO dpkg --purge "${names[@]}" >/dev/null && $SUDO rm -f "$marker"; }
trap remove EXIT
$SUDO touch "$marker"
# dpkg waits for no one: another install on the machine (apt) holding its
# lock makes it fail, so it is tried again for a while.
for attempt in $(seq 1 30); do
  if $SUDO dpkg -i "${debs[@]}" >"$work/dpkg.log" 2>&1; then break; fi
  if ! grep -q "lock" "$work/dpkg.log" || [ "$attempt" -eq 30 ]; then cat "$work/dpkg.log" >&2; exit 1; fi
  sleep 2
done
echo "installed: ${names[*]} $version"

# CMake: no prefix given, and no other Korvan in reach.
cmake -S "$here" -B "$work/cmake-host" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
found="$(sed -n 's/^Korvan_DIR:PATH=//p' "$work/cmake-host/CMakeCache.txt")"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
if [ "$found" != "/usr/lib/$multiarch/cmake/Korvan" ]; then
  echo "find_package(Korvan) found $found, not the installed package" >&2
  exit 1
fi
cmake --build "$work/cmake-host" >/dev/null
# pkg-config: no PKG_CONFIG_PATH; and the hosts run with no LD_LIBRARY_PATH.
g++ -std=c++17 "$here/host.cpp" $(env -u PKG_CONFIG_PATH pkg-config --cflags --libs korvan) -o "$work/pkgconfig-host"
for host in "$work/cmake-host/korvan_consumer" "$work/pkgconfig-host"; do
  printed="$(env -u LD_LIBRARY_PATH "$host")"
  if [ "$(head -n 1 <<<"$printed")" != "Korvan $version" ]; then
    echo "$host was built with a header other than $version's:" >&2
    echo "$printed" >&2
    exit 1
  fi
  loaded="$(ldd "$host" | sed -n 's/^[[:space:]]*libKorvan\.so\.[0-9]* => \([^ ]*\) .*/\1/p')"
  if [ -z "$loaded" ] || [ "$(realpath "$loaded")" != "$(realpath "/usr/lib/$multiarch/libKorvan.so.1")" ]; then
    echo "$host does not load the installed library:" >&2
    ldd "$host" >&2
    exit 1
  fi
done
[ -f /usr/share/doc/libkorvan-dev/html/index.html ] || { echo "the reference is not installed" >&2; exit 1; }
echo "hosts built against the installed packages and run: $(tail -n 1 <<<"$printed")"
