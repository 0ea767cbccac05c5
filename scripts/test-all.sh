#!/usr/bin/env bash
# Set up, build and run every test: the C++ unit and end-to-end tests (under Xvfb and a D-Bus
# session), the unit tests again under AddressSanitizer + UBSan, the fuzz targets for a short
# while, and the page tests.
# Ends with one line "N passed, N failed" over all suites, which also names the tests that passed
# only when run a second time.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
results="$root/build/test-results"

"$root/scripts/setup.sh" || exit 1
# Warnings in our own code fail the build here (whisper.cpp's do not).
"$root/scripts/build.sh" "$root/build" -DPLASKETON_WERROR=ON || exit 1
# -O1: GCC 12 reports false stack-use-after-scope errors in inlined loops at -O2 with ASan.
"$root/scripts/build.sh" "$root/build-asan" -DPLASKETON_SANITIZE=ON -DPLASKETON_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g" || exit 1

rm -rf "$results"; mkdir -p "$results"
status=0
under_desktop() { "$root/scripts/with-desktop.sh" "$@"; }
# Every process the tests start carries this in its environment, however detached it is: at the
# end, whatever still does has outlived the run (its own processes only; other runs and other
# programs on the machine have other values or none). Set after the setup, whose package
# installs may start system services.
export PLASKETON_TEST_RUN="$$.$(date +%s%N)"

# Runs ctest in a build folder with a JUnit report NAME.xml; the tests that failed run once more,
# into NAME.rerun.xml. A test that passes then counts as passed, and the summary names it: some
# keep real time and miss it when every core is busy, and a test that fails on its first try is
# still a fault to mend. Usage: run_ctest NAME DIR CTEST-ARGUMENTS...
run_ctest() {
  local name="$1" dir="$2" failed
  shift 2
  (cd "$dir" && under_desktop ctest --output-on-failure "$@" --output-junit "$results/$name.xml") && return 0
  failed="$(python3 "$root/scripts/summarise.py" --failed "$results/$name.xml")" || return 1
  [ -n "$failed" ] || return 1
  echo "== the tests that failed, once more"
  (cd "$dir" && under_desktop ctest --output-on-failure "$@" -R "$failed" --output-junit "$results/$name.rerun.xml")
}

echo "== C++ layout"
"$root/scripts/format.sh" --check || status=1

# clang-tidy over the C++ files the change touches (scripts/tidy-changed.sh says which change).
echo "== clang-tidy"
"$root/scripts/tidy-changed.sh" --junit "$results/tidy.xml" "$root/build" || status=1

echo "== C++ unit tests"
run_ctest ctest "$root/build" -LE e2e -j"$(nproc)" --timeout 300 || status=1

# Each scenario runs the real tray on its own X server; a few at a time keeps their timing
# honest on a small machine.
echo "== C++ end-to-end tests"
run_ctest ctest-e2e "$root/build" -L e2e -j3 --timeout 600 || status=1

echo "== C++ unit tests under AddressSanitizer + UBSan"
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest ctest-asan "$root/build-asan" -L unit -j"$(nproc)" --timeout 300 || status=1

# Each reader of outside input under libFuzzer for a short while (its seeds, then new inputs);
# scripts/fuzz.sh runs them longer.
echo "== fuzz targets"
"$root/scripts/fuzz.sh" --junit "$results/fuzz.xml" "${PLASKETON_FUZZ_SECONDS:-25}" || status=1

if [ -f "$root/web/package.json" ]; then
  echo "== page tests"
  (cd "$root/web" && npm run --silent lint) || status=1
  (cd "$root/web" && npm test --silent -- --reporter=default --reporter=junit \
     --outputFile.junit="$results/web.xml") || status=1
  if grep -q '"test:browser"' "$root/web/package.json"; then
    (cd "$root/web" && PLASKETON_JUNIT="$results/browser.xml" under_desktop npm run --silent test:browser) || status=1
  fi
fi

echo "== processes left running"
python3 "$root/scripts/leftovers.py" --root $$ --junit "$results/leftovers.xml" PLASKETON_TEST_RUN || status=1

python3 "$root/scripts/summarise.py" "$results"/*.xml || status=1
exit $status
