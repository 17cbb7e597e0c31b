# SPDX-License-Identifier: MIT
# Sanitizer and fuzzer instrumentation for every target of the build (clang).
#
# The library is a shared object that the tests dlopen. Under AddressSanitizer
# the runtime is the shared one (-shared-libsan), so the library and its host
# share one runtime and the library still links with --no-undefined; the
# runtime's folder goes into each binary's RPATH. ThreadSanitizer's shared
# runtime must be the first library a process loads, which a dlopen host cannot
# promise, so there (and in fuzzers) the host carries the static runtime and the
# library takes its sanitizer symbols from the host.
set(ZARNGEO_SANITIZE "" CACHE STRING
  "Sanitizers for every target, as for -fsanitize= (clang): address,undefined or thread")
option(ZARNGEO_BUILD_FUZZERS "Build the libFuzzer targets (clang, with address,undefined)" OFF)

set(zarngeo_sanitizers ${ZARNGEO_SANITIZE})
if(ZARNGEO_BUILD_FUZZERS)
  if(NOT zarngeo_sanitizers)
    set(zarngeo_sanitizers address,undefined)
  endif()
  string(APPEND zarngeo_sanitizers ",fuzzer-no-link")
endif()

if(zarngeo_sanitizers)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZARNGEO_SANITIZE and ZARNGEO_BUILD_FUZZERS need clang")
  endif()
  add_compile_options(-fsanitize=${zarngeo_sanitizers} -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  if(zarngeo_sanitizers MATCHES "undefined")
    # RapidJSON's parse stack adds 0 to a null pointer before its first
    # allocation (internal/stack.h), which this check reports on every parse.
    add_compile_options(-fno-sanitize=pointer-overflow)
  endif()
  add_link_options(-fsanitize=${zarngeo_sanitizers})
  if(ZARNGEO_BUILD_FUZZERS OR zarngeo_sanitizers MATCHES "thread")
    set(ZARNGEO_SANITIZER_RUNTIME_IN_HOST ON)
  else()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
      OUTPUT_VARIABLE zarngeo_sanitizer_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
    add_link_options(-shared-libsan "LINKER:-rpath,${zarngeo_sanitizer_runtime_dir}")
    # For hosts not built here (an interpreter), the runtime must be preloaded.
    set(ZARNGEO_SANITIZER_PRELOAD
      "${zarngeo_sanitizer_runtime_dir}/libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so")
  endif()
endif()
