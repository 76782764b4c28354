# The Debian package of the install tree (scripts/package.sh builds it):
# splintra in /usr/bin, the plug-in in /usr/lib/splintra, presets and the man
# page under /usr/share. Library dependencies come from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME splintra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Block-corruption and glitch effect, with a command-line renderer")
set(CPACK_PACKAGE_DESCRIPTION "Splintra lays a grid of blocks over each frame and redraws a seeded share of them \
from shifted or swapped places, with fill patterns, RGB split, edge decay, luma gating, a temporal freeze, a \
global mosaic and grain. The splintra command renders it on PNG pictures and sequences, with presets and keys \
over frames.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Splintra developers <splintra@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
