// SPDX-License-Identifier: MIT
// What a proxy named in the environment changes, through a small proxy of the
// test's own on 127.0.0.1: over http it answers for the origin, so a dead
// origin or a reply cut off inside its head comes back as the proxy's own
// page (a completed transfer, the record written); over https it only
// tunnels (CONNECT), and what the origin sends arrives unchanged, so the
// record stays untouched when the origin's head is cut off. libcurl reads
// lower-case http_proxy only, and NO_PROXY matches ::1 but not [::1]; no_proxy
// takes CIDR ranges, matches no entry with a port, and wins over NO_PROXY.
//
// Each case runs in a child process of its own, since the environment is the
// process's. The program runs through tls/with_test_root.sh, for the https
// origins' certificates.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "loaded_library.h"
#include "loopback_server.h"
#include "raw_tcp_server.h"
#include "tls/test_pki.h"

namespace zarngeo_test {
namespace {

const std::string kFlatReply = R"({"errcode":0,"lat":"39.9042","lon":"116.4074","radius":"550"})";
const std::string kWholeReply =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
    std::to_string(kFlatReply.size()) + "\r\n\r\n" + kFlatReply;
const std::string kOnlyAStatusLine = "HTTP/1.1 200 OK\r\n";

// Reads up to the blank line that ends a head (bounded), and returns it.
std::string ReadHead(int socket) {
  std::string head;
  char byte{};
  while (head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos &&
         ::recv(socket, &byte, 1, 0) == 1) {
    head += byte;
  }
  return head;
}

// Connects to "127.0.0.1:port" or "[::1]:port"; -1 when nothing answers.
int ConnectTo(const std::string& authority) {
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string::npos) return -1;
  const std::string port = authority.substr(colon + 1);
  std::string host = authority.substr(0, colon);
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int socket = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket >= 0 && ::connect(socket, found->ai_addr, found->ai_addrlen) != 0) {
    ::close(socket);
    socket = -1;
  }
  ::freeaddrinfo(found);
  if (socket >= 0) {
    timeval limit{5, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  return socket;
}

// Copies bytes both ways until either side closes (bounded in time).
void Relay(int client, int origin) {
  char piece[16384];
  for (int idle = 0; idle < 50;) {
    pollfd ready[2] = {{client, POLLIN, 0}, {origin, POLLIN, 0}};
    const int count = ::poll(ready, 2, 100);
    if (count <= 0) {
      ++idle;
      continue;
    }
    for (int side = 0; side < 2; ++side) {
      if (ready[side].revents == 0) continue;
      const ssize_t got = ::recv(ready[side].fd, piece, sizeof piece, 0);
      if (got <= 0) return;
      SendAll(side == 0 ? origin : client, std::string_view(piece, static_cast<std::size_t>(got)));
    }
  }
}

const std::string kProxyPage =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html\r\nContent-Length: 44\r\n"
    "Connection: close\r\n\r\n<html><body>The origin failed.</body></html>";

// A forward proxy for http (the origin's reply relayed when its head is
// whole, a page of its own otherwise, as squid does) and a CONNECT tunnel for
// https. Remembers the request line of every request it gets.
class LoopbackProxy {
 public:
  LoopbackProxy() : server_([this](int socket) { Serve(socket); }) {}

  std::string Url() const { return server_.Url(""); }
  std::vector<std::string> requestLines() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return requestLines_;
  }

 private:
  void Serve(int client) {
    const std::string head = ReadHead(client);
    const std::string line = head.substr(0, head.find("\r\n"));
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      requestLines_.push_back(line);
    }
    const std::size_t space = line.find(' ');
    const std::string method = line.substr(0, space);
    const std::string target = line.substr(space + 1, line.rfind(' ') - space - 1);
    if (method == "CONNECT") {
      const int origin = ConnectTo(target);
      if (origin < 0) {
        SendAll(client, kProxyPage);
        return;
      }
      SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
      Relay(client, origin);
      ::close(origin);
      return;
    }
    // "http://127.0.0.1:port/path": asked for again, whole, over a new
    // connection of the proxy's own.
    const std::size_t hostStart = target.find("//") + 2;
    const std::size_t pathStart = target.find('/', hostStart);
    const std::string authority = target.substr(hostStart, pathStart - hostStart);
    const int origin = ConnectTo(authority);
    if (origin < 0) {
      SendAll(client, kProxyPage);
      return;
    }
    SendAll(origin, "GET " + target.substr(pathStart) + " HTTP/1.1\r\nHost: " + authority +
                        "\r\nConnection: close\r\n\r\n");
    std::string reply;
    char piece[4096];
    ssize_t got{};
    while (reply.size() < (1U << 20) && (got = ::recv(origin, piece, sizeof piece, 0)) > 0) {
      reply.append(piece, static_cast<std::size_t>(got));
    }
    ::close(origin);
    SendAll(client, reply.find("\r\n\r\n") != std::string::npos ? reply : kProxyPage);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> requestLines_;
  RawTcpServer server_;  // last: its thread stops before the rest goes
};

// An origin that reads the request and sends `bytes`, over TLS with one of
// the run's certificates (tls/test_pki.h) when one is named.
class Origin {
 public:
  Origin(std::string bytes, const char* certificate) : bytes_(std::move(bytes)) {
    if (certificate != nullptr) {
      const std::string name = certificate;
      context_ = SSL_CTX_new(TLS_server_method());
      if (context_ == nullptr ||
          SSL_CTX_use_certificate_chain_file(context_, PkiFile(name + ".chain.pem").c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(context_, PkiFile(name + ".key.pem").c_str(),
                                      SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("cannot set up the TLS origin");
      }
    }
    server_ = std::make_unique<RawTcpServer>([this](int socket) { Serve(socket); });
  }
  ~Origin() {
    server_.reset();
    if (context_ != nullptr) SSL_CTX_free(context_);
  }
  Origin(const Origin&) = delete;
  Origin& operator=(const Origin&) = delete;

  [[nodiscard]] std::string Url() const {
    return server_->Url("/geo", context_ ? "https" : "http");
  }

 private:
  void Serve(int socket) {
    if (context_ == nullptr) {
      ReadRequestHead(socket);
      SendAll(socket, bytes_);
      return;
    }
    SSL* tls = SSL_new(context_);
    if (tls == nullptr) return;
    SSL_set_fd(tls, socket);
    if (SSL_accept(tls) == 1) {
      char piece[4096];
      (void)SSL_read(tls, piece, sizeof piece);
      (void)SSL_write(tls, bytes_.data(), static_cast<int>(bytes_.size()));
      SSL_shutdown(tls);
    }
    SSL_free(tls);
  }

  std::string bytes_;
  SSL_CTX* context_ = nullptr;
  std::unique_ptr<RawTcpServer> server_;
};

enum class Outcome {
  kPosition,         // 0, the position written
  kWrittenUnusable,  // -1 from a completed transfer: the record written
  kUntouched,        // -1 from a failed transfer: the record as it was
};

enum class Target {
  kHttpOrigin,
  kHttpsOrigin,
  kSelfSignedHttpsOrigin,  // a certificate that nothing in the system store vouches for
  kNothingListening,       // http://127.0.0.1:port on which nothing listens
  kNothingOnIpv6,          // the same port at http://[::1]
};

struct ProxyCase {
  const char* name;
  // Variable and value; "PROXY" stands for the proxy's URL.
  std::vector<std::pair<const char*, const char*>> environment;
  Target target;
  std::string originSends;
  Outcome expected;
  const char* proxyRequestStarts;  // the request line the proxy gets; null: none
};

void PrintTo(const ProxyCase& c, std::ostream* out) { *out << c.name; }

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::_Exit(1);
}

// In a child: exit 0 when the query gave what the case expects.
[[noreturn]] void QueryThroughTheEnvironment(const ProxyCase& c) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
  LoopbackProxy proxy;
  std::unique_ptr<Origin> origin;
  std::string url;
  if (c.target == Target::kNothingListening || c.target == Target::kNothingOnIpv6) {
    url = RefusingUrl() + "geo";
    if (c.target == Target::kNothingOnIpv6) url.replace(url.find("127.0.0.1"), 9, "[::1]");
  } else {
    const char* certificate = c.target == Target::kHttpsOrigin             ? kGoodChain
                              : c.target == Target::kSelfSignedHttpsOrigin ? kSelfSigned
                                                                           : nullptr;
    origin = std::make_unique<Origin>(c.originSends, certificate);
    url = origin->Url();
  }

