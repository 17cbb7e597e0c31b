// SPDX-License-Identifier: MIT
// Queries over HTTPS against real TLS servers on 127.0.0.1, with certificates
// made for this run (tls/test_pki.h) and a test root that only this run's
// private mount namespace trusts (tls/with_test_root.sh). A good chain gives
// the reply; every certificate fault, a handshake cut short and a server
// that does not speak TLS give -1 with the record untouched; a reset while
// the request is being sent raises no SIGPIPE.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "loaded_library.h"
#include "loopback_server.h"
#include "raw_tcp_server.h"
#include "sample_replies.h"
#include "tls/test_pki.h"

namespace zarngeo_test {
namespace {

const std::string kFlatReply{zarngeo_sample::kFlatReply};
const std::string kNestedReply{zarngeo_sample::kNestedReply};
using zarngeo_sample::kLatitude;
using zarngeo_sample::kLongitude;
using zarngeo_sample::kRadius;

// cpp-httplib's TLS server presenting one of the run's certificates.
class HttpsServer : public LoopbackServer {
 public:
  HttpsServer(const char* certificate, const std::function<void(httplib::Server&)>& addRoutes)
      : LoopbackServer(PkiFile(std::string(certificate) + ".chain.pem"),
                       PkiFile(std::string(certificate) + ".key.pem"), addRoutes) {}
};

// The run is set up as intended: without it every case below would say
// nothing about the library.
TEST(TestRoot, IsTrustedInAPrivateMountNamespaceOnly) {
  ASSERT_NE(std::getenv("ZARNGEO_TEST_PKI"), nullptr)
      << "run through tls/with_test_root.sh, as root: it makes the certificates and trusts "
         "the test root in a private mount namespace";
  struct stat own {};
  ASSERT_EQ(stat("/proc/self/ns/mnt", &own), 0);
  const char* outer = std::getenv("ZARNGEO_OUTER_MOUNT_NAMESPACE");
  ASSERT_NE(outer, nullptr);
  EXPECT_NE(std::to_string(own.st_ino), outer) << "not in a mount namespace of its own";
  std::ifstream hashFile(PkiFile("root.hash"));
  std::string hash;
  hashFile >> hash;
  ASSERT_FALSE(hash.empty());
  EXPECT_EQ(access(("/etc/ssl/certs/" + hash + ".0").c_str(), R_OK), 0)
      << "the test root is not in this namespace's /etc/ssl/certs";
}

struct Record {
  std::int16_t coordKind;
  double latitude;
  double longitude;
  std::int16_t radius;
};

struct GoodChainCase {
  const char* name;
  ServedReply served;
  std::int32_t kind;
  Record expected;
};

void PrintTo(const GoodChainCase& c, std::ostream* out) { *out << c.name; }

const std::vector<GoodChainCase>& GoodChainCases() {
  static const std::vector<GoodChainCase> cases = {
      {"Flat", {200, kFlatReply}, 0, {0, kLatitude, kLongitude, kRadius}},
      {"Nested", {200, kNestedReply}, 1, {2, kLatitude, kLongitude, kRadius}},
      {"FlatInThreeByteChunks", {200, kFlatReply, {3}}, 0, {0, kLatitude, kLongitude, kRadius}},
      {"NestedInOneByteChunks", {200, kNestedReply, {1}}, 1, {2, kLatitude, kLongitude, kRadius}},
  };
  return cases;
}

class GoodChain : public testing::TestWithParam<GoodChainCase> {};

TEST_P(GoodChain, AnswersThePosition) {
  const GoodChainCase& c = GetParam();
  HttpsServer server(kGoodChain, [&](httplib::Server& s) { ServeReply(s, "/geo", c.served); });
  GeoQueryResult record = FilledRecord();
  EXPECT_EQ(LoadedQuery()(server.Url("/geo").c_str(), c.kind, &record), 0);
  EXPECT_EQ(record.code, 0);
  EXPECT_EQ(record.coordKind, c.expected.coordKind);
  EXPECT_EQ(record.latitude, c.expected.latitude);
  EXPECT_EQ(record.longitude, c.expected.longitude);
  EXPECT_EQ(record.radius, c.expected.radius);
  EXPECT_TRUE(KeepsUnwrittenBytes(record));
}

INSTANTIATE_TEST_SUITE_P(Https, GoodChain, testing::ValuesIn(GoodChainCases()),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

class RejectedCertificate : public testing::TestWithParam<const char*> {};

TEST_P(RejectedCertificate, FailsBeforeAnyRequestAndLeavesTheRecordAlone) {
  HttpsServer server(GetParam(), [](httplib::Server& s) {
    ServeReply(s, "/geo", {200, kFlatReply});
  });
  GeoQueryResult record = FilledRecord();
  EXPECT_EQ(LoadedQuery()(server.Url("/geo").c_str(), 0, &record), -1);
  EXPECT_TRUE(IsUntouched(record));
  EXPECT_EQ(server.requestCount(), 0) << "the request went out over an untrusted connection";
}

INSTANTIATE_TEST_SUITE_P(Https, RejectedCertificate,
                         testing::Values(kSelfSigned, kUnknownCa, kMissingIntermediate,
                                         kNameMismatch, kExpired, kNotYetValid),
                         [](const auto& certificateInfo) {
                           std::string name = certificateInfo.param;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

// Servers that break off or never speak TLS: the record stays as it was.
struct NotTls {
  const char* name;
  std::function<void(int socket)> script;
};

void PrintTo(const NotTls& c, std::ostream* out) { *out << c.name; }

void ReadSome(int socket) {
  char piece[512];
  (void)::recv(socket, piece, sizeof piece, 0);
}

std::vector<NotTls> NotTlsCases() {
  return {
      {"CloseAfterTheClientHello", &ReadSome},
      {"ResetAfterTheClientHello",
       [](int socket) {
         ReadSome(socket);
         ResetOnClose(socket);
       }},
      // A handshake record header announcing 80 bytes, then 4 of them.
      {"CloseInsideTheServerHello",
       [](int socket) {
         ReadSome(socket);
         SendAll(socket, std::string("\x16\x03\x03\x00\x50\x02\x00\x00", 8));
       }},
  };
}

class HandshakeCutShort : public testing::TestWithParam<NotTls> {};

TEST_P(HandshakeCutShort, FailsAndLeavesTheRecordAlone) {
  RawTcpServer server(GetParam().script);
  GeoQueryResult record = FilledRecord();
  EXPECT_EQ(LoadedQuery()(server.Url("/geo", "https").c_str(), 0, &record), -1);
  EXPECT_TRUE(IsUntouched(record));
}

INSTANTIATE_TEST_SUITE_P(Https, HandshakeCutShort, testing::ValuesIn(NotTlsCases()),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(PlainHttpServer, SpokenToWithHttpsFailsAndLeavesTheRecordAlone) {
  LoopbackServer server([](httplib::Server& s) { ServeReply(s, "/geo", {200, kFlatReply}); });
  std::string url = server.Url("/geo");
  url.replace(0, 4, "https");
  GeoQueryResult record = FilledRecord();
  EXPECT_EQ(LoadedQuery()(url.c_str(), 0, &record), -1);
  EXPECT_TRUE(IsUntouched(record));
}

// A TLS server that completes the handshake, reads a little of the request
// and resets while the client is still sending it.
class TlsResetServer {
 public:
  TlsResetServer()
      : context_(SSL_CTX_new(TLS_server_method())),
        server_([this](int socket) { Serve(socket); }, 4096) {
    if (context_ == nullptr ||
        SSL_CTX_use_certificate_chain_file(context_, PkiFile("good.chain.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, PkiFile("good.key.pem").c_str(), SSL_FILETYPE_PEM) !=
            1) {
      throw std::runtime_error("cannot set up the TLS server");
    }
  }
  ~TlsResetServer() { SSL_CTX_free(context_); }
  TlsResetServer(const TlsResetServer&) = delete;
  TlsResetServer& operator=(const TlsResetServer&) = delete;

  [[nodiscard]] std::string Url(const std::string& path) const {
    return server_.Url(path, "https");
  }
  [[nodiscard]] int handshakes() const { return handshakes_.load(); }

 private:
  void Serve(int socket) {
    SSL* tls = SSL_new(context_);
    if (tls == nullptr) return;
    SSL_set_fd(tls, socket);
    if (SSL_accept(tls) == 1) {
      ++handshakes_;
      char piece[1024];
      (void)SSL_read(tls, piece, sizeof piece);
    }
    ResetOnClose(socket);
    SSL_free(tls);
  }

  SSL_CTX* context_;
  std::atomic<int> handshakes_{0};
  RawTcpServer server_;  // last: its thread stops before the context goes
};

// In a child: exit 0 when every query failed cleanly after a handshake.
[[noreturn]] void QueryATlsServerThatResetsMidRequest() {
  struct sigaction host {};
  sigemptyset(&host.sa_mask);
  host.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &host, nullptr);
  TlsResetServer server;
  const std::string url = server.Url("/" + std::string(std::size_t{900} * 1024, 'a'));
  for (int attempt = 0; attempt < 5; ++attempt) {
    GeoQueryResult record = FilledRecord();
    if (LoadedQuery()(url.c_str(), 0, &record) != -1 || !IsUntouched(record)) std::_Exit(1);
  }
  std::_Exit(server.handshakes() == 5 ? 0 : 2);
}

TEST(HttpsSigpipe, ResetWhileTheRequestIsSentDoesNotKillADefaultHost) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(QueryATlsServerThatResetsMidRequest(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zarngeo_test
