// SPDX-License-Identifier: MIT
// A whole query in the build zarngeo-query runs, told and steered, against
// the library's own silent build: the same status and record, a refusal
// before the transfer told with its reason, and steering kept apart from
// watching. The program defines curl_easy_setopt itself
// (support/recorded_options.h), so every option the transfer sets is
// recorded before it goes on to libcurl.
#include "query/run_query.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "recorded_options.h"
#include "sample_replies.h"

namespace zarngeo {
namespace {

using zarngeo_test::LoopbackServer;
using zarngeo_test::ServeReply;

constexpr unsigned char kFill = 0x5A;

GeoQueryResult FilledRecord() {
  GeoQueryResult record;
  std::memset(&record, kFill, sizeof record);
  return record;
}

bool IsUntouched(const GeoQueryResult& record) {
  const GeoQueryResult filled = FilledRecord();
  // The record's bytes, padding included, are what a host sees.
  // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c)
  return std::memcmp(&record, &filled, sizeof record) == 0;
}

// What the query and its transfer told.
class Recorder final : public QueryObserver, public TransferObserver {
 public:
  void OnNotStarted(QueryNotStarted::Why why) noexcept override { notStarted.push_back(why); }
  void OnInterpreted(const GeoQueryState& /*state*/) noexcept override { ++interpreted; }
  void OnHeaderLine(CURL* /*handle*/, const char* /*line*/,
                    std::size_t /*length*/) noexcept override {
    ++headerLines;
  }
  void OnCurlText(CURL* /*handle*/, const char* /*text*/,
                  std::size_t /*length*/) noexcept override {}
  void OnPerformed(CURL* /*handle*/, CURLcode code, ReplyBuffer& /*body*/,
                   bool wholeReply) noexcept override {
    performed.push_back(code);
    whole = wholeReply;
  }
  void OnProgress(curl_off_t /*bodyBytes*/) noexcept override { ++progress; }

  Told Observers() noexcept {
    Told told;
    told.query = this;
    told.transfer = this;
    return told;
  }

  std::vector<QueryNotStarted::Why> notStarted;
  std::vector<CURLcode> performed;
  bool whole = false;
  int interpreted = 0;
  int headerLines = 0;
  int progress = 0;
};

class Steering final : public TransferSteering {
 public:
  explicit Steering(bool goesOn) noexcept : goesOn_(goesOn) {}
  [[nodiscard]] long MaxMilliseconds() const noexcept override { return 0; }
  [[nodiscard]] const SharedConnections* Shared() const noexcept override { return nullptr; }
  bool GoesOn() noexcept override {
    ++asked;
    return goesOn_;
  }
  int asked = 0;

