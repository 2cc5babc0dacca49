#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the fuzz targets
# for a bounded time, the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, and last the native build with warnings as
# errors, which also cross-builds QX_Mark.dll for 32-bit and 64-bit Windows
# and proves both.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian packages, one line per area so that each area's needs stand together.
packages=(
  cmake make g++ clang libclang-rt-14-dev python3 pkg-config
  libgtest-dev libbenchmark-dev
  # the Windows DLLs: cross compilers, import libraries, the emulated 32-bit
  # host and the 64-bit host under Wine
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 llvm lld wine64
  python3-unicorn python3-pefile python3-capstone
  # examples: C# under Mono with the code page 932 assembly, Free Pascal and
  # its RTL source (the Win64 units are built from it)
  mono-mcs mono-runtime libmono-i18n-cjk4.0-cil fpc fpc-source
  # web: the WebAssembly module (clang, lld and the wasm32 headers), the page
  # in Chromium, a Japanese font for its screenshots
  wasi-libc libc++-14-dev-wasm32 chromium fonts-ipafont-gothic
  # python: the qx_mark package, built in a virtual environment that sees
  # Debian's NumPy, pandas and Dask, tested with pytest
  python3-numpy python3-pandas python3-dask python3-distributed python3-pytest
  python3-venv python3-dev python3-setuptools python3-wheel python3-pip
  # guest: the 32-bit DLL under 32-bit Wine in an emulated i386 Debian guest
  qemu-system-x86 debootstrap e2fsprogs
)
# examples and web: Node and npm from Debian, unless another build of them is
# installed (NodeSource's nodejs carries npm and conflicts with Debian's).
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "== installing: ${missing[*]}"
  apt-get -o DPkg::Lock::Timeout=600 update
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y \
    --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
# fuzz goes first so that the full suite's summary is the last thing printed.
for preset in fuzz sanitize ci; do
  echo "== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
