// SPDX-License-Identifier: MIT
#include "query/shared_trust_store.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace zarngeo {

// A library context of the pool, idle (in the list) or in one query's use.
struct PooledTlsContext {
  OSSL_LIB_CTX* context;
  PooledTlsContext* next;
};

namespace {

// Where libcurl would read trusted roots for a handle of its own: its built-in
// defaults (CURLINFO_CAINFO, CURLINFO_CAPATH), strings that live as long as
// libcurl does. The same for every handle, and for an HTTPS proxy too.
struct TrustSource {
  const char* file = nullptr;
  const char* folder = nullptr;
  bool shared = false;  // the roots are shared; otherwise libcurl loads its own
};

// What stat says of the bundle; two equal stamps mean it was not changed.
// The change time moves with every write and every change of its mode or
// owner, also where the modification time was put back (touch -r, cp -p).
struct PathStamp {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
};

bool operator==(const timespec& a, const timespec& b) noexcept {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool operator==(const PathStamp& a, const PathStamp& b) noexcept {
  return a.present == b.present && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified == b.modified && a.changed == b.changed;
}

PathStamp StampOf(const char* path) noexcept {
  PathStamp stamp;
  struct stat seen {};
  if (path == nullptr || stat(path, &seen) != 0) return stamp;
  stamp.present = true;
  stamp.device = seen.st_dev;
  stamp.inode = seen.st_ino;
  stamp.size = seen.st_size;
  stamp.modified = seen.st_mtim;
  stamp.changed = seen.st_ctim;
  return stamp;
}

// The bundle's roots as last parsed, in a store that serves only as their
// sorted container: written while it is built, read only once shared.
// Read under g_current (shared: handshakes never wait on each other), changed
// only under g_building and then g_current exclusively, for the moment of the
// swap. Plain POSIX locks: nothing here may throw, and nothing here has a
// destructor that could run after OpenSSL's own clean-up at exit.
pthread_rwlock_t g_current = PTHREAD_RWLOCK_INITIALIZER;
pthread_mutex_t g_building = PTHREAD_MUTEX_INITIALIZER;
X509_STORE* g_roots = nullptr;
PathStamp g_rootsStamp;
// How a connection's store finds the shared roots (made with the first).
X509_LOOKUP_METHOD* g_rootsLookup = nullptr;

// The library contexts that no query is using now, and whether the process's
// default context is a plain one (otherwise queries stay in it).
pthread_mutex_t g_pool = PTHREAD_MUTEX_INITIALIZER;
PooledTlsContext* g_idle = nullptr;
bool g_released = false;
pthread_once_t g_plainChecked = PTHREAD_ONCE_INIT;
bool g_defaultIsPlain = false;
pthread_once_t g_hooksRegistered = PTHREAD_ONCE_INIT;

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

// Parses the bundle as libcurl does for a handle that verifies the peer:
// unreadable, or without a single certificate, it fails the handshake. In
// the process's default context, whatever context the calling query is in,
// so that the shared roots keep nothing of a context that may go.
X509_STORE* ParseRoots(const char* file) noexcept {
  X509_STORE* roots = X509_STORE_new();
  if (roots == nullptr || file == nullptr) return roots;
  OSSL_LIB_CTX* const query = OSSL_LIB_CTX_set0_default(OSSL_LIB_CTX_get0_global_default());
  const bool loaded = X509_STORE_load_file(roots, file) == 1;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(roots);
  // OpenSSL decodes a certificate's extensions (its key identifiers among
  // them) into the certificate itself at its first use in a verification,
  // and later uses read them without its lock: done here for every root,
  // before any other thread can see it, so that verifications on many
  // threads at once only ever read the roots they share. Sorted now, so
  // that finding one by its subject writes nothing either.
  for (int i = 0; loaded && i < sk_X509_OBJECT_num(objects); ++i) {
    X509* root = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    if (root != nullptr) (void)X509_get_extension_flags(root);
  }
  sk_X509_OBJECT_sort(objects);
  if (query != nullptr) OSSL_LIB_CTX_set0_default(query);
  if (!loaded) {
    X509_STORE_free(roots);
    return nullptr;
  }
  return roots;
}

// X509_LOOKUP_METHOD get_by_subject of a connection's store: the shared
// roots with that subject join the store (as the hashed folder's lookup adds
// what it reads), `found` holds the first of them.
int FindSharedRoot(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* subject,
                   X509_OBJECT* found) {
  if (type != X509_LU_X509) return 0;
  auto* roots = static_cast<X509_STORE*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (roots == nullptr || store == nullptr) return 0;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(roots);
  const int first =
      X509_OBJECT_idx_by_subject(objects, X509_LU_X509, const_cast<X509_NAME*>(subject));
  if (first < 0) return 0;
  X509* match = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, first));
  for (int i = first; i < sk_X509_OBJECT_num(objects); ++i) {
    X509* root = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    if (root == nullptr || X509_NAME_cmp(X509_get_subject_name(root), subject) != 0) break;
    if (X509_STORE_add_cert(store, root) != 1) return 0;
  }
  // The caller takes its own reference to what `found` holds.
  if (match == nullptr || X509_OBJECT_set1_X509(found, match) != 1) return 0;
  X509_free(match);
  return 1;
}

