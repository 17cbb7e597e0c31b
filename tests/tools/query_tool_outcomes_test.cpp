// SPDX-License-Identifier: MIT
// zarngeo-query's one line per query, readable and as JSON, and its exit
// status, for every outcome the sample service's routes give; its arguments;
// and JSON lines that stay valid whatever bytes a URL holds.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <mutex>
#include <string>
#include <vector>

#include "raw_tcp_server.h"
#include "tool_runs.h"

namespace zarngeo_test {
namespace {

// Runs the zarngeo-query program and compares its exit status and its exact output with expected
// values. A table of ToolCase rows drives the first test, which asks each route twice, for the
// readable line and for the JSON line, and expects one exit status from both. Refused connections
// are checked apart, because part of libcurl's message changes from run to run; RefusedTransfer
// reduces such a line to a text that can be compared. The argument test needs no server. The last
// test feeds odd URL bytes through standard input to a RecordingServer, then checks both what the
// tool printed and what reached the wire.
struct ToolCase {
  const char* name;
  const char* path;  // appended to the service's base URL
  const char* form;
  int exitStatus;
  const char* readable;
  const char* json;  // "URL" stands for the queried URL
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ToolCase. Without it a failing case would be described by a dump of the struct's bytes instead
// of its name.
void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.name; }

// WithSampleService brings the test fixture and Url(), and WithParamInterface adds only
// GetParam(), which is how a fixture that already has a base becomes a parameterized one.
class QueryTool : public WithSampleService, public testing::WithParamInterface<ToolCase> {};

TEST_P(QueryTool, PrintsTheOutcomeAndExitsWithIt) {
  const ToolCase& c = GetParam();
  const std::string url = Url(c.path);

  // An empty form, as in FlatByDefault, leaves just a trailing space after the URL, so the tool
  // gets no form argument and has to fall back on its default.
  const RunResult readable = RunQueryTool(url + " " + c.form);
  EXPECT_EQ(readable.exitStatus, c.exitStatus);
  EXPECT_EQ(readable.output, std::string(c.readable) + "\n");

  const RunResult json = RunQueryTool("--json " + url + " " + c.form);
  EXPECT_EQ(json.exitStatus, c.exitStatus);
  // Every reply of these came whole with a 200, through no proxy.
  std::string expected = WithUrl(c.json, url);
  // TRANSFER_200 is a shorthand in the table for the "transfer" and "attempts" members, and the
  // closing brace stays in the row. Rows whose transfer failed spell these members out, so find
  // gives npos and their text is left as it is. Only the first occurrence is replaced, so a row
  // may hold the token once.
  const std::string token = "TRANSFER_200";
  const std::size_t at = expected.find(token);
  if (at != std::string::npos) {
    expected.replace(at, token.size(),
                     R"("transfer":{"curlCode":0,"curlMessage":null,"httpStatus":200,)"
                     R"("proxy":null,"cause":null},"attempts":1)");
  }
  EXPECT_EQ(json.output, expected + "\n");
}

// Each row's name becomes the end of a test name, so names must be unique and made of letters,
// digits or underscores. The sized routes sit on both sides of the cap: 1048576 bytes is 1024 *
// 1024 and still gives a position, while 1048577 is one byte more and ends with 3. The rows for a
// passed cap use the raw string delimiter j because their text contains a parenthesis followed by
// a quote, which would end a plain raw string early.
INSTANTIATE_TEST_SUITE_P(
    SampleReplies, QueryTool,
    testing::Values(
        ToolCase{"Flat", "/flat", "flat", 0,
                 R"(position: latitude 39.9042, longitude 116.4074, radius 550 (from "lat"/"lon"))",
                 R"({"url":"URL","status":0,"outcome":"position","record":{"code":0,)"
                 R"("coordKind":0,"latitude":39.9042,"longitude":116.4074,"radius":550},)"
                 "TRANSFER_200}"},
        ToolCase{"FlatByDefault", "/flat", "", 0,
                 R"(position: latitude 39.9042, longitude 116.4074, radius 550 (from "lat"/"lon"))",
                 R"({"url":"URL","status":0,"outcome":"position","record":{"code":0,)"
                 R"("coordKind":0,"latitude":39.9042,"longitude":116.4074,"radius":550},)"
                 "TRANSFER_200}"},
        ToolCase{"Nested", "/nested", "nested", 0,
                 R"(position: latitude 39.9042, longitude 116.4074, radius 550 (from "location"))",
                 R"({"url":"URL","status":0,"outcome":"position","record":{"code":0,)"
                 R"("coordKind":2,"latitude":39.9042,"longitude":116.4074,"radius":550},)"
                 "TRANSFER_200}"},
        ToolCase{"NestedByNumber", "/nested/chunked", "1", 0,
                 R"(position: latitude 39.9042, longitude 116.4074, radius 550 (from "location"))",
                 R"({"url":"URL","status":0,"outcome":"position","record":{"code":0,)"
                 R"("coordKind":2,"latitude":39.9042,"longitude":116.4074,"radius":550},)"
                 "TRANSFER_200}"},
        ToolCase{"ServiceError", "/flat/error", "flat", 2, "service error 10001",
                 R"({"url":"URL","status":10001,"outcome":"service_error","record":{)"
                 R"("code":10001,"coordKind":0,"latitude":0,"longitude":0,"radius":0},)"
                 "TRANSFER_200}"},
        // The service's own code for the refusal, which the -1 does not carry.
        ToolCase{"Denied", "/nested/denied", "nested", 1, "no usable reply",
                 R"({"url":"URL","status":-1,"outcome":"unusable_reply","record":{)"
                 R"("code":-1,"coordKind":0,"latitude":0,"longitude":0,"radius":0},)"
                 R"("refusalCode":10003,TRANSFER_200})"},
        ToolCase{"WrongForm", "/nested", "flat", 1, "no usable reply",
                 R"({"url":"URL","status":-1,"outcome":"unusable_reply","record":{)"
                 R"("code":-1,"coordKind":0,"latitude":0,"longitude":0,"radius":0},)"
                 "TRANSFER_200}"},
        ToolCase{"SplitReply", "/flat/split", "flat", 0,
                 R"(position: latitude 39.9042, longitude 116.4074, radius 550 (from "lat"/"lon"))",
                 R"({"url":"URL","status":0,"outcome":"position","record":{"code":0,)"
                 R"("coordKind":0,"latitude":39.9042,"longitude":116.4074,"radius":550},)"
                 "TRANSFER_200}"},
        ToolCase{"EmptyBody", "/empty", "flat", 1, "no usable reply",
                 R"({"url":"URL","status":-1,"outcome":"unusable_reply","record":{)"
                 R"("code":-1,"coordKind":0,"latitude":0,"longitude":0,"radius":0},)"
                 "TRANSFER_200}"},
        ToolCase{"OverTheCap", "/cap/over", "flat", 3,
                 "transfer failed: the body passed the library's 1 MiB cap (HTTP 200, libcurl 23)",
                 R"({"url":"URL","status":-1,"outcome":"transfer_failed","record":null,)"
                 R"("transfer":{"curlCode":23,"curlMessage":"Failure writing output to )"
                 R"(destination","httpStatus":200,"proxy":null,"cause":"the body passed the )"
                 R"j(library's 1 MiB cap (HTTP 200, libcurl 23)"},"attempts":1})j"},
        ToolCase{"SizedFlat", "/flat/sized/65536", "flat", 0,
                 R"(position: latitude 39.9042, longitude 116.4074, radius 550 (from "lat"/"lon"))",
                 R"({"url":"URL","status":0,"outcome":"position","record":{"code":0,)"
                 R"("coordKind":0,"latitude":39.9042,"longitude":116.4074,"radius":550},)"
                 "TRANSFER_200}"},
        ToolCase{"SizedAtTheCap", "/flat/sized/1048576", "flat", 0,
                 R"(position: latitude 39.9042, longitude 116.4074, radius 550 (from "lat"/"lon"))",
                 R"({"url":"URL","status":0,"outcome":"position","record":{"code":0,)"
                 R"("coordKind":0,"latitude":39.9042,"longitude":116.4074,"radius":550},)"
                 "TRANSFER_200}"},
        ToolCase{"SizedPastTheCap", "/flat/sized/1048577", "flat", 3,
                 "transfer failed: the body passed the library's 1 MiB cap (HTTP 200, libcurl 23)",
                 R"({"url":"URL","status":-1,"outcome":"transfer_failed","record":null,)"
                 R"("transfer":{"curlCode":23,"curlMessage":"Failure writing output to )"
                 R"(destination","httpStatus":200,"proxy":null,"cause":"the body passed the )"
                 R"j(library's 1 MiB cap (HTTP 200, libcurl 23)"},"attempts":1})j"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The "transfer" member of a --json line whose connection was refused, less
