#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds a static libcurl for x64 Windows from Debian's own curl source
# package, with HTTP/2 by nghttp2 (built the same way from Debian's nghttp2
# source package) and the gzip and deflate codings by zlib (Debian's
# libz-mingw-w64-dev, its static libz.a), into a cache folder that later
# runs reuse:
#
#   cmake/build-curl-for-mingw.sh CACHE_DIR
#
# The sources come from the Debian archive that the machine's own apt
# configuration names for its release, through a private apt set-up
# (sources, lists and cache folders under CACHE_DIR): the machine's apt
# configuration is read, never changed. TLS is Schannel; no DLL beyond
# Windows' own is needed, and no Linux CA path is baked into the Windows
# binary. The install prefixes are CACHE_DIR/curl and CACHE_DIR/nghttp2.
set -euo pipefail

cache=$(realpath -m "${1:?usage: $0 CACHE_DIR}")
here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/mingw-w64-x86_64.cmake
jobs=$(nproc)

mingw_root=/usr/x86_64-w64-mingw32
# The static archive, not libz.dll.a (the import library of zlib1.dll), which
# CMake's FindZLIB would take first.
zlib=$mingw_root/lib/libz.a
[ -f "$zlib" ] && [ -f "$mingw_root/include/zlib.h" ] ||
  { echo "build-curl-for-mingw: $zlib is missing (install libz-mingw-w64-dev)" >&2; exit 1; }

# HAVE_CLOCK_GETTIME=0: nghttp2 1.52 finds both winpthreads' clock_gettime
# and GetTickCount64 under mingw, and then leaves the fallback that
# clock_gettime's path calls undefined; Windows' own GetTickCount64 serves.
nghttp2_options=(
  -DCMAKE_BUILD_TYPE=Release
  -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF
  -DENABLE_DOC=OFF -DENABLE_FAILMALLOC=OFF -DWITH_JEMALLOC=OFF -DWITH_LIBXML2=OFF
  -DHAVE_CLOCK_GETTIME=0
)
# NGHTTP2_STATICLIB: nghttp2.h declares its functions without dllimport, for
# the static library. HAS_ALPN: curl 7.88's Schannel code offers ALPN (and
# with it HTTP/2 over https) only when built by MSVC 2013 or later, for its
# SDK's declarations; mingw-w64's headers have them too (sspi.h), and
# without ALPN no https server is ever asked for HTTP/2.
curl_options=(
  -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB -DHAS_ALPN=1"
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF
  -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF
  -DCURL_ZLIB=ON "-DZLIB_LIBRARY=$zlib" "-DZLIB_INCLUDE_DIR=$mingw_root/include"
  -DUSE_NGHTTP2=ON "-DNGHTTP2_INCLUDE_DIR=$cache/nghttp2/include"
  "-DNGHTTP2_LIBRARY=$cache/nghttp2/lib/libnghttp2.a"
  -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
)
# The cache is reused only when it was built the same way.
recipe=$(printf '%s\n' "${nghttp2_options[@]}" "${curl_options[@]}" | cat - "$toolchain" "$zlib" |
  sha256sum | cut -c1-16)
stamp=$cache/curl/.built-with-$recipe
if [ -f "$stamp" ]; then
  echo "build-curl-for-mingw: cached in $cache/curl"
  exit 0
fi

# The Debian archive of the machine's release, as its own apt configuration
# names it (one-line or deb822 sources alike), and the key its entry is
# signed by; without Signed-By, apt's own trusted keys, as for the machine.
# apt lists an entry's targets, and its archive's origin, once it has
# fetched its lists (apt-get update).
. /etc/os-release
release=${VERSION_CODENAME:-}
entry=""
[ -z "$release" ] || entry=$(apt-get indextargets --format '$(REPO_URI) $(SOURCESENTRY)' \
  "Origin: Debian" "Codename: $release" "Component: main" "Target-Of: deb" 2>/dev/null | head -n 1)
if [ -z "$entry" ]; then
  echo "build-curl-for-mingw: the machine's apt configuration names no Debian archive" \
    "${release:+for $release }with the main component (a deb entry, after apt-get update);" \
    "the sources of curl and nghttp2 come from it" >&2
  exit 1
fi
uri=${entry%% *}
sources_entry=${entry#* }
sources_file=${sources_entry%:*} sources_line=${sources_entry##*:}
key=""
case "$sources_file" in
  *.sources)
    # The paragraph that starts at the entry's line.
    key=$(awk -v from="$sources_line" 'NR >= from && /^[[:space:]]*$/ { exit }
      NR >= from && /^Signed-By:/ { print $2; exit }' "$sources_file")
    ;;
  *)
    key=$(sed -n "${sources_line}p" "$sources_file" | sed -n -E 's/.*signed-by=([^] ]+).*/\1/p')
    ;;
esac
apt_dir=$cache/apt
rm -rf "$apt_dir" "$cache/source" "$cache/curl-build" "$cache/curl" "$cache/nghttp2-build" \
  "$cache/nghttp2"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$cache/source"
{
  echo "Types: deb-src"
  echo "URIs: $uri"
  echo "Suites: $release"
  echo "Components: main"
  [ -z "$key" ] || echo "Signed-By: $key"
} >"$apt_dir/src.sources"
apt_options=(
  -o "Dir::Etc::sourcelist=$apt_dir/src.sources" -o Dir::Etc::sourceparts=-
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
  -o Acquire::Retries=3 -o Acquire::http::Timeout=30
  -o APT::Sandbox::User=root
)
echo "build-curl-for-mingw: fetching Debian's curl and nghttp2 sources from $uri"
timeout 300 apt-get "${apt_options[@]}" -q update >/dev/null
# apt has checked the files against the signed archive index; the uploader's
# own signature cannot be checked without debian-keyring and is not needed.
unpack() {
  (cd "$cache/source" && timeout 300 apt-get "${apt_options[@]}" -q source --download-only "$1" \
    >/dev/null)
  local dsc
  dsc=$(ls "$cache/source/$1"_*.dsc)
  dpkg-source -x "$dsc" "$cache/source/$1" >"$cache/dpkg-source-$1.log" 2>&1
  basename "$dsc" .dsc
}
nghttp2_version=$(unpack nghttp2)
curl_version=$(unpack curl)

# build NAME VERSION OPTION...: the unpacked source NAME built with mingw and
# installed into CACHE_DIR/NAME.
build() {
  echo "build-curl-for-mingw: building $2 for mingw ($jobs jobs)"
  cmake -S "$cache/source/$1" -B "$cache/$1-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$cache/$1" "${@:3}" \
    >"$cache/$1-configure.log"
  cmake --build "$cache/$1-build" -j "$jobs" >"$cache/$1-build.log"
  cmake --install "$cache/$1-build" >/dev/null
}
# nghttp2 first: curl's configure finds it in CACHE_DIR/nghttp2.
build nghttp2 "$nghttp2_version" "${nghttp2_options[@]}"
build curl "$curl_version" "${curl_options[@]}"
# Their licences ask for the notices to go with every binary.
cp "$cache/source/curl/COPYING" "$cache/curl/COPYING"
cp "$cache/source/nghttp2/COPYING" "$cache/curl/COPYING.nghttp2"
echo "$curl_version $nghttp2_version" >"$stamp"
rm -rf "$cache/curl-build" "$cache/nghttp2-build"
