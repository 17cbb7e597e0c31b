// SPDX-License-Identifier: MIT
// A whole query in the build zarngeo-query runs, told and steered, against
// the library's own silent build: the same status and record, a refusal
// before the transfer told with its reason, and steering kept apart from
// watching. The program defines curl_easy_setopt itself
// (support/recorded_options.h), so every option the transfer sets is
// recorded before it goes on to libcurl.
#include "query/run_query.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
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

// A list's job keeps a handle and gives it to each of its queries, with the
// share its connections live in (the tool's own on one thread: no locks).
class KeptSteering final : public TransferSteering {
 public:
  KeptSteering(CURL* kept, bool shared, long maxMilliseconds) noexcept
      : kept_(kept), maxMilliseconds_(maxMilliseconds) {
    if (shared) {
      shared_.share = curl_share_init();
      curl_share_setopt(shared_.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      shared_.keptConnections = 4;
    }
  }
  ~KeptSteering() override {
    if (shared_.share != nullptr) curl_share_cleanup(shared_.share);
  }
  KeptSteering(const KeptSteering&) = delete;
  KeptSteering& operator=(const KeptSteering&) = delete;
  [[nodiscard]] long MaxMilliseconds() const noexcept override { return maxMilliseconds_; }
  [[nodiscard]] const SharedConnections* Shared() const noexcept override { return &shared_; }
  bool GoesOn() noexcept override { return true; }
  CURL* KeptHandle() noexcept override { return kept_; }

 private:
  CURL* kept_;
  long maxMilliseconds_;
  SharedConnections shared_;
};

// The handle each query ran on.
class HandleRecorder final : public TransferObserver {
 public:
  void OnHeaderLine(CURL* /*handle*/, const char* /*line*/,
                    std::size_t /*length*/) noexcept override {}
  void OnCurlText(CURL* /*handle*/, const char* /*text*/,
                  std::size_t /*length*/) noexcept override {}
  void OnPerformed(CURL* handle, CURLcode code, ReplyBuffer& /*body*/,
                   bool /*wholeReply*/) noexcept override {
    handles.push_back(handle);
    codes.push_back(code);
  }
  Told Observers() noexcept {
    Told told;
    told.transfer = this;
    return told;
  }
  std::vector<CURL*> handles;
  std::vector<CURLcode> codes;
};

struct KeptHandleCleanup {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};

// A kept handle runs each query as a fresh one would: what an earlier query
// set on it (here a 100 ms bound) is gone, the options set are exactly a
// fresh handle's, and libcurl keeps no trust store of its own with it. It
// is taken only with a share: alone it would carry its connections from one
// query to the next.
TEST(RunQueryKeptHandle, RunsEachQueryAsAFreshHandle) {
  ASSERT_NE(curl_version(), nullptr);
  LoopbackServer server([](httplib::Server& s) {
    ServeReply(s, "/flat", {200, std::string(zarngeo_sample::kFlatReply)});
    s.Get("/slow", [](const httplib::Request& /*request*/, httplib::Response& response) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      response.set_content(std::string(zarngeo_sample::kFlatReply), "application/json");
    });
  });
  std::unique_ptr<CURL, KeptHandleCleanup> kept(curl_easy_init());
  ASSERT_NE(kept, nullptr);
  HandleRecorder recorder;

  KeptSteering bounded(kept.get(), true, 100);
  EXPECT_EQ(RunQuery(server.Url("/slow").c_str(), 0, nullptr, recorder.Observers(), &bounded), -1);
  KeptSteering unbounded(kept.get(), true, 0);
  zarngeo_test::ForgetOptions();
  GeoQueryResult record = FilledRecord();
  EXPECT_EQ(RunQuery(server.Url("/slow").c_str(), 0, &record, recorder.Observers(), &unbounded), 0);
  const std::map<CURLoption, long> onKept = zarngeo_test::RecordedOptions();
  EXPECT_EQ(record.latitude, zarngeo_sample::kLatitude);
  EXPECT_EQ(recorder.handles, (std::vector<CURL*>{kept.get(), kept.get()}));
  EXPECT_EQ(recorder.codes, (std::vector<CURLcode>{CURLE_OPERATION_TIMEDOUT, CURLE_OK}));

  KeptSteering fresh(nullptr, true, 0);
  zarngeo_test::ForgetOptions();
  EXPECT_EQ(RunQuery(server.Url("/slow").c_str(), 0, nullptr, recorder.Observers(), &fresh), 0);
  EXPECT_EQ(Difference(onKept, zarngeo_test::RecordedOptions()), std::set<CURLoption>{});
#if LIBCURL_VERSION_NUM >= 0x075700
  ASSERT_EQ(onKept.count(CURLOPT_CA_CACHE_TIMEOUT), 1U);
  EXPECT_EQ(onKept.at(CURLOPT_CA_CACHE_TIMEOUT), 0);
#endif

  KeptSteering unshared(kept.get(), false, 0);
  recorder.handles.clear();
  EXPECT_EQ(RunQuery(server.Url("/flat").c_str(), 0, nullptr, recorder.Observers(), &unshared), 0);
  ASSERT_EQ(recorder.handles.size(), 1U);
  EXPECT_NE(recorder.handles[0], kept.get());
  // Before the shares, which it is still attached to, and which close the
  // connections it kept there.
  kept.reset();
}

}  // namespace
}  // namespace zarngeo
