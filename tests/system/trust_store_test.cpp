// SPDX-License-Identifier: MIT
// The system trust store as HTTPS queries see it: one parse serves many
// queries; a root added to or removed from the bundle, or its link in the
// hashed folder, counts from the next query on; 16 threads at once get their
// records; a child made by fork after a query goes on querying; each unload
// of the library releases its store.
//
// The program counts how often the system bundle is parsed by defining
// X509_STORE_load_file itself: it exports it, so the calls of libcurl and of
// the library land here before they go on to OpenSSL. It is built twice: as
// is, and with libcurl's TLS backend reported as another one
// (ZARNGEO_TEST_FOREIGN_TLS_BACKEND), where nothing may be shared and libcurl
// parses the bundle for every query, as a plain libcurl client does.
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "address_sanitizer.h"
#include "loaded_library.h"
#include "loopback_server.h"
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

TEST_F(SystemStoreEdits, EachQueryTrustsWhatTheStoreHoldsThen) {
  const StoreStep steps[] = {
      {"in the bundle and the folder", true, true, true},
      {"removed from both", false, false, false},
      {"linked in the folder only", false, true, true},
      {"in the bundle only", true, false, true},
      {"removed again", false, false, false},
      {"added again", true, true, true},
  };
  FlatHttpsServer server(kGoodChain);
  const std::string url = server.Url("/geo");
  int requests = 0;
  for (const StoreStep& step : steps) {
    Edit(step.inBundle, step.linked);
    GeoQueryResult record = FilledRecord();
    const std::int32_t status = LoadedQuery()(url.c_str(), 0, &record);
    if (step.trusted) {
      EXPECT_TRUE(IsFlatPosition(status, record)) << step.name;
      ++requests;
    } else {
      EXPECT_EQ(status, -1) << step.name;
      EXPECT_TRUE(IsUntouched(record)) << step.name;
    }
    EXPECT_EQ(server.requestCount(), requests) << step.name << ": a request went out untrusted";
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

// A copy of the library of this test's own, so that dlclose really unloads
// it: the copy LoadedQuery() opened stays loaded for the other tests.
TEST(SystemTrustStore, EachUnloadReleasesTheStore) {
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
    GeoQueryResult record = FilledRecord();
    ASSERT_TRUE(IsFlatPosition(query(url.c_str(), 0, &record), record)) << "round " << round;
    ASSERT_EQ(dlclose(library), 0);
    ASSERT_EQ(dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "round " << round << ": the library was not unloaded";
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
