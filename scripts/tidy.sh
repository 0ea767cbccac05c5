#!/usr/bin/env bash
# Runs clang-tidy 16 (.clang-tidy's checks) over our own sources with a build folder's
# compile_commands.json. Usage: tidy.sh [BUILD_DIR] [FILE...] (all of core, agents, shell,
# dictation and tray when no file is named).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"; shift || true
[ -f "$build/compile_commands.json" ] || { echo "tidy: build first: no $build/compile_commands.json" >&2; exit 1; }
if [ $# -eq 0 ]; then
  set -- $(cd "$root" && git ls-files 'core/*.cpp' 'agents/*.cpp' 'shell/*.cpp' 'dictation/*.cpp' 'tray/*.cpp')
fi
cd "$root"
exec run-clang-tidy-16 -quiet -p "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-3}" "$@"
