// SPDX-License-Identifier: MIT
// ZarnGeoQuery end to end: the built library loaded with dlopen, real libcurl,
// a real HTTP server on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loaded_library.h"
#include "loopback_server.h"
#include "raw_tcp_server.h"
#include "sample_replies.h"

namespace zarngeo_test {
namespace {

constexpr std::size_t kCap = std::size_t{1} << 20;

const std::string kFlatReply{zarngeo_sample::kFlatReply};
const std::string kNestedReply{zarngeo_sample::kNestedReply};

struct Record {
  std::int16_t code;
  std::int16_t coordKind;
  double latitude;
  double longitude;
  std::int16_t radius;
};
using zarngeo_sample::kLatitude;
using zarngeo_sample::kLongitude;
using zarngeo_sample::kRadius;
constexpr Record kFlatRecord{0, 0, kLatitude, kLongitude, kRadius};
constexpr Record kNestedRecord{0, 2, kLatitude, kLongitude, kRadius};
constexpr Record kUnusableRecord{-1, 0, 0.0, 0.0, 0};

struct QueryCase {
  const char* name;
  ServedReply served;
  std::int32_t kind;
  std::int32_t expectedReturn;
  std::optional<Record> expectedRecord;  // nullopt: the record stays untouched
};

void PrintTo(const QueryCase& c, std::ostream* out) { *out << c.name; }

std::string PaddedTo(const std::string& reply, std::size_t size) {
  return reply + std::string(size - reply.size(), ' ');
}

std::vector<QueryCase> QueryCases() {
  return {
      {"FlatReply", {200, kFlatReply}, 0, 0, kFlatRecord},
      {"NestedReply", {200, kNestedReply}, 1, 0, kNestedRecord},
      {"ServiceError",
       {200, R"({"errcode":10001,"lat":"1","lon":"2"})"},
       0,
       10001,
       Record{10001, 0, 0.0, 0.0, 0}},
      {"Errcode65535ClampsNotWraps",
       {200, R"({"errcode":65535})"},
       0,
       32767,
       Record{32767, 0, 0.0, 0.0, 0}},
      // Pieces are joined: where the network cuts the reply does not matter.
      {"ChunkSplitInsideLat", {200, kFlatReply, {24, 1000}}, 0, 0, kFlatRecord},
      {"OneBytePerChunk", {200, kNestedReply, {1}}, 1, 0, kNestedRecord},
      {"ExactlyTheCapInLargePieces", {200, PaddedTo(kFlatReply, kCap), {16384}}, 0, 0, kFlatRecord},
      {"ExactlyTheCapWithLength", {200, PaddedTo(kFlatReply, kCap)}, 0, 0, kFlatRecord},
      // Past the cap the transfer is stopped: a failed query, record untouched.
      {"OneByteOverTheCap", {200, PaddedTo(kFlatReply, kCap + 1)}, 0, -1, std::nullopt},
      {"OverTheCapChunked", {200, PaddedTo(kFlatReply, kCap + 100), {16384}}, 0, -1, std::nullopt},
      // No body at all is no reply, not a success.
      {"EmptyBody", {200, ""}, 0, -1, kUnusableRecord},
      {"EmptyChunkedBody", {200, "", {16}}, 1, -1, kUnusableRecord},
      {"HtmlNotFound",
       {404, "<html><body>Not Found</body></html>", {}, "text/html"},
       0,
       -1,
       kUnusableRecord},
      // The HTTP status is not examined, and redirects are not followed.
      {"ServerErrorWithValidBody", {503, kFlatReply}, 0, 0, kFlatRecord},
      {"RedirectBodyIsTheReply",
       {302, R"({"errcode":7})", {}, "application/json", "/flat"},
       0,
       7,
       Record{7, 0, 0.0, 0.0, 0}},
      {"NulByteEndsTheText",
       {200, kFlatReply + std::string(1, '\0') + "{{{garbage"},
       0,
       0,
       kFlatRecord},
      {"DeepBrackets", {200, std::string(500000, '[')}, 0, -1, kUnusableRecord},
      // NOLINTNEXTLINE(bugprone-string-constructor): ten million on purpose
      {"TenMillionBrackets", {200, std::string(10000000, '['), {65536}}, 0, -1, std::nullopt},
      // Bytes that are not UTF-8 are carried, not checked: the numbers still read.
      {"InvalidUtf8InStrings",
       {200,
        "{\"errcode\":0,\"note\":\"\xff\xfe\xc3\x28\",\"lat\":\"39.9042\xed\xa0\x80\","
        "\"lon\":\"116.4074\xc0\xaf\",\"radius\":\"550\xf8\"}"},
       0,
       0,
       kFlatRecord},
      {"InvalidUtf8InLocation",
       {200,
        "{\"status\":\"1\",\"infocode\":\"10000\",\"result\":{\"location\":"
        "\"116.4074\xff,39.9042\xe2\x82\",\"radius\":\"550\"}}"},
       1,
       0,
       kNestedRecord},
      {"InvalidUtf8InMemberName",
       {200, "{\"errcode\xff\":0,\"lat\":\"1\",\"lon\":\"2\"}"},
       0,
       -1,
       kUnusableRecord},
      // Only the low 16 bits of kind choose the form.
      {"Kind65536IsFlat", {200, kFlatReply}, 65536, 0, kFlatRecord},
      {"KindMinus65535IsNested", {200, kNestedReply}, -65535, 0, kNestedRecord},
      {"UnknownKindHasNoRules", {200, kFlatReply}, 2, -1, kUnusableRecord},
      {"FlatReplyReadAsNested", {200, kFlatReply}, 1, -1, kUnusableRecord},
  };
}

class QueryOverHttp : public testing::TestWithParam<QueryCase> {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<LoopbackServer>([](httplib::Server& server) {
      for (const QueryCase& c : QueryCases()) {
        ServeReply(server, std::string("/case/") + c.name, c.served);
      }
      ServeReply(server, "/flat", {200, kFlatReply});
    });
  }
  static void TearDownTestSuite() { server_.reset(); }
  static std::unique_ptr<LoopbackServer> server_;
};
std::unique_ptr<LoopbackServer> QueryOverHttp::server_;

TEST_P(QueryOverHttp, ReturnsTheCodeAndWritesOnlyTheRecordFields) {
  const QueryCase& c = GetParam();
  GeoQueryResult record = FilledRecord();
  const std::string url = server_->Url(std::string("/case/") + c.name);
  EXPECT_EQ(LoadedQuery()(url.c_str(), c.kind, &record), c.expectedReturn);
  if (!c.expectedRecord) {
    EXPECT_TRUE(IsUntouched(record));
    return;
  }
  EXPECT_EQ(record.code, c.expectedRecord->code);
  EXPECT_EQ(record.coordKind, c.expectedRecord->coordKind);
  EXPECT_EQ(record.latitude, c.expectedRecord->latitude);
  EXPECT_EQ(record.longitude, c.expectedRecord->longitude);
  EXPECT_EQ(record.radius, c.expectedRecord->radius);
  EXPECT_TRUE(KeepsUnwrittenBytes(record)) << "bytes 4-7 and 26-31 belong to the caller";
}

TEST_P(QueryOverHttp, ReturnsTheSameCodeWithoutARecord) {
  const std::string url = server_->Url(std::string("/case/") + GetParam().name);
  EXPECT_EQ(LoadedQuery()(url.c_str(), GetParam().kind, nullptr), GetParam().expectedReturn);
}

INSTANTIATE_TEST_SUITE_P(Replies, QueryOverHttp, testing::ValuesIn(QueryCases()),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Failures before or during the transfer: -1, and the record keeps its bytes.
class FailedQuery : public testing::Test {
 protected:
  static void ExpectFailure(const char* url) {
    GeoQueryResult record = FilledRecord();
    EXPECT_EQ(LoadedQuery()(url, 0, &record), -1);
    EXPECT_TRUE(IsUntouched(record));
  }
};

TEST_F(FailedQuery, NullOrEmptyUrlMakesNoRequest) {
  LoopbackServer server([](httplib::Server& s) { ServeReply(s, "/", {200, kFlatReply}); });
  ExpectFailure(nullptr);
  ExpectFailure("");
  EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(FailedQuery, ConnectionRefused) { ExpectFailure(RefusingUrl().c_str()); }

TEST_F(FailedQuery, MalformedUrl) { ExpectFailure("no scheme here \x01"); }

TEST_F(FailedQuery, ServerClosesMidBody) {
  // Announces the whole reply's length, sends a valid prefix, then hangs up.
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/short", [](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(kFlatReply.size(), "application/json",
                                    [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset > 0) return false;
                                      return sink.write(kFlatReply.data(), 20);
                                    });
    });
  });
  ExpectFailure(server.Url("/short").c_str());
}

