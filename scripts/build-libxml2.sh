#!/usr/bin/env bash
# Builds one libxml2 release into a prefix, to build and test the library
# against it. The release is a tarball of upstream's tag (`git archive`, no
# generated configure) or a source tree unpacked from one; it is configured
# the way distributions build libxml2: autotools, iconv and zlib, a shared
# library with upstream's soname and symbol versions, no Python bindings.
# A prefix that already holds this build is kept: each release is built once.
# Usage: scripts/build-libxml2.sh TARBALL|SOURCE_DIR [PREFIX]
#   PREFIX defaults to build/engines/libxml2-VERSION under the project root.
# Prints the prefix on standard output; everything else goes to standard error.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# The releases this project tests against, by the SHA-256 of their tarballs.
# A tarball not listed here must be listed in a SHA256SUMS file beside it.
declare -A pinned=(
  [libxml2-2.9.13.tar.xz]=fd1680d670f6b51246c08e17ea6ff6b147252b17131d5dbd9f5502006419273a
  [libxml2-2.12.10.tar.xz]=ee161bf22a6b42c127ea0258e16eda5b9f63cccabe356e09b92eae1b97083810
  [libxml2-2.13.9.tar.xz]=9d4ac0d1630b99f3d244f8958e06c44a8213ce61c2dcf8b2ee5aeca25a320915
  [libxml2-2.14.6.tar.xz]=812558db1e5339119c570f2d7c03bdf435f49962c85cdb651dd762dc38ea8ed4
  [libxml2-2.15.3.tar.xz]=1745773dccda031f96cf52fff91e0fb72c64c8a0e285bb2b8037cfe3b4d831d5
)
# What a build depends on besides the sources: a change here builds again.
configure_flags=(--disable-static --with-iconv --with-zlib --without-lzma --without-icu --without-python)
recipe="autotools ${configure_flags[*]} CFLAGS=-O2 -g"

source="${1:?usage: $0 TARBALL|SOURCE_DIR [PREFIX]}"
source="$(realpath "$source")"
if [ -d "$source" ]; then
  name="$(basename "$source")"
  [ -f "$source/configure.ac" ] && [ -f "$source/include/libxml/xmlversion.h.in" ] ||
    { echo "$source is not a libxml2 source tree" >&2; exit 1; }
  # A tree may be edited, so what identifies it is its content.
  identity="tree $(cd "$source" && find . -type f ! -path './.git/*' -print0 | LC_ALL=C sort -z |
    xargs -0 sha256sum | sha256sum | cut -d' ' -f1)"
else
  file="$(basename "$source")"
  name="${file%.tar.*}"
  expected="${pinned[$file]:-}"
  if [ -z "$expected" ] && [ -f "$(dirname "$source")/SHA256SUMS" ]; then
    expected="$(awk -v f="$file" '$2 == f || $2 == "*" f { print $1 }' "$(dirname "$source")/SHA256SUMS")"
  fi
  [ -n "$expected" ] || { echo "$file: no checksum to check it against (pinned here or in SHA256SUMS beside it)" >&2; exit 1; }
  actual="$(sha256sum "$source" | cut -d' ' -f1)"
  [ "$actual" = "$expected" ] || { echo "$file: SHA-256 $actual, expected $expected" >&2; exit 1; }
  identity="tarball $actual"
fi
case "$name" in
  libxml2-[0-9]*) ;;
  *) echo "$name: not named libxml2-VERSION" >&2; exit 1 ;;
esac
prefix="${2:-$root/build/engines/$name}"
stamp="$prefix/.korvan-build"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$identity $recipe" ]; then
  echo "$prefix"
  exit 0
fi

# Only a prefix this script built is replaced; anything else stays untouched.
if [ -e "$prefix" ] && [ ! -f "$stamp" ] && [ -n "$(ls -A "$prefix" 2>/dev/null)" ]; then
  echo "$prefix exists and is not a build of this script: name an empty or new folder" >&2
  exit 1
fi

"$root/scripts/ensure-packages.sh" xz-utils autoconf automake libtool make gcc pkg-config zlib1g-dev >&2
echo "building $name into $prefix" >&2
mkdir -p "$(dirname "$prefix")"
work="$(mktemp -d "$(dirname "$prefix")/.$name.XXXXXX")"
trap 'rm -rf "$work"' EXIT
if [ -d "$source" ]; then
  cp -a "$source/." "$work/src"
else
  mkdir "$work/src" && tar -xJf "$source" -C "$work/src" --strip-components=1
fi
log="$work/build.log"
if ! (cd "$work/src" && NOCONFIGURE=1 ./autogen.sh &&
      ./configure --prefix="$prefix" "${configure_flags[@]}" CFLAGS="-O2 -g" &&
      make -j"$(nproc)" && rm -rf "$prefix" && make install) >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "building $name failed" >&2
  exit 1
fi
echo "$identity $recipe" >"$stamp"
echo "$prefix"
