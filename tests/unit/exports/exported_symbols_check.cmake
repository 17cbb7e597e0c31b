# SPDX-License-Identifier: MIT
# cmake -DNM=nm -DREADELF=readelf -DLIBRARY=libzarngeo.so.1.0.0 -DSONAME=libzarngeo.so.1 -P ...
# The library's dynamic symbol table must define ZarnGeoQuery and nothing
# else: no RapidJSON template, no libstdc++ instantiation, no helper of ours.
# Its SONAME must carry the major version.
foreach(variable NM READELF LIBRARY SONAME)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
  OUTPUT_VARIABLE defined RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${defined}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " .*" "" name "${line}")
  list(APPEND names "${name}")
endforeach()
if(NOT names STREQUAL "ZarnGeoQuery")
  message(FATAL_ERROR "${LIBRARY} defines these dynamic symbols, not just ZarnGeoQuery:\n${defined}")
endif()
if(NOT defined MATCHES "^ZarnGeoQuery T ")
  message(FATAL_ERROR "ZarnGeoQuery is not a function in the text section:\n${defined}")
endif()

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed OR NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[([^]]*)\\]")
  message(FATAL_ERROR "no SONAME in ${LIBRARY}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL SONAME)
  message(FATAL_ERROR "SONAME is ${CMAKE_MATCH_1}, expected ${SONAME}")
endif()
message(STATUS "${LIBRARY}: exports only ZarnGeoQuery, SONAME ${SONAME}")
