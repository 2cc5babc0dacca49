#!/usr/bin/env bash
# Builds the release archives into dist/: QX_Mark-<version>-linux-<arch>.tar.gz,
# QX_Mark-<version>-win32.zip and QX_Mark-<version>-win64.zip, each holding the
# header, the library (and on Windows the import libraries and .def), the
# CMake package, the pkg-config file, README and license. Each comes from its
# preset: release, win32 and win64.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/dist"
mkdir -p "$out"
cd "$root"
for preset in release win32 win64; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$(nproc)"
  (cd "build/$preset" && cpack -B "$out" >/dev/null)
done
rm -rf "$out/_CPack_Packages"
ls -1 "$out"/QX_Mark-*
