// SPDX-License-Identifier: MIT
#include "query/shared_trust_store.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace zarngeo {
namespace {

// Where libcurl would read trusted roots for a handle of its own: its built-in
// defaults (CURLINFO_CAINFO, CURLINFO_CAPATH), strings that live as long as
// libcurl does. The same for every handle, and for an HTTPS proxy too.
struct TrustSource {
  const char* file = nullptr;
  const char* folder = nullptr;
  bool shared = false;  // the store is shared; otherwise libcurl loads its own
};

// What stat says of a path; two equal stamps mean the path was not changed.
struct PathStamp {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  bool operator==(const PathStamp& other) const noexcept {
    return present == other.present && device == other.device && inode == other.inode &&
           size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

PathStamp StampOf(const char* path) noexcept {
  PathStamp stamp;
  struct stat seen {};
  if (path == nullptr || stat(path, &seen) != 0) return stamp;
  stamp.present = true;
  stamp.device = seen.st_dev;
  stamp.inode = seen.st_ino;
  stamp.size = seen.st_size;
  stamp.modified = seen.st_mtim;
  return stamp;
}

struct SourceStamp {
  PathStamp file;
  PathStamp folder;
  bool operator==(const SourceStamp& other) const noexcept {
    return file == other.file && folder == other.folder;
  }
};

// The store every TLS context is given now, and what it was built from.
// Read under g_current (shared: handshakes never wait on each other), changed
// only under g_building and then g_current exclusively, for the moment of the
// swap. Plain POSIX locks: nothing here may throw, and nothing here has a
// destructor that could run after OpenSSL's own clean-up at exit.
pthread_rwlock_t g_current = PTHREAD_RWLOCK_INITIALIZER;
pthread_mutex_t g_building = PTHREAD_MUTEX_INITIALIZER;
X509_STORE* g_store = nullptr;
SourceStamp g_stamp;
bool g_releaseRegistered = false;

// Whether libcurl's TLS backend is the OpenSSL this library calls: its
// ssl_version names the backend in use as "OpenSSL/" and the version that
// OpenSSL itself reports (others, in a build with several, in parentheses).
bool LibcurlUsesThisOpenSsl() noexcept {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || info->ssl_version == nullptr) return false;
  const char* ours = OpenSSL_version(OPENSSL_VERSION_STRING);
  constexpr char kPrefix[] = "OpenSSL/";
  const char* token = info->ssl_version;
  while (*token != '\0') {
    while (*token == ' ') ++token;
    std::size_t length = std::strcspn(token, " ");
    if (length != 0 && token[0] != '(') {
      const std::size_t prefix = sizeof kPrefix - 1;
      return length == prefix + std::strlen(ours) && std::strncmp(token, kPrefix, prefix) == 0 &&
             std::strncmp(token + prefix, ours, length - prefix) == 0;
    }
    token += length;
  }
  return false;
}

const TrustSource& SourceOf(CURL* handle) noexcept {
  static const TrustSource source = [handle] {
    TrustSource found;
    char* file = nullptr;
    char* folder = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CAINFO, &file) != CURLE_OK) file = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CAPATH, &folder) != CURLE_OK) folder = nullptr;
    found.file = file;
    found.folder = folder;
    // Without a default libcurl loads nothing itself (or OpenSSL's own
    // defaults, where it was built to): nothing to share then.
    found.shared = (file != nullptr || folder != nullptr) && LibcurlUsesThisOpenSsl();
    return found;
  }();
  return source;
}

