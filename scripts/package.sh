#!/usr/bin/env bash
# Builds Korvan's Debian packages, libkorvan1 (the shared library) and
# libkorvan-dev (header, CMake package, korvan.pc, HTML reference), into
# build/package/packages/ (or $KORVAN_PACKAGE_BUILD_DIR/packages/), then
# has lintian check them: any error fails the run.
#
# The build is made as a Debian package's is: for /usr, with the compiler
# and linker flags dpkg-buildflags gives (hardening included) and no build
# type's flags on top, stripped by CPack. The Maintainer field comes from
# KORVAN_PACKAGE_MAINTAINER ("Name <address>") when it is set;
# KORVAN_WARNINGS_AS_ERRORS=ON (as the test command sets it) fails the build
# on any warning.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh cmake g++ make pkg-config libxml2-dev doxygen dpkg-dev file lintian
build="${KORVAN_PACKAGE_BUILD_DIR:-build/package}"

eval "$(dpkg-buildflags --export=sh)"
# CMake reads no CPPFLAGS; Debian's own CMake builds pass them with the rest.
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"
maintainer=()
if [ -n "${KORVAN_PACKAGE_MAINTAINER:-}" ]; then maintainer=("-DKORVAN_PACKAGE_MAINTAINER=$KORVAN_PACKAGE_MAINTAINER"); fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_DOCDIR=share/doc/libkorvan-dev -DKORVAN_BUILD_DOCS=ON \
  -DKORVAN_BUILD_TESTS=OFF -DKORVAN_BUILD_EXAMPLES=OFF -DKORVAN_WARNINGS_AS_ERRORS="${KORVAN_WARNINGS_AS_ERRORS:-OFF}" \
  "${maintainer[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >/dev/null)

mapfile -t debs < <(find "$build/packages" -maxdepth 1 -name '*.deb' | sort)
[ ${#debs[@]} -eq 2 ] || { echo "expected two packages in $build/packages, found ${#debs[@]}" >&2; exit 1; }
for deb in "${debs[@]}"; do
  echo "$deb: $(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version), depends on: $(dpkg-deb -f "$deb" Depends)"
done
# Tags of every severity are shown; errors fail the run.
lintian --fail-on error --display-info "${debs[@]}"
echo "lintian: no errors"
