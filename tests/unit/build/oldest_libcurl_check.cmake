# SPDX-License-Identifier: MIT
# Configures the project against a libcurl that claims to be 7.84.0 (a
# pkg-config file and a version header of its own, found first): the
# configure must fail and name the version the library needs.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -P oldest_libcurl_check.cmake
set(fake ${WORK_DIR}/libcurl-7.84)
file(REMOVE_RECURSE ${WORK_DIR})
file(WRITE ${fake}/pkgconfig/libcurl.pc "prefix=${fake}
includedir=\${prefix}/include
Name: libcurl
Description: an older libcurl
Version: 7.84.0
Libs: -lcurl
Cflags: -I\${includedir}
")
file(WRITE ${fake}/include/curl/curlver.h "#define LIBCURL_VERSION \"7.84.0\"\n")
file(WRITE ${fake}/include/curl/curl.h "#include \"curlver.h\"\n")

set(ENV{PKG_CONFIG_PATH} ${fake}/pkgconfig)
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DZARNGEO_BUILD_TESTS=OFF -DZARNGEO_BUILD_TOOLS=OFF -DZARNGEO_BUILD_SAMPLE_SERVICE=OFF
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE_RECURSE ${WORK_DIR})
if(status EQUAL 0)
  message(FATAL_ERROR "the configure took libcurl 7.84.0:\n${output}")
endif()
if(NOT output MATCHES "needs libcurl 7\\.85\\.0 or newer")
  message(FATAL_ERROR "the configure failed without naming the version it needs:\n${output}")
endif()
message(STATUS "refused libcurl 7.84.0, naming 7.85.0")
