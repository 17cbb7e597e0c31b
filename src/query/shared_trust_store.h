// SPDX-License-Identifier: MIT
// The system trust store, parsed once for the process and shared by every
// query's TLS context, instead of libcurl reading and parsing the whole
// bundle again for each new handle (tens of milliseconds of CPU a query).
//
// Each query still trusts what the system store holds at that moment: before
// a TLS handshake the file and the folder libcurl would read are looked at
// (device, inode, size, modification time), and the store is built again
// when either changed. Only where libcurl's TLS backend is the OpenSSL this
// library links; with any other backend, and on builds without OpenSSL, the
// handle is left to libcurl's own loading.
#ifndef ZARNGEO_SRC_QUERY_SHARED_TRUST_STORE_H
#define ZARNGEO_SRC_QUERY_SHARED_TRUST_STORE_H

#include <curl/curl.h>

namespace zarngeo {

#if defined(ZARNGEO_SHARED_TRUST_STORE)
// Sets a fresh handle that may speak TLS to take the shared store at its
// handshake, and to load no store of its own; leaves it alone where the
// shared store cannot be used.
void ShareSystemTrustStore(CURL* handle) noexcept;
#else
inline void ShareSystemTrustStore(CURL* /*handle*/) noexcept {}
#endif

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_QUERY_SHARED_TRUST_STORE_H
