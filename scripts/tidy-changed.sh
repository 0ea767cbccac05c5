#!/usr/bin/env bash
# clang-tidy (scripts/tidy.sh, .clang-tidy's checks) over the C++ files a change touches; fails
# on any finding. Usage: tidy-changed.sh [--junit FILE] [BUILD_DIR]
#   --junit  write one JUnit test case, "clang-tidy" (as scripts/summarise.py reads them)
# The change is what the working tree (new files too) holds beyond:
#   - PLASKETON_TIDY_BASE (a commit) when it is set: CI can give the commit before a push;
#   - on a branch other than main: where it left main (their merge-base, with main or
#     origin/main);
#   - on main itself or a detached HEAD, as in CI's fresh clone: HEAD's parent, so the last
#     commit is checked (up to 25 C++ files in each of main's last forty commits). A clone without it
#     (--depth 1) checks only what is not committed, and says so.
# A changed header is checked through its own source, or else one source that includes it: its
# findings show in every source that does. clang-tidy takes 1 to 60 s of processor time per file,
# 20 on average, about an hour for every file: checking them all is left to scripts/tidy.sh.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
junit=""
if [ "${1:-}" = "--junit" ]; then junit="$2"; shift 2; fi
build="${1:-$root/build}"
cd "$root"

branch="$(git symbolic-ref --quiet --short HEAD || true)"
main_ref=""
for ref in main origin/main; do
  if git rev-parse --verify --quiet "$ref^{commit}" >/dev/null; then main_ref="$ref"; break; fi
done
if [ -n "${PLASKETON_TIDY_BASE:-}" ]; then
  base="$PLASKETON_TIDY_BASE"
elif [ -n "$branch" ] && [ "$branch" != main ] && [ -n "$main_ref" ] && git merge-base HEAD "$main_ref" >/dev/null; then
  base="$(git merge-base HEAD "$main_ref")"
elif git rev-parse --verify --quiet 'HEAD~1^{commit}' >/dev/null; then
  base="$(git rev-parse 'HEAD~1')"
else
  echo "tidy: HEAD's parent is not in this clone, so only what is not committed is checked (scripts/tidy.sh checks every file)"
  base=HEAD
fi
new_files=()
while IFS= read -r file; do new_files+=("$file"); done < <(git ls-files --others --exclude-standard)

ours='^(core|agents|shell|dictation|tray|tests|minimal-engine|bench)/.*\.(cpp|hpp)$'
changed=()
while IFS= read -r file; do
  [[ "$file" =~ $ours ]] && [[ "$file" != tests/fuzz/* ]] && [ -f "$file" ] && changed+=("$file")
done < <({ git diff --name-only --diff-filter=d "$base"; printf '%s\n' "${new_files[@]}"; } | sort -u)

sources=()
for file in "${changed[@]}"; do
  if [[ "$file" == *.cpp ]]; then
    sources+=("$file")
  elif [ -f "${file%.hpp}.cpp" ]; then
    sources+=("${file%.hpp}.cpp")
  else
    # Included by its path from the repository's root, or by its bare name beside it or from the
    # test kit's folder.
    while IFS= read -r user; do
      if [[ "$user" =~ $ours ]] && [[ "$user" != tests/fuzz/* ]]; then
        sources+=("$user")
        break
      fi
    done < <(git grep -l -F -e "#include \"$file\"" -e "#include \"$(basename "$file")\"" -- '*.cpp')
  fi
done
mapfile -t sources < <(printf '%s\n' "${sources[@]}" | sed '/^$/d' | sort -u)

report() {  # passed|failed, message
  [ -n "$junit" ] || return 0
  python3 - "$junit" "$1" "$2" <<'PY'
import sys
from xml.sax.saxutils import quoteattr, escape
path, outcome, message = sys.argv[1:]
failure = f'<failure message={quoteattr("clang-tidy findings")}>{escape(message)}</failure>' if outcome == "failed" else ""
with open(path, "w") as out:
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n')
    out.write(f'<testsuite name="tidy" tests="1" failures="{int(bool(failure))}">\n')
    out.write(f'  <testcase classname="tidy" name="clang-tidy">{failure}</testcase>\n</testsuite>\n')
PY
}

label="$(git rev-parse --short "$base" 2>/dev/null || echo "$base")"
if [ ${#sources[@]} -eq 0 ]; then
  echo "tidy: no C++ file changed since $label"
  report passed ""
  exit 0
fi
echo "tidy: ${#sources[@]} C++ files changed since $label"
output="$(mktemp)"
trap 'rm -f "$output"' EXIT
CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "$root/scripts/tidy.sh" "$build" "${sources[@]}" >"$output" 2>&1
ran=$?
# Each finding with the lines that show where it is; not the counts of warnings left out.
findings="$(grep -E -A3 ': (warning|error): ' "$output")"
if [ $ran -ne 0 ] || [ -n "$findings" ]; then
  [ -n "$findings" ] && echo "$findings" || cat "$output"
  report failed "${findings:-$(cat "$output")}"
  exit 1
fi
report passed ""
