// SPDX-License-Identifier: MIT
// How much of the host's thread stack a query takes, against a bare libcurl
// GET of the same URL in the same process: the library's own frames, its
// body buffer under the transfer and its parse of the reply must stay within
// 2 KiB of what libcurl itself needs, for flat replies and for replies nested
// to any depth, and a query must run on a thread of glibc's smallest stack
// wherever the bare GET does.
//
// The peak is read from a pattern: the thread runs on a stack of the test's
// own, filled beforehand, and the bytes the run left untouched are counted
// from the far end. What sanitizer builds allow is said at kBudget.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "loaded_library.h"
#include "loopback_server.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZARNGEO_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZARNGEO_TEST_SANITIZED 1
#endif
#endif

namespace zarngeo_test {
namespace {

// The stack a query may take beyond a bare GET's, in an optimised build and
// in a debug one alike (docs/performance.md has what it takes). Under a sanitizer, frames carry
// redzones or move to the sanitizer's own stack (detect_stack_use_after_return), which says nothing
// about the library's: the peaks are printed and every reply's outcome
// checked, but neither the bar nor the smallest stack is judged.
#if defined(ZARNGEO_TEST_SANITIZED)
constexpr bool kJudged = false;
#else
constexpr bool kJudged = true;
#endif
constexpr std::size_t kBudget = 2048;

// glibc's smallest thread stack (PTHREAD_STACK_MIN on x86-64).
constexpr std::size_t kSmallestStack = 16384;

// A flat reply whose "deep" member opens `depth` - 1 arrays inside the root
// object: `depth` containers open at its deepest point, then the position.
std::string NestedReply(std::size_t depth) {
  return R"({"errcode":0,"deep":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
         R"(,"lat":"1.5","lon":"2.5","radius":"7"})";
}

struct StackCase {
  const char* name;
  std::string body;
  double latitude;
  double longitude;
  std::int16_t radius;
};

void PrintTo(const StackCase& c, std::ostream* out) { *out << c.name; }

std::vector<StackCase> StackCases() {
  return {
      {"Flat", R"({"errcode":0,"lat":"39.9042","lon":"116.4074","radius":"550"})", 39.9042,
       116.4074, 550},
      {"Nested16", NestedReply(16), 1.5, 2.5, 7},
      {"Nested32", NestedReply(32), 1.5, 2.5, 7},
      {"Nested64", NestedReply(64), 1.5, 2.5, 7},
      {"Nested128", NestedReply(128), 1.5, 2.5, 7},
      {"Nested255", NestedReply(255), 1.5, 2.5, 7},
      {"Nested256", NestedReply(256), 1.5, 2.5, 7},
      {"Nested100000", NestedReply(100000), 1.5, 2.5, 7},
  };
}

// What ran on the measured thread.
struct Job {
  std::string url;
  bool bare = false;
  bool worked = false;  // the bare GET received the whole body; the query gave its position
  const StackCase* reply = nullptr;
};

std::size_t CountBytes(char* /*data*/, std::size_t size, std::size_t count, void* total) {
  *static_cast<std::size_t*>(total) += size * count;
  return size * count;
}

// A bare libcurl GET: the URL and a write callback, nothing else.
bool BareGet(const std::string& url, std::size_t expectedBytes) {
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return false;
  std::size_t received = 0;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CountBytes);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
  const CURLcode performed = curl_easy_perform(handle);
  curl_easy_cleanup(handle);
  return performed == CURLE_OK && received == expectedBytes;
}

bool Query(const std::string& url, const StackCase& reply) {
  GeoQueryResult record{};
  return LoadedQuery()(url.c_str(), 0, &record) == 0 && record.code == 0 &&
         record.latitude == reply.latitude && record.longitude == reply.longitude &&
         record.radius == reply.radius;
}

void* RunJob(void* argument) {
  auto& job = *static_cast<Job*>(argument);
  job.worked = job.bare ? BareGet(job.url, job.reply->body.size()) : Query(job.url, *job.reply);
  return nullptr;
}

constexpr unsigned char kPattern = 0x5A;

// Runs `job` on a thread whose stack is `size` bytes of the test's own,
// pattern-filled, above a guard page; returns how many bytes of it the run
// touched (glibc's thread descriptor at its top included, the same for every
// run).
std::size_t PeakOfRun(Job& job, std::size_t size) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* mapping =
      mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  EXPECT_NE(mapping, MAP_FAILED);
  if (mapping == MAP_FAILED) return 0;
  auto* guard = static_cast<unsigned char*>(mapping);
  EXPECT_EQ(mprotect(guard, page, PROT_NONE), 0);  // an overflow faults, never corrupts
  unsigned char* stack = guard + page;
  std::memset(stack, kPattern, size);

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, stack, size);
  pthread_t thread{};
  const int created = pthread_create(&thread, &attributes, &RunJob, &job);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(created, 0);
  if (created == 0) pthread_join(thread, nullptr);

  std::size_t untouched = 0;
  while (untouched < size && stack[untouched] == kPattern) ++untouched;
  munmap(mapping, size + page);
  return size - untouched;
}

