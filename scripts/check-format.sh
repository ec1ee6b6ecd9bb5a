#!/usr/bin/env bash
# Holds every C and C++ file of the project to the house layout (.clang-format at the top). Prints
# the files that differ and fails; `clang-format -i FILE` applies the layout to one.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is not installed (scripts/install-deps.sh installs it)"; exit 2; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -co --exclude-standard -- '*.c' '*.cpp' '*.h' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
else
    mapfile -t files < <(find . -path ./build -prune -o -path './build-*' -prune -o \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print)
fi
# One run over every file; it names each line that differs ("file:line:col: error: code should be
# clang-formatted").
if ! out=$(clang-format --dry-run -Werror "${files[@]}" 2>&1); then
    echo "not in the house layout (clang-format -i FILE applies it):"
    echo "$out" | grep -oE '^[^:]+:[0-9]+' | sort -u -t: -k1,1 | sed 's/^/  /'
    exit 1
fi
echo "${#files[@]} files in the house layout"
