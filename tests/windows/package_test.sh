#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The zip as a Windows host gets it, unpacked into WORK_DIR and tried one way:
#
#   package_test.sh contents ZIP WORK_DIR WINE CONSUMER.c CHECK_DLL_INTERFACE.cmake
#     the files it holds (LICENSE and the notices as in the source tree), the
#     stripped DLL's interface, the imports of zarngeo-query.exe (system DLLs
#     and zarngeo.dll), and a C program built against its header and
#     mingw import library with mingw, run under Wine
#   package_test.sh msvc-host ZIP WORK_DIR WINE HOST.c CLANG LLD_LINK
#     HOST.c compiled for the MSVC ABI and linked by lld-link against
#     zarngeo.lib, as MSVC would link it, run against the sample service
#   package_test.sh cmake-consumer ZIP WORK_DIR WINE
#     tests/install/cmake_consumer built with mingw-w64 through the zip's
#     CMake package, run against the sample service; asking for version 2.0,
#     and a build for Linux, are refused
#
# The sample service's URL comes in ZARNGEO_SAMPLE_URL (see
# tools/sample_service/with_sample_service.sh).
set -euo pipefail
check=$1 zip=$2 work=$3 wine=$4
shift 4
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

fail() {
  echo "package_test: $*" >&2
  exit 1
}
[ -f "$zip" ] || fail "$zip is missing (build zarngeo_windows_package)"
rm -rf "$work" && mkdir -p "$work"
(cd "$work" && cmake -E tar xf "$zip")
root=$work/$(basename "$zip" .zip)

# run_beside_dll PROGRAM ARG...: PROGRAM copied next to the zip's DLL, so
# Windows finds the DLL in the program's folder, and run there under Wine.
run_beside_dll() {
  cp "$1" "$root/bin/"
  local program
  program=$(basename "$1")
  shift
  (cd "$root/bin" && timeout 60 "$wine" "$program" "$@" | tr -d '\r')
}

contents() {
  local consumer=$1 interface_check=$2
  local expected="LICENSE README.txt THIRD-PARTY-NOTICES bin/zarngeo-query.exe bin/zarngeo.dll"
  expected+=" include/zarngeo.h"
  expected+=" lib/cmake/ZarnGeo/ZarnGeoConfig.cmake lib/cmake/ZarnGeo/ZarnGeoConfigVersion.cmake"
  expected+=" lib/libzarngeo.dll.a lib/zarngeo.def lib/zarngeo.lib"
  local found
  found=$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$found" != "$expected" ]; then
    echo "package_test: the zip holds: $found" >&2
    fail "expected:      $expected"
  fi
  for file in LICENSE THIRD-PARTY-NOTICES; do
    cmp -s "$source_dir/$file" "$root/$file" || fail "$file differs from the source tree's"
  done
  # libcurl, nghttp2 and zlib are linked into the DLL: their notices must
  # travel with it.
  grep -q "COPYRIGHT AND PERMISSION NOTICE" "$root/THIRD-PARTY-NOTICES" ||
    fail "THIRD-PARTY-NOTICES lacks libcurl's notice"
  grep -q "nghttp2 contributors" "$root/THIRD-PARTY-NOTICES" ||
    fail "THIRD-PARTY-NOTICES lacks nghttp2's notice"
  grep -q "Jean-loup Gailly and Mark Adler" "$root/THIRD-PARTY-NOTICES" ||
    fail "THIRD-PARTY-NOTICES lacks zlib's notice"

  cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DDLL="$root/bin/zarngeo.dll" -P "$interface_check"
  # The tool links the library's code in and imports system DLLs only.
  cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DDLL="$root/bin/zarngeo-query.exe" -DHOST=ON \
    -P "$interface_check"

  x86_64-w64-mingw32-gcc-posix -std=c11 -Wall -Wextra -Wpedantic -Werror -I "$root/include" \
    "$consumer" -L "$root/lib" -lzarngeo -o "$work/consumer.exe"
  local output
  output=$(run_beside_dll "$work/consumer.exe")
  echo "$output"
  [ "$output" == "empty=-1 refused=-1 record=untouched" ] || fail "the mingw consumer printed that"
}

