#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, and any named on the
# command line, only when missing. The frei0r filter's tests run the real
# hosts (ffmpeg, melt, gst-launch-1.0); frei0r-plugins holds the filters its
# benchmark compares with; expat serves the OpenFX test host; the farm test
# starts a one-node cluster of Slurm's daemons (slurm-wlm, munge); the
# presets' contact sheet labels its tiles in DejaVu Sans; groff checks the
# manual page; openexr's exrheader tells the tests an EXR's sample types,
# OpenEXR's core library reads an EXR's channel list for the command line,
# and libtiff reads and writes the float TIFFs FFmpeg has no codec for.
set -euo pipefail
exec "$(dirname "$0")/install-packages.sh" cmake ninja-build g++ pkg-config binutils libgtest-dev \
  libbenchmark-dev libpng-dev dpkg-dev file ffmpeg \
  frei0r-plugins-dev melt gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-bad \
  frei0r-plugins clang libclang-rt-14-dev fonts-dejavu-core groff-base \
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev \
  libavformat59 libavcodec59 libswscale6 libavutil57 libexpat1-dev slurm-wlm munge openexr libopenexr-dev libtiff-dev "$@"
