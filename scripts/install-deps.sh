#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, and any named on the
# command line, only when missing.
set -euo pipefail
exec "$(dirname "$0")/install-packages.sh" cmake ninja-build g++ pkg-config binutils libgtest-dev \
  libbenchmark-dev libpng-dev clang libclang-rt-14-dev "$@"
