#!/bin/sh
# SPDX-License-Identifier: MIT
# debian_packages_test.sh DIST_DIR
# Takes the three Debian packages that `./dev package` leaves in DIST_DIR the
# way users take them: their fields and files, lintian, then unpacked with
# `dpkg -x` into a scratch root, where the C and Python hosts and the packaged
# zarngeo-query run against them, and the runtime package alone, where the C,
# C++ and Python programs of docs/hosts.md run.
# Queries go to the sample service at ZARNGEO_SAMPLE_URL (see
# tools/sample_service/with_sample_service.sh).
set -eu
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
dist=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
url=${ZARNGEO_SAMPLE_URL:?the sample service URL is not set}
version=$(sed -n '1s/^zarngeo (\([^)]*\)).*/\1/p' "$source_dir/debian/changelog")
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
step_name=debian-packages-test
. "$source_dir/tests/install/checks.sh"

deb() { echo "$dist/$1_${version}_$arch.deb"; }
for package in libzarngeo1 libzarngeo-dev zarngeo-tools; do
  [ -f "$(deb $package)" ] || fail "no $(deb $package)"
done

step "fields and files of each package"
# contents PACKAGE: the files (not folders) it ships, one a line.
contents() { dpkg-deb -c "$(deb "$1")" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort; }
expect_output "usr/lib/$multiarch/libzarngeo.so.1
usr/lib/$multiarch/libzarngeo.so.1.0.0
usr/share/doc/libzarngeo1/changelog.gz
usr/share/doc/libzarngeo1/copyright" contents libzarngeo1
# Each listing is read whole before grep looks: grep -q stops at its match.
contents libzarngeo-dev >"$work/dev-files"
contents zarngeo-tools >"$work/tools-files"
grep -qx "usr/lib/$multiarch/libzarngeo.so" "$work/dev-files" ||
  fail "libzarngeo-dev does not ship the libzarngeo.so link"
grep -qx "usr/share/man/man1/zarngeo-query.1.gz" "$work/tools-files" ||
  fail "zarngeo-tools ships no manual page"
grep -qx "usr/share/man/man3/ZarnGeoQuery.3.gz" "$work/dev-files" ||
  fail "libzarngeo-dev ships no ZarnGeoQuery(3)"
# api.md links to hosts.md and troubleshooting.md: they lie beside it
# (compressed alike, when debhelper compresses them).
docs=usr/share/doc/libzarngeo-dev
for page in api hosts troubleshooting; do
  grep -Eqx "$docs/$page\.md(\.gz)?" "$work/dev-files" ||
    fail "libzarngeo-dev does not ship $page.md beside api.md"
done
[ "$(grep -c "^$docs/api\.md\.gz$" "$work/dev-files")" = \
  "$(grep -c "^$docs/hosts\.md\.gz$" "$work/dev-files")" ] ||
  fail "api.md and hosts.md are not compressed alike, so api.md's link breaks"
for package in libzarngeo1 libzarngeo-dev zarngeo-tools; do
  if contents $package | grep -i rapidjson; then fail "$package ships RapidJSON files"; fi
done
library_depends=$(dpkg-deb -f "$(deb libzarngeo1)" Depends)
case ", $library_depends," in
  *", libcurl4 "* | *", libcurl4,"*) ;;
  *) fail "libzarngeo1 does not depend on libcurl4: $library_depends" ;;
esac
# zarngeo-query links the library's code in: it needs libcurl, not libzarngeo1.
tools_depends=$(dpkg-deb -f "$(deb zarngeo-tools)" Depends)
case ", $tools_depends," in
  *", libcurl4 "* | *", libcurl4,"*) ;;
  *) fail "zarngeo-tools does not depend on libcurl4: $tools_depends" ;;
esac
case "$tools_depends" in
  *libzarngeo1*) fail "zarngeo-tools depends on libzarngeo1: $tools_depends" ;;
esac
mkdir -p "$work/control"
dpkg-deb -e "$(deb libzarngeo1)" "$work/control"
grep -qx " ZarnGeoQuery@Base $version" "$work/control/symbols" || fail "libzarngeo1's symbols file"
grep -q '^activate-noawait ldconfig$' "$work/control/triggers" || fail "libzarngeo1's ldconfig trigger"

