#!/usr/bin/env bash
# Set up, build and run every test: the C++ unit and end-to-end tests (under Xvfb and a D-Bus
# session), the unit tests again under AddressSanitizer + UBSan, the fuzz targets for a short
# while, and the page tests.
# Ends with one line "N passed, N failed" over all suites.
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

echo "== C++ layout"
"$root/scripts/format.sh" --check || status=1

# The capture and recognition tests keep real time, and a few of them miss it when every core is
# busy with other tests: a unit test that fails is run once more before it counts, as a scenario is.
echo "== C++ unit tests"
(cd "$root/build" && under_desktop ctest -LE e2e --output-on-failure -j"$(nproc)" --timeout 300 \
   --repeat until-pass:2 --output-junit "$results/ctest.xml") || status=1

# Each scenario runs the real tray on its own X server; a few at a time keeps their timing
# honest on a small machine. A scenario that fails is run once more before it counts.
echo "== C++ end-to-end tests"
(cd "$root/build" && under_desktop ctest -L e2e --output-on-failure -j3 --timeout 600 \
   --repeat until-pass:2 --output-junit "$results/ctest-e2e.xml") || status=1

echo "== C++ unit tests under AddressSanitizer + UBSan"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 \
   LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0" UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   under_desktop ctest -L unit --output-on-failure -j"$(nproc)" --timeout 300 \
   --repeat until-pass:2 --output-junit "$results/ctest-asan.xml") || status=1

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

python3 "$root/scripts/summarise.py" "$results"/*.xml || status=1
exit $status