// libcurl's sentence, which carries the milliseconds it took.
std::string RefusedTransfer(const std::string& line) {
  // The newline at the end of the line does no harm, since RapidJSON skips white space after the
  // root value. A second object after it would be a parse error, so output of more than one line
  // gives "(none)".
  rapidjson::Document json;
  json.Parse(line.c_str());
  // The order of these checks matters: RapidJSON asserts when HasMember is called on a value that
  // is not an object, or when operator[] names a member that is not there. A marker text is
  // returned instead, so the caller's comparison fails and shows it.
  if (json.HasParseError() || !json.IsObject() || !json.HasMember("transfer")) return "(none)";
  const rapidjson::Value& t = json["transfer"];
  if (!t.IsObject() || !t.HasMember("curlMessage") || !t["curlMessage"].IsString()) return "?";
  const std::string message = t["curlMessage"].GetString();
  // Joins code, message, status, proxy and cause with "|", for example
  // "7|sentence|null|null|connection refused by ...". A message with the expected beginning
  // becomes "sentence", which drops the time; another message is kept whole so that a failed
  // comparison shows it. The curlCode must be an integer and the cause a string, as they are for a
  // refused connection.
  return std::to_string(t["curlCode"].GetInt()) + "|" +
         (message.rfind("Failed to connect to 127.0.0.1 port 1 after ", 0) == 0 ? "sentence"
                                                                                : message) +
         "|" + (t["httpStatus"].IsNull() ? "null" : "?") + "|" +
         (t["proxy"].IsNull() ? "null" : "?") + "|" + t["cause"].GetString();
}

