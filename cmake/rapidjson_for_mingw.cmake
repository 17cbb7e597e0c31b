# SPDX-License-Identifier: MIT
# RapidJSON for the mingw build. Its headers are the same for every target,
# but Debian installs them in /usr/include, which must never be on a mingw
# include path (glibc's headers would shadow the Windows ones). A folder that
# holds nothing but a link to the rapidjson headers gives exactly those.
set(ZARNGEO_RAPIDJSON_HEADERS /usr/include/rapidjson CACHE PATH "RapidJSON's header folder")
if(NOT EXISTS ${ZARNGEO_RAPIDJSON_HEADERS}/document.h)
  message(FATAL_ERROR "RapidJSON headers not found in ${ZARNGEO_RAPIDJSON_HEADERS} (rapidjson-dev)")
endif()
set(ZARNGEO_RAPIDJSON_INCLUDE ${CMAKE_BINARY_DIR}/rapidjson-include)
file(MAKE_DIRECTORY ${ZARNGEO_RAPIDJSON_INCLUDE})
file(CREATE_LINK ${ZARNGEO_RAPIDJSON_HEADERS} ${ZARNGEO_RAPIDJSON_INCLUDE}/rapidjson SYMBOLIC)
add_library(zarngeo_rapidjson INTERFACE)
target_include_directories(zarngeo_rapidjson SYSTEM INTERFACE ${ZARNGEO_RAPIDJSON_INCLUDE})
