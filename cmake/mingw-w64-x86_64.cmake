# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads
# flavour); programs built here run under Wine, so CTest can run them too.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZARNGEO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZARNGEO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZARNGEO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZARNGEO_MINGW_TRIPLET}-windres)
set(CMAKE_AR /usr/bin/${ZARNGEO_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${ZARNGEO_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

# Debian's 64-bit loader (/usr/lib/wine/wine64, not on PATH), started with
# address-space randomisation off so that it cannot fail to start (see the
# script).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine64-fixed-layout.sh)

# zlib as the static libz.a of Debian's libz-mingw-w64-dev, never the import
# library of zlib1.dll (libcurl for mingw is linked with it).
set(ZLIB_USE_STATIC_LIBS ON)

# Headers and libraries come from the mingw sysroot and from the prefixes
# given in CMAKE_PREFIX_PATH (appended to the root path), never from the
# build machine's /usr.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ZARNGEO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
