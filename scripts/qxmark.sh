#!/usr/bin/env bash
# Grades one attempt: builds the qxmark command on first use (preset release,
# into build/release/cli/qxmark), then runs it.
#   scripts/qxmark.sh TOTAL ERRORS1 ERRORS2 ERRORS3 [--duration N] [--ladder a|b]
#   scripts/qxmark.sh batch attempts.csv
# When no source has changed since the last build it runs the command at
# once; otherwise it rebuilds first, quietly (CMake's output is shown only if
# the build fails). Needs cmake and a C++ compiler; scripts/test-all.sh
# installs them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
qxmark="$build/cli/qxmark"
# Written when a build that started after every source change succeeded.
stamp="$build/qxmark.sh-built"

# What the release preset's qxmark is built from.
sources=("$root/CMakeLists.txt" "$root/CMakePresets.json" "$root/cmake" "$root/include"
         "$root/src" "$root/csv" "$root/grading" "$root/cli")
if [[ -x "$qxmark" && -e "$stamp" ]] &&
   [[ -z "$(find "${sources[@]}" -newer "$stamp" -print -quit 2>/dev/null)" ]]; then
  exec "$qxmark" "$@"
fi

for tool in cmake c++; do
  if ! command -v "$tool" >/dev/null; then
    echo "qxmark.sh: $tool is missing; install cmake and g++ (Debian: apt-get install cmake make g++)," \
      "or run scripts/test-all.sh, which installs them" >&2
    exit 2
  fi
done
mkdir -p "$build"
log="$build/qxmark.sh.log"
touch "$stamp.new"
cd "$root"
if ! { { [[ -f "$build/CMakeCache.txt" ]] || cmake --preset release; } &&
       cmake --build --preset release --target qxmark -j "$(nproc)"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "qxmark.sh: building qxmark failed (the output above is also in $log)" >&2
  exit 2
fi
mv "$stamp.new" "$stamp"
exec "$qxmark" "$@"
