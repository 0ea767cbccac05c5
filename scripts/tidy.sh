#!/usr/bin/env bash
# Runs clang-tidy 16 (.clang-tidy's checks) over our own sources with a build folder's
# compile_commands.json. Usage: tidy.sh [BUILD_DIR] [FILE or FOLDER...]; a folder stands for the
# C++ sources git tracks in it, and no name for core, agents, shell, dictation and tray. The
# tests, the minimal engine and the benchmarks are checked too with: tidy.sh build tests
# minimal-engine bench (the fuzz targets are not in that build's compile_commands.json).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"; shift || true
[ -f "$build/compile_commands.json" ] || { echo "tidy: build first: no $build/compile_commands.json" >&2; exit 1; }
[ $# -gt 0 ] || set -- core agents shell dictation tray
cd "$root"
files=()
for name in "$@"; do
  if [ -d "$name" ]; then
    while IFS= read -r file; do files+=("$file"); done < <(git ls-files "$name/*.cpp" ':!:tests/fuzz/*')
  else
    files+=("$name")
  fi
done
# run-clang-tidy takes each name as a pattern over the database's absolute paths: anchor it.
patterns=()
for file in "${files[@]}"; do patterns+=("^$root/${file#./}\$"); done
exec run-clang-tidy-16 -quiet -p "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-3}" "${patterns[@]}"
