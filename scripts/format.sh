#!/usr/bin/env bash
# Lays out our C++ sources with the house .clang-format (clang-format 14, Debian 12's).
#   format.sh           rewrites every tracked C++ file in place
#   format.sh --check   changes nothing; names each file whose layout differs and fails
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h' ':!:web/*')
case "${1:-}" in
  "") clang-format -i "${files[@]}" ;;
  --check)
    if ! out="$(clang-format --dry-run --Werror "${files[@]}" 2>&1)"; then
      grep -o '^[^:]*:[0-9]*:[0-9]*: error' <<<"$out" | cut -d: -f1 | sort -u |
        sed 's/^/format: laid out otherwise than .clang-format says: /' >&2
      echo "format: run scripts/format.sh to lay them out" >&2
      exit 1
    fi ;;
  *) echo "usage: format.sh [--check]" >&2; exit 2 ;;
esac
