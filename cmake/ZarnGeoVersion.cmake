# SPDX-License-Identifier: MIT
# The version is written once, in the public header (ZARNGEO_VERSION_MAJOR,
# _MINOR, _PATCH and the ZARNGEO_VERSION string), so that the header in the
# source tree is whole on its own: in-tree users and the Windows zip take it
# as it is. The project's version is read from there.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../include/zarngeo.h zarngeo_version_defines
  REGEX "^#define ZARNGEO_VERSION(_MAJOR|_MINOR|_PATCH)? ")
foreach(part MAJOR MINOR PATCH)
  if(NOT zarngeo_version_defines MATCHES "#define ZARNGEO_VERSION_${part} ([0-9]+)")
    message(FATAL_ERROR "include/zarngeo.h defines no ZARNGEO_VERSION_${part}")
  endif()
  set(ZARNGEO_HEADER_VERSION_${part} ${CMAKE_MATCH_1})
endforeach()
set(ZARNGEO_HEADER_VERSION
  "${ZARNGEO_HEADER_VERSION_MAJOR}.${ZARNGEO_HEADER_VERSION_MINOR}.${ZARNGEO_HEADER_VERSION_PATCH}")
if(NOT zarngeo_version_defines MATCHES "#define ZARNGEO_VERSION \"([^\"]*)\""
   OR NOT CMAKE_MATCH_1 STREQUAL ZARNGEO_HEADER_VERSION)
  message(FATAL_ERROR "include/zarngeo.h: ZARNGEO_VERSION \"${CMAKE_MATCH_1}\" is not "
    "ZARNGEO_VERSION_MAJOR.MINOR.PATCH (${ZARNGEO_HEADER_VERSION})")
endif()
unset(zarngeo_version_defines)
