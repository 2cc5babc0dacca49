#!/usr/bin/env bash
# Grades one attempt: builds the qxmark command on first use, then runs it.
#   scripts/qxmark.sh TOTAL ERRORS1 ERRORS2 ERRORS3 [--duration N] [--ladder a|b]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
if ! command -v cmake >/dev/null || ! command -v g++ >/dev/null; then
  apt-get update >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends cmake make g++ >&2
fi
if [[ ! -x "$build/cli/qxmark" ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQX_MARK_BUILD_TESTS=OFF \
    -DQX_MARK_BUILD_BENCH=OFF >&2
fi
cmake --build "$build" --target qxmark -j "$(nproc)" >&2
exec "$build/cli/qxmark" "$@"
