#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, and any named on the
# command line, only when missing.
set -euo pipefail
exec "$(dirname "$0")/install-packages.sh" cmake ninja-build g++ pkg-config binutils libgtest-dev \
  libbenchmark-dev libpng-dev dpkg-dev file ffmpeg \
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev \
  libavformat59 libavcodec59 libswscale6 libavutil57 "$@"
