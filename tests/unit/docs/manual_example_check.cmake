# SPDX-License-Identifier: MIT
# ZarnGeoQuery(3) and docs/api.md show a host the same code for telling a
# failed transfer from an unusable reply: the page's example must stand in
# api.md word for word, and the prototype in the header.
#   cmake -DPAGE=... -DAPI=... -DHEADER=... -P manual_example_check.cmake
file(READ ${PAGE} page)
file(READ ${API} api)
file(READ ${HEADER} header)
string(FIND "${page}" "```\nGeoQueryResult record;" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${PAGE}: no example starting with GeoQueryResult record;")
endif()
math(EXPR start "${start} + 4")
string(SUBSTRING "${page}" ${start} -1 rest)
string(FIND "${rest}" "```" end)
string(SUBSTRING "${rest}" 0 ${end} example)
string(FIND "${api}" "```c\n${example}```" found)
if(found EQUAL -1)
  message(FATAL_ERROR "the example of ${PAGE} is not in ${API}:\n${example}")
endif()
foreach(piece "int32_t ZarnGeoQuery(const char" "GeoQueryResult" "ZARNGEO_REPLY_FLAT 0"
    "ZARNGEO_REPLY_NESTED 1")
  string(FIND "${header}" "${piece}" inHeader)
  if(inHeader EQUAL -1)
    message(FATAL_ERROR "${HEADER} has no ${piece}, which ${PAGE} names")
  endif()
endforeach()
message(STATUS "ZarnGeoQuery(3) shows the example of api.md")
