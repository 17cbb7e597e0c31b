// SPDX-License-Identifier: MIT
// zarngeo-query's lists over https keep their connections and resume no TLS
// session, so that each new connection is verified against the system store
// as it is then: the server (cpp-httplib's TLS server on 127.0.0.1,
// certificate from the test root) counts its handshakes and those that
// resumed a session (SSL_session_reused), over TLS 1.3 and 1.2. Trusted
// through the system store in a private mount namespace
// (tls/with_test_root.sh).
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "sample_replies.h"
#include "tls/test_pki.h"
#include "tools/tool_runs.h"

namespace zarngeo_test {
namespace {

const std::string kPosition =
    R"(position: latitude 39.9042, longitude 116.4074, radius 550 (from "lat"/"lon"))";

// The server's handshakes, counted by its TLS context's info callback (one
// server at a time in this program).
std::atomic<int> handshakes{0};
std::atomic<int> resumed{0};

void OnTlsEvent(const SSL* ssl, int where, int /*value*/) {
  if ((where & SSL_CB_HANDSHAKE_DONE) == 0) return;
  ++handshakes;
  if (SSL_session_reused(ssl) != 0) ++resumed;
}

struct SessionCase {
  const char* name;
  int tlsVersion;  // TLS1_3_VERSION, TLS1_2_VERSION
  std::vector<std::string> args;
  std::size_t requestsPerConnection;
  int leastHandshakes;
  int mostHandshakes;
  int leastResumed;
  int mostResumed;
};

void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }

class QueryToolTlsSessions : public testing::TestWithParam<SessionCase> {};

// 200 URLs. A server that keeps its connections sees a handshake a job (8).
// One that ends each connection after its answer sees a handshake a URL,
// none of them resumed from the session its predecessor left, on one job as
// on eight. --no-reuse opens a connection a URL and resumes none either, as
// a program calling ZarnGeoQuery does, even from a server that would keep
// them.
TEST_P(QueryToolTlsSessions, ListKeepsConnectionsAndResumesNoSession) {
  const SessionCase& c = GetParam();
  ASSERT_NE(std::getenv("ZARNGEO_TEST_PKI"), nullptr) << "run through tls/with_test_root.sh";
  handshakes = 0;
  resumed = 0;
  LoopbackServer server(
      PkiFile("good.chain.pem"), PkiFile("good.key.pem"), [&](httplib::Server& routes) {
        SSL_CTX* context = static_cast<httplib::SSLServer&>(routes).ssl_context();
        SSL_CTX_set_min_proto_version(context, c.tlsVersion);
        SSL_CTX_set_max_proto_version(context, c.tlsVersion);
        SSL_CTX_set_info_callback(context, &OnTlsEvent);
        routes.set_keep_alive_max_count(c.requestsPerConnection);
        routes.Get("/flat", [](const httplib::Request&, httplib::Response& response) {
          response.set_content(std::string(zarngeo_sample::kFlatReply), "application/json");
        });
      });
  std::vector<std::string> urls;
  std::string expected;
  for (int n = 0; n < 200; ++n) {
    urls.push_back(server.Url("/flat?n=" + std::to_string(n)));
    expected += urls.back() + "\t" + kPosition + "\n";
  }
  ProgramOptions options;
  options.input = Lines(urls);
  const ProgramRun run = RunTool(c.args, options);
  EXPECT_TRUE(ExitedWith(run, 0)) << run.waitStatus << run.err;
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(server.requestCount(), 200);
  EXPECT_GE(handshakes.load(), c.leastHandshakes);
  EXPECT_LE(handshakes.load(), c.mostHandshakes);
  EXPECT_GE(resumed.load(), c.leastResumed);
  EXPECT_LE(resumed.load(), c.mostResumed);
}

const std::vector<std::string> kShared = {"-j", "8", "-"};
const std::vector<std::string> kOneJob = {"-"};
const std::vector<std::string> kFresh = {"--no-reuse", "-j", "8", "-"};

INSTANTIATE_TEST_SUITE_P(
    Servers, QueryToolTlsSessions,
    testing::Values(
        SessionCase{"Tls13KeptConnections", TLS1_3_VERSION, kShared, 1000, 1, 8, 0, 0},
        SessionCase{"Tls13EveryConnectionInFull", TLS1_3_VERSION, kOneJob, 1, 200, 200, 0, 0},
        SessionCase{"Tls12EveryConnectionInFull", TLS1_2_VERSION, kOneJob, 1, 200, 200, 0, 0},
        SessionCase{"Tls13EveryConnectionInFullOnEightJobs", TLS1_3_VERSION, kShared, 1, 200, 200,
                    0, 0},
        SessionCase{"Tls13NoReuse", TLS1_3_VERSION, kFresh, 1000, 200, 200, 0, 0}),
    [](const testing::TestParamInfo<SessionCase>& param) { return param.param.name; });

}  // namespace
}  // namespace zarngeo_test