// Reads the file and the folder as libcurl reads them for a handle that
// verifies the peer, with the same outcome: either failing fails the store.
X509_STORE* BuildStore(const TrustSource& source) noexcept {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  if ((source.file != nullptr && X509_STORE_load_file(store, source.file) != 1) ||
      (source.folder != nullptr && X509_STORE_load_path(store, source.folder) != 1)) {
    X509_STORE_free(store);
    return nullptr;
  }
  // The flags libcurl puts on the store of a handle that verifies without a
  // CRL file. It sets them again on this store at each handshake, which
  // then changes nothing: they are set here before any context shares it.
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  // OpenSSL decodes a certificate's extensions (its key identifiers among
  // them) into the certificate itself at its first use in a verification,
  // and later uses read them without its lock: done here for every root,
  // before any other thread can see the store, so that verifications on
  // many threads at once only ever read the roots they share.
  STACK_OF(X509_OBJECT)* roots = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(roots); ++i) {
    X509* root = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(roots, i));
    if (root != nullptr) (void)X509_get_extension_flags(root);
  }
  return store;
}

// The store is configuration of the process, like libcurl's global set-up,
// and goes with the library: at dlclose, or at exit. Registered through
// atexit after libcurl set OpenSSL up (which registers OpenSSL's own clean-up
// with atexit), so at exit it runs first, while OpenSSL can still free it;
// from a shared library, atexit handlers also run when it is unloaded.
void ReleaseSharedStore() {
  pthread_rwlock_wrlock(&g_current);
  X509_STORE* store = g_store;
  g_store = nullptr;
  g_stamp = SourceStamp{};
  pthread_rwlock_unlock(&g_current);
  X509_STORE_free(store);
}

// Gives `context` its own reference to the current store when that store was
// built from what the source holds now.
bool TakeCurrentStore(SSL_CTX* context, const SourceStamp& now) noexcept {
  pthread_rwlock_rdlock(&g_current);
  const bool current = g_store != nullptr && g_stamp == now;
  if (current) SSL_CTX_set1_cert_store(context, g_store);
  pthread_rwlock_unlock(&g_current);
  return current;
}

// The first handshake, or the first after the system store changed: one
// thread builds, the others that need the new store wait for it; those still
// on the old one never wait, and a context keeps the store it took.
bool TakeRebuiltStore(SSL_CTX* context, const TrustSource& source,
                      const SourceStamp& now) noexcept {
  pthread_mutex_lock(&g_building);
  bool taken = TakeCurrentStore(context, now);
  if (!taken) {
    X509_STORE* built = BuildStore(source);
    if (built != nullptr) {
      pthread_rwlock_wrlock(&g_current);
      X509_STORE* replaced = g_store;
      g_store = built;
      g_stamp = now;
      pthread_rwlock_unlock(&g_current);
      // Only this thread swaps (it holds g_building), so `built` stays alive.
      SSL_CTX_set1_cert_store(context, built);
      X509_STORE_free(replaced);
      if (!g_releaseRegistered) g_releaseRegistered = std::atexit(&ReleaseSharedStore) == 0;
      taken = true;
    }
  }
  pthread_mutex_unlock(&g_building);
  return taken;
}

// CURLOPT_SSL_CTX_FUNCTION: called for each new TLS connection of a query
// (to the server, and to an HTTPS proxy), before its handshake.
CURLcode OnTlsContext(CURL* /*handle*/, void* context, void* source) noexcept {
  const auto& from = *static_cast<const TrustSource*>(source);
  const SourceStamp now{StampOf(from.file), StampOf(from.folder)};
  auto* tls = static_cast<SSL_CTX*>(context);
  if (TakeCurrentStore(tls, now) || TakeRebuiltStore(tls, from, now)) return CURLE_OK;
  // As when libcurl cannot read the file or the folder itself.
  return CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

void ShareSystemTrustStore(CURL* handle) noexcept {
  const TrustSource& source = SourceOf(handle);
  if (!source.shared) return;
  if (curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &OnTlsContext) != CURLE_OK) return;
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &source);
  // libcurl then loads no store of its own, for the server or for an HTTPS
  // proxy, whose defaults are the same file and folder.
  curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(handle, CURLOPT_PROXY_CAPATH, nullptr);
}

}  // namespace zarngeo
