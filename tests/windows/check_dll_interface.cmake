# SPDX-License-Identifier: MIT
# cmake -DOBJDUMP=... -DDLL=... [-DHOST=ON] -P check_dll_interface.cmake
cmake_policy(VERSION 3.25)
# The DLL exports exactly ZarnGeoQuery, undecorated, and imports only from
# DLLs that every Windows system has: libcurl and the C++ runtime are inside.
# It names no Linux CA path. With HOST, DLL is zarngeo-query.exe, which links
# the library's code in: the same imports, and no export table to check.
set(system_dlls advapi32.dll bcrypt.dll crypt32.dll kernel32.dll msvcrt.dll ws2_32.dll
  winmm.dll user32.dll secur32.dll iphlpapi.dll ntdll.dll)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
if(NOT import_lines)
  message(FATAL_ERROR "no import table found in ${DLL}")
endif()
foreach(line IN LISTS import_lines)
  string(REGEX REPLACE "DLL Name: *" "" name "${line}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" lower)
  message(STATUS "imports ${name}")
  if(NOT lower IN_LIST system_dlls)
    message(SEND_ERROR "imports ${name}, which is not a Windows system DLL")
  endif()
endforeach()

# The name table lines look like "\t[   0] ZarnGeoQuery".
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[ *[0-9]+\\][^\n]*\n)*)"
       table "${dump}")
string(REGEX MATCHALL "\\] [^\n]+" exports "${CMAKE_MATCH_1}")
list(TRANSFORM exports REPLACE "^\\] " "")
message(STATUS "exports ${exports}")
if(NOT HOST AND NOT exports STREQUAL "ZarnGeoQuery")
  message(FATAL_ERROR "exports must be exactly ZarnGeoQuery, found: '${exports}'")
endif()

# TLS trusts the Windows certificate store: no Linux CA file or folder may be
# baked in, where a Windows host would look for it first.
file(STRINGS ${DLL} ca_paths REGEX "/etc/ssl|/etc/pki|ca-certificates|ca-bundle")
if(ca_paths)
  message(FATAL_ERROR "a Linux CA path is compiled in: ${ca_paths}")
endif()
