#!/usr/bin/env bash
# Tests the web build: the WebAssembly core under Node renders the
# cross-platform cases byte for byte as the native plug-in does; the module
# agrees with the command line (tests in web/tests/module_test.mjs); the page
# in headless Chromium, served on 127.0.0.1, renders what the command line
# renders for the same settings and times a 1080p frame beside the native
# benchmark (web/tests/page_test.mjs). Uses build/release as scripts/test.sh
# leaves it, building what is missing there. Installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

scripts/install-packages.sh chromium ffmpeg
scripts/web.sh --build-only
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

out="$root/build/web-test"
rm -rf "$out"
mkdir -p "$out/native" "$out/wasm"
build/release/tests/splintra_render_cases "$out/native" >/dev/null
node build/web/splintra_render_cases.js "$out/wasm" >/dev/null
# diff names every case whose bytes differ, and any case one side lacks.
if diff -r "$out/native" "$out/wasm"; then
  echo "webassembly and native renders identical: $(ls "$out/native" | wc -l) cases"
else
  echo "webassembly and native renders differ" >&2
  exit 1
fi

SPLINTRA_BUILD="$root/build/release" SPLINTRA_NPM="$npm_dir/node_modules" SPLINTRA_WEB_WORK="$out" \
  SPLINTRA_WEB_SCREENSHOT="$out/page.png" SPLINTRA_WEB_SPEED="$out/speed.txt" \
  node --test web/tests/module_test.mjs web/tests/page_test.mjs
cat "$out/speed.txt"
