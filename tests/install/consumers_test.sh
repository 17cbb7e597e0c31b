#!/bin/sh
# SPDX-License-Identifier: MIT
# consumers_test.sh BUILD_DIR
# Takes a plain build of the sources (configured with the default install
# prefix) the way users who build from source take the library: installs it
# with `cmake --install` into a tree elsewhere, and builds and runs against
# that tree a CMake project (find_package), a pkg-config Makefile (the moved
# tree found with pkg-config --define-prefix) and the README's C example.
# Then builds a project that adds the sources with add_subdirectory: it gets
# the library alone.
# Queries go to the sample service at ZARNGEO_SAMPLE_URL (see
# tools/sample_service/with_sample_service.sh).
set -eu
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$build/consumers-test
url=${ZARNGEO_SAMPLE_URL:?the sample service URL is not set}
expected="0 39.9042 116.4074 550"
jobs=$(nproc)
step_name=consumers-test
. "$source_dir/tests/install/checks.sh"

rm -rf "$work"
mkdir -p "$work"

step "cmake --install into $work/tree"
cmake --install "$build" --prefix "$work/tree" >/dev/null
pcdir=$(dirname "$(find "$work/tree" -name zarngeo.pc)")
libdir=$(dirname "$pcdir")
[ -x "$work/tree/bin/zarngeo-query" ] || fail "bin/zarngeo-query was not installed"
check_library "$libdir"
check_development_files "$work/tree" "$libdir"
carries_library_code "$work/tree/bin/zarngeo-query"
expect_output "zarngeo-query 1.0.0" first_line "$work/tree/bin/zarngeo-query" --version

step "CMake consumer: find_package(ZarnGeo CONFIG REQUIRED)"
cmake -S "$source_dir/tests/install/cmake_consumer" -B "$work/cmake_consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/tree" >/dev/null
cmake --build "$work/cmake_consumer" -j "$jobs" >/dev/null
uses_library_from "$work/cmake_consumer/where_cmake" "$work/tree"
expect_output "$expected" "$work/cmake_consumer/where_cmake" "$url/flat"
expect_output "$expected" "$work/cmake_consumer/where_cmake" "$url/nested" 1
# A consumer asking for another major version must not get this one.
if refusal=$(cmake -S "$source_dir/tests/install/cmake_consumer" -B "$work/cmake_consumer_v2" \
  -G Ninja -DCMAKE_PREFIX_PATH="$work/tree" -DZARNGEO_WANTED_VERSION=2.0 2>&1); then
  fail "find_package(ZarnGeo 2.0) accepted version 1"
fi
case "$refusal" in
  *"version: 1.0.0"*) ;;
  *) fail "find_package(ZarnGeo 2.0) failed for another reason: $refusal" ;;
esac

step "pkg-config consumer: a Makefile, with pkg-config --define-prefix"
pkg_config="pkg-config --define-prefix"
expect_output 1.0.0 env PKG_CONFIG_PATH="$pcdir" $pkg_config --modversion zarngeo
flags=$(PKG_CONFIG_PATH=$pcdir $pkg_config --cflags --libs zarngeo)
[ "${flags% }" = "-I$work/tree/include -L$libdir -lzarngeo" ] ||
  fail "pkg-config --define-prefix gave '$flags' for the tree at $work/tree"
mkdir -p "$work/pkgconfig_consumer"
PKG_CONFIG_PATH=$pcdir make -s -C "$source_dir/tests/install/pkgconfig_consumer" \
  PKG_CONFIG="$pkg_config" OUT="$work/pkgconfig_consumer" >/dev/null
uses_library_from "$work/pkgconfig_consumer/where_pc" "$work/tree"
expect_output "$expected" "$work/pkgconfig_consumer/where_pc" "$url/flat"

step "the README's C example builds against the installed tree"
awk '/^```c$/ { inside = 1; next } inside && /^```$/ { exit } inside' "$source_dir/README.md" \
  >"$work/readme_example.c"
[ -s "$work/readme_example.c" ] || fail "no C example in README.md"
# shellcheck disable=SC2046 # pkg-config's flags are meant to split
cc -std=c11 -Wall -Wextra -Werror $(PKG_CONFIG_PATH=$pcdir $pkg_config --cflags zarngeo) \
  -o "$work/readme_example" "$work/readme_example.c" \
  $(PKG_CONFIG_PATH=$pcdir $pkg_config --libs zarngeo)

step "add_subdirectory consumer: the library alone"
cmake -S "$source_dir/tests/install/subdirectory_consumer" -B "$work/subdirectory_consumer" \
  -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARNGEO_SOURCE_DIR="$source_dir" >/dev/null
cmake --build "$work/subdirectory_consumer" -j "$jobs" >/dev/null
expect_output "$expected" "$work/subdirectory_consumer/where_subdirectory" "$url/flat"

step "all checks passed"
