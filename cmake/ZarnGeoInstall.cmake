# SPDX-License-Identifier: MIT
# The installed tree: the public header, the shared library with its SONAME
# links, a CMake package (ZarnGeo::zarngeo) and a pkg-config file. Nothing of
# RapidJSON or libcurl's headers is needed to build against it.
include(CMakePackageConfigHelpers)

set(ZARNGEO_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZarnGeo)

install(TARGETS zarngeo EXPORT ZarnGeoTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_COMPONENT devel
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT devel
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/zarngeo.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT devel)

install(EXPORT ZarnGeoTargets NAMESPACE ZarnGeo::
  DESTINATION ${ZARNGEO_CMAKE_INSTALL_DIR} COMPONENT devel)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZarnGeoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZarnGeoConfig.cmake
  INSTALL_DESTINATION ${ZARNGEO_CMAKE_INSTALL_DIR})
# A consumer asking for 1.x gets any 1.y: the boundary only grows within a major.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZarnGeoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/ZarnGeoConfig.cmake
  ${PROJECT_BINARY_DIR}/ZarnGeoConfigVersion.cmake
  DESTINATION ${ZARNGEO_CMAKE_INSTALL_DIR} COMPONENT devel)

# zarngeo.pc names its prefix literally. pkg-config leaves out -I and -L of
# the system's own folders, so at /usr it gives just -lzarngeo; a tree
# installed or unpacked elsewhere is found with pkg-config --define-prefix,
# which takes the prefix from where the file lies.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(ZARNGEO_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(ZARNGEO_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/zarngeo.pc.in ${PROJECT_BINARY_DIR}/zarngeo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zarngeo.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT devel)
