#!/usr/bin/env bash
# The house style, checked: every C and C++ file as .clang-format lays it out
# (the generated code page 932 tables aside, which their generator writes),
# and the Python package's types as mypy reads them.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h' | grep -v '^grading/tables/cp932_tables\.h$')
if ! clang-format --dry-run -Werror "${sources[@]}"; then
  echo "check-style: the files above are not as .clang-format lays them out;" \
    "run: clang-format -i \$(git ls-files '*.c' '*.cpp' '*.h' | grep -v cp932_tables.h)" >&2
  exit 1
fi
echo "check-style: ${#sources[@]} C and C++ files as .clang-format lays them out"

# Debian's mypy, on the package as its users import it.
(cd python && /usr/bin/python3 -m mypy qx_mark)
