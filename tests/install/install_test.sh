#!/bin/sh
# install_test.sh BUILD_DIR
# Takes a built tree of the `package` preset the way users take the library:
# installs it with `cmake --install`, builds and runs a CMake consumer and a
# pkg-config consumer against the installed tree, then makes the Debian
# package, unpacks it into a scratch root with `dpkg -x` and runs the C host,
# the Python host and the packaged zarngeo-query against that.
# Queries go to the sample service at ZARNGEO_SAMPLE_URL (see
# tools/sample_service/with_sample_service.sh).
set -eu
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$build/install-test
url=${ZARNGEO_SAMPLE_URL:?the sample service URL is not set}
expected_flat="0 39.9042 116.4074 550"
expected_nested="0 39.9042 116.4074 550"
jobs=$(nproc)

step() { echo "install-test: $*"; }
fail() {
  echo "install-test: FAILED: $*" >&2
  exit 1
}
# expect_output WANTED COMMAND...: runs COMMAND and compares its standard output.
expect_output() {
  wanted=$1
  shift
  got=$("$@") || fail "$* exited with status $?"
  [ "$got" = "$wanted" ] || fail "$*: printed '$got', expected '$wanted'"
}
# uses_library_from PROGRAM DIR: the dynamic loader resolves libzarngeo from DIR.
uses_library_from() {
  resolved=$(ldd "$1" | sed -n 's/^[[:space:]]*libzarngeo\.so\.1 => \([^ ]*\) .*/\1/p')
  case "$resolved" in
    "$2"/*) ;;
    *) fail "$1 loads libzarngeo.so.1 from '$resolved', not from $2" ;;
  esac
}
# check_library LIBDIR: the SONAME links and the exported symbol table.
check_library() {
  [ "$(readlink "$1/libzarngeo.so")" = libzarngeo.so.1 ] || fail "$1/libzarngeo.so link"
  [ "$(readlink "$1/libzarngeo.so.1")" = libzarngeo.so.1.0.0 ] || fail "$1/libzarngeo.so.1 link"
  cmake -DNM=nm -DREADELF=readelf -DLIBRARY="$1/libzarngeo.so.1.0.0" -DSONAME=libzarngeo.so.1 \
    -P "$source_dir/tests/exports/exported_symbols_check.cmake"
}
# check_private_dependencies PREFIX PCDIR: building against the library needs
# neither RapidJSON nor libcurl's development files.
check_private_dependencies() {
  if grep -ril rapidjson "$1/include" "$(dirname "$2")/cmake" "$2/zarngeo.pc"; then
    fail "the files above mention RapidJSON"
  fi
  if grep -il curl "$(dirname "$2")"/cmake/ZarnGeo/* "$2/zarngeo.pc"; then
    fail "the files above make consumers look for libcurl"
  fi
  [ -z "$(PKG_CONFIG_PATH=$2 pkg-config --print-requires --print-requires-private zarngeo)" ] ||
    fail "zarngeo.pc requires other packages"
}

rm -rf "$work"
mkdir -p "$work"

step "cmake --install into $work/tree"
cmake --install "$build" --prefix "$work/tree" >/dev/null
pcdir=$(dirname "$(find "$work/tree" -name zarngeo.pc)")
libdir=$(dirname "$pcdir")
for file in include/zarngeo.h bin/zarngeo-query; do
  [ -f "$work/tree/$file" ] || fail "$file was not installed"
done
[ -f "$libdir/cmake/ZarnGeo/ZarnGeoConfig.cmake" ] || fail "no CMake package config"
[ -f "$libdir/cmake/ZarnGeo/ZarnGeoConfigVersion.cmake" ] || fail "no CMake package version file"
check_library "$libdir"
check_private_dependencies "$work/tree" "$pcdir"

step "CMake consumer: find_package(ZarnGeo CONFIG REQUIRED)"
cmake -S "$source_dir/tests/install/cmake_consumer" -B "$work/cmake_consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/tree" >/dev/null
cmake --build "$work/cmake_consumer" -j "$jobs" >/dev/null
uses_library_from "$work/cmake_consumer/where_cmake" "$work/tree"
expect_output "$expected_flat" "$work/cmake_consumer/where_cmake" "$url/flat"
expect_output "$expected_nested" "$work/cmake_consumer/where_cmake" "$url/nested" 1
# A consumer asking for another major version must not get this one.
if refusal=$(cmake -S "$source_dir/tests/install/cmake_consumer" -B "$work/cmake_consumer_v2" \
  -G Ninja -DCMAKE_PREFIX_PATH="$work/tree" -DZARNGEO_WANTED_VERSION=2.0 2>&1); then
  fail "find_package(ZarnGeo 2.0) accepted version 1"
fi
case "$refusal" in
  *"version: 1.0.0"*) ;;
  *) fail "find_package(ZarnGeo 2.0) failed for another reason: $refusal" ;;
esac

step "pkg-config consumer: a Makefile"
mkdir -p "$work/pkgconfig_consumer"
expect_output 1.0.0 env PKG_CONFIG_PATH="$pcdir" pkg-config --modversion zarngeo
PKG_CONFIG_PATH=$pcdir make -s -C "$source_dir/tests/install/pkgconfig_consumer" \
  OUT="$work/pkgconfig_consumer" >/dev/null
uses_library_from "$work/pkgconfig_consumer/where_pc" "$work/tree"
expect_output "$expected_flat" "$work/pkgconfig_consumer/where_pc" "$url/flat"

step "the README's C example builds against the installed tree"
awk '/^```c$/ { inside = 1; next } inside && /^```$/ { exit } inside' "$source_dir/README.md" \
  >"$work/readme_example.c"
[ -s "$work/readme_example.c" ] || fail "no C example in README.md"
# shellcheck disable=SC2046 # pkg-config's flags are meant to split
cc -std=c11 -Wall -Wextra -Werror $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags zarngeo) \
  -o "$work/readme_example" "$work/readme_example.c" \
  $(PKG_CONFIG_PATH=$pcdir pkg-config --libs zarngeo)

step "cpack: the Debian package"
(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
deb=$(find "$work/deb" -maxdepth 1 -name 'zarngeo_*.deb')
[ -n "$deb" ] || fail "cpack made no zarngeo_*.deb"
expect_output zarngeo dpkg-deb -f "$deb" Package
expect_output 1.0.0 dpkg-deb -f "$deb" Version
dpkg-deb -f "$deb" Depends | grep -Eq '(^|, )libcurl4( |,|$)' ||
  fail "the package does not depend on libcurl4: $(dpkg-deb -f "$deb" Depends)"
if dpkg-deb -c "$deb" | grep -i rapidjson; then fail "the package ships RapidJSON files"; fi

step "dpkg -x into $work/root"
dpkg -x "$deb" "$work/root"
root_pcdir=$(dirname "$(find "$work/root" -name zarngeo.pc)")
root_libdir=$(dirname "$root_pcdir")
check_library "$root_libdir"
check_private_dependencies "$work/root/usr" "$root_pcdir"

step "C11 host against the unpacked package"
# shellcheck disable=SC2046 # pkg-config's flags are meant to split
cc -std=c11 -Wall -Wextra -Wpedantic -Werror \
  $(PKG_CONFIG_PATH=$root_pcdir pkg-config --cflags zarngeo) \
  -o "$work/c_host" "$source_dir/tests/hosts/c_host.c" \
  $(PKG_CONFIG_PATH=$root_pcdir pkg-config --libs zarngeo) -Wl,-rpath,"$root_libdir"
uses_library_from "$work/c_host" "$work/root"
"$work/c_host"

step "Python ctypes host against the unpacked package"
python3 "$source_dir/tests/hosts/ctypes_host.py" "$root_libdir/libzarngeo.so.1"

step "zarngeo-query from the unpacked package"
uses_library_from "$work/root/usr/bin/zarngeo-query" "$work/root"
expect_output "zarngeo-query 1.0.0" "$work/root/usr/bin/zarngeo-query" --version
expect_output 'position: latitude 39.9042, longitude 116.4074, radius 550 (from "location")' \
  "$work/root/usr/bin/zarngeo-query" "$url/nested/chunked" nested

step "all checks passed"
