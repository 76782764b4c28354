# The Debian package of the install tree (scripts/package.sh builds it):
# splintra in /usr/bin, the plug-in in /usr/lib/splintra, the frei0r filter
# in /usr/lib/frei0r-1, presets, the compressed manual page and the copyright
# file under /usr/share. Library dependencies come from dpkg-shlibdeps.
include(GNUInstallDirs)
set(SPLINTRA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/splintra)
configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/changelog)
add_custom_target(splintra_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${SPLINTRA_DOC_DIR})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME splintra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Block-corruption and glitch effect, with a command-line renderer")
# Lines of the long description stay under 80 characters, as Debian's tools ask.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Splintra lays a grid of blocks over each frame and redraws a seeded share of"
  "them from shifted or swapped places, with fill patterns, RGB split, edge"
  "decay, luma gating, a temporal freeze, a global mosaic and grain."
  "The splintra command renders it on pictures (PNG, JPEG, TIFF, DPX, OpenEXR,"
  "WebP, BMP), image sequences and video (mp4, mov, mkv, webm, avi, with the"
  "audio copied), with presets, keys over frames and parallel jobs."
  "The package also holds the effect as the frei0r filter splintra.so for"
  "ffmpeg, MLT (melt, Kdenlive, Shotcut) and GStreamer, with Kdenlive's and"
  "Shotcut's descriptions of it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Splintra developers <splintra@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