step "lintian"
lintian --fail-on error,warning "$(deb libzarngeo1)" "$(deb libzarngeo-dev)" "$(deb zarngeo-tools)"

step "dpkg -x into $work/root"
for package in libzarngeo1 libzarngeo-dev zarngeo-tools; do
  dpkg -x "$(deb $package)" "$work/root"
done
root_libdir=$work/root/usr/lib/$multiarch
check_library "$root_libdir"
check_development_files "$work/root/usr" "$root_libdir"
grep -q "THL A29 Limited, a Tencent company, and Milo Yip" \
  "$work/root/usr/share/doc/libzarngeo1/copyright" || fail "libzarngeo1's copyright lacks RapidJSON's"

step "zarngeo.pc at /usr gives just -lzarngeo"
flags=$(PKG_CONFIG_PATH=$root_libdir/pkgconfig pkg-config --cflags --libs zarngeo)
[ "${flags% }" = "-lzarngeo" ] || fail "pkg-config --cflags --libs zarngeo gave '$flags'"

step "C11 host against the unpacked package"
# The unpacked tree lies under $work/root, not at /usr: its prefix is given.
pc_root="pkg-config --define-variable=prefix=$work/root/usr"
# shellcheck disable=SC2046 # pkg-config's flags are meant to split
cc -std=c11 -Wall -Wextra -Wpedantic -Werror \
  $(PKG_CONFIG_PATH=$root_libdir/pkgconfig $pc_root --cflags zarngeo) \
  -o "$work/c_host" "$source_dir/tests/hosts/c_host.c" \
  $(PKG_CONFIG_PATH=$root_libdir/pkgconfig $pc_root --libs zarngeo) -Wl,-rpath,"$root_libdir"
uses_library_from "$work/c_host" "$work/root"
"$work/c_host"

step "Python ctypes host against the unpacked package"
python3 "$source_dir/tests/hosts/ctypes_host.py" "$root_libdir/libzarngeo.so.1"

step "the C, C++ and Python programs of docs/hosts.md with libzarngeo1 alone"
# Only the runtime package's file on the library path, as on a machine
# without libzarngeo-dev; the hosts stage runs all eight languages.
dpkg -x "$(deb libzarngeo1)" "$work/runtime-root"
python3 "$source_dir/tests/hosts/snippets_test.py" --languages c,cpp,python \
  "$work/runtime-root/usr/lib/$multiarch/libzarngeo.so.1" "$work/hosts"

step "zarngeo-query from the unpacked package"
tool=$work/root/usr/bin/zarngeo-query
dynamic=$(readelf -d "$tool")
if printf '%s\n' "$dynamic" | grep -E '\((RUNPATH|RPATH)\)' >/dev/null; then
  fail "zarngeo-query carries a RUNPATH: $(readelf -d "$tool" | grep -E 'R(UN)?PATH')"
fi
export LD_LIBRARY_PATH="$root_libdir"
carries_library_code "$tool"
expect_output "zarngeo-query $version" first_line "$tool" --version
expect_output 'position: latitude 39.9042, longitude 116.4074, radius 550 (from "location")' \
  "$tool" "$url/nested/chunked" nested
unset LD_LIBRARY_PATH

step "the manual pages read without a warning and without scdoc markup"
for page in man1/zarngeo-query.1.gz man3/ZarnGeoQuery.3.gz; do
  file=$work/root/usr/share/man/$page
  man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
  [ -z "$man_warnings" ] || fail "man --warnings $page: $man_warnings"
  # What scdoc leaves when it does not take a mark: *bold* pairs, _N_ glued to a
  # word, a code fence. Identifiers such as http_proxy have no such shape.
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$file" 2>/dev/null)
  [ -n "$rendered" ] || fail "$page renders empty"
  markup=$(printf '%s\n' "$rendered" |
    grep -nE '\*[^* ]+\*|```|(^|[^A-Za-z0-9_])_[A-Za-z]|[A-Za-z0-9]_([^A-Za-z0-9_]|$)' || true)
  [ -z "$markup" ] || fail "$page shows markup: $markup"
done

step "all checks passed"