// The longest URL a query takes, as docs/api.md gives it: one byte more is
// refused before any connection; that many reach a server that reads them.
constexpr std::size_t kLongestUrl = 1'000'000;

TEST_F(FailedQuery, UrlOverTheLongestIsRefusedBeforeConnecting) {
  std::atomic<int> connections{0};
  std::atomic<std::size_t> longestHead{0};
  const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kFlatReply.size()) +
      "\r\nConnection: close\r\n\r\n" + kFlatReply;
  RawTcpServer server([&](int socket) {
    ++connections;
    std::string head;
    char piece[65536];
    while (head.size() < 2 * kLongestUrl && head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(socket, piece, sizeof piece, 0);
      if (got <= 0) break;
      head.append(piece, static_cast<std::size_t>(got));
    }
    longestHead = head.size();
    SendAll(socket, reply);
  });
  std::string url = server.Url("/geo?q=");
  url.append(kLongestUrl - url.size(), 'a');
  GeoQueryResult record = FilledRecord();
  EXPECT_EQ(LoadedQuery()(url.c_str(), 0, &record), 0) << "the longest URL taken";
  EXPECT_EQ(record.latitude, zarngeo_sample::kLatitude);
  EXPECT_GT(longestHead, kLongestUrl - 20);
  EXPECT_EQ(connections, 1);

  url.push_back('a');
  ExpectFailure(url.c_str());
  EXPECT_EQ(connections, 1) << "a URL over the longest reached the server";
}

