# SPDX-License-Identifier: MIT
# Shell functions shared by the install tests (sourced, not run). The caller
# sets source_dir (the zarngeo sources) and a name for the messages in step_name.

step() { echo "$step_name: $*"; }
fail() {
  echo "$step_name: FAILED: $*" >&2
  exit 1
}
# expect_output WANTED COMMAND...: runs COMMAND and compares its standard output.
expect_output() {
  wanted=$1
  shift
  got=$("$@") || fail "$* exited with status $?"
  [ "$got" = "$wanted" ] || fail "$*: printed '$got', expected '$wanted'"
}
# first_line COMMAND...: runs COMMAND and prints the first line of its output.
first_line() {
  output=$("$@") || return
  printf '%s\n' "$output" | sed -n 1p
}
# uses_library_from PROGRAM DIR: the dynamic loader resolves libzarngeo from DIR.
uses_library_from() {
  resolved=$(ldd "$1" | sed -n 's/^[[:space:]]*libzarngeo\.so\.1 => \([^ ]*\) .*/\1/p')
  case "$resolved" in
    "$2"/*) ;;
    *) fail "$1 loads libzarngeo.so.1 from '$resolved', not from $2" ;;
  esac
}
# carries_library_code PROGRAM: zarngeo-query runs its queries through the
# library's code linked in, and loads no libzarngeo.
carries_library_code() {
  case "$(ldd "$1")" in
    *libzarngeo*) fail "$1 loads libzarngeo: $(ldd "$1")" ;;
  esac
}
# check_library LIBDIR: the SONAME links and the exported symbol table.
check_library() {
  [ "$(readlink "$1/libzarngeo.so.1")" = libzarngeo.so.1.0.0 ] || fail "$1/libzarngeo.so.1 link"
  cmake -DNM=nm -DREADELF=readelf -DLIBRARY="$1/libzarngeo.so.1.0.0" -DSONAME=libzarngeo.so.1 \
    -P "$source_dir/tests/unit/exports/exported_symbols_check.cmake"
}
# check_development_files PREFIX LIBDIR: the header, the .so link, the CMake
# package and zarngeo.pc are there, and building against the library needs
# neither RapidJSON nor libcurl's development files.
check_development_files() {
  [ -f "$1/include/zarngeo.h" ] || fail "no $1/include/zarngeo.h"
  [ "$(readlink "$2/libzarngeo.so")" = libzarngeo.so.1 ] || fail "$2/libzarngeo.so link"
  for file in ZarnGeoConfig.cmake ZarnGeoConfigVersion.cmake ZarnGeoTargets.cmake; do
    [ -f "$2/cmake/ZarnGeo/$file" ] || fail "no $2/cmake/ZarnGeo/$file"
  done
  if grep -ril rapidjson "$1/include" "$2/cmake" "$2/pkgconfig/zarngeo.pc"; then
    fail "the files above mention RapidJSON"
  fi
  if grep -il curl "$2"/cmake/ZarnGeo/* "$2/pkgconfig/zarngeo.pc"; then
    fail "the files above make consumers look for libcurl"
  fi
  [ -z "$(PKG_CONFIG_PATH=$2/pkgconfig pkg-config --print-requires --print-requires-private zarngeo)" ] ||
    fail "zarngeo.pc requires other packages"
}
