#!/usr/bin/env bash
# Installs what is missing, checks the house style (scripts/check-style.sh),
# then builds and runs every test: the fuzz targets
# for a bounded time, the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the README's other builds, and last the native
# build with warnings as errors, which also cross-builds QX_Mark.dll for
# 32-bit and 64-bit Windows and proves both.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian packages, one line per area so that each area's needs stand together.
packages=(
  cmake make g++ clang libclang-rt-14-dev python3 pkg-config
  # the house style: clang-format, and mypy for the Python package's types
  clang-format python3-mypy
  # GNU time: the peak memory in bench/batch_bench.py (run by the tests)
  time
  libgtest-dev libbenchmark-dev
  # zlib: the oracle the engine's inflate is tested against (tests/zip, fuzz/)
  zlib1g-dev
  # the Windows DLLs: cross compilers, import libraries, the emulated 32-bit
  # host and the 64-bit host under Wine
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 llvm lld wine64
  python3-unicorn python3-pefile python3-capstone
  # examples: C# under Mono with the code page 932 assembly, Free Pascal and
  # its RTL source (the Win64 units are built from it)
  mono-mcs mono-runtime libmono-i18n-cjk4.0-cil fpc fpc-source
  # web: the WebAssembly modules (clang, lld, and wasi-libc and libc++ for
  # wasm32, which the batch engine's module links), the page in Chromium, a
  # Japanese font for its screenshots
  wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 chromium fonts-ipafont-gothic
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
echo "== style"
scripts/check-style.sh

# fuzz goes first so that the full suite's summary is the last thing printed.
for preset in fuzz sanitize; do
  echo "== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

# The README's other builds, each made once here so that each is known to
# work (ci's Windows tests build the win32 and win64 presets). default is ci
# without -Werror, and the plain `cmake -S . -B build` is default in another
# folder: their compiles are ci's, and dropping -Werror cannot fail one, so
# what is built is what hands the flag on to other commands (the Windows and
# WebAssembly builds of the library, the guest's host, the npm package).
echo "== default"
cmake --preset default
cmake --build --preset default -j "$jobs" \
  --target qx_mark_win32 qx_mark_win64 qx_mark_web qx_mark_guest_host
echo "== wasm"
cmake --preset wasm
cmake --build --preset wasm -j "$jobs"
# exhaustive is default with one more test registered, minutes on many cores
# when run: configuring it shows the registration works.
echo "== exhaustive (configured only)"
cmake --preset exhaustive
registered=$(ctest --preset exhaustive -N 2>/dev/null)
[[ "$registered" =~ Test\ *\#[0-9]+:\ exhaustive$'\n' ]] ||
  { echo "the exhaustive preset registers no exhaustive run:" >&2; echo "$registered" >&2; exit 1; }
# release, as scripts/qxmark.sh builds it on first use; a second call must
# print the grade alone and run no build (its log stays as it was).
echo "== release (scripts/qxmark.sh)"
rm -f build/release/qxmark.sh-built
expected="114 １０級－Ｅ"
out=$(scripts/qxmark.sh 100 1 0 0)
[[ "$out" == "$expected" ]] || { echo "scripts/qxmark.sh printed '$out', not '$expected'" >&2; exit 1; }
log=build/release/qxmark.sh.log
before=$(stat -c %y "$log")
out=$(scripts/qxmark.sh 100 1 0 0 2>&1)
if [[ "$out" != "$expected" || "$(stat -c %y "$log")" != "$before" ]]; then
  echo "scripts/qxmark.sh, nothing changed: printed '$out' (stdout and stderr), log $log" \
    "$before -> $(stat -c %y "$log")" >&2
  exit 1
fi
echo "scripts/qxmark.sh: built build/release/cli/qxmark, then ran it at once"

echo "== ci"
cmake --preset ci
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"
