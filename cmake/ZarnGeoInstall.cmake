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

# zarngeo.pc finds its prefix from its own place (${pcfiledir}), so a tree
# installed with --prefix anywhere, or unpacked from the package into a
# scratch root, works as it lies.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(ZARNGEO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(ZARNGEO_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(ZARNGEO_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH ZARNGEO_PC_UP "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" ZARNGEO_PC_UP "${ZARNGEO_PC_UP}")
  set(ZARNGEO_PC_PREFIX "\${pcfiledir}/${ZARNGEO_PC_UP}")
  set(ZARNGEO_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(ZARNGEO_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/zarngeo.pc.in ${PROJECT_BINARY_DIR}/zarngeo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zarngeo.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT devel)