// A failed transfer leaves the record unwritten, which the tool tells apart
// from a reply that could not be used although both return -1; the line
// names the cause.
TEST(QueryToolTransfer, FailedTransferIsItsOwnOutcome) {
  // The test counts on nothing listening on port 1 of the loopback address, so that the connection
  // is refused at once and libcurl reports code 7, could not connect.
  const std::string url = "http://127.0.0.1:1/flat";
  const RunResult readable = RunQueryTool(url);
  EXPECT_EQ(readable.exitStatus, 3);
  EXPECT_EQ(readable.output,
            "transfer failed: connection refused by 127.0.0.1 port 1 (libcurl 7)\n");
  const RunResult json = RunQueryTool("--json " + url);
  EXPECT_EQ(json.exitStatus, 3);
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with
  // this text" and anything else is npos. The rest of the line is left to RefusedTransfer.
  EXPECT_EQ(json.output.rfind(R"({"url":"http://127.0.0.1:1/flat","status":-1,)"
                              R"("outcome":"transfer_failed","record":null,"transfer":{)",
                              0),
            0U)
      << json.output;
  EXPECT_EQ(RefusedTransfer(json.output),
            "7|sentence|null|null|connection refused by 127.0.0.1 port 1 (libcurl 7)");
}

// A URL is printed as it came, so --json must escape it to stay one valid object.
TEST(QueryToolInput, JsonEscapesTheUrl) {
  // The URL goes in through standard input, not among the arguments, so its quote and backslash
  // need no quoting on a command line.
  const RunResult run = RunQueryTool("--json -", "/dev/null", {R"(http://127.0.0.1:1/a"b\c)"});
  EXPECT_EQ(run.output.rfind(R"({"url":"http://127.0.0.1:1/a\"b\\c","status":-1,)"
                             R"("outcome":"transfer_failed","record":null,)",
                             0),
            0U)
      << run.output;
  EXPECT_EQ(RefusedTransfer(run.output),
            "7|sentence|null|null|connection refused by 127.0.0.1 port 1 (libcurl 7)");
}

TEST(QueryToolArguments, HelpVersionAndUsageErrors) {
  const RunResult help = RunQueryTool("--help");
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.output.find("usage: zarngeo-query [--json] [--max-time S] URL"),
            std::string::npos);
  EXPECT_NE(help.output.find("Exit status"), std::string::npos);
  for (const char* flag :
       {"-j N, --jobs N", "--no-progress", "-m S, --max-time S", "SIGPIPE", "--rate N/s",
        "--retry N", "--retry-code C[,C...]", "--retry-delay S", "--resume FILE", "--no-reuse"}) {
    EXPECT_NE(help.output.find(flag), std::string::npos) << flag;
  }

  const RunResult version = RunQueryTool("--version");
  EXPECT_EQ(version.exitStatus, 0);
  // Only the first line is compared, so more may follow it. ZARNGEO_VERSION has to be a string
  // literal, because it is joined to the text before it at compile time.
  EXPECT_EQ(version.output.substr(0, version.output.find('\n')), "zarngeo-query " ZARNGEO_VERSION);
  // Every write to /dev/full fails as if the disk were full, so even --version has to notice that
  // its output was lost and end with 74.
  EXPECT_EQ(RunQueryTool("--version >/dev/full").exitStatus, 74);

  // Several of these lie just past a limit whose last good value is in the list further down: 65
  // jobs against 64, and 101 retries against 100. Others are numbers with something left over
  // ("4x", "1e3"), options whose value is missing or empty, a rate without a known unit, and
  // options that do not go together, such as --resume without --json or --explain with --retry.
  // When a limit changes, both lists have to change.
  for (const char* bad : {"",
                          "--json",
                          "http://127.0.0.1:1/ sideways",
                          "http://127.0.0.1:1/ 1x",
                          "http://127.0.0.1:1/ 1 extra",
                          "--verbose http://127.0.0.1:1/",
                          "-j 0 -",
                          "-j -1 -",
                          "-j x -",
                          "-j 4x -",
                          "-j 1.5 -",
                          "-j +4 -",
                          "-j 65 -",
                          "--jobs=99999999999999999999 -",
                          "--jobs= -",
                          "-j0 -",
                          "- -j",
                          "--max-time 0 -",
                          "--max-time -1 -",
                          "-m x -",
                          "--max-time=1e3 -",
                          "--max-time= -",
                          "-m 3000000 -",
                          "- -m",
                          "--rate 0/s -",
                          "--rate 20 -",
                          "--rate 20/d -",
                          "--rate /s -",
                          "--rate=-5/s -",
                          "--rate 1.5/s -",
                          "- --rate",
                          "--retry 101 -",
                          "--retry -1 -",
                          "--retry x -",
                          "--retry-code 1,,2 -",
                          "--retry-code x -",
                          "--retry-code= -",
                          "--retry-delay 61 -",
                          "--retry-delay -1 -",
                          "--json --resume f http://127.0.0.1:1/",
                          "--resume f -",
                          "--json --resume= -",
                          "--explain --retry 1 http://127.0.0.1:1/",
                          "--explain --rate 1/s http://127.0.0.1:1/",
                          "-json -",
                          "--json=yes -",
                          "-mx -"}) {
    // "&1" sends standard error to the same place as standard output, so the usage text is found
    // whichever of the two it was written to.
    const RunResult run = RunQueryTool(bad, "&1");
    EXPECT_EQ(run.exitStatus, 64) << bad;
    EXPECT_NE(run.output.find("usage:"), std::string::npos) << bad;
  }
  // Every spelling of the number of jobs, up to the largest.
  for (const char* good : {"-j 64 -",
                           "-j4 -",
                           "--jobs 2 -",
                           "--jobs=16 -",
                           "- flat -j 1",
                           "--progress --no-progress -",
                           "--max-time 2.5 -",
                           "-m 1 -",
                           "--max-time=0.001 -",
                           "--rate 20/s -",
                           "--rate=5/m -",
                           "--rate 1/h -",
                           "--retry 3 -",
                           "--retry=100 -",
                           "--retry-code 10001,10003 -",
                           "--retry-code=-1 -",
                           "--retry-delay 0.05 -",
                           "--retry-delay=0 -",
                           "--json --resume /dev/null -",
                           "--no-reuse -j 8 -",
                           "-m2.5 -",
                           "-j 3 -m 0.5 -"}) {
    // With no URL to read from "-" there is nothing to query, so status 0 and no output, not even
    // on standard error, show that the arguments themselves were accepted.
    const RunResult run = RunQueryTool(good, "&1");
    EXPECT_EQ(run.exitStatus, 0) << good;
    EXPECT_EQ(run.output, "") << good;
  }
}