  // "ORIGIN" stands for the URL's host and port, as a no_proxy entry.
  const std::string originPlace = url.substr(7, url.find('/', 7) - 7);
  for (const auto& [name, value] : c.environment) {
    const std::string text = value;
    ::setenv(name,
             text == "PROXY"    ? proxy.Url().c_str()
             : text == "ORIGIN" ? originPlace.c_str()
                                : value,
             1);
  }

  GeoQueryResult record = FilledRecord();
  const std::int32_t status = LoadedQuery()(url.c_str(), 0, &record);
  const std::vector<std::string> lines = proxy.requestLines();
  if (c.proxyRequestStarts == nullptr && !lines.empty()) {
    Fail("the proxy got " + lines.front() + " for " + url);
  }
  if (c.proxyRequestStarts != nullptr &&
      (lines.size() != 1 || lines.front().rfind(c.proxyRequestStarts, 0) != 0)) {
    Fail("the proxy got " + std::to_string(lines.size()) + " requests for " + url +
         (lines.empty() ? "" : ", the first " + lines.front()));
  }
  switch (c.expected) {
    case Outcome::kPosition:
      if (status != 0 || record.latitude != 39.9042 || record.radius != 550) {
        Fail("no position: " + std::to_string(status));
      }
      break;
    case Outcome::kWrittenUnusable:
      if (status != -1 || record.code != -1 || record.coordKind != 0 || record.radius != 0) {
        Fail("not an unusable reply written: " + std::to_string(status) + ", untouched " +
             std::to_string(IsUntouched(record)));
      }
      break;
    case Outcome::kUntouched:
      if (status != -1 || !IsUntouched(record)) {
        Fail("not a failed transfer: " + std::to_string(status) + ", untouched " +
             std::to_string(IsUntouched(record)));
      }
      break;
  }
  std::_Exit(0);
}

const std::vector<ProxyCase>& ProxyCases() {
  static const std::vector<ProxyCase> cases = {
      {"HttpProxyRelaysAWholeReply",
       {{"http_proxy", "PROXY"}},
       Target::kHttpOrigin,
       kWholeReply,
       Outcome::kPosition,
       "GET http://127.0.0.1:"},
      // Straight from the origin, this is a failed transfer (-1, untouched).
      {"HttpProxyAnswersACutOffHeadWithItsOwnPage",
       {{"http_proxy", "PROXY"}},
       Target::kHttpOrigin,
       kOnlyAStatusLine,
       Outcome::kWrittenUnusable,
       "GET http://127.0.0.1:"},
      {"HttpProxyAnswersForADeadOrigin",
       {{"http_proxy", "PROXY"}},
       Target::kNothingListening,
       "",
       Outcome::kWrittenUnusable,
       "GET http://127.0.0.1:"},
      {"UpperCaseHttpProxyIsIgnored",
       {{"HTTP_PROXY", "PROXY"}},
       Target::kHttpOrigin,
       kOnlyAStatusLine,
       Outcome::kUntouched,
       nullptr},
      {"NoProxyMatchesTheBareIpv6Address",
       {{"http_proxy", "PROXY"}, {"NO_PROXY", "::1"}},
       Target::kNothingOnIpv6,
       "",
       Outcome::kUntouched,
       nullptr},
      {"NoProxyDoesNotMatchTheBracketedIpv6Address",
       {{"http_proxy", "PROXY"}, {"NO_PROXY", "[::1]"}},
       Target::kNothingOnIpv6,
       "",
       Outcome::kWrittenUnusable,
       "GET http://[::1]:"},
      {"NoProxyTakesACidrRange",
       {{"http_proxy", "PROXY"}, {"no_proxy", "127.0.0.0/8"}},
       Target::kNothingListening,
       "",
       Outcome::kUntouched,
       nullptr},
      // An entry with the URL's own port names no host: the proxy is used.
      {"NoProxyWithAPortDoesNotMatch",
       {{"http_proxy", "PROXY"}, {"no_proxy", "ORIGIN"}},
       Target::kNothingListening,
       "",
       Outcome::kWrittenUnusable,
       "GET http://127.0.0.1:"},
      {"LowerCaseNoProxyWins",
       {{"http_proxy", "PROXY"}, {"no_proxy", "example.invalid"}, {"NO_PROXY", "127.0.0.1"}},
       Target::kNothingListening,
       "",
       Outcome::kWrittenUnusable,
       "GET http://127.0.0.1:"},
      {"HttpsThroughConnectGivesTheOriginsReply",
       {{"https_proxy", "PROXY"}},
       Target::kHttpsOrigin,
       kWholeReply,
       Outcome::kPosition,
       "CONNECT 127.0.0.1:"},
      // The tunnel changes nothing of what the query trusts.
      {"HttpsThroughConnectStillRefusesAnUntrustedOrigin",
       {{"https_proxy", "PROXY"}},
       Target::kSelfSignedHttpsOrigin,
       kWholeReply,
       Outcome::kUntouched,
       "CONNECT 127.0.0.1:"},
      {"UpperCaseHttpsProxyIsHonoured",
       {{"HTTPS_PROXY", "PROXY"}},
       Target::kHttpsOrigin,
       kWholeReply,
       Outcome::kPosition,
       "CONNECT 127.0.0.1:"},
      // The proxy's own head (200 Connection established) ended before the
      // origin's began: the origin's cut-off head must still fail.
      {"HttpsThroughConnectKeepsACutOffHeadAFailure",
       {{"https_proxy", "PROXY"}},
       Target::kHttpsOrigin,
       kOnlyAStatusLine,
       Outcome::kUntouched,
       "CONNECT 127.0.0.1:"},
  };
  return cases;
}

class ProxyFromTheEnvironment : public testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyFromTheEnvironment, ChangesWhatTheQueryGets) {
  ASSERT_NE(std::getenv("ZARNGEO_TEST_PKI"), nullptr) << "run through tls/with_test_root.sh";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(QueryThroughTheEnvironment(GetParam()), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Proxies, ProxyFromTheEnvironment, testing::ValuesIn(ProxyCases()),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace zarngeo_test