msvc_host() {
  local host=$1 clang=$2 lld_link=$3
  local url=${ZARNGEO_SAMPLE_URL:?run under tools/sample_service/with_sample_service.sh}
  # No MSVC runtime: the host is freestanding and starts at HostMain; kernel32
  # comes from mingw's import library, zarngeo from the zip's MSVC one.
  "$clang" --target=x86_64-pc-windows-msvc -ffreestanding -std=c11 -O2 -Wall -Wextra -Wpedantic \
    -Werror -I "$root/include" -c "$host" -o "$work/msvc_host.obj"
  "$lld_link" /nologo /nodefaultlib /entry:HostMain /subsystem:console "$work/msvc_host.obj" \
    "$root/lib/zarngeo.lib" /usr/x86_64-w64-mingw32/lib/libkernel32.a /out:"$work/msvc_host.exe"
  local output
  output=$(run_beside_dll "$work/msvc_host.exe" "$url") || true
  echo "$output"
  [ "$output" == "$(printf 'ok %s\n' flat nested flat-error refused)" ] ||
    fail "the MSVC-ABI host's records are not the expected ones"
}

cmake_consumer() {
  local url=${ZARNGEO_SAMPLE_URL:?run under tools/sample_service/with_sample_service.sh}
  local project=$source_dir/tests/install/cmake_consumer
  # Relocatable: nothing in the package points back into the build tree.
  if grep -rlF "$(dirname "$zip")" "$root/lib/cmake"; then
    fail "the CMake package names the folder it was built in"
  fi
  # A cross build finds packages only under its root paths: the unpacked zip
  # is one, as the folder it lies in is on Windows.
  local configure=(cmake -S "$project" -G Ninja -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake"
    -DCMAKE_FIND_ROOT_PATH="$root" -DCMAKE_PREFIX_PATH="$root"
    "-DCMAKE_EXE_LINKER_FLAGS=-static -static-libgcc -static-libstdc++")
  "${configure[@]}" -B "$work/consumer" >/dev/null
  cmake --build "$work/consumer" >/dev/null
  local output
  output=$(run_beside_dll "$work/consumer/where_cmake.exe" "$url/flat")
  [ "$output" == "0 39.9042 116.4074 550" ] || fail "where_cmake $url/flat printed '$output'"
  output=$(run_beside_dll "$work/consumer/where_cmake.exe" "$url/nested" 1)
  [ "$output" == "0 39.9042 116.4074 550" ] || fail "where_cmake $url/nested 1 printed '$output'"
  echo "find_package(ZarnGeo 1.0): built, both forms read"

  local refusal
  if refusal=$("${configure[@]}" -B "$work/consumer-2.0" -DZARNGEO_WANTED_VERSION=2.0 2>&1); then
    fail "find_package(ZarnGeo 2.0) accepted version 1"
  fi
  case "$refusal" in
    *"version: 1.0.0"*) echo "find_package(ZarnGeo 2.0): refused" ;;
    *) fail "find_package(ZarnGeo 2.0) failed for another reason: $refusal" ;;
  esac
  if refusal=$(cmake -S "$project" -B "$work/consumer-linux" -G Ninja -DCMAKE_PREFIX_PATH="$root" \
    2>&1); then
    fail "a Linux build took the Windows package"
  fi
  case "$refusal" in
    *"zarngeo for Windows hosts"*) echo "a Linux build: refused" ;;
    *) fail "the Linux build failed for another reason: $refusal" ;;
  esac
}

case "$check" in
  contents) contents "$@" ;;
  msvc-host) msvc_host "$@" ;;
  cmake-consumer) cmake_consumer "$@" ;;
  *) fail "no check '$check'" ;;
esac