void DropSharedRoots(X509_LOOKUP* lookup) {
  X509_STORE_free(static_cast<X509_STORE*>(X509_LOOKUP_get_method_data(lookup)));
}

X509_LOOKUP_METHOD* MakeRootsLookup() noexcept {
  X509_LOOKUP_METHOD* method = X509_LOOKUP_meth_new("zarngeo shared bundle roots");
  if (method == nullptr) return nullptr;
  if (X509_LOOKUP_meth_set_get_by_subject(method, &FindSharedRoot) != 1 ||
      X509_LOOKUP_meth_set_free(method, &DropSharedRoots) != 1) {
    X509_LOOKUP_meth_free(method);
    return nullptr;
  }
  return method;
}

// A reference to the roots parsed from what the bundle holds now, or null.
X509_STORE* CurrentRoots(const PathStamp& now) noexcept {
  pthread_rwlock_rdlock(&g_current);
  X509_STORE* roots = g_roots != nullptr && g_rootsStamp == now ? g_roots : nullptr;
  if (roots != nullptr && X509_STORE_up_ref(roots) != 1) roots = nullptr;
  pthread_rwlock_unlock(&g_current);
  return roots;
}

// The first handshake, or the first after the bundle changed: one thread
// parses, the others that need the new roots wait for it; those still on
// the old ones never wait, and a connection keeps the roots it took.
X509_STORE* RebuiltRoots(const char* file, const PathStamp& now) noexcept {
  pthread_mutex_lock(&g_building);
  X509_STORE* roots = CurrentRoots(now);
  if (roots == nullptr) {
    if (g_rootsLookup == nullptr) g_rootsLookup = MakeRootsLookup();
    X509_STORE* parsed = g_rootsLookup != nullptr ? ParseRoots(file) : nullptr;
    if (parsed != nullptr && X509_STORE_up_ref(parsed) == 1) {
      pthread_rwlock_wrlock(&g_current);
      X509_STORE* replaced = g_roots;
      g_roots = parsed;
      g_rootsStamp = now;
      pthread_rwlock_unlock(&g_current);
      X509_STORE_free(replaced);
      roots = parsed;
    } else {
      X509_STORE_free(parsed);
    }
  }
  pthread_mutex_unlock(&g_building);
  return roots;
}

// A store of the connection's own, as libcurl would make it: the bundle's
// roots (shared), the hashed folder read at each verification, and the
// flags libcurl puts on the store of a handle that verifies without a CRL
// file. Takes over the reference to `roots`.
X509_STORE* ConnectionStore(X509_STORE* roots, const char* folder) noexcept {
  X509_STORE* store = X509_STORE_new();
  X509_LOOKUP* bundle = store != nullptr ? X509_STORE_add_lookup(store, g_rootsLookup) : nullptr;
  if (bundle == nullptr || X509_LOOKUP_set_method_data(bundle, roots) != 1) {
    X509_STORE_free(roots);
    X509_STORE_free(store);
    return nullptr;
  }
  if (folder != nullptr) {
    X509_LOOKUP* hashed = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (hashed == nullptr || X509_LOOKUP_add_dir(hashed, folder, X509_FILETYPE_PEM) != 1) {
      X509_STORE_free(store);
      return nullptr;
    }
  }
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

// CURLOPT_SSL_CTX_FUNCTION: called for each new TLS connection of a query
// (to the server, and to an HTTPS proxy), before its handshake.
CURLcode OnTlsContext(CURL* /*handle*/, void* context, void* source) noexcept {
  const auto& from = *static_cast<const TrustSource*>(source);
  const PathStamp now = StampOf(from.file);
  X509_STORE* roots = CurrentRoots(now);
  if (roots == nullptr) roots = RebuiltRoots(from.file, now);
  // As when libcurl cannot read the file itself.
  if (roots == nullptr) return CURLE_SSL_CACERT_BADFILE;
  X509_STORE* store = ConnectionStore(roots, from.folder);
  if (store == nullptr) return CURLE_OUT_OF_MEMORY;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(context), store);
  return CURLE_OK;
}

int NoteProvider(OSSL_PROVIDER* provider, void* plain) {
  if (std::strcmp(OSSL_PROVIDER_get0_name(provider), "default") != 0) {
    *static_cast<bool*>(plain) = false;
  }
  return 1;
}

// A plain context loads OpenSSL's default provider and nothing else, with
// no default properties. Looked at once, at the first HTTPS query.
void CheckDefaultContext() {
  OSSL_LIB_CTX* global = OSSL_LIB_CTX_get0_global_default();
  bool plain = global != nullptr && EVP_default_properties_is_fips_enabled(global) == 0;
  if (plain) plain = OSSL_PROVIDER_do_all(global, &NoteProvider, &plain) == 1 && plain;
  g_defaultIsPlain = plain;
}

