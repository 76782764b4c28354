#!/usr/bin/env bash
# Tests the web build: the WebAssembly core under Node renders the
# cross-platform cases byte for byte as the native plug-in does, at each of
# its levels (simd128, which it chooses, and the plain loops), and its
# fast-path tests hold the simd128 kernels to the plain loops, its
# behaviour tests of the passes with kernels pass at simd128; the module
# agrees with the command line (tests in web/tests/module_test.mjs); the page
# in headless Chromium, served on 127.0.0.1, renders what the command line
# renders for the same settings and times a 1080p frame beside the native
# benchmark (web/tests/page_test.mjs). Uses build/release as scripts/test.sh
# leaves it, building what is missing there. Installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

scripts/install-packages.sh chromium ffmpeg googletest
scripts/web.sh --build-only
cmake --build build/web -j "$jobs" --target splintra_level_tests | { grep -v '^\[' || true; }
command -v npm >/dev/null || scripts/install-packages.sh npm
# puppeteer-core drives the installed Chromium; it fetches no browser.
npm_dir="$root/build/web-npm"
if [[ ! -f "$npm_dir/node_modules/puppeteer-core/package.json" ]] ||
   ! grep -q '"version": "24.43.1"' "$npm_dir/node_modules/puppeteer-core/package.json"; then
  npm install --prefix "$npm_dir" --no-save --no-audit --no-fund --silent puppeteer-core@24.43.1
fi

if [[ ! -f build/release/build.ninja ]]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSPLINTRA_WERROR=ON >/dev/null
fi
cmake --build build/release -j "$jobs" --target splintra splintra_plugin splintra_demo_picture \
  splintra_render_cases splintra_bench

# The check of the level skips itself unless SPLINTRA_EXPECT_ISA names one.
log="$root/build/web-level-tests.log"
if ! SPLINTRA_EXPECT_ISA=simd128 node build/web/splintra_level_tests.js >"$log" 2>&1 ||
   ! grep -q '^\[       OK \] FastPaths.MachineLevelIsTheOneExpected' "$log"; then
  tail -n 40 "$log"
  echo "FAILED: the level tests under Node (log: $log)" >&2
  exit 1
fi
echo "webassembly level tests: $(grep '^\[  PASSED  \]' "$log")"

out="$root/build/web-test"
rm -rf "$out"
mkdir -p "$out/native"
build/release/tests/splintra_render_cases "$out/native" >/dev/null
# simd128 is the level the build chooses by itself; the plain loops are asked for.
for level in simd128 baseline; do
  mkdir -p "$out/$level"
  setting=()
  [[ $level == baseline ]] && setting=(SPLINTRA_ISA=baseline)
  said=$(env -u SPLINTRA_ISA "${setting[@]}" node build/web/splintra_render_cases.js "$out/$level")
  if [[ "$said" != *" at level $level" ]]; then
    echo "FAILED: the webassembly cases did not render at $level: $said" >&2
    exit 1
  fi
  # diff names every case whose bytes differ, and any case one side lacks.
  if diff -r "$out/native" "$out/$level"; then
    echo "webassembly ($level) and native renders identical: $(ls "$out/native" | wc -l) cases"
  else
    echo "webassembly ($level) and native renders differ" >&2
    exit 1
  fi
done

SPLINTRA_BUILD="$root/build/release" SPLINTRA_NPM="$npm_dir/node_modules" SPLINTRA_WEB_WORK="$out" \
  SPLINTRA_WEB_SCREENSHOT="$out/page.png" SPLINTRA_WEB_SPEED="$out/speed.txt" \
  node --test web/tests/module_test.mjs web/tests/page_test.mjs
cat "$out/speed.txt"