// What goes on the wire for a URL as docs/api.md and docs/hosts.md say: a
// user:password@ part as Basic credentials, in the clear over http; bytes
// past 0x7F percent-encoded in the path, raw in the query string.
TEST(QueryRequest, WhatTheUrlPutsOnTheWire) {
  std::mutex mutex;
  std::string head;
  const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kFlatReply.size()) + "\r\n\r\n" +
      kFlatReply;
  RawTcpServer server([&](int socket) {
    const std::string got = ReadRequestHead(socket);
    {
      const std::lock_guard<std::mutex> lock(mutex);
      head = got;
    }
    SendAll(socket, reply);
  });
  std::string url = server.Url("/geo");
  url.insert(url.find("127.0.0.1"), "user:pass%40word@");
  ASSERT_EQ(LoadedQuery()(url.c_str(), 0, nullptr), 0);
  {
    const std::lock_guard<std::mutex> lock(mutex);
    // base64 of "user:pass@word"
    EXPECT_NE(head.find("\r\nAuthorization: Basic dXNlcjpwYXNzQHdvcmQ=\r\n"), std::string::npos)
        << head;
  }
  ASSERT_EQ(LoadedQuery()(server.Url("/K\xc3\xb6ln?place=K\xc3\xb6ln").c_str(), 0, nullptr), 0);
  const std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET /K%c3%b6ln?place=K\xc3\xb6ln HTTP/1.1");
}

// Each of several threads gets its own reply in its own record.
TEST(ConcurrentQueries, EachThreadGetsItsOwnRecord) {
  constexpr int kThreads = 16;
  constexpr int kQueriesPerThread = 10;
  LoopbackServer server([](httplib::Server& s) {
    for (int i = 0; i < kThreads; ++i) {
      ServeReply(s, "/geo/" + std::to_string(i),
                 {200,
                  R"({"errcode":0,"lat":")" + std::to_string(i) + R"(.5","lon":"-)" +
                      std::to_string(i) + R"(.25","radius":")" + std::to_string(100 + i) + R"("})",
                  {5}});
    }
  });
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const std::string url = server.Url("/geo/" + std::to_string(i));
      for (int q = 0; q < kQueriesPerThread; ++q) {
        GeoQueryResult record = FilledRecord();
        const bool ok = LoadedQuery()(url.c_str(), 0, &record) == 0 && record.code == 0 &&
                        record.latitude == i + 0.5 && record.longitude == -(i + 0.25) &&
                        record.radius == 100 + i && KeepsUnwrittenBytes(record);
        if (!ok) ++failures[static_cast<std::size_t>(i)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(failures[static_cast<std::size_t>(i)], 0) << i;
}

TEST(QueryLocale, CommaDecimalHostGetsExactCoordinates) {
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr)
      << "the de_DE.UTF-8 locale is missing: the build makes it with localedef and the tests "
         "find it through LOCPATH";
  ASSERT_EQ(std::atof("39.9042"), 39.0) << "the locale is not comma-decimal";
  LoopbackServer server([](httplib::Server& s) {
    ServeReply(s, "/flat", {200, kFlatReply});
    ServeReply(s, "/nested", {200, kNestedReply});
  });
  GeoQueryResult flat = FilledRecord();
  GeoQueryResult nested = FilledRecord();
  const int flatReturn = LoadedQuery()(server.Url("/flat").c_str(), 0, &flat);
  const int nestedReturn = LoadedQuery()(server.Url("/nested").c_str(), 1, &nested);
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(flatReturn, 0);
  EXPECT_EQ(flat.latitude, zarngeo_sample::kLatitude);
  EXPECT_EQ(flat.longitude, zarngeo_sample::kLongitude);
  EXPECT_EQ(nestedReturn, 0);
  EXPECT_EQ(nested.latitude, zarngeo_sample::kLatitude);
  EXPECT_EQ(nested.longitude, zarngeo_sample::kLongitude);
}

}  // namespace
}  // namespace zarngeo_test
