#!/usr/bin/env bash
# Builds the release archives into dist/: QX_Mark-<version>-linux-<arch>.tar.gz,
# QX_Mark-<version>-win32.zip and QX_Mark-<version>-win64.zip, each holding the
# header, the library (and on Windows the import libraries and .def), the
# CMake package, the pkg-config file, README and license.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/dist"
mkdir -p "$out"
build() {  # name, extra configure arguments...
  local dir="$root/build/release-$1"
  shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DQX_MARK_BUILD_TESTS=OFF \
    -DQX_MARK_BUILD_BENCH=OFF "$@"
  cmake --build "$dir" -j "$(nproc)"
  (cd "$dir" && cpack -B "$out" >/dev/null)
}
build linux
build win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DQX_MARK_BUILD_TOOLS=OFF \
  -DQX_MARK_BUILD_EXAMPLES=OFF
build win64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" -DQX_MARK_BUILD_TOOLS=OFF \
  -DQX_MARK_BUILD_EXAMPLES=OFF
rm -rf "$out/_CPack_Packages"
ls -1 "$out"/QX_Mark-*
