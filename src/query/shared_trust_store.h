// SPDX-License-Identifier: MIT
// What the process keeps of OpenSSL for HTTPS queries, where libcurl's TLS
// backend is the OpenSSL this library links (checked at run time):
//
// - the roots of the system bundle, parsed once in the process's default
//   OpenSSL context and shared by reference, instead of libcurl parsing the
//   whole bundle again for each new handle (tens of milliseconds of CPU a
//   query). Each TLS connection gets a store of its own that holds them and
//   looks the hashed folder up itself, at each verification, as libcurl's
//   own store does. Before each handshake the bundle is looked at (device,
//   inode, size, modification and change time) and parsed again when it
//   changed;
// - OpenSSL library contexts that no two queries use at once: a query takes
//   one from a pool for its transfer and makes it its thread's default for
//   that time, so that threads do not queue on the process-wide locks of
//   OpenSSL's default context. Not where the default context has other
//   providers or default properties (FIPS) than a plain one.
//
// With any other backend, and on builds without OpenSSL, the handle is left
// to libcurl's own loading and the thread's default context to itself.
#ifndef ZARNGEO_SRC_QUERY_SHARED_TRUST_STORE_H
#define ZARNGEO_SRC_QUERY_SHARED_TRUST_STORE_H

#include <curl/curl.h>

struct ossl_lib_ctx_st;

namespace zarngeo {

struct PooledTlsContext;

#if defined(ZARNGEO_SHARED_TRUST_STORE)
// Sets a fresh handle that may speak TLS to take the shared roots at its
// handshake, and to load no store of its own. False where the shared roots
// cannot be used: the handle is left alone then.
bool ShareSystemTrustStore(CURL* handle) noexcept;

// The OpenSSL library context of one transfer: Enter before it runs makes a
// context that no other query is using the thread's default, Leave after it
// puts the thread's previous default back, and the destructor gives the
// context back to the pool (after the handle that used it is gone).
class TlsLibraryContext {
 public:
  TlsLibraryContext() noexcept = default;
  TlsLibraryContext(const TlsLibraryContext&) = delete;
  TlsLibraryContext& operator=(const TlsLibraryContext&) = delete;
  ~TlsLibraryContext();

  // Only for a handle that ShareSystemTrustStore set up (`tls` true).
  void Enter(bool tls) noexcept;
  void Leave() noexcept;

 private:
  PooledTlsContext* own_ = nullptr;
  ossl_lib_ctx_st* previous_ = nullptr;
};
#else
inline bool ShareSystemTrustStore(CURL* /*handle*/) noexcept { return false; }

class TlsLibraryContext {
 public:
  void Enter(bool /*tls*/) noexcept {}
  void Leave() noexcept {}
};
#endif

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_QUERY_SHARED_TRUST_STORE_H
