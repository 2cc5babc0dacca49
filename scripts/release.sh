#!/usr/bin/env bash
# Makes every release file, and SHA256SUMS for them, into dist/:
#   QX_Mark-<version>-teacher.zip    for teachers: 採点ページ.html (the page in
#                                    one file), the 32-bit qxmark.exe, README-ja.txt
#                                    and a short README.txt, nothing else
#   QX_Mark-<version>-win32.zip      for developers: QX_Mark.dll, qxmark.exe, the
#   QX_Mark-<version>-win64.zip      header, both import libraries, the .def, the
#                                    host examples, a README on using the DLL,
#                                    README-ja.txt and 採点ページ.html
#   QX_Mark-<version>-linux-<arch>.tar.gz   the same for Linux: libQX_Mark.so, qxmark
#   qx-mark_<version>_<arch>.deb     library, header, qxmark, CMake and pkg-config
#                                    files under /usr
#   QX_Mark-<version>-page.zip       採点ページ.html with READMEs in English and
#                                    Japanese, and the page as a static site in site/
#   qx-mark-<version>.tgz            the npm package
#   qx_mark-<version>-<tags>.whl     the Python package, for the build's Python
#
# usage: scripts/release.sh [--out DIR] [BUILD_DIR]
#
# BUILD_DIR is a native build of this tree that holds the Windows builds and
# the web package (the default and ci presets make them when the tools are
# installed, as scripts/test-all.sh does); its files are packaged as they
# are. Without it, the default preset is configured and built first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/dist"
build=""
while (($#)); do
  case "$1" in
    --out) out="$2"; shift 2 ;;
    --out=*) out="${1#--out=}"; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "release.sh: unknown option $1" >&2; exit 2 ;;
    *) [[ -z "$build" ]] || { echo "release.sh: more than one build folder" >&2; exit 2; }
       build="$1"; shift ;;
  esac
done

fail() { echo "release.sh: $*" >&2; exit 1; }

if [[ -z "$build" ]]; then
  (cd "$root" && cmake --preset default && cmake --build --preset default -j "$(nproc)")
  build="$root/build/default"
fi
build="$(cd "$build" && pwd)"
[[ -f "$build/CMakeCache.txt" ]] || fail "$build is not a CMake build folder"
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version="$(cache CMAKE_PROJECT_VERSION)"
python="$(cache QX_MARK_PYTHON)"
[[ -n "$version" ]] || fail "$build/CMakeCache.txt names no project version"

# What each file is made from, and what makes it.
for arch in win32 win64; do
  [[ -f "$build/$arch/CPackConfig.cmake" ]] ||
    fail "$build/$arch is missing: the Windows builds are made by a build with" \
      "QX_MARK_WINDOWS_TESTS on (Debian: g++-mingw-w64-i686 g++-mingw-w64-x86-64 llvm" \
      "python3-unicorn python3-pefile python3-capstone)"
done
tarball="$build/web/qx-mark-$version.tgz"
site="$build/web/site"
single="$build/web/single/採点ページ.html"
[[ -f "$tarball" && -f "$site/index.html" && -f "$single" ]] ||
  fail "$tarball, $site or $single is missing: the npm package and the page are made by a build" \
    "with QX_MARK_WEB_TESTS on (Debian: nodejs npm chromium clang lld wasi-libc libc++-14-dev-wasm32)"
[[ -x "$python" ]] || fail "no Python at '$python' (QX_MARK_PYTHON) to build the wheel with"
teacher=("$build/win32/qxmark.exe" "$build/win32/teacher/README-ja.txt" "$build/win32/teacher/README.txt")
for file in "${teacher[@]}"; do
  [[ -f "$file" ]] || fail "$file is missing: the 32-bit Windows build makes it"
done

mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$(mktemp -d "$out/.release.XXXXXX")"
trap 'rm -rf "$work"' EXIT
made=()

# A zip of $work/$1 (a folder) as $out/$1.zip. A UTF-8 locale, for
# 採点ページ.html: the zip then marks its names as UTF-8.
zip_folder() {
  (cd "$work" && LC_ALL=C.UTF-8 cmake -E tar cf "$out/$1.zip" --format=zip "$1")
  made+=("$1.zip")
}

# The archives and the .deb, each build's cpack as it is configured. The
# Windows zips get the page at their top, beside README-ja.txt, which names it.
for dir in "$build" "$build/win32" "$build/win64"; do
  rm -rf "$work/cpack"
  cpack --config "$dir/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed in $dir"; }
  for file in "$work"/cpack/*.zip "$work"/cpack/*.tar.gz "$work"/cpack/*.deb; do
    [[ -e "$file" ]] || continue
    if [[ "$file" == *.zip ]]; then
      name="$(basename "$file" .zip)"
      (cd "$work" && LC_ALL=C.UTF-8 cmake -E tar xf "$file")
      [[ -d "$work/$name" ]] || fail "$(basename "$file") holds no folder $name"
      cp "$single" "$work/$name/"
      zip_folder "$name"
    else
      mv -f "$file" "$out/"
      made+=("$(basename "$file")")
    fi
  done
done

# The teachers' zip: the page, the 32-bit qxmark.exe and their READMEs.
kit="QX_Mark-$version-teacher"
mkdir -p "$work/$kit"
cp "$single" "${teacher[@]}" "$work/$kit/"
zip_folder "$kit"

# The page: the one file and its READMEs at the top, the site in a folder
# of its own (its index.html would look like the file to open).
page="QX_Mark-$version-page"
mkdir -p "$work/$page/site"
cp -R "$site/." "$work/$page/site/"
cp "$single" "$work/$page/"
# The READMEs as in the Windows zips: UTF-8 with a byte-order mark (it is
# in the templates), CRLF lines.
for readme in README README-ja; do
  sed -e "s/@PROJECT_VERSION@/$version/g" -e 's/$/\r/' "$root/packaging/${readme/README/README-page}.txt.in" \
    >"$work/$page/$readme.txt"
done
zip_folder "$page"

cp "$tarball" "$out/"
made+=("$(basename "$tarball")")

# The wheel, built from a copy of python/ so that the tree stays clean, with
# no index and no network: everything comes from the build's Python.
cp -R "$root/python" "$work/python"
rm -rf "$work/python/build" "$work/python"/*.egg-info
env -u PIP_INDEX_URL PIP_CONFIG_FILE=/dev/null PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 \
  QX_MARK_SOURCE_DIR="$root" "$python" -m pip wheel --no-deps --no-build-isolation --no-index \
  -q -w "$work/wheel" "$work/python" >"$work/wheel.log" 2>&1 ||
  { cat "$work/wheel.log" >&2; fail "building the wheel with $python failed"; }
for file in "$work"/wheel/*.whl; do
  mv -f "$file" "$out/"
  made+=("$(basename "$file")")
done

(cd "$out" && sha256sum -- "${made[@]}" >SHA256SUMS)
echo "release files in $out:"
(cd "$out" && ls -l -- "${made[@]}" SHA256SUMS)
