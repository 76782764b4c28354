#!/usr/bin/env bash
# The install tree as users get it: `cmake --install` into a temporary
# prefix, the program run from there (and from a moved copy of the tree), and,
# when run as root with no splintra package already installed, the Debian
# package built by CPack installed with dpkg, run, and removed again.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

"$build/splintra_demo_picture" "$scratch/in.png"
"$build/splintra" render "$scratch/in.png" "$scratch/expected.png" --preset "$source/presets/vhs-grain.txt"

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for f in bin/splintra lib/splintra/Splintra.so share/man/man1/splintra.1.gz share/splintra/presets/vhs-grain.txt \
         share/doc/splintra/copyright share/doc/splintra/changelog.gz; do
  [[ -e "$scratch/prefix/$f" ]] || fail "$f is not installed"
done
[[ ! -e "$scratch/prefix/bin/Splintra.so" ]] || fail "the plug-in is installed beside the program"
presets=$(find "$source/presets" -name '*.txt' | wc -l)
installed=$(find "$scratch/prefix/share/splintra/presets" -name '*.txt' | wc -l)
[[ $installed -eq $presets ]] || fail "$installed of $presets presets installed"

render_with() {  # PROGRAM OUT: the demo picture with an installed preset, by name
  "$1" render "$scratch/in.png" "$2" --preset vhs-grain
  cmp -s "$scratch/expected.png" "$2" || fail "$1 renders other pixels than the build folder's program"
}
render_with "$scratch/prefix/bin/splintra" "$scratch/installed.png"
mv "$scratch/prefix" "$scratch/moved"
render_with "$scratch/moved/bin/splintra" "$scratch/moved.png"

if [[ $(id -u) -ne 0 ]] || ! command -v dpkg >/dev/null; then
  echo "install test: not root, the Debian package is not installed" >&2
  exit 0
fi
(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
deb=$(ls "$scratch"/package/splintra_*.deb)
# What lintian asks of every package: a copyright file, a changelog, a
# compressed manual page; lintian itself judges when it is installed.
listing=$(dpkg-deb -c "$deb")
for f in ./usr/share/doc/splintra/copyright ./usr/share/doc/splintra/changelog.gz ./usr/share/man/man1/splintra.1.gz; do
  grep -q " $f\$" <<<"$listing" || fail "the package lacks $f"
done
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" >&2 || fail "lintian finds errors in the package"
fi
# One package test at a time on the machine; a splintra someone installed stays.
exec 9>/tmp/splintra-package-test.lock
flock 9
if [[ "$(dpkg-query -W -f='${Status}' splintra 2>/dev/null)" == "install ok installed" ]]; then
  echo "install test: a splintra package is installed already; leaving it alone" >&2
  exit 0
fi
trap 'dpkg -P splintra >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
dpkg -i "$deb" >/dev/null
[[ -x /usr/bin/splintra && -e /usr/lib/splintra/Splintra.so ]] || fail "dpkg -i did not install the files"
render_with /usr/bin/splintra "$scratch/packaged.png"
dpkg -P splintra >/dev/null
[[ ! -e /usr/bin/splintra && ! -e /usr/lib/splintra/Splintra.so ]] || fail "dpkg -P left files behind"
echo "install test: prefix, moved tree and Debian package all render the same"
