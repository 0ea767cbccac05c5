#!/usr/bin/env bash
# Build and run every benchmark, then print one table: figure, measured, goal.
#   scripts/bench.sh [BUILD_DIR]            (default: build-bench beside this script's folder)
# Environment:
#   PLASKETON_BENCH_IDLE_SECONDS=N   idle CPU window of the whole-program figures (default 60)
#   PLASKETON_BENCH_RUNS=N           start-up and warm-shortcut runs (default 10)
#   PLASKETON_BENCH_MEMORY_RUNS=N    rounds of the memory figures (default 3)
#   PLASKETON_BENCH_LONG_MINUTES=N   typing time of the "long" figure (default 10)
#   PLASKETON_BENCH_ONLY=a,b         only these whole-program figures (startup, memory, shortcut,
#                                    keystroke, cpu, and "long", which only runs when named);
#                                    "none" skips them; "life" (only when named) runs the tray
#                                    through many cycles of each activity (bench/harness/life.cpp)
# The whole-program figures come with their floors: the same figure of two bare programs
# (bench/floors) taken in the same run, and the ratio to it; so do the Google Benchmark figures
# that have a floor benchmark (BM_XFloor beside BM_X, e.g. key to painted in a bare text field).
# The Google Benchmark programs (bench/*_bench.cpp) and the whole-program figures (bench/harness)
# run inside one private X server and D-Bus session (scripts/with-desktop.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$(realpath -m "${1:-$root/build-bench}")"

if [ -z "${PLASKETON_BENCH_INNER:-}" ]; then
  PLASKETON_TARGET=bench "$root/scripts/build.sh" "$dir" >&2
  exec env PLASKETON_BENCH_INNER=1 PLASKETON_BENCH_START_LOAD="$(cat /proc/loadavg)" \
    "$root/scripts/with-desktop.sh" "$0" "$dir"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Google Benchmark programs: one JSON report each.
for program in "$dir"/bench/*_bench; do
  [ -x "$program" ] || continue
  name="$(basename "$program")"
  echo "bench: $name" >&2
  if ! "$program" --benchmark_format=json --benchmark_out="$work/$name.json" --benchmark_out_format=json \
      >/dev/null 2>"$work/$name.err"; then
    echo "bench: $name failed: $(tail -n 3 "$work/$name.err")" >&2
    printf '%s\tnot measured: the program failed\t\n' "$name" >>"$work/failed.tsv"
  fi
done

# The whole program, as users live with it.
if [ "${PLASKETON_BENCH_ONLY:-}" != "none" ]; then
  echo "bench: whole-program figures" >&2
  args=(--idle-seconds="${PLASKETON_BENCH_IDLE_SECONDS:-60}" --runs="${PLASKETON_BENCH_RUNS:-10}"
        --memory-runs="${PLASKETON_BENCH_MEMORY_RUNS:-3}" --long-minutes="${PLASKETON_BENCH_LONG_MINUTES:-10}")
  [ -n "${PLASKETON_BENCH_ONLY:-}" ] && args+=(--only="$PLASKETON_BENCH_ONLY")
  "$dir/bench/figures" "${args[@]}" >"$work/figures.tsv" 2>"$work/figures.err" ||
    echo "bench: figures failed: $(grep -v -e dbus-daemon -e SpiRegistry "$work/figures.err" | tail -n 3)" >&2
fi

# The tray over a long life: many cycles of each activity, memory before and after. Long, so
# only when named.
if [[ ",${PLASKETON_BENCH_ONLY:-}," == *",life,"* ]]; then
  echo "bench: long life" >&2
  "$dir/bench/life" >"$work/life.tsv" 2>"$work/life.err" ||
    echo "bench: life failed: $(grep -v -e dbus-daemon -e SpiRegistry "$work/life.err" | tail -n 3)" >&2
fi

python3 - "$work" <<'EOF'
import glob, json, os, platform, sys

work = sys.argv[1]
# Goals of the figures that the Google Benchmark programs give, by benchmark name prefix.
goals = {
    "BM_QuickList": "< 20 ms",
    "BM_KeyToPainted": "< 16 ms median, < 33 ms worst",
    "BM_RefreshPass": "< 2 ms CPU per pass",
    "BM_ActivityRead": "(part of a refresh pass)",
}

def unit(value, u):
    return f"{value:.3g} {u}"

# A benchmark named BM_XFloor (in any program) is the floor of BM_X with the same arguments: it
# shows in BM_X's row, with the ratio of their times, rather than in a row of its own.
def floor_of(name):
    base, _, rest = name.partition("/")
    return (base[:-len("Floor")] + ("/" + rest if rest else "")) if base.endswith("Floor") else None

measured, floors = [], {}
for path in sorted(glob.glob(os.path.join(work, "*.json"))):
    report = json.load(open(path))
    program = os.path.basename(path)[:-5]
    for b in report.get("benchmarks", []):
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        floored = floor_of(b["name"])
        if floored:
            floors[floored] = b
        else:
            measured.append((program, b))

def text_of(b):
    u = b.get("time_unit", "ns")
    text = f"{unit(b['real_time'], u)} wall, {unit(b['cpu_time'], u)} CPU"
    return text + (f" ({b['label']})" if b.get("label") else "")

rows = []
for program, b in measured:
    if b.get("error_occurred"):
        rows.append((f"{program}: {b['name']}", "not measured: " + b.get("error_message", "error"), "", "", ""))
        continue
    floor, ratio = floors.get(b["name"]), ""
    if floor and floor.get("error_occurred"):
        floor = "not measured: " + floor.get("error_message", "error")
    elif floor:
        if floor["real_time"] > 0 and floor.get("time_unit") == b.get("time_unit"):
            ratio = f"{b['real_time'] / floor['real_time']:.2f}"
        floor = text_of(floor)
    goal = next((g for prefix, g in goals.items() if b["name"].startswith(prefix)), "")
    rows.append((f"{program}: {b['name']}", text_of(b), floor or "", ratio, goal))

for name in ("failed.tsv", "figures.tsv", "life.tsv"):
    path = os.path.join(work, name)
    if os.path.exists(path):
        for line in open(path):
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 3:
                rows.append((parts[0], parts[1], "", "", parts[2]))
            elif len(parts) == 5:
                rows.append(tuple(parts))

cpu = "unknown CPU"
try:
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
except OSError:
    pass
load = open("/proc/loadavg").read().split()[:3]
start_load = os.environ.get("PLASKETON_BENCH_START_LOAD", "").split()[:3]
loads = (f"load average {' '.join(start_load)} at the start and " if start_load else "load average ") + \
    f"{' '.join(load)} at the end of the run"
print(f"Machine: {cpu}, {os.cpu_count()} threads, {platform.system()} {platform.release()}, {loads}")
print()
print("| figure | measured | floor | ratio | goal |")
print("|---|---|---|---|---|")
for figure, measured, floor, ratio, goal in rows:
    print(f"| {figure} | {measured} | {floor} | {ratio} | {goal} |")
EOF
