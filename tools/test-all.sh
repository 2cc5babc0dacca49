#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the native build
# with warnings as errors (which also cross-builds QX_Mark.dll for 32-bit and
# 64-bit Windows and proves both), and the same suite under AddressSanitizer
# and UndefinedBehaviorSanitizer, and the fuzz targets for a minute each.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake make g++ clang libclang-rt-14-dev python3 pkg-config
  libgtest-dev libbenchmark-dev
  # the Windows DLLs: cross compilers, import libraries, the emulated 32-bit
  # host and the 64-bit host under Wine
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 llvm lld wine64
  python3-unicorn python3-pefile python3-capstone
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "== installing: ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
# fuzz runs each libFuzzer target for a bounded time (60 s by default); it
# goes first so that the full suite's summary is the last thing printed.
for preset in fuzz sanitize ci; do
  echo "== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