// The largest of a few runs: a first run of a path may resolve symbols.
std::size_t Peak(const std::string& url, const StackCase& reply, bool bare, bool& worked) {
#if defined(ZARNGEO_TEST_SANITIZED)
  constexpr std::size_t kMeasuredStack = std::size_t{4} << 20;
#else
  constexpr std::size_t kMeasuredStack = std::size_t{256} << 10;
#endif
  std::size_t peak = 0;
  worked = true;
  for (int run = 0; run < 3; ++run) {
    Job job{url, bare, false, &reply};
    const std::size_t touched = PeakOfRun(job, kMeasuredStack);
    worked = worked && job.worked;
    if (touched > peak) peak = touched;
  }
  return peak;
}

class StackUse : public testing::TestWithParam<StackCase> {
 protected:
  StackUse()
      : server_([](httplib::Server& server) {
          ServeReply(server, "/reply", {200, GetParam().body});
        }),
        url_(server_.Url("/reply")) {
    // Everything both paths call is bound before anything is measured.
    bool warmed = false;
    Peak(url_, GetParam(), true, warmed);
    Peak(url_, GetParam(), false, warmed);
  }

  LoopbackServer server_;
  std::string url_;
};

TEST_P(StackUse, StaysWithinTheBudgetAboveABareGet) {
  bool bareWorked = false;
  bool queryWorked = false;
  const std::size_t bare = Peak(url_, GetParam(), true, bareWorked);
  const std::size_t query = Peak(url_, GetParam(), false, queryWorked);
  ASSERT_TRUE(bareWorked);
  ASSERT_TRUE(queryWorked) << "the query did not give the reply's position";
  const long above = static_cast<long>(query) - static_cast<long>(bare);
  std::printf("stack peak, %zu-byte reply: bare GET %zu, query %zu, %+ld bytes\n",
              GetParam().body.size(), bare, query, above);
  if (kJudged) {
    EXPECT_LE(above, static_cast<long>(kBudget))
        << "a query takes " << above << " bytes of stack beyond a bare GET's " << bare;
  }
}

// Runs `job` in a child process on a thread of the smallest stack glibc
// gives: true when it ended and worked, false when it did not (a stack
// overflow kills the child, not the test).
bool WorksOnTheSmallestStack(Job job) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (!kJudged) {
      // A sanitizer reports the overflow it expects here: not this test's news.
      const int devNull = open("/dev/null", O_WRONLY);
      if (devNull >= 0) dup2(devNull, STDERR_FILENO);
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kSmallestStack);
    pthread_t thread{};
    if (pthread_create(&thread, &attributes, &RunJob, &job) != 0) _exit(2);
    pthread_join(thread, nullptr);
    _exit(job.worked ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_P(StackUse, RunsOnTheSmallestThreadStackWhereverABareGetDoes) {
  const bool bare = WorksOnTheSmallestStack({url_, true, false, &GetParam()});
  const bool query = WorksOnTheSmallestStack({url_, false, false, &GetParam()});
  std::printf("on a %zu-byte thread stack: bare GET %s, query %s\n", kSmallestStack,
              bare ? "works" : "fails", query ? "works" : "fails");
  if (kJudged && bare) {
    EXPECT_TRUE(query) << "the bare GET runs on this stack, the query does not";
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, StackUse, testing::ValuesIn(StackCases()),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace zarngeo_test
