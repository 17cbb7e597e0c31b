# SPDX-License-Identifier: MIT
# zarngeo_add_version_resource(TARGET): compiles the version resource into
# the DLL with the toolchain's windres. The version is the project's, the
# copyright line is the one in LICENSE, the description the project's own.
enable_language(RC)

function(zarngeo_add_version_resource target)
  set(ZARNGEO_RC_VERSION_NUMBERS
    "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(ZARNGEO_RC_DESCRIPTION "zarngeo: ${PROJECT_DESCRIPTION}")
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE ZARNGEO_RC_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
  if(NOT ZARNGEO_RC_COPYRIGHT)
    message(FATAL_ERROR "no Copyright line in ${PROJECT_SOURCE_DIR}/LICENSE")
  endif()
  set(rc_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/zarngeo.rc.in ${rc_file} @ONLY)
  target_sources(${target} PRIVATE ${rc_file})
endfunction()
