#!/usr/bin/env bash
# Builds the effect for the web page (the WebAssembly module and the page,
# in web/dist) with Debian's emscripten, then serves web/dist on 127.0.0.1
# and prints the address. --build-only stops after the build; --one-thread
# serves the page without cross-origin isolation, where it renders on one
# thread; --port N picks the port (default 8125).
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=false
serve_flags=(--isolated)
while (($#)); do
  case "$1" in
    --build-only) build_only=true ;;
    --one-thread) serve_flags=() ;;
    --port) serve_flags+=(--port "$2"); shift ;;
    *) echo "usage: scripts/web.sh [--build-only] [--one-thread] [--port N]" >&2; exit 2 ;;
  esac
  shift
done

scripts/install-packages.sh emscripten nodejs cmake ninja-build
# Debian's emscripten runs its JavaScript optimiser with Debian's acorn,
# which a Node from elsewhere does not look for.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
start=$(date +%s)
mkdir -p build
emcmake cmake -S web -B build/web -G Ninja -DCMAKE_BUILD_TYPE=Release >build/web-configure.log 2>&1 ||
  { cat build/web-configure.log >&2; exit 1; }
# The pthreads build warns that growable shared memory is slower for
# JavaScript's views of it, which the page touches twice a frame.
cmake --build build/web -j "$(nproc)" | { grep -v -e 'pthreads-mem-growth' -e '^\[' || true; }
echo "web build: $(($(date +%s) - start)) s, in web/dist" >&2
$build_only && exit 0
exec node web/serve.mjs "${serve_flags[@]}"
