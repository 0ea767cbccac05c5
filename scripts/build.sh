#!/usr/bin/env bash
# Configure and build into a folder. Usage: build.sh [DIR] [extra cmake arguments...]
# CMAKE_BUILD_PARALLEL_LEVEL=N: build jobs (default: every core). PLASKETON_TARGET="a b": only these targets.
set -euo pipefail
# Share compiled objects between build folders (ccache keys on paths relative to the repo).
export CCACHE_BASEDIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)" CCACHE_NOHASHDIR=true
# The page build and the whisper.cpp fetch use npm: its notice of a newer npm is noise here.
export npm_config_update_notifier=false
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$root/build}"; shift || true
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" ${PLASKETON_TARGET:+--target $PLASKETON_TARGET}
