// SPDX-License-Identifier: MIT
// The system trust store as HTTPS queries see it: one parse serves many
// queries; every edit of the bundle or the hashed folder is decided as a
// fresh libcurl handle decides it, from the next query on and on every
// thread, and on a handle kept for a list's queries; 16 threads at once get
// their records; a child made by fork, after a query or while another thread
// parses the store, goes on querying; 1,000 short-lived threads hold no
// memory after them; a query leaves its thread's default OpenSSL context as
// it found it; each unload of the library releases its store and its
// contexts.
//
// The program counts how often the system bundle is parsed by defining
// X509_STORE_load_file itself: it exports it, so the calls of libcurl and of
// the library land here before they go on to OpenSSL. It is built twice: as
// is, and with libcurl's TLS backend reported as another one
// (ZARNGEO_TEST_FOREIGN_TLS_BACKEND), where nothing may be shared and libcurl
// parses the bundle for every query, as a plain libcurl client does.
#include <curl/curl.h>
#include <dlfcn.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "address_sanitizer.h"
#include "loaded_library.h"
#include "loopback_server.h"
#include "query/run_query.h"
#include "sample_replies.h"
#include "tls/test_pki.h"

namespace {

std::atomic<int> g_bundleLoads{0};

// Where libcurl reads trusted roots unless told otherwise.
const char* SystemBundle() {
  static const std::string bundle = [] {
    CURL* handle = curl_easy_init();
    char* file = nullptr;
    if (handle != nullptr) curl_easy_getinfo(handle, CURLINFO_CAINFO, &file);
    std::string path = file != nullptr ? file : "";
    curl_easy_cleanup(handle);
    return path;
  }();
  return bundle.c_str();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int X509_STORE_load_file(X509_STORE* store,
                                                                           const char* file) {
  if (file != nullptr && std::strcmp(file, SystemBundle()) == 0) ++g_bundleLoads;
  using Load = int (*)(X509_STORE*, const char*);
  static const auto real = reinterpret_cast<Load>(dlsym(RTLD_NEXT, "X509_STORE_load_file"));
  return real != nullptr ? real(store, file) : 0;
}

#if defined(ZARNGEO_TEST_FOREIGN_TLS_BACKEND)
// libcurl as if built with GnuTLS: the library must not hand it OpenSSL's
// objects, and leaves every query to libcurl's own loading.
extern "C" __attribute__((visibility("default"))) curl_version_info_data* curl_version_info(
    CURLversion stamp) {
  using Info = curl_version_info_data* (*)(CURLversion);
  static const auto real = reinterpret_cast<Info>(dlsym(RTLD_NEXT, "curl_version_info"));
  static curl_version_info_data foreign = [stamp] {
    curl_version_info_data data = *real(stamp);
    data.ssl_version = "GnuTLS/3.7.9";
    return data;
  }();
  return &foreign;
}
constexpr bool kStoreShared = false;
#else
constexpr bool kStoreShared = true;
#endif

namespace zarngeo_test {
namespace {

using zarngeo_sample::kLatitude;
using zarngeo_sample::kLongitude;
using zarngeo_sample::kRadius;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An HTTPS server on 127.0.0.1 with the flat sample reply at /geo.
class FlatHttpsServer : public LoopbackServer {
 public:
  explicit FlatHttpsServer(const char* certificate)
      : LoopbackServer(PkiFile(std::string(certificate) + ".chain.pem"),
                       PkiFile(std::string(certificate) + ".key.pem"), [](httplib::Server& s) {
                         ServeReply(s, "/geo", {200, std::string(zarngeo_sample::kFlatReply)});
                       }) {}
};

bool IsFlatPosition(std::int32_t status, const GeoQueryResult& record) {
  return status == 0 && record.code == 0 && record.coordKind == 0 && record.latitude == kLatitude &&
         record.longitude == kLongitude && record.radius == kRadius;
}

// The flat HTTPS server in a process of its own, forked while this one runs
// no other thread: a child forked from this process later inherits no
// server thread caught inside malloc or OpenSSL.
class ServerProcess {
 public:
  explicit ServerProcess(const char* certificate) {
    int portPipe[2];
    int stopPipe[2];
    if (pipe(portPipe) != 0 || pipe(stopPipe) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(portPipe[0]);
      close(stopPipe[1]);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      {
        FlatHttpsServer server(certificate);
        const int port = server.port();
        if (write(portPipe[1], &port, sizeof port) != sizeof port) std::_Exit(1);
        char ignored = 0;
        while (read(stopPipe[0], &ignored, 1) > 0) {
        }
      }
      std::_Exit(0);
    }
    close(portPipe[1]);
    close(stopPipe[0]);
    stop_ = stopPipe[1];
    if (pid_ > 0 && read(portPipe[0], &port_, sizeof port_) != sizeof port_) port_ = -1;
    close(portPipe[0]);
  }
  ~ServerProcess() {
    if (stop_ >= 0) close(stop_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  [[nodiscard]] std::string Url() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/geo";
  }
  [[nodiscard]] bool running() const { return port_ > 0; }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  int port_ = -1;
};

std::size_t Discard(char* /*data*/, std::size_t size, std::size_t count, void* /*unused*/) {
  return size * count;
}

// What libcurl itself decides with a fresh handle and its defaults.
bool LibcurlTrusts(const std::string& url) {
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return false;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  const bool trusted = curl_easy_perform(handle) == CURLE_OK;
  curl_easy_cleanup(handle);
  return trusted;
}

// The library's decision, on a thread of its own that ends with the query.
bool LibraryTrustsOnNewThread(const std::string& url) {
  bool trusted = false;
  std::thread([&] {
    GeoQueryResult record = FilledRecord();
    const std::int32_t status = LoadedQuery()(url.c_str(), 0, &record);
    trusted = IsFlatPosition(status, record);
  }).join();
  return trusted;
}

// The bundle changed as far as anyone looking at it can tell: the next
// HTTPS query reads it again.
void TouchBundle() { ASSERT_EQ(utimensat(AT_FDCWD, SystemBundle(), nullptr, 0), 0); }

TEST(SystemTrustStore, OneParseServesManyQueries) {
  ASSERT_NE(std::getenv("ZARNGEO_TEST_PKI"), nullptr) << "run through tls/with_test_root.sh";
  FlatHttpsServer server(kGoodChain);
  const std::string url = server.Url("/geo");
  TouchBundle();
  g_bundleLoads = 0;
  for (int i = 0; i < 5; ++i) {
    GeoQueryResult record = FilledRecord();
    EXPECT_TRUE(IsFlatPosition(LoadedQuery()(url.c_str(), 0, &record), record)) << i;
  }
  // Shared, libcurl loads none of its own beside the one parse.
  EXPECT_EQ(g_bundleLoads, kStoreShared ? 1 : 5);
}

// The system store edited while the program runs: the test root in the
// bundle or not, linked in the hashed folder or not. Put back afterwards.
class SystemStoreEdits : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("ZARNGEO_TEST_PKI"), nullptr) << "run through tls/with_test_root.sh";
    bundle_ = SystemBundle();
    original_ = ReadFile(bundle_);
    root_ = ReadFile(PkiFile("root.pem"));
    std::ifstream(PkiFile("root.hash")) >> hash_;
    ASSERT_FALSE(root_.empty());
    ASSERT_NE(original_.find(root_), std::string::npos) << "the bundle does not hold the root";
    link_ = "/etc/ssl/certs/" + hash_ + ".0";
  }
  void TearDown() override {
    std::ofstream(bundle_, std::ios::binary | std::ios::trunc) << original_;
    Link(true);
  }

  void Edit(bool inBundle, bool linked) {
    std::string text = original_;
    if (!inBundle) text.erase(text.find(root_), root_.size());
    std::ofstream(bundle_, std::ios::binary | std::ios::trunc) << text;
    Link(linked);
  }

 private:
  void Link(bool linked) {
    std::error_code ignored;
    std::filesystem::remove(link_, ignored);
    if (linked) std::filesystem::create_symlink(PkiFile("root.pem"), link_);
  }

  std::string bundle_;
  std::string original_;
  std::string root_;
  std::string hash_;
  std::string link_;
};

struct StoreStep {
  const char* name;
  bool inBundle;
  bool linked;
  bool trusted;
};

const StoreStep kStoreSteps[] = {
    {"in the bundle and the folder", true, true, true},
    {"removed from both", false, false, false},
    {"linked in the folder only", false, true, true},
    {"in the bundle only", true, false, true},
    {"removed again", false, false, false},
    {"added again", true, true, true},
};

// A query after `step`: a position where the store trusts the root, else -1
// with the record untouched and no request sent. `requests` counts those the
// server should have seen so far.
template <typename Server>
void ExpectDecidedAsTheStoreHolds(const StoreStep& step, std::int32_t status,
                                  const GeoQueryResult& record, const Server& server,
                                  int& requests) {
  if (step.trusted) {
    EXPECT_TRUE(IsFlatPosition(status, record)) << step.name;
    ++requests;
  } else {
    EXPECT_EQ(status, -1) << step.name;
    EXPECT_TRUE(IsUntouched(record)) << step.name;
  }
  EXPECT_EQ(server.requestCount(), requests) << step.name << ": a request went out untrusted";
}

TEST_F(SystemStoreEdits, EachQueryTrustsWhatTheStoreHoldsThen) {
  FlatHttpsServer server(kGoodChain);
  const std::string url = server.Url("/geo");
  int requests = 0;
  for (const StoreStep& step : kStoreSteps) {
    Edit(step.inBundle, step.linked);
    GeoQueryResult record = FilledRecord();
    const std::int32_t status = LoadedQuery()(url.c_str(), 0, &record);
    ExpectDecidedAsTheStoreHolds(step, status, record, server, requests);
  }
}

// A list's job (zarngeo-query) keeps one handle for its queries, with a
// share of resolved names: what libcurl keeps with the handle across
// curl_easy_reset (its trust store cache, its TLS sessions) must not stand
// between the store and a query. The server closes each connection, so that
// every query makes a handshake of its own; each trusts what the store
// holds then, as a fresh handle's query does.
class KeptHandleSteering final : public zarngeo::TransferSteering {
 public:
  explicit KeptHandleSteering(CURL* kept) noexcept : kept_(kept) {
    shared_.share = curl_share_init();
    curl_share_setopt(shared_.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(shared_.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    shared_.keptConnections = 1;
  }
  ~KeptHandleSteering() override {
    curl_easy_cleanup(kept_);
    curl_share_cleanup(shared_.share);
  }
  KeptHandleSteering(const KeptHandleSteering&) = delete;
  KeptHandleSteering& operator=(const KeptHandleSteering&) = delete;
  [[nodiscard]] long MaxMilliseconds() const noexcept override { return 10'000; }
  [[nodiscard]] const zarngeo::SharedConnections* Shared() const noexcept override {
    return &shared_;
  }
  bool GoesOn() noexcept override { return true; }
  CURL* KeptHandle() noexcept override { return kept_; }

 private:
  CURL* kept_;
  zarngeo::SharedConnections shared_;
};

TEST_F(SystemStoreEdits, AListsKeptHandleTrustsWhatTheStoreHoldsThen) {
  LoopbackServer server(PkiFile(std::string(kGoodChain) + ".chain.pem"),
                        PkiFile(std::string(kGoodChain) + ".key.pem"), [](httplib::Server& s) {
                          s.set_keep_alive_max_count(1);
                          ServeReply(s, "/geo", {200, std::string(zarngeo_sample::kFlatReply)});
                        });
  const std::string url = server.Url("/geo");
  KeptHandleSteering steering(curl_easy_init());
  int requests = 0;
  for (int round = 0; round < 2; ++round) {
    for (const StoreStep& step : kStoreSteps) {
      Edit(step.inBundle, step.linked);
      GeoQueryResult record = FilledRecord();
      const std::int32_t status =
          zarngeo::RunQuery(url.c_str(), 0, &record, zarngeo::kSilent, &steering);
      ExpectDecidedAsTheStoreHolds(step, status, record, server, requests);
    }
  }
}

// The system store as a host's administrator edits it: the bundle and the
// hashed folder, changed in each way a file can be. Put back afterwards.
class StoreFiles {
 public:
  StoreFiles()
      : bundle_(SystemBundle()),
        original_(ReadFile(bundle_)),
        root_(ReadFile(PkiFile("root.pem"))),
        target_(PkiFile("root-target.pem")) {
    std::ifstream(PkiFile("root.hash")) >> hash_;
    link_ = "/etc/ssl/certs/" + hash_ + ".0";
    withoutRoot_ = original_;
    const std::size_t at = withoutRoot_.find(root_);
    if (at != std::string::npos) withoutRoot_.erase(at, root_.size());
    // The same bytes but for the root's block, which becomes one of a kind
    // that no reader of certificates takes.
    renamed_ = original_;
    constexpr char kKind[] = "CERTIFICATE-----";
    constexpr std::size_t kKindLength = sizeof kKind - 1;
    for (std::size_t from = at == std::string::npos ? at : renamed_.find(kKind, at);
         from != std::string::npos && from < at + root_.size();
         from = renamed_.find(kKind, from + kKindLength)) {
      renamed_.replace(from, kKindLength, "CERTIFICATX-----");
    }
  }
  ~StoreFiles() {
    chmod(bundle_.c_str(), 0644);
    WriteInPlace(original_);
    std::error_code ignored;
    std::filesystem::remove(link_, ignored);
    std::filesystem::remove(target_, ignored);
    std::filesystem::create_symlink(PkiFile("root.pem"), link_);
  }
  StoreFiles(const StoreFiles&) = delete;
  StoreFiles& operator=(const StoreFiles&) = delete;

  [[nodiscard]] bool Ready() const {
    return !root_.empty() && withoutRoot_.size() + root_.size() == original_.size() &&
           renamed_.size() == original_.size() && renamed_ != original_;
  }

  [[nodiscard]] const std::string& original() const { return original_; }
  [[nodiscard]] const std::string& withoutRoot() const { return withoutRoot_; }
  [[nodiscard]] const std::string& renamed() const { return renamed_; }
  [[nodiscard]] const std::string& bundle() const { return bundle_; }

  void RenameOver(const std::string& text) {
    const std::string next = bundle_ + ".next";
    std::ofstream(next, std::ios::binary | std::ios::trunc) << text;
    std::filesystem::rename(next, bundle_);
  }
  void WriteInPlace(const std::string& text) {
    std::ofstream(bundle_, std::ios::binary | std::ios::trunc) << text;
  }
  // The modification time put back, as touch -r or cp -p would.
  void WriteKeepingTime(const std::string& text) {
    struct stat before {};
    stat(bundle_.c_str(), &before);
    WriteInPlace(text);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    utimensat(AT_FDCWD, bundle_.c_str(), times, 0);
  }
  void Unlink() {
    std::error_code ignored;
    std::filesystem::remove(link_, ignored);
  }
  // The root in the folder as a file of its own (not a link), written in place.
  void FolderFile(const std::string& text) {
    if (std::filesystem::is_symlink(link_)) Unlink();
    std::ofstream(link_, std::ios::binary | std::ios::trunc) << text;
  }
  // The folder's link to a file of its own, replaced by rename or removed.
  void LinkToTarget(const std::string& text) {
    Unlink();
    const std::string next = target_ + ".next";
    std::ofstream(next, std::ios::binary | std::ios::trunc) << text;
    std::filesystem::rename(next, target_);
    std::filesystem::create_symlink(target_, link_);
  }
  void ReplaceTarget(const std::string& text) {
    const std::string next = target_ + ".next";
    std::ofstream(next, std::ios::binary | std::ios::trunc) << text;
    std::filesystem::rename(next, target_);
  }
  void RemoveTarget() { std::filesystem::remove(target_); }

 private:
  std::string bundle_;
  std::string original_;
  std::string root_;
  std::string target_;
  std::string hash_;
  std::string link_;
  std::string withoutRoot_;
  std::string renamed_;
};

// Both decisions as the nobody user, who may not read a bundle of mode 0600:
// in a child, which drops its rights for good. 0 when each of two queries on
// two threads decided as libcurl did, and libcurl refused.
int DecideAsNobody(const std::string& url) {
  const pid_t child = fork();
  if (child != 0) {
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr || setgroups(0, nullptr) != 0 ||
      setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
      setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0) {
    std::_Exit(10);
  }
  const bool oracle = LibcurlTrusts(url);
  int wrong = oracle ? 20 : 0;
  for (int i = 0; i < 2; ++i) {
    if (LibraryTrustsOnNewThread(url) != oracle) ++wrong;
  }
  std::_Exit(wrong);
}

struct StoreEdit {
  const char* name;
  void (*edit)(StoreFiles& files);
  bool trusted;  // what libcurl decides, checked too
};

TEST(SystemTrustStore, EveryEditIsDecidedAsLibcurlDecidesOnEveryThread) {
  ASSERT_NE(std::getenv("ZARNGEO_TEST_PKI"), nullptr) << "run through tls/with_test_root.sh";
  const ServerProcess server(kGoodChain);
  ASSERT_TRUE(server.running());
  StoreFiles files;
  ASSERT_TRUE(files.Ready()) << "the bundle does not hold the root once";
  const StoreEdit edits[] = {
      {"the folder's link removed, the root in the bundle", [](StoreFiles& f) { f.Unlink(); },
       true},
      {"a bundle without the root renamed over it",
       [](StoreFiles& f) { f.RenameOver(f.withoutRoot()); }, false},
      {"a bundle with the root renamed over it", [](StoreFiles& f) { f.RenameOver(f.original()); },
       true},
      {"edited in place to a new size, without the root",
       [](StoreFiles& f) { f.WriteInPlace(f.withoutRoot()); }, false},
      {"edited in place to a new size, with the root",
       [](StoreFiles& f) { f.WriteInPlace(f.original()); }, true},
      {"same size, the root's block unreadable, modification time put back",
       [](StoreFiles& f) { f.WriteKeepingTime(f.renamed()); }, false},
      {"same size, the root back, modification time put back",
       [](StoreFiles& f) { f.WriteKeepingTime(f.original()); }, true},
      {"unreadable to the querying user",
       [](StoreFiles& f) { ASSERT_EQ(chmod(f.bundle().c_str(), 0600), 0); }, false},
      {"readable again, the root only in the folder, as a file",
       [](StoreFiles& f) {
         ASSERT_EQ(chmod(f.bundle().c_str(), 0644), 0);
         f.WriteInPlace(f.withoutRoot());
         f.FolderFile(ReadFile(PkiFile("root.pem")));
       },
       true},
      {"the folder's file emptied in place", [](StoreFiles& f) { f.FolderFile(""); }, false},
      {"the folder's file written back in place",
       [](StoreFiles& f) { f.FolderFile(ReadFile(PkiFile("root.pem"))); }, true},
      {"the folder's link to a file of the root",
       [](StoreFiles& f) { f.LinkToTarget(ReadFile(PkiFile("root.pem"))); }, true},
      {"the link's target replaced by another certificate",
       [](StoreFiles& f) { f.ReplaceTarget(ReadFile(PkiFile("self-signed.chain.pem"))); }, false},
      {"the link's target back",
       [](StoreFiles& f) { f.ReplaceTarget(ReadFile(PkiFile("root.pem"))); }, true},
      {"the link's target deleted", [](StoreFiles& f) { f.RemoveTarget(); }, false},
      {"the link and its target back",
       [](StoreFiles& f) { f.LinkToTarget(ReadFile(PkiFile("root.pem"))); }, true},
      {"the folder's link removed, the root in neither", [](StoreFiles& f) { f.Unlink(); }, false},
  };
  const std::string url = server.Url();
  // Parsed once before the first edit, so that every edit is one of a store
  // already read.
  ASSERT_TRUE(LibraryTrustsOnNewThread(url));
  for (const StoreEdit& step : edits) {
    step.edit(files);
    if (std::strcmp(step.name, "unreadable to the querying user") == 0) {
      EXPECT_EQ(DecideAsNobody(url), 0) << step.name;
      continue;
    }
    const bool oracle = LibcurlTrusts(url);
    EXPECT_EQ(oracle, step.trusted) << step.name << ": libcurl's own decision";
    EXPECT_EQ(LibraryTrustsOnNewThread(url), oracle) << step.name << ", first thread";
    EXPECT_EQ(LibraryTrustsOnNewThread(url), oracle) << step.name << ", second thread";
  }
}

TEST(SystemTrustStore, SixteenThreadsAtOnceGetTheirRecords) {
  ASSERT_NE(std::getenv("ZARNGEO_TEST_PKI"), nullptr) << "run through tls/with_test_root.sh";
  FlatHttpsServer good(kGoodChain);
  FlatHttpsServer untrusted(kUnknownCa);
  const std::string goodUrl = good.Url("/geo");
  const std::string untrustedUrl = untrusted.Url("/geo");
  constexpr int kThreads = 16;
  constexpr int kRounds = 4;
  // All of them need the store at once: one parses it, the rest wait for it.
  TouchBundle();
  g_bundleLoads = 0;
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        GeoQueryResult record = FilledRecord();
        // Every fourth query goes to the untrusted server.
        if ((t + round) % 4 == 0) {
          if (LoadedQuery()(untrustedUrl.c_str(), 0, &record) == -1 && IsUntouched(record)) {
            ++right;
          }
        } else if (IsFlatPosition(LoadedQuery()(goodUrl.c_str(), 0, &record), record)) {
          ++right;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(right, kThreads * kRounds);
  EXPECT_EQ(untrusted.requestCount(), 0);
  EXPECT_EQ(g_bundleLoads, kStoreShared ? 1 : kThreads * kRounds);
}

// The servers of the parent are gone before the fork, their threads with
// them: a thread caught inside malloc or OpenSSL at the fork would leave its
// lock held in the child for ever. The child serves itself.
TEST(SystemTrustStore, AChildMadeByForkAfterAQueryGoesOnQuerying) {
  ASSERT_NE(std::getenv("ZARNGEO_TEST_PKI"), nullptr) << "run through tls/with_test_root.sh";
  {
    FlatHttpsServer good(kGoodChain);
    GeoQueryResult record = FilledRecord();
    ASSERT_TRUE(IsFlatPosition(LoadedQuery()(good.Url("/geo").c_str(), 0, &record), record));
  }

  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The store the parent built, then one built again in the child.
    int failures = 0;
    {
      FlatHttpsServer good(kGoodChain);
      FlatHttpsServer untrusted(kSelfSigned);
      for (int round = 0; round < 2; ++round) {
        GeoQueryResult mine = FilledRecord();
        if (!IsFlatPosition(LoadedQuery()(good.Url("/geo").c_str(), 0, &mine), mine)) ++failures;
        GeoQueryResult refused = FilledRecord();
        if (LoadedQuery()(untrusted.Url("/geo").c_str(), 0, &refused) != -1 ||
            !IsUntouched(refused)) {
          ++failures;
        }
        if (utimensat(AT_FDCWD, SystemBundle(), nullptr, 0) != 0) ++failures;
      }
      if (good.requestCount() != 2 || untrusted.requestCount() != 0) ++failures;
    }
    std::_Exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "queries that went wrong in the child";
}

#if !defined(ZARNGEO_TEST_FOREIGN_TLS_BACKEND)
// Another thread parses the store again and again (the bundle touched
// before each of its queries) while this one forks: each child queries at
// once, and must be done within a bounded wait, however the fork fell.
// Not with a foreign backend: libcurl then loads the store itself, in
// OpenSSL's default context, and a child can inherit a lock of OpenSSL's
// held (about 1 fork in 100 here), as any libcurl client's child can.
TEST(SystemTrustStore, AChildForkedWhileTheStoreIsBuiltQueries) {
  ASSERT_NE(std::getenv("ZARNGEO_TEST_PKI"), nullptr) << "run through tls/with_test_root.sh";
  const ServerProcess server(kGoodChain);
  ASSERT_TRUE(server.running());
  const std::string url = server.Url();
  std::atomic<bool> stop{false};
  std::atomic<int> builds{0};
  std::thread builder([&] {
    while (!stop) {
      if (utimensat(AT_FDCWD, SystemBundle(), nullptr, 0) != 0) break;
      GeoQueryResult record = FilledRecord();
      if (IsFlatPosition(LoadedQuery()(url.c_str(), 0, &record), record)) ++builds;
    }
  });
  constexpr int kChildren = 100;
  constexpr unsigned kBoundSeconds = 30;
  int done = 0;
  for (int i = 0; i < kChildren; ++i) {
    // Forks fall at different moments of the other thread's query.
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + 997 * (i % 13)));
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      alarm(kBoundSeconds);  // a hang ends the child with SIGALRM
      GeoQueryResult record = FilledRecord();
      std::_Exit(IsFlatPosition(LoadedQuery()(url.c_str(), 0, &record), record) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      ++done;
    } else {
      ADD_FAILURE() << "child " << i
                    << (WIFSIGNALED(status) ? " hung or crashed, signal " : " failed, exit ")
                    << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    }
  }
  stop = true;
  builder.join();
  EXPECT_EQ(done, kChildren);
  EXPECT_GT(builds, 0);
}
#endif

// A query leaves its thread's default OpenSSL context as it found it, and
// does not run in it: the host's own context here can fetch nothing (only
// the "null" provider), and the query still succeeds.
TEST(SystemTrustStore, TheThreadsDefaultContextIsTheHostsBeforeAndAfter) {
  ASSERT_NE(std::getenv("ZARNGEO_TEST_PKI"), nullptr) << "run through tls/with_test_root.sh";
  FlatHttpsServer server(kGoodChain);
  const std::string url = server.Url("/geo");
  std::thread([&] {
    OSSL_LIB_CTX* const before = OSSL_LIB_CTX_set0_default(nullptr);
    GeoQueryResult record = FilledRecord();
    EXPECT_TRUE(IsFlatPosition(LoadedQuery()(url.c_str(), 0, &record), record));
    EXPECT_EQ(OSSL_LIB_CTX_set0_default(nullptr), before) << "a thread that never set one";

    OSSL_LIB_CTX* mine = OSSL_LIB_CTX_new();
    ASSERT_NE(mine, nullptr);
    OSSL_PROVIDER* nothing = OSSL_PROVIDER_load(mine, "null");
    ASSERT_NE(nothing, nullptr);
    OSSL_LIB_CTX_set0_default(mine);
    record = FilledRecord();
    const std::int32_t status = LoadedQuery()(url.c_str(), 0, &record);
    EXPECT_EQ(OSSL_LIB_CTX_set0_default(nullptr), mine) << "the host's own context";
    OSSL_LIB_CTX_set0_default(before);
    // A foreign TLS backend is libcurl's business: the query runs in the
    // thread's default context then, and fails in this one.
    EXPECT_EQ(IsFlatPosition(status, record), kStoreShared);
    OSSL_PROVIDER_unload(nothing);
    OSSL_LIB_CTX_free(mine);
  }).join();
}

// OpenSSL's configuration names the key-exchange groups (system_default),
// here P-384 alone: the query's own library context offers only that, so a
// server that takes only P-384 answers and one that takes only X25519 does
// not. Run by its own CTest test, which sets OPENSSL_CONF.
struct GroupCase {
  const char* serverGroups;
  bool answers;
};

TEST(ConfiguredGroups, TheConfigurationsGroupsHoldInTheQuerysContext) {
  ASSERT_NE(std::getenv("ZARNGEO_TEST_PKI"), nullptr) << "run through tls/with_test_root.sh";
  ASSERT_STREQ(std::getenv("ZARNGEO_TEST_CLIENT_GROUPS"), "P-384")
      << "run with OPENSSL_CONF naming a configuration of P-384 alone";
  for (const GroupCase& step : {GroupCase{"P-384", true}, GroupCase{"X25519", false}}) {
    httplib::SSLServer server(PkiFile(std::string(kGoodChain) + ".chain.pem").c_str(),
                              PkiFile(std::string(kGoodChain) + ".key.pem").c_str());
    ASSERT_TRUE(server.is_valid());
    ASSERT_EQ(SSL_CTX_set1_groups_list(server.ssl_context(), step.serverGroups), 1);
    ServeReply(server, "/geo", {200, std::string(zarngeo_sample::kFlatReply)});
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/geo";
    GeoQueryResult record = FilledRecord();
    const std::int32_t status = LoadedQuery()(url.c_str(), 0, &record);
    server.stop();
    serving.join();
    if (step.answers) {
      EXPECT_TRUE(IsFlatPosition(status, record)) << step.serverGroups;
    } else {
      EXPECT_EQ(status, -1) << step.serverGroups;
      EXPECT_TRUE(IsUntouched(record)) << step.serverGroups << ": the handshake went through";
    }
  }
}

#if !defined(ZARNGEO_TEST_FOREIGN_TLS_BACKEND)
// What the process holds: its resident size, or under AddressSanitizer,
// whose quarantine keeps freed memory resident, the heap still allocated.
long HeldKib() {
#if defined(ZARNGEO_TEST_ASAN)
  return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
#endif
}

// 1,000 threads that each make one query and end, eight at a time, while
// others verify: what they leave behind does not grow with their number.
TEST(SystemTrustStore, AThousandShortLivedThreadsLeaveNothingBehind) {
  ASSERT_NE(std::getenv("ZARNGEO_TEST_PKI"), nullptr) << "run through tls/with_test_root.sh";
  FlatHttpsServer server(kGoodChain);
  const std::string url = server.Url("/geo");
  constexpr int kThreads = 1000;
  constexpr int kAtOnce = 8;
  constexpr int kSettled = 200;  // threads before the held memory is taken
  std::atomic<int> right{0};
  long settledKib = 0;
  for (int started = 0; started < kThreads; started += kAtOnce) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kAtOnce; ++t) {
      threads.emplace_back([&] {
        GeoQueryResult record = FilledRecord();
        if (IsFlatPosition(LoadedQuery()(url.c_str(), 0, &record), record)) ++right;
      });
    }
    for (std::thread& thread : threads) thread.join();
    if (started + kAtOnce == kSettled) settledKib = HeldKib();
  }
  EXPECT_EQ(right, kThreads);
  // A context, a store or a thread's state kept per thread would add tens
  // of KiB a thread, tens of MiB in all.
  EXPECT_LT(HeldKib() - settledKib, 4 * 1024)
      << "the memory held grew from thread " << kSettled << " to " << kThreads;
}

// A copy of the library of this test's own, so that dlclose really unloads
// it: the copy LoadedQuery() opened stays loaded for the other tests.
TEST(SystemTrustStore, EachUnloadReleasesTheStoreAndItsContexts) {
  ASSERT_NE(std::getenv("ZARNGEO_TEST_PKI"), nullptr) << "run through tls/with_test_root.sh";
  const std::string copy = PkiFile("libzarngeo-unload-test.so");
  std::filesystem::copy_file(ZARNGEO_LIBRARY_PATH, copy,
                             std::filesystem::copy_options::overwrite_existing);
  FlatHttpsServer server(kGoodChain);
  const std::string url = server.Url("/geo");
  constexpr int kRounds = 200;
  constexpr int kSettled = 20;  // rounds before the resident size is taken
  long settledKib = 0;
  g_bundleLoads = 0;
  for (int round = 1; round <= kRounds; ++round) {
    void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto query = reinterpret_cast<QueryFunction>(dlsym(library, "ZarnGeoQuery"));
    ASSERT_NE(query, nullptr);
    // The query's thread ends only after the library is gone: nothing of
    // the library may be left to run at its end.
    std::mutex lock;
    std::condition_variable changed;
    bool queried = false;
    bool unloaded = false;
    bool right = false;
    std::thread querying([&] {
      GeoQueryResult record = FilledRecord();
      const bool position = IsFlatPosition(query(url.c_str(), 0, &record), record);
      std::unique_lock<std::mutex> held(lock);
      right = position;
      queried = true;
      changed.notify_all();
      changed.wait(held, [&] { return unloaded; });
    });
    {
      std::unique_lock<std::mutex> held(lock);
      changed.wait(held, [&] { return queried; });
    }
    const bool closed = dlclose(library) == 0;
    const bool gone = dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr;
    {
      const std::lock_guard<std::mutex> held(lock);
      unloaded = true;
      changed.notify_all();
    }
    querying.join();
    ASSERT_TRUE(right) << "round " << round;
    ASSERT_TRUE(closed) << "round " << round;
    ASSERT_TRUE(gone) << "round " << round << ": the library was not unloaded";
    if (round == kSettled) settledKib = HeldKib();
  }
  // Each load parses the store once; a store kept past its unload would add
  // hundreds of KiB a round.
  EXPECT_EQ(g_bundleLoads, kRounds);
  EXPECT_LT(HeldKib() - settledKib, 8 * 1024)
      << "the memory held grew from round " << kSettled << " to " << kRounds;
  std::filesystem::remove(copy);
}
#endif

}  // namespace
}  // namespace zarngeo_test
