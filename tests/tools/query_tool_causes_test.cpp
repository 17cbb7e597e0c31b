// SPDX-License-Identifier: MIT
// zarngeo-query says why a query failed from its one transfer: the cause on
// the plain line and in --json, and --explain's hints drawn from what that
// transfer saw (the status, the head, the proxy, the URL), with what the
// service itself said. Each against a server or proxy of the test's own.
#include <gtest/gtest.h>
#include <poll.h>
#include <rapidjson/document.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "raw_tcp_server.h"
#include "tool_runs.h"

namespace zarngeo_test {
namespace {

// Holds the connection until the client closes it (bounded).
void WaitForClose(int socket) {
  // A client that closes makes the socket readable and read() then gives 0, so one poll covers
  // both stray bytes, which are read and dropped, and the end of the connection. Each of the 200
  // rounds waits at most 100 ms, which bounds the hold at about 20 s, well past the --max-time
  // values of the cases that use it.
  pollfd closed{socket, POLLIN, 0};
  char piece[256];
  for (int waited = 0; waited < 200; ++waited) {
    if (poll(&closed, 1, 100) > 0 && read(socket, piece, sizeof piece) <= 0) return;
  }
}

void HeadCutShort(int socket) {
  ReadRequestHead(socket);
  SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n");
}
void NoHttpHead(int socket) {
  ReadRequestHead(socket);
  SendAll(socket, "SSH-2.0-not-an-http-server\r\n");
}
void BodyCutShort(int socket) {
  ReadRequestHead(socket);
  SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"errcode\":0");
}
void HalfAHeadThenSilence(int socket) {
  ReadRequestHead(socket);
  SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Ty");
  WaitForClose(socket);
}
void Silence(int socket) {
  ReadRequestHead(socket);
  WaitForClose(socket);
}
// Status lines of HTTP versions libcurl does not take.
void Http12(int socket) {
  ReadRequestHead(socket);
  SendAll(socket, "HTTP/1.2 200 OK\r\nContent-Length: 2\r\n\r\n{}");
}
void Http3(int socket) {
  ReadRequestHead(socket);
  SendAll(socket, "HTTP/3 200\r\nContent-Length: 2\r\n\r\n{}");
}
// A plain-http server, as nginx's listen without ssl answers a TLS hello.
void PlainHttpOnly(int socket) {
  char hello[512];
  (void)read(socket, hello, sizeof hello);
  SendAll(socket,
          "HTTP/1.1 400 Bad Request\r\nServer: nginx\r\nContent-Type: text/html\r\n"
          "Content-Length: 0\r\nConnection: close\r\n\r\n");
}

// "127.0.0.1 port 41234" of a loopback URL.
std::string PlaceOf(const std::string& url) {
  const std::size_t colon = url.rfind(':');
  const std::size_t slash = url.find('/', colon);
  return "127.0.0.1 port " + url.substr(colon + 1, slash - colon - 1);
}

std::string WithPlace(std::string text, const std::string& place) {
  // The search goes on behind the text just put in, so the loop ends even if a place itself held
  // the word PLACE.
  for (std::size_t at = text.find("PLACE"); at != std::string::npos;
       at = text.find("PLACE", at + place.size())) {
    text.replace(at, 5, place);
  }
  return text;
}

rapidjson::Document JsonOf(const std::string& text) {
  rapidjson::Document json;
  json.Parse(text.c_str());
  // This check does not stop the test, and a failed parse still returns a document. Callers must
  // therefore assert IsObject before they read a member.
  EXPECT_FALSE(json.HasParseError()) << text;
  return json;
}

std::string LastLine(const std::string& text) {
  // The search starts at the second last character to step over the final newline: in "a\nb\n" it
  // starts at 2, finds the newline at 1 and returns "b\n". The newline stays in the result, so
  // callers compare with line + "\n". A text of one line comes back whole.
  const std::size_t start = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
  return text.substr(start == std::string::npos ? 0 : start + 1);
}

struct CauseCase {
  const char* name;
  std::function<void(int)> script;  // none: nothing listens
  std::vector<std::string> flags;
  int exitStatus;
  const char* outcome;
  const char* line;  // PLACE stands for "127.0.0.1 port N"
  int curlCode;
  const char* hint;     // in --explain
  const char* notHint;  // never in --explain
  bool https = false;   // the server's URL with https://
};

// GoogleTest finds this overload through the type's namespace and prints a failing case by its
// name; otherwise it would show the bytes of the struct.
void PrintTo(const CauseCase& c, std::ostream* out) { *out << c.name; }

class TransferCause : public testing::TestWithParam<CauseCase> {};

// The plain line, the --json line and --explain of one failed transfer.
TEST_P(TransferCause, NamedOnThePlainLineInJsonAndExplained) {
  const CauseCase& c = GetParam();
  std::unique_ptr<RawTcpServer> server;
  if (c.script) server = std::make_unique<RawTcpServer>(c.script);
  const std::string url =
      server ? server->Url("/flat", c.https ? "https" : "http") : RefusingUrl() + "flat";
  const std::string line = WithPlace(c.line, PlaceOf(url));
  std::vector<std::string> args = c.flags;
  args.push_back(url);

  const ProgramRun plain = RunTool(args);
  EXPECT_TRUE(ExitedWith(plain, c.exitStatus)) << plain.waitStatus;
  EXPECT_EQ(plain.out, line + "\n");

  args.insert(args.begin(), "--json");
  const ProgramRun json = RunTool(args);
  EXPECT_TRUE(ExitedWith(json, c.exitStatus)) << json.waitStatus;
  const rapidjson::Document object = JsonOf(json.out);
  ASSERT_TRUE(object.IsObject() && object.HasMember("transfer")) << json.out;
  EXPECT_STREQ(object["outcome"].GetString(), c.outcome);
  EXPECT_TRUE(object["record"].IsNull());
  const rapidjson::Value& transfer = object["transfer"];
  EXPECT_EQ(transfer["curlCode"].GetInt(), c.curlCode);
  EXPECT_EQ(std::string(transfer["cause"].GetString()), line.substr(line.find(": ") + 2));
  EXPECT_EQ(transfer["curlMessage"].IsString(), c.curlCode != 0);

  args[0] = "--explain";
  const ProgramRun explained = RunTool(args);
  EXPECT_TRUE(ExitedWith(explained, c.exitStatus)) << explained.waitStatus;
  EXPECT_EQ(LastLine(explained.out), line + "\n");
  EXPECT_NE(explained.out.find(c.hint), std::string::npos) << explained.out;
  EXPECT_EQ(explained.out.find(c.notHint), std::string::npos) << explained.out;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, TransferCause,
    testing::Values(
        CauseCase{"ConnectionRefused",
                  nullptr,
                  {},
                  3,
                  "transfer_failed",
                  "transfer failed: connection refused by PLACE (libcurl 7)",
                  7,
                  "nothing accepted the connection",
                  "no request reached the service"},
        CauseCase{"HeadCutShort",
                  HeadCutShort,
                  {},
                  3,
                  "transfer_failed",
                  "transfer failed: the reply ended inside its head (HTTP 200)",
                  0,
                  "closed the connection in the middle of the reply's head",
                  "libcurl refused"},
        // libcurl calls a reply without a head HTTP/0.9, and refuses it with
        // the code it gives a refused scheme.
        CauseCase{"NoHttpHead",
                  NoHttpHead,
                  {},
                  3,
                  "transfer_failed",
                  "transfer failed: the reply from PLACE has no HTTP head (libcurl 1)",
                  1,
                  "the server does not speak HTTP, or the port is another service's",
                  "libcurl refused the scheme"},
        CauseCase{"BodyCutShort",
                  BodyCutShort,
                  {},
                  3,
                  "transfer_failed",
                  "transfer failed: the body was cut short (HTTP 200, libcurl 18)",
                  18,
                  "the body ended before all that its head announced",
                  "1 MiB"},
        CauseCase{"HalfAHeadThenSilence",
                  HalfAHeadThenSilence,
                  {"--max-time", "1"},
                  3,
                  "timed_out",
                  "timed out: no whole reply from PLACE within --max-time 1 s (HTTP 200, "
                  "libcurl 28)",
                  28,
                  "the server sent half a head, then nothing: the library waits for 300 s",
                  "accepted the connection but sent nothing"},
        CauseCase{"Silence",
                  Silence,
                  {"-m", "0.5"},
                  3,
                  "timed_out",
                  "timed out: no whole reply from PLACE within --max-time 0.5 s (libcurl 28)",
                  28,
                  "accepted the connection but sent nothing",
                  "half a head"},
        // libcurl answers these with the code of a refused scheme.
        CauseCase{"UnsupportedHttpVersion",
                  Http12,
                  {},
                  3,
                  "transfer_failed",
                  "transfer failed: the reply from PLACE is of an HTTP version libcurl does not "
                  "take (libcurl 1)",
                  1,
                  "names an HTTP version libcurl does not take (Unsupported HTTP version (1.2)",
                  "refused the scheme"},
        CauseCase{"Http3OverTcp",
                  Http3,
                  {},
                  3,
                  "transfer_failed",
                  "transfer failed: the reply from PLACE is of an HTTP version libcurl does not "
                  "take (libcurl 1)",
                  1,
                  "names an HTTP version libcurl does not take",
                  "is not queried"},
        CauseCase{"HttpsToAPlainHttpPort",
                  PlainHttpOnly,
                  {},
                  3,
                  "transfer_failed",
                  "transfer failed: the TLS handshake with PLACE failed (libcurl 35)",
                  35,
                  "when the port serves plain http",
                  "not trusted",
                  true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The cause comes from the transfer itself: no second request is sent to
// find it.
TEST(TransferCauseFromTheOneTransfer, TheServerSeesOneRequest) {
  std::atomic<int> requests{0};
  RawTcpServer server([&requests](int socket) {
    ++requests;
    HeadCutShort(socket);
  });
  const ProgramRun run = RunTool({server.Url("/flat")});
  EXPECT_TRUE(ExitedWith(run, 3));
  EXPECT_EQ(run.out, "transfer failed: the reply ended inside its head (HTTP 200)\n");
  // The cause is on the line: no pointer to a second query with --explain.
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(requests.load(), 1);
}

// A URL the library refuses before its transfer: the cause is the library's
// own reason, naming the limit, and nothing reaches the server.
TEST(TransferCauseBeforeTheTransfer, AUrlOverTheLongestNamesTheLimit) {
  std::atomic<int> requests{0};
  RawTcpServer server([&requests](int socket) {
    ++requests;
    ReadRequestHead(socket);
  });
  std::string url = server.Url("/flat?q=");
  url.append(1'000'001 - url.size(), 'a');
  ProgramOptions options;
  options.input = url + "\n";
  const ProgramRun run = RunTool({"--json", "-"}, options);
  EXPECT_TRUE(ExitedWith(run, 3));
  const rapidjson::Document json = JsonOf(run.out);
  ASSERT_TRUE(json.IsObject());
  EXPECT_STREQ(json["outcome"].GetString(), "transfer_failed");
  ASSERT_TRUE(json["transfer"]["cause"].IsString()) << run.out;
  EXPECT_STREQ(json["transfer"]["cause"].GetString(),
               "the URL is longer than the library takes (1000000 bytes): refused before "
               "anything is sent");
  EXPECT_EQ(requests.load(), 0);
}

struct HintCase {
  const char* name;
  const char* path;
  const char* form;
  int exitStatus;
  std::vector<const char*> said;  // in --explain
  const char* notSaid;
};

void PrintTo(const HintCase& c, std::ostream* out) { *out << c.name; }

// The body of /long, and the first 512 of its bytes as --explain shows them.
const std::string& LongBody() {
  static const std::string body = R"({"errcode":5,"note":")" + std::string(1000, 'x') + R"("})";
  return body;
}
const std::string& LongBodyShown() {
  static const std::string shown = std::to_string(LongBody().size()) +
                                   " bytes, the first 512: " + LongBody().substr(0, 512) + "\n";
  return shown;
}

class ExplainSays : public testing::TestWithParam<HintCase> {
 protected:
  // One server answers all cases of the suite, which works because its replies are fixed and no
  // case changes them. A new route goes here, before the first case runs.
  static void SetUpTestSuite() {
    server_ = new LoopbackServer([](httplib::Server& s) {
      ServedReply moved{301, ""};
      // The tool must name this address in its hint and not ask it; the case expects the 301
      // itself to be the reply that is explained.
      moved.location = "http://127.0.0.1:9/moved/flat";
      ServeReply(s, "/moved", moved);
      ServeReply(s, "/missing", {404, R"({"error":"no such route"})"});
      ServeReply(s, "/failing", {500, R"({"error":"internal","message":"database unavailable"})"});
      ServeReply(s, "/refused-key",
                 {200, R"({"status":"0","info":"INVALID_USER_KEY","infocode":"10003"})"});
      // The object, array, true and null are passed over. Of the ten strings and numbers left,
      // errcode, s1, i, d and s2 to s5 make the eight listed, and s6 and s7 become "and 2 more
      // members".
      ServeReply(s, "/many",
                 {200, R"({"errcode":7,"o":{"x":"y"},"a":[1],"t":true,"n":null,"s1":"one",)"
                       R"("i":-12,"d":2.5,"s2":"two","s3":"three","s4":"four","s5":"five",)"
                       R"("s6":"six","s7":"seven"})"});
      ServeReply(s, "/long", {200, LongBody()});
      ServeReply(s, "/flat", {200, R"({"errcode":0,"lat":"1.5","lon":"2.5","radius":"3"})"});
    });
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static LoopbackServer* server_;
};
LoopbackServer* ExplainSays::server_ = nullptr;

TEST_P(ExplainSays, WhatTheServiceSaidAndTheHintThatFits) {
  const HintCase& c = GetParam();
  const ProgramRun run = RunTool({"--explain", server_->Url(c.path), c.form});
  EXPECT_TRUE(ExitedWith(run, c.exitStatus)) << run.waitStatus << run.out;
  // Each phrase is checked without stopping, so one run reports all that are missing.
  for (const char* said : c.said) {
    EXPECT_NE(run.out.find(said), std::string::npos) << "no \"" << said << "\" in\n" << run.out;
  }
  EXPECT_EQ(run.out.find(c.notSaid), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ExplainSays,
    testing::Values(
        HintCase{"Redirect",
                 "/moved",
                 "flat",
                 1,
                 {"status line: HTTP/1.1 301",
                  "the library never follows redirects, so query the "
                  "URL in Location, http://127.0.0.1:9/moved/flat"},
                 "the key"},
        HintCase{"ClientError",
                 "/missing",
                 "flat",
                 1,
                 {"HTTP 404: the request, the path or the key is likely wrong",
                  "member \"error\": the JSON string \"no such route\""},
                 "the server failed"},
        HintCase{"ServerError",
                 "/failing",
                 "flat",
                 1,
                 {"HTTP 500: the server failed, not the request",
                  "member \"error\": the JSON string \"internal\"",
                  "member \"message\": the JSON string \"database unavailable\"",
                  R"(53 bytes: {"error":"internal","message":"database unavailable"})"},
                 "the key is likely wrong"},
        HintCase{"NestedRefusalNamesTheKeyProblem",
                 "/refused-key",
                 "nested",
                 1,
                 {"member \"info\": the JSON string \"INVALID_USER_KEY\"",
                  "member \"infocode\": the JSON string \"10003\""},
                 "HTTP 200"},
        // Strings and numbers of the root, the first eight, read or not.
        HintCase{"FirstEightMembers",
                 "/many",
                 "flat",
                 2,
                 {"member \"errcode\": the JSON integer 7\n  member \"s1\": the JSON string "
                  "\"one\"\n  member \"i\": the JSON integer -12\n  member \"d\": the JSON "
                  "number 2.5\n  member \"s2\": the JSON string \"two\"\n  member \"s3\": the "
                  "JSON string \"three\"\n  member \"s4\": the JSON string \"four\"\n  member "
                  "\"s5\": the JSON string \"five\"\n  and 2 more members"},
                 "member \"o\""},
        HintCase{"FirstBytesOfALongBody",
                 "/long",
                 "flat",
                 2,
                 {LongBodyShown().c_str()},
                 "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"}"},
        // libcurl percent-encodes the path, not the query.
        HintCase{"NonAsciiQuery",
                 "/flat?place=K\xc3\xb6ln",
                 "flat",
                 0,
                 {"the query string holds bytes that are not ASCII",
                  "percent-encode the query string's bytes"},
                 "no coordinates"},
        HintCase{"NonAsciiPathOnly",
                 "/fl\xc3\xa4t?place=Koeln",
                 "flat",
                 1,
                 {"HTTP 404"},
                 "percent-encode"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ExplainSaysAsJson, TheBodysTextAndMembers) {
  LoopbackServer server([](httplib::Server& s) {
    ServeReply(s, "/failing", {500, R"({"error":"internal","message":"database unavailable"})"});
  });
  const ProgramRun run = RunTool({"--explain", "--json", server.Url("/failing")});
  EXPECT_TRUE(ExitedWith(run, 1));
  const rapidjson::Document json = JsonOf(run.out);
  ASSERT_TRUE(json.IsObject() && json.HasMember("explain")) << run.out;
  const rapidjson::Value& body = json["explain"]["body"];
  EXPECT_STREQ(body["text"].GetString(),
               R"({"error":"internal","message":"database unavailable"})");
  // This has to stop the test on failure, because indexing a RapidJSON array past its end is an
  // assertion error and the next check reads element 1.
  ASSERT_TRUE(body["members"].IsArray() && body["members"].Size() == 2) << run.out;
  EXPECT_STREQ(body["members"][1].GetString(),
               R"("message": the JSON string "database unavailable")");
  EXPECT_EQ(json["transfer"]["httpStatus"].GetInt(), 500);
}

// A proxy of the environment, as libcurl takes it: each run through env(1).
ProgramRun RunToolWith(const std::vector<std::string>& environment,
                       const std::vector<std::string>& args) {
  std::vector<std::string> words = {"-u", "no_proxy",    "-u", "NO_PROXY",    "-u", "http_proxy",
                                    "-u", "https_proxy", "-u", "HTTPS_PROXY", "-u", "all_proxy",
                                    "-u", "ALL_PROXY"};
  words.insert(words.end(), environment.begin(), environment.end());
  words.emplace_back(ZARNGEO_QUERY_TOOL_PATH);
  words.insert(words.end(), args.begin(), args.end());
  return RunProgram("/usr/bin/env", words);
}

// squid 5's answer to a CONNECT whose server refused the connection.
void SquidConnectFailed(int socket) {
  ReadRequestHead(socket);
  const std::string page = "<html><body>ERR_CONNECT_FAIL</body></html>\n";
  SendAll(socket,
          "HTTP/1.1 503 Service Unavailable\r\nServer: squid/5.7\r\n"
          "Mime-Version: 1.0\r\nContent-Type: text/html;charset=utf-8\r\n"
          "Content-Length: " +
              std::to_string(page.size()) +
              "\r\nX-Squid-Error: ERR_CONNECT_FAIL 111\r\n"
              "Via: 1.1 proxy (squid/5.7)\r\nConnection: keep-alive\r\n\r\n" +
              page);
}
// squid's answer to a CONNECT its rules forbid.
void SquidAccessDenied(int socket) {
  ReadRequestHead(socket);
  SendAll(socket,
          "HTTP/1.1 403 Forbidden\r\nServer: squid/5.7\r\nContent-Length: 0\r\n"
          "X-Squid-Error: ERR_ACCESS_DENIED 0\r\nVia: 1.1 proxy (squid/5.7)\r\n"
          "Connection: keep-alive\r\n\r\n");
}
// tinyproxy 1.11's, whatever kept it from the server.
void TinyproxyUnableToConnect(int socket) {
  ReadRequestHead(socket);
  const std::string page = "<html><head><title>500 Unable to connect</title></head></html>\n";
  SendAll(socket,
          "HTTP/1.0 500 Unable to connect\r\nServer: tinyproxy/1.11.1\r\n"
          "Content-Type: text/html\r\nConnection: close\r\n\r\n" +
              page);
}

struct ProxyCase {
  const char* name;
  std::function<void(int)> proxyScript;  // none: nothing listens there
  bool https;                            // the origin's scheme
  const char* noProxy;                   // no_proxy, when set
  int exitStatus;
  const char* line;  // PROXY stands for the proxy's URL, PLACE for the origin's place
  std::vector<const char*> said;
  std::vector<const char*> notSaid;
  std::vector<std::string> flags = {};
};

void PrintTo(const ProxyCase& c, std::ostream* out) { *out << c.name; }

class ThroughAProxy : public testing::TestWithParam<ProxyCase> {};

TEST_P(ThroughAProxy, TheCauseAndTheHintsNameWhatTheProxyDid) {
  const ProxyCase& c = GetParam();
  std::unique_ptr<RawTcpServer> proxy;
  if (c.proxyScript) proxy = std::make_unique<RawTcpServer>(c.proxyScript);
  const std::string proxyUrl = proxy ? proxy->Url("") : RefusingUrl();
  LoopbackServer origin([](httplib::Server& s) {
    ServeReply(s, "/flat", {200, R"({"errcode":0,"lat":"1.5","lon":"2.5","radius":"3"})"});
  });
  // https origins are never reached here: the tunnel is refused first.
  const std::string url = c.https ? "https://127.0.0.1:1/flat" : origin.Url("/flat");
  std::vector<std::string> environment = {std::string(c.https ? "https_proxy=" : "http_proxy=") +
                                          proxyUrl};
  if (c.noProxy != nullptr) environment.emplace_back(std::string("no_proxy=") + c.noProxy);
  const bool direct = c.noProxy != nullptr && std::string(c.noProxy) == "127.0.0.1";
  std::vector<std::string> flags = c.flags;
  std::string expected = c.line;
  const std::string proxyPlace = PlaceOf(proxyUrl);
  const std::size_t port = expected.find("PROXYPLACE");
  if (port != std::string::npos) expected.replace(port, 10, proxyPlace);
  const std::size_t at = expected.find("PROXY");
  if (at != std::string::npos) expected.replace(at, 5, proxyUrl);
  expected = WithPlace(expected, c.https ? "127.0.0.1 port 1" : PlaceOf(url));

  const auto with = [&flags](std::vector<std::string> args) {
    args.insert(args.begin(), flags.begin(), flags.end());
    return args;
  };
  const ProgramRun plain = RunToolWith(environment, with({url}));
  EXPECT_TRUE(ExitedWith(plain, c.exitStatus)) << plain.waitStatus;
  EXPECT_EQ(plain.out, expected + "\n");
  const ProgramRun json = RunToolWith(environment, with({"--json", url}));
  const rapidjson::Document object = JsonOf(json.out);
  ASSERT_TRUE(object.IsObject() && object.HasMember("transfer")) << json.out;
  const rapidjson::Value& usedProxy = object["transfer"]["proxy"];
  if (direct) {
    EXPECT_TRUE(usedProxy.IsNull()) << json.out;
  } else {
    ASSERT_TRUE(usedProxy.IsString()) << json.out;
    EXPECT_EQ(usedProxy.GetString(), proxyUrl);
  }
  const ProgramRun explained = RunToolWith(environment, with({"--explain", url}));
  EXPECT_TRUE(ExitedWith(explained, c.exitStatus));
  for (const char* said : c.said) {
    EXPECT_NE(explained.out.find(said), std::string::npos) << "no \"" << said << "\" in\n"
                                                           << explained.out;
  }
  for (const char* notSaid : c.notSaid) {
    EXPECT_EQ(explained.out.find(notSaid), std::string::npos) << "\"" << notSaid << "\" in\n"
                                                              << explained.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, ThroughAProxy,
    testing::Values(
        // No reply came: the proxy refused, and nothing came from a proxy.
        ProxyCase{"ProxyDown",
                  nullptr,
                  false,
                  nullptr,
                  3,
                  "transfer failed: connection refused by the proxy PROXYPLACE (libcurl 7, "
                  "proxy PROXY)",
                  {"refused the connection, so no request reached the service"},
                  {"is the service running", "the reply came from a proxy"}},
        ProxyCase{"NoProxyMatched",
                  nullptr,
                  false,
                  "127.0.0.1",
                  0,
                  R"(position: latitude 1.5, longitude 2.5, radius 3 (from "lat"/"lon"))",
                  {"the query went directly"},
                  {"the reply came from a proxy", "proxy: Uses proxy env variable"}},
        ProxyCase{"TunnelRefused",
                  [](int socket) {
                    ReadRequestHead(socket);
                    SendAll(socket, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
                  },
                  true,
                  nullptr,
                  3,
                  "transfer failed: the proxy refused the tunnel to PLACE (CONNECT answered 403, "
                  "libcurl 56, proxy PROXY)",
                  {"the proxy refused the tunnel (it answered CONNECT with 403)"},
                  {"the reply came from a proxy"}},
        ProxyCase{"OriginFailedBehindTheProxy",
                  [](int socket) {
                    ReadRequestHead(socket);
                    SendAll(socket,
                            "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html\r\n"
                            "Content-Length: 22\r\n\r\n<h1>Bad Gateway</h1>\r\n");
                  },
                  false,
                  nullptr,
                  1,
                  "no usable reply (HTTP 502)",
                  {"HTTP 502 came through the proxy: the proxy, or the origin server behind it, "
                   "failed",
                   "the reply came from a proxy"},
                  {"the key is likely wrong"}},
        // squid's answer when the server behind it refused: the tunnel was
        // allowed, so neither the proxy's rules nor no_proxy are to blame.
        ProxyCase{"SquidOriginRefused",
                  SquidConnectFailed,
                  true,
                  nullptr,
                  3,
                  "transfer failed: connection refused by PLACE behind the proxy (CONNECT "
                  "answered 503, libcurl 56, proxy PROXY)",
                  {"(X-Squid-Error: ERR_CONNECT_FAIL 111): the proxy let the tunnel through, "
                   "but 127.0.0.1 port 1 refused the proxy's connection",
                   "proxy's answer to CONNECT: HTTP/1.1 503 Service Unavailable"},
                  {"its rules do not let it", "set no_proxy", "the reply came from a proxy",
                   "the proxy refused the tunnel"}},
        ProxyCase{"TinyproxyUnableToConnect",
                  TinyproxyUnableToConnect,
                  true,
                  nullptr,
                  3,
                  "transfer failed: the proxy could not connect to PLACE (CONNECT answered 500, "
                  "libcurl 56, proxy PROXY)",
                  {"the proxy could not connect to 127.0.0.1 port 1 (its error page may say why)"},
                  {"its rules do not let it", "set no_proxy", "the reply came from a proxy"}},
        // squid's own refusal names it in Via: still no reply of the origin.
        ProxyCase{"SquidAccessDenied",
                  SquidAccessDenied,
                  true,
                  nullptr,
                  3,
                  "transfer failed: the proxy refused the tunnel to PLACE (CONNECT answered 403, "
                  "libcurl 56, proxy PROXY)",
                  {"its rules do not let it reach 127.0.0.1 port 1; set no_proxy"},
                  {"the reply came from a proxy", "over http"}},
        // A port in no_proxy matches nothing: the advice to set no_proxy is
        // replaced by what is wrong with it.
        ProxyCase{"NoProxyWithAPort",
                  SquidAccessDenied,
                  true,
                  "127.0.0.1:1",
                  3,
                  "transfer failed: the proxy refused the tunnel to PLACE (CONNECT answered 403, "
                  "libcurl 56, proxy PROXY)",
                  {"no_proxy names 127.0.0.1:1 with a port: libcurl matches the hosts of "
                   "no_proxy without ports"},
                  {"set no_proxy"}},
        // The proxy took the connection and the request, and nothing came back.
        ProxyCase{"SilentBehindTheProxy",
                  [](int socket) {
                    ReadRequestHead(socket);
                    WaitForClose(socket);
                  },
                  false,
                  nullptr,
                  3,
                  "timed out: no whole reply from PLACE within --max-time 0.5 s (libcurl 28, "
                  "proxy PROXY)",
                  {"accepted the connection, but no answer came through it: the proxy, or the "
                   "server behind it, is silent"},
                  {"the server accepted the connection", "the reply came from a proxy"},
                  {"-m", "0.5"}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A 429 is the service's rate, not a wrong request; a relative Location is
// shown resolved.
TEST(ExplainSaysOfAnswers, TooManyRequestsAndARelativeRedirect) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/busy", [](const httplib::Request&, httplib::Response& response) {
      response.status = 429;
      response.set_header("Retry-After", "7");
      response.set_content(R"({"error":"slow down"})", "application/json");
    });
    s.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
      response.status = 302;
      response.set_header("Location", "elsewhere/flat");
    });
  });
  const ProgramRun busy = RunTool({"--explain", server.Url("/busy")});
  EXPECT_TRUE(ExitedWith(busy, 1));
  for (const char* said : {"too many requests: the service turns away queries",
                           "a wait of 7 s (Retry-After)", "\nno usable reply (HTTP 429)\n"}) {
    EXPECT_NE(busy.out.find(said), std::string::npos) << said << " in\n" << busy.out;
  }
  EXPECT_EQ(busy.out.find("the key is likely wrong"), std::string::npos) << busy.out;
  const ProgramRun plain = RunTool({server.Url("/busy")});
  EXPECT_EQ(plain.out, "no usable reply (HTTP 429)\n");

  const ProgramRun moved = RunTool({"--explain", server.Url("/moved")});
  const std::string resolved = server.Url("/elsewhere/flat");
  EXPECT_NE(moved.out.find("so query the URL in Location, " + resolved + ", instead"),
            std::string::npos)
      << moved.out;
}

// The scheme is read without regard to case, as libcurl reads it.
TEST(ExplainSaysOfTheRequest, AnUpperCaseSchemeIsAllowed) {
  LoopbackServer server([](httplib::Server& s) {
    ServeReply(s, "/flat", {200, R"({"errcode":0,"lat":"1.5","lon":"2.5","radius":"3"})"});
  });
  const std::string url = "HTTP://" + server.Url("/flat").substr(7);
  const ProgramRun run = RunTool({"--explain", url});
  EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
  EXPECT_NE(run.out.find("scheme http: allowed"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("not allowed"), std::string::npos) << run.out;
}

// A password of the URL or of the proxy is never shown for a person; the
// output line keeps the URL, which a list and --resume join on.
TEST(Secrets, NotShownInTheExplanationTheCauseOrTheProgress) {
  RawTcpServer proxy(SquidAccessDenied);
  const std::string proxyUrl = "http://carol:pr0xypw@" + proxy.Url("").substr(7);
  const std::string url = "https://alice:s3cretpw@127.0.0.1:1/flat";
  const std::vector<std::string> environment = {"https_proxy=" + proxyUrl};
  // A single URL's readable lines do not carry the URL itself.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--explain", url}, {url}}) {
    const ProgramRun run = RunToolWith(environment, args);
    EXPECT_TRUE(ExitedWith(run, 3)) << run.out;
    for (const char* secret : {"s3cretpw", "pr0xypw"}) {
      EXPECT_EQ((run.out + run.err).find(secret), std::string::npos) << secret << " in\n"
                                                                     << run.out << run.err;
    }
  }
  const ProgramRun explained = RunToolWith(environment, {"--explain", url});
  EXPECT_NE(explained.out.find("URL: https://alice:***@127.0.0.1:1/flat"), std::string::npos)
      << explained.out;
  EXPECT_NE(explained.out.find("carol:***@"), std::string::npos) << explained.out;
  for (const char* flag : {"--json", "--explain"}) {
    const ProgramRun json = RunToolWith(
        environment, flag == std::string("--json") ? std::vector<std::string>{flag, url}
                                                   : std::vector<std::string>{flag, "--json", url});
    const rapidjson::Document object = JsonOf(json.out);
    ASSERT_TRUE(object.IsObject()) << json.out;
    EXPECT_STREQ(object["url"].GetString(), url.c_str());
    EXPECT_EQ(json.out.find("pr0xypw"), std::string::npos) << json.out;
    // The URL as given in "url", and nowhere else.
    EXPECT_EQ(json.out.find("s3cretpw"), json.out.rfind("s3cretpw")) << json.out;
  }
}

}  // namespace
}  // namespace zarngeo_test