// A server that answers every request with the flat reply and keeps each
// request line as it came on the wire.
class RecordingServer {
 public:
  // The handler answers one request per connection: it reads the head, notes its first line, and
  // only then replies. Because of that order, a query that has its answer is already in the list,
  // so the list is complete once the tool has ended.
  RecordingServer()
      : server_([this](int socket) {
          const std::string head = ReadRequestHead(socket);
          // A head without the blank line that ends it is a connection that broke off; it is
          // neither recorded nor answered.
          if (head.find("\r\n\r\n") == std::string::npos) return;
          {
            // The inner block releases the lock before the reply is sent, so a slow client cannot
            // hold up requestLines().
            const std::lock_guard<std::mutex> lock(mutex_);
            requestLines_.push_back(head.substr(0, head.find("\r\n")));
          }
          // The flat form with its numbers as strings and errcode 0, which the tool reports as
          // "position".
          const std::string body = R"({"errcode":0,"lat":"1.5","lon":"2.5","radius":"3"})";
          SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body);
        }) {}
  [[nodiscard]] std::string Url(const std::string& path) const { return server_.Url(path); }
  // Returns a copy made under the lock, so the caller can go through it while the server still
  // runs.
  std::vector<std::string> requestLines() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return requestLines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> requestLines_;
  // Declared last on purpose: members are built in this order and destroyed in reverse, so the
  // mutex and the list that the handler uses exist before the server starts and outlive it.
  RawTcpServer server_;
};