// The roots, the lookup and the idle contexts are configuration of the
// process, like libcurl's global set-up, and go with the library: at
// dlclose, or at exit. Registered through atexit after libcurl set OpenSSL
// up (which registers OpenSSL's own clean-up with atexit), so at exit it
// runs first, while OpenSSL can still free them; from a shared library,
// atexit handlers also run when it is unloaded. The roots go first: their
// keys may hold what a context's providers made of them.
void ReleaseTlsState() {
  pthread_rwlock_wrlock(&g_current);
  X509_STORE* roots = g_roots;
  g_roots = nullptr;
  g_rootsStamp = PathStamp{};
  pthread_rwlock_unlock(&g_current);
  X509_STORE_free(roots);
  pthread_mutex_lock(&g_building);
  X509_LOOKUP_meth_free(g_rootsLookup);
  g_rootsLookup = nullptr;
  pthread_mutex_unlock(&g_building);
  pthread_mutex_lock(&g_pool);
  PooledTlsContext* idle = g_idle;
  g_idle = nullptr;
  g_released = true;
  pthread_mutex_unlock(&g_pool);
  while (idle != nullptr) {
    PooledTlsContext* next = idle->next;
    OSSL_LIB_CTX_free(idle->context);
    delete idle;
    idle = next;
  }
}

// A child made by fork gets the memory of its parent and only the forking
// thread: the locks are taken before the fork, so that no build or swap is
// half done in the child, and made anew in it.
void BeforeFork() {
  pthread_mutex_lock(&g_building);
  pthread_rwlock_wrlock(&g_current);
  pthread_mutex_lock(&g_pool);
}

void AfterForkInParent() {
  pthread_mutex_unlock(&g_pool);
  pthread_rwlock_unlock(&g_current);
  pthread_mutex_unlock(&g_building);
}

void AfterForkInChild() {
  pthread_mutex_init(&g_pool, nullptr);
  pthread_rwlock_init(&g_current, nullptr);
  pthread_mutex_init(&g_building, nullptr);
}

// From a shared library, both are dropped when it is unloaded.
void RegisterProcessHooks() {
  (void)std::atexit(&ReleaseTlsState);
  (void)pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild);
}

// An idle context, or a new one; null where queries stay in the default one.
PooledTlsContext* TakeContext() noexcept {
  pthread_once(&g_plainChecked, &CheckDefaultContext);
  if (!g_defaultIsPlain) return nullptr;
  pthread_mutex_lock(&g_pool);
  PooledTlsContext* taken = g_released ? nullptr : g_idle;
  if (taken != nullptr) g_idle = taken->next;
  const bool released = g_released;
  pthread_mutex_unlock(&g_pool);
  if (taken != nullptr || released) return taken;
  // A new context loads its providers at its first use; the configuration's
  // TLS settings (system_default) are the process's and apply in it too.
  taken = new (std::nothrow) PooledTlsContext{OSSL_LIB_CTX_new(), nullptr};
  if (taken != nullptr && taken->context == nullptr) {
    delete taken;
    taken = nullptr;
  }
  return taken;
}

void GiveBack(PooledTlsContext* context) noexcept {
  pthread_mutex_lock(&g_pool);
  const bool released = g_released;
  if (!released) {
    context->next = g_idle;
    g_idle = context;
  }
  pthread_mutex_unlock(&g_pool);
  if (released) {
    OSSL_LIB_CTX_free(context->context);
    delete context;
  }
}

}  // namespace

bool ShareSystemTrustStore(CURL* handle) noexcept {
  const TrustSource& source = SourceOf(handle);
  if (!source.shared) return false;
  if (curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &OnTlsContext) != CURLE_OK) return false;
  pthread_once(&g_hooksRegistered, &RegisterProcessHooks);
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &source);
  // libcurl then loads no store of its own, for the server or for an HTTPS
  // proxy, whose defaults are the same file and folder.
  curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(handle, CURLOPT_PROXY_CAPATH, nullptr);
  return true;
}

void TlsLibraryContext::Enter(bool tls) noexcept {
  if (!tls || own_ != nullptr) return;
  PooledTlsContext* taken = TakeContext();
  if (taken == nullptr) return;
  previous_ = OSSL_LIB_CTX_set0_default(taken->context);
  if (previous_ == nullptr) {
    GiveBack(taken);
    return;
  }
  own_ = taken;
}

void TlsLibraryContext::Leave() noexcept {
  if (previous_ == nullptr) return;
  OSSL_LIB_CTX_set0_default(previous_);
  previous_ = nullptr;
}

TlsLibraryContext::~TlsLibraryContext() {
  Leave();
  if (own_ == nullptr) return;
  // What OpenSSL keeps for this thread in the context (its random
  // generators) goes now: OpenSSL would free it when the thread ends, from
  // the context, which may then be gone with the library; and a thread that
  // made one query holds nothing after it.
  OPENSSL_thread_stop_ex(own_->context);
  GiveBack(own_);
}

}  // namespace zarngeo
