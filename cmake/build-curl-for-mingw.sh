#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds a static libcurl for x64 Windows from Debian's own curl source
# package, into a cache folder that later runs reuse:
#
#   cmake/build-curl-for-mingw.sh CACHE_DIR
#
# The source comes through a private apt set-up (sources, lists and cache
# folders under CACHE_DIR): the machine's apt configuration is not changed.
# TLS is Schannel; no other third-party library is linked in, and no Linux CA
# path is baked into the Windows binary. The install prefix is CACHE_DIR/curl.
set -euo pipefail

cache=$(realpath -m "${1:?usage: $0 CACHE_DIR}")
here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/mingw-w64-x86_64.cmake
jobs=$(nproc)

curl_options=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_USE_LIBSSH2=OFF
  -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_NGHTTP2=OFF
  -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
)
# The cache is reused only when it was built the same way.
recipe=$(printf '%s\n' "${curl_options[@]}" | cat - "$toolchain" | sha256sum | cut -c1-16)
stamp=$cache/curl/.built-with-$recipe
if [ -f "$stamp" ]; then
  echo "build-curl-for-mingw: cached in $cache/curl"
  exit 0
fi

# A deb-src entry with the URIs and key of the machine's own Debian source.
machine_sources=/etc/apt/sources.list.d/debian.sources
uri=http://deb.debian.org/debian
key=/usr/share/keyrings/debian-archive-keyring.gpg
if [ -f "$machine_sources" ]; then
  uri=$(awk '/^URIs:/ {print $2; exit}' "$machine_sources")
  key=$(awk '/^Signed-By:/ {print $2; exit}' "$machine_sources")
fi
apt_dir=$cache/apt
rm -rf "$apt_dir" "$cache/source" "$cache/curl-build" "$cache/curl"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$cache/source"
cat >"$apt_dir/src.sources" <<SOURCES
Types: deb-src
URIs: $uri
Suites: bookworm
Components: main
Signed-By: $key
SOURCES
apt_options=(
  -o "Dir::Etc::sourcelist=$apt_dir/src.sources" -o Dir::Etc::sourceparts=-
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
  -o Acquire::Retries=3 -o Acquire::http::Timeout=30
  -o APT::Sandbox::User=root
)
echo "build-curl-for-mingw: fetching Debian's curl source"
timeout 300 apt-get "${apt_options[@]}" -q update >/dev/null
(cd "$cache/source" && timeout 300 apt-get "${apt_options[@]}" -q source --download-only curl >/dev/null)
dsc=$(ls "$cache/source"/curl_*.dsc)
# apt has checked the files against the signed archive index; the uploader's own
# signature cannot be checked without debian-keyring and is not needed.
dpkg-source -x "$dsc" "$cache/source/curl" >"$cache/dpkg-source.log" 2>&1

echo "build-curl-for-mingw: building $(basename "$dsc" .dsc) for mingw ($jobs jobs)"
cmake -S "$cache/source/curl" -B "$cache/curl-build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$cache/curl" \
  "${curl_options[@]}" >"$cache/curl-configure.log"
cmake --build "$cache/curl-build" -j "$jobs" >"$cache/curl-build.log"
cmake --install "$cache/curl-build" >/dev/null
# Its licence asks for the notice to go with every binary.
cp "$cache/source/curl/COPYING" "$cache/curl/COPYING"
echo "$(basename "$dsc" .dsc)" >"$stamp"
rm -rf "$cache/curl-build"