 private:
  bool goesOn_;
};

std::string UrlOfLength(std::size_t length) {
  std::string url = "http://127.0.0.1:1/geo?q=";
  url.append(length - url.size(), 'a');
  return url;
}

struct RefusalCase {
  const char* name;
  bool nullUrl;
  std::string url;
  QueryNotStarted::Why why;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RunQueryRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(RunQueryRefusal, IsToldWithItsReasonAndSendsNothing) {
  const RefusalCase& c = GetParam();
  const char* url = c.nullUrl ? nullptr : c.url.c_str();
  Recorder recorder;
  GeoQueryResult record = FilledRecord();
  EXPECT_EQ(RunQuery(url, 0, &record, recorder.Observers()), -1);
  EXPECT_TRUE(IsUntouched(record));
  EXPECT_EQ(recorder.notStarted, std::vector<QueryNotStarted::Why>{c.why});
  EXPECT_TRUE(recorder.performed.empty()) << "a refused query performed a transfer";
  EXPECT_EQ(recorder.interpreted, 0);

  GeoQueryResult silent = FilledRecord();
  EXPECT_EQ(RunQuery(url, 0, &silent, kSilent), -1);
  EXPECT_TRUE(IsUntouched(silent));
}

const RefusalCase kRefusals[] = {
    {"NullUrl", true, "", QueryNotStarted::Why::kEmptyUrl},
    {"EmptyUrl", false, "", QueryNotStarted::Why::kEmptyUrl},
    {"UrlOverTheLongest", false, UrlOfLength(kLongestUrl + 1), QueryNotStarted::Why::kUrlTooLong},
};
INSTANTIATE_TEST_SUITE_P(Told, RunQueryRefusal, testing::ValuesIn(kRefusals),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(RunQueryTold, TheLongestUrlIsNotRefused) {
  Recorder recorder;
  const std::string url = UrlOfLength(kLongestUrl);
  EXPECT_EQ(RunQuery(url.c_str(), 0, nullptr, recorder.Observers()), -1);
  EXPECT_TRUE(recorder.notStarted.empty());
  ASSERT_EQ(recorder.performed.size(), 1U) << "the transfer was not tried";
  EXPECT_EQ(recorder.performed[0], CURLE_COULDNT_CONNECT);
}

class RunQueryBuilds : public testing::TestWithParam<std::int32_t> {};

// Both builds, against the same server: the status and every byte of the record.
TEST_P(RunQueryBuilds, GiveTheSameRecord) {
  LoopbackServer server([](httplib::Server& s) {
    ServeReply(s, "/flat", {200, std::string(zarngeo_sample::kFlatReply)});
    ServeReply(s, "/nested", {200, std::string(zarngeo_sample::kNestedReply)});
  });
  const std::int32_t kind = GetParam();
  const std::string url = server.Url(kind == kReplyFormFlat ? "/flat" : "/nested");

  GeoQueryResult silent = FilledRecord();
  EXPECT_EQ(RunQuery(url.c_str(), kind, &silent, kSilent), 0);
  EXPECT_EQ(silent.latitude, zarngeo_sample::kLatitude);

  Recorder recorder;
  Steering steering(true);
  GeoQueryResult told = FilledRecord();
  EXPECT_EQ(RunQuery(url.c_str(), kind, &told, recorder.Observers(), &steering), 0);
  // Byte for byte, as a host sees the record.
  // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c)
  EXPECT_EQ(std::memcmp(&told, &silent, sizeof told), 0) << "the observed build's record differs";
  EXPECT_EQ(recorder.performed, std::vector<CURLcode>{CURLE_OK});
  EXPECT_TRUE(recorder.whole);
  EXPECT_EQ(recorder.interpreted, 1);
  EXPECT_GT(recorder.headerLines, 0);
  EXPECT_GT(steering.asked, 0);
  EXPECT_GT(recorder.progress, 0);
}
INSTANTIATE_TEST_SUITE_P(Forms, RunQueryBuilds,
                         testing::Values(std::int32_t{kReplyFormFlat},
                                         std::int32_t{kReplyFormNested}));

// Watching alone never steers: no progress function, nothing ended.
TEST(RunQueryTold, ObserversAloneDoNotSteer) {
  LoopbackServer server([](httplib::Server& s) {
    ServeReply(s, "/flat", {200, std::string(zarngeo_sample::kFlatReply)});
  });
  Recorder recorder;
  GeoQueryResult record = FilledRecord();
  EXPECT_EQ(RunQuery(server.Url("/flat").c_str(), 0, &record, recorder.Observers()), 0);
  EXPECT_EQ(recorder.progress, 0);
  EXPECT_EQ(recorder.performed, std::vector<CURLcode>{CURLE_OK});
}

// A steering that says stop ends the transfer, and the record stays untouched.
TEST(RunQueryTold, SteeringEndsTheTransfer) {
  LoopbackServer server([](httplib::Server& s) {
    ServeReply(s, "/flat", {200, std::string(zarngeo_sample::kFlatReply)});
  });
  Recorder recorder;
  Steering steering(false);
  GeoQueryResult record = FilledRecord();
  EXPECT_EQ(RunQuery(server.Url("/flat").c_str(), 0, &record, recorder.Observers(), &steering), -1);
  EXPECT_TRUE(IsUntouched(record));
  EXPECT_EQ(recorder.performed, std::vector<CURLcode>{CURLE_ABORTED_BY_CALLBACK});
  EXPECT_EQ(recorder.interpreted, 0);
}

// The options one build sets and the other does not, or sets otherwise.
std::set<CURLoption> Difference(const std::map<CURLoption, long>& a,
                                const std::map<CURLoption, long>& b) {
  std::set<CURLoption> differing;
  for (const auto& [option, value] : a) {
    const auto other = b.find(option);
    if (other == b.end() || other->second != value) differing.insert(option);
  }
  for (const auto& [option, value] : b) {
    if (a.find(option) == a.end()) differing.insert(option);
  }
  return differing;
}

// An observer only watches: what the observed build sets on top of the
// silent one is where libcurl's own words go, nothing that changes the
// transfer. Steering adds its bound and its progress function, no more.
TEST(RunQueryOptions, ObservingAddsOnlyWatchingAndSteeringOnlyItsOwn) {
  ASSERT_NE(curl_version(), nullptr);  // RTLD_NEXT finds libcurl
  LoopbackServer server([](httplib::Server& s) {
    ServeReply(s, "/flat", {200, std::string(zarngeo_sample::kFlatReply)});
  });
  const std::string url = server.Url("/flat");
  zarngeo_test::ForgetOptions();
  ASSERT_EQ(RunQuery(url.c_str(), 0, nullptr, kSilent), 0);
  const std::map<CURLoption, long> silent = zarngeo_test::RecordedOptions();
  EXPECT_EQ(silent.count(CURLOPT_NOSIGNAL), 1U);

  Recorder recorder;
  zarngeo_test::ForgetOptions();
  ASSERT_EQ(RunQuery(url.c_str(), 0, nullptr, recorder.Observers()), 0);
  const std::set<CURLoption> watching = {CURLOPT_ERRORBUFFER, CURLOPT_DEBUGFUNCTION,
                                         CURLOPT_DEBUGDATA, CURLOPT_VERBOSE, CURLOPT_CERTINFO};
  EXPECT_EQ(Difference(silent, zarngeo_test::RecordedOptions()), watching);

  class Bounded final : public TransferSteering {
   public:
    [[nodiscard]] long MaxMilliseconds() const noexcept override { return 5000; }
    [[nodiscard]] const SharedConnections* Shared() const noexcept override { return nullptr; }
    bool GoesOn() noexcept override { return true; }
  } bounded;
  zarngeo_test::ForgetOptions();
  ASSERT_EQ(RunQuery(url.c_str(), 0, nullptr, kSilent, &bounded), 0);
  const std::map<CURLoption, long> steered = zarngeo_test::RecordedOptions();
  EXPECT_EQ(Difference(silent, steered),
            (std::set<CURLoption>{CURLOPT_TIMEOUT_MS, CURLOPT_XFERINFOFUNCTION,
                                  CURLOPT_XFERINFODATA, CURLOPT_NOPROGRESS}));
  EXPECT_EQ(steered.at(CURLOPT_TIMEOUT_MS), 5000);
}

}  // namespace
}  // namespace zarngeo
