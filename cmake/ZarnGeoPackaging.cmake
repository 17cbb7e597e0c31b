# `cpack` in a build tree makes a Debian package of the installed tree. Its
# Depends line comes from dpkg-shlibdeps (so libcurl4 is declared with the
# version the library was linked against); configure with
# CMAKE_INSTALL_PREFIX=/usr so that GNUInstallDirs picks Debian's multiarch
# library directory.
set(CPACK_PACKAGE_NAME zarngeo)
set(CPACK_PACKAGE_VENDOR zarngeo)
set(CPACK_PACKAGE_CONTACT "zarngeo maintainers <zarngeo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "A shared library with one C function, ZarnGeoQuery, that fetches a location\n"
  "service's URL with libcurl and reads its JSON reply into a 32-byte record.\n"
  "Ships the library, its header, CMake package and pkg-config file, and the\n"
  "zarngeo-query command-line host.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
