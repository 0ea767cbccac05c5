#!/usr/bin/env bash
# Build the fuzz targets (tests/fuzz) with clang and run each for a while.
#
# Usage: fuzz.sh [--junit FILE] [--jobs N] [--build DIR] [SECONDS] [TARGET...]
#   SECONDS  time per target (default 300); its seed corpus runs first, then fuzzing goes on
#            from the corpus kept in the build folder between runs.
#   TARGET   fuzz_json, fuzz_records, ... (default: all of them)
#   --junit  write one JUnit test case per target (as scripts/summarise.py reads them)
#   --jobs   how many targets run at once (default: half the processors, at most 4)
#   --build  the build folder (default: build-fuzz)
# A target fails when it crashes, leaks, hangs (10 s on one input), runs out of memory or breaks
# one of its invariants; the input is kept under DIR/fuzz-artifacts/TARGET/ and, once fixed,
# belongs in tests/fuzz/corpus/TARGET/ with a unit test for the fault.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

junit="" jobs="" build="$root/build-fuzz" seconds=300 targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --junit) junit="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    [0-9]*) seconds="$1"; shift ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ -z "$jobs" ]; then
  jobs=$(( $(nproc) / 2 )); [ "$jobs" -lt 1 ] && jobs=1; [ "$jobs" -gt 4 ] && jobs=4
fi
if [ "${#targets[@]}" -eq 0 ]; then
  for source in "$root"/tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

echo "fuzz: building the targets in $build"
mkdir -p "$build"
CC="${FUZZ_CC:-clang-16}" CXX="${FUZZ_CXX:-clang++-16}" \
  "$root/scripts/build.sh" "$build" -DPLASKETON_FUZZ=ON >"$build/fuzz-build.log" 2>&1 || {
  tail -n 40 "$build/fuzz-build.log"; echo "fuzz: the build failed (see $build/fuzz-build.log)"
  if [ -n "$junit" ]; then
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="fuzz" tests="1" failures="1">\n  <testcase classname="fuzz" name="build"><failure message="the fuzz targets did not build"/></testcase>\n</testsuite>\n' >"$junit"
  fi
  exit 1; }

# Texts of the JSON grammar and the records' keys help the JSON readers past the first brace.
dictionary() {
  case "$1" in
    fuzz_json | fuzz_records | fuzz_files | fuzz_endpoint | fuzz_presence) echo "$root/tests/fuzz/json.dict" ;;
    fuzz_front_matter) echo "$root/tests/fuzz/front_matter.dict" ;;
  esac
}

run_one() {
  local target="$1" corpus="$build/fuzz-corpus/$1" artifacts="$build/fuzz-artifacts/$1/" log="$build/fuzz-logs/$1.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  local dict; dict="$(dictionary "$target")"
  local started=$SECONDS status=0
  # Leaks are looked for at the end of each input; a slow input (10 s) counts as a hang.
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    timeout --kill-after=30 $((seconds + 120)) "$build/tests/fuzz/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts" ${dict:+-dict="$dict"} \
    "$corpus" "$root/tests/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  local elapsed=$((SECONDS - started))
  local line execs
  line="$(grep -E '^#[0-9]+' "$log" | tail -n 1)"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  local cov ft
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$line")"
  ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$line")"
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$target" "$status" "$elapsed" "${execs:-0}" "${cov:-0}" "${ft:-0}" \
    >"$build/fuzz-logs/$target.result"
  if [ "$status" -eq 0 ]; then
    printf 'fuzz: %-20s ok      %8s runs  cov %5s  ft %6s  %4ss\n' "$target" "${execs:-0}" "${cov:-0}" "${ft:-0}" "$elapsed"
  else
    printf 'fuzz: %-20s FAILED  (status %s; log %s)\n' "$target" "$status" "$log"
    grep -E 'invariant failed|ERROR: |SUMMARY: |runtime error|Test unit written' "$log" | head -n 8 | sed 's/^/      /'
  fi
}
export -f run_one dictionary
export build root seconds

rm -f "$build"/fuzz-logs/*.result
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}

failed=0
for target in "${targets[@]}"; do
  result="$build/fuzz-logs/$target.result"
  [ -f "$result" ] || { echo "fuzz: $target did not run"; failed=1; continue; }
  [ "$(cut -f2 "$result")" = "0" ] || failed=1
done

if [ -n "$junit" ]; then
  python3 - "$junit" "$build" "${targets[@]}" <<'EOF'
import os, sys
from xml.sax.saxutils import escape, quoteattr
junit, build, targets = sys.argv[1], sys.argv[2], sys.argv[3:]
cases, failures = [], 0
for target in targets:
    result = os.path.join(build, "fuzz-logs", target + ".result")
    log = os.path.join(build, "fuzz-logs", target + ".log")
    if os.path.exists(result):
        name, status, elapsed, execs, cov, ft = open(result).read().split("\t")
        ft = ft.strip()
    else:
        status, elapsed, execs, cov, ft = "not run", "0", "0", "0", "0"
    case = f'  <testcase classname="fuzz" name={quoteattr(target)} time="{elapsed}">\n'
    case += f'    <system-out>{escape(f"{execs} runs, cov {cov}, ft {ft}")}</system-out>\n'
    if status != "0":
        failures += 1
        tail = open(log, errors="replace").read()[-4000:] if os.path.exists(log) else ""
        case += f'    <failure message={quoteattr(f"status {status}")}>{escape(tail)}</failure>\n'
    cases.append(case + "  </testcase>\n")
with open(junit, "w") as out:
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n')
    out.write(f'<testsuite name="fuzz" tests="{len(targets)}" failures="{failures}">\n')
    out.writelines(cases)
    out.write("</testsuite>\n")
EOF
fi
exit $failed