// One URL line and what should become of it. The bytes and the printed text are std::string and
// not const char*, because one case has a NUL in the middle.
struct UrlBytesCase {
  const char* name;
  std::string bytes;    // after the query's "?"
  std::string printed;  // the same part of "url" in the JSON line, as UTF-8
  const char* outcome;  // libcurl refuses control characters and spaces in a URL
  // What the request asked for, when not the bytes: the library reads a URL
  // up to its first NUL.
  const char* sent = nullptr;
};

// Every --json line parses as JSON with valid UTF-8, whatever the bytes of the
// URL line: ill-formed UTF-8 is printed as U+FFFD, one for each maximal
// ill-formed part, control characters are escaped, and the query itself sends
// the bytes as they came.
TEST(QueryToolJson, EveryLineIsJsonWhateverTheUrlBytes) {
  const std::string replacement = "\xEF\xBF\xBD";
  // The number of replacements follows from which bytes could still begin a character. E2 82 is a
  // good start that breaks off, so it gives one. C0 never starts a character, and E0 cannot be
  // followed by 80, so C0 AF E0 80 AF gives five. ED A0 would start a surrogate and F4 90 would
  // pass U+10FFFF, so there each byte counts alone: three and four. The Nul case passes its length
  // 5, since the constructor would otherwise stop at the NUL.
  const std::vector<UrlBytesCase> cases = {
      {"Ascii", "a=1&b=2", "a=1&b=2", "position"},
      {"WellFormedUtf8", "q=h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8C\x8D",
       "q=h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8C\x8D", "position"},
      {"Latin1Bytes", "q=\xFF\xFEx", "q=" + replacement + replacement + "x", "position"},
      {"LoneContinuation", "q=\x80", "q=" + replacement, "position"},
      {"Truncated", "q=\xE2\x82x", "q=" + replacement + "x", "position"},
      {"TruncatedAtTheEnd", "q=\xF0\x9F\x8C", "q=" + replacement, "position"},
      {"Overlong", "q=\xC0\xAF\xE0\x80\xAF",
       "q=" + replacement + replacement + replacement + replacement + replacement, "position"},
      {"Surrogate", "q=\xED\xA0\x80", "q=" + replacement + replacement + replacement, "position"},
      {"PastU10FFFF", "q=\xF4\x90\x80\x80",
       "q=" + replacement + replacement + replacement + replacement, "position"},
      {"QuoteAndBackslash", R"(q="\)", R"(q="\)", "position"},
      {"ControlCharacters", "q=\x01\x1B[31m\x7F", "q=\x01\x1B[31m\x7F", "transfer_failed"},
      {"InnerSpace", "q=a b", "q=a b", "transfer_failed"},
      // Never sent cut short at the NUL: not sent at all.
      {"Nul", std::string("q=a\0b", 5), std::string("q=a\0b", 5), "transfer_failed"},
  };
  RecordingServer server;
  std::string input;
  // One line of input per case, so the bytes of a case must not hold a newline; that would shift
  // the later lines against their cases.
  for (const UrlBytesCase& c : cases) input += server.Url("/q?") + c.bytes + "\n";
  const ProgramRun run = RunTool({"--json", "-"}, {input});

  std::vector<std::string> lines;
  // Only text that ends in a newline counts as a line, so an unfinished last line makes the count
  // below come out short.
  for (std::size_t at = 0, end = 0; (end = run.out.find('\n', at)) != std::string::npos;
       at = end + 1) {
    lines.push_back(run.out.substr(at, end - at));
  }
  // ASSERT, not EXPECT, because the loop below indexes lines by the position of the case.
  ASSERT_EQ(lines.size(), cases.size()) << run.out;
  std::vector<std::string> expectedRequests;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const UrlBytesCase& c = cases[i];
    SCOPED_TRACE(c.name);
    rapidjson::Document line;
    // RapidJSON does not check the encoding of strings unless this flag is given, so ill-formed
    // UTF-8 would otherwise pass. The length is passed too, so that a raw NUL in the line is seen
    // by the parser instead of ending the text early.
    line.Parse<rapidjson::kParseValidateEncodingFlag>(lines[i].c_str(), lines[i].size());
    ASSERT_FALSE(line.HasParseError()) << rapidjson::GetParseError_En(line.GetParseError())
                                       << " at " << line.GetErrorOffset() << " in " << lines[i];
    ASSERT_TRUE(line.IsObject() && line.HasMember("url") && line["url"].IsString());
    // The parser has undone the escapes by now, so the comparison is with plain bytes.
    // GetStringLength keeps what follows a NUL, which a C string would lose.
    EXPECT_EQ(std::string(line["url"].GetString(), line["url"].GetStringLength()),
              server.Url("/q?") + c.printed);
    EXPECT_STREQ(line["outcome"].GetString(), c.outcome);
    // Only the cases that end in a position add a request. The three that libcurl or the tool
    // turns down add none, so 13 URLs should leave 10 request lines.
    if (std::string(c.outcome) == "position") {
      expectedRequests.push_back("GET /q?" + (c.sent != nullptr ? c.sent : c.bytes) + " HTTP/1.1");
    }
  }
  // Compares order as well as content: the requests have to arrive in the order of the list, and a
  // request sent for a refused URL would show up here as one too many.
  EXPECT_EQ(server.requestLines(), expectedRequests);
}

}  // namespace
}  // namespace zarngeo_test
