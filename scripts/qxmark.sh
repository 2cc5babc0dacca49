#!/usr/bin/env bash
# Grades one attempt: builds the qxmark command on first use (preset release),
# then runs it.
#   scripts/qxmark.sh TOTAL ERRORS1 ERRORS2 ERRORS3 [--duration N] [--ladder a|b]
# Needs cmake and a C++ compiler; scripts/test-all.sh installs them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
for tool in cmake c++; do
  if ! command -v "$tool" >/dev/null; then
    echo "qxmark.sh: $tool is missing; install cmake and g++ (Debian: apt-get install cmake make g++)," \
      "or run scripts/test-all.sh, which installs them" >&2
    exit 2
  fi
done
if [[ ! -x build/release/cli/qxmark ]]; then
  cmake --preset release >&2
fi
cmake --build --preset release --target qxmark -j "$(nproc)" >&2
exec build/release/cli/qxmark "$@"
