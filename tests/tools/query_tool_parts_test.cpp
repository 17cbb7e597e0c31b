// SPDX-License-Identifier: MIT
// The parts of zarngeo-query that decide and say things, linked in: the
// decision to ask again (one for --retry and --resume) over every outcome
// written as a --json line and read back, the causes of failures the
// library's own bounds give (which no test can wait for), the secrets masked
// for a person, and the one table of options held to the manual page and
// docs/zarngeo-query.md.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "printable_text.h"
#include "query_outcome.h"
#include "transfer_cause.h"

namespace zarngeo_cli {
namespace {

struct RecordCase {
  const char* name;
  QueryReport report;
  AskAgain decision;  // with --retry-code 10003
};

QueryReport Reply(std::int32_t status, long http, bool coordinates = false) {
  QueryReport r;
  r.url = "http://127.0.0.1:1/flat";
  r.status = status;
  r.recordWritten = true;
  r.record.code = static_cast<std::int16_t>(status);
  r.coordinatesGiven = coordinates;
  r.transfer.ran = true;
  r.transfer.httpStatus = http;
  return r;
}

QueryReport Failed(int curlCode, bool ran = true) {
  QueryReport r;
  r.url = "http://127.0.0.1:1/flat";
  r.transfer.ran = ran;
  r.transfer.curlCode = curlCode;
  if (!ran) r.transfer.notStarted = "the URL is empty";
  return r;
}

std::vector<RecordCase> RecordCases() {
  QueryReport refused = Reply(-1, 200);
  refused.refusalCode = 10003;
  QueryReport otherRefusal = Reply(-1, 200);
  otherRefusal.refusalCode = 10044;
  QueryReport timedOut = Failed(28);
  timedOut.timedOut = true;
  QueryReport interrupted = Failed(42);
  interrupted.interrupted = true;
  QueryReport notQueried = Failed(0, false);
  notQueried.notQueried = "the line holds a NUL byte";
  QueryReport plainHttp = Failed(35);
  plainHttp.url = "https://127.0.0.1:1/flat";
  plainHttp.transfer.curlMessage =
      "OpenSSL/3.0.22: error:0A00010B:SSL routines::wrong version number";
  QueryReport noCommonCipher = Failed(35);
  noCommonCipher.transfer.curlMessage =
      "OpenSSL/3.0.22: error:0A000410:SSL routines::sslv3 alert handshake failure";
  const auto tunnel = [](long code, const char* squidError) {
    QueryReport r = Failed(56);
    r.url = "https://127.0.0.1:1/flat";
    r.transfer.proxy = "http://127.0.0.1:3128";
    r.transfer.connectCode = code;
    r.transfer.connectError = squidError;
    return r;
  };
  return {
      {"Position", Reply(0, 200, true), AskAgain::kNever},
      {"NoCoordinates", Reply(0, 200), AskAgain::kNever},
      {"UnusableReply", Reply(-1, 200), AskAgain::kNever},
      {"ServiceError", Reply(10001, 200), AskAgain::kNever},
      {"ServiceErrorNamed", Reply(10003, 200), AskAgain::kAfterAWait},
      {"NestedRefusalNamed", refused, AskAgain::kAfterAWait},
      {"NestedRefusalNotNamed", otherRefusal, AskAgain::kNever},
      {"TooManyRequests", Reply(-1, 429), AskAgain::kAfterAWait},
      {"BadGateway", Reply(-1, 502), AskAgain::kAfterAWait},
      {"Unavailable", Reply(10001, 503), AskAgain::kAfterAWait},
      {"GatewayTimeout", Reply(-1, 504), AskAgain::kAfterAWait},
      {"InternalError", Reply(-1, 500), AskAgain::kNever},
      {"NotImplemented", Reply(-1, 501), AskAgain::kNever},
      {"NotFound", Reply(-1, 404), AskAgain::kNever},
      {"Forbidden", Reply(-1, 403), AskAgain::kNever},
      {"RequestTimeout", Reply(-1, 408), AskAgain::kAfterAWait},
      {"HandshakeMetPlainHttp", plainHttp, AskAgain::kInANewRun},
      {"HandshakeWithoutACommonCipher", noCommonCipher, AskAgain::kAfterAWait},
      {"TunnelForbiddenByTheProxy", tunnel(403, ""), AskAgain::kInANewRun},
      {"TunnelWantsALogin", tunnel(407, ""), AskAgain::kInANewRun},
      {"TunnelOriginRefused", tunnel(503, "ERR_CONNECT_FAIL 111"), AskAgain::kAfterAWait},
      {"TunnelOriginUnreached", tunnel(502, ""), AskAgain::kAfterAWait},
      {"ConnectionRefused", Failed(7), AskAgain::kAfterAWait},
      {"SilenceOrConnect", Failed(28), AskAgain::kAfterAWait},
      {"TimedOut", timedOut, AskAgain::kAfterAWait},
      {"OverTheCap", Failed(23), AskAgain::kInANewRun},
      {"Untrusted", Failed(60), AskAgain::kInANewRun},
      {"RefusedScheme", Failed(1), AskAgain::kInANewRun},
      {"NotStarted", Failed(0, false), AskAgain::kInANewRun},
      {"NotQueried", notQueried, AskAgain::kInANewRun},
      {"Interrupted", interrupted, AskAgain::kInANewRun},
  };
}

// --retry and --resume decide alike: every record, written as --json and
// read back, comes to the decision the record itself came to, with the same
// outcome and exit status.
TEST(AskAgain, TheSameDecisionFromTheRecordAndFromItsJsonLine) {
  const std::vector<std::int32_t> codes = {10003};
  for (const RecordCase& c : RecordCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AskAgainDecision(c.report, codes), c.decision);
    QueryReport read;
    const std::string line = JsonLine(c.report);
    ASSERT_EQ(ReadJsonLine(line, read), "") << line;
    EXPECT_EQ(AskAgainDecision(read, codes), c.decision) << line;
    EXPECT_EQ(OutcomeOf(read), OutcomeOf(c.report)) << line;
    EXPECT_EQ(ExitStatusOf(OutcomeOf(read)), ExitStatusOf(OutcomeOf(c.report)));
    EXPECT_EQ(read.earlierLine, line);
    // Without --retry-code, no service code is asked again.
    if (c.report.transfer.httpStatus == 200) {
      EXPECT_NE(AskAgainDecision(read, {}), AskAgain::kAfterAWait) << line;
    }
  }
}

// A line of the tool before "refusalCode" was written reads as it did then:
// a nested refusal is final, whatever --retry-code names.
TEST(AskAgain, AnOlderLineWithoutTheRefusalCodeIsReadAsBefore) {
  const std::string older =
      R"({"url":"http://127.0.0.1:1/n","status":-1,"outcome":"unusable_reply","record":)"
      R"({"code":-1,"coordKind":0,"latitude":0,"longitude":0,"radius":0},"transfer":)"
      R"({"curlCode":0,"curlMessage":null,"httpStatus":200,"proxy":null,"cause":null},)"
      R"("attempts":1})";
  QueryReport read;
  ASSERT_EQ(ReadJsonLine(older, read), "");
  EXPECT_EQ(AskAgainDecision(read, {10003}), AskAgain::kNever);
  EXPECT_EQ(OutcomeOf(read), Outcome::kUnusableReply);
  for (const char* notALine : {"{}", "[1]", R"({"url":"x","outcome":"maybe"})", "{"}) {
    EXPECT_NE(ReadJsonLine(notALine, read), "") << notALine;
  }
}

TransferFacts TimedOutAfter(bool connected) {
  TransferFacts t;
  t.ran = true;
  t.curlCode = 28;
  t.curlMessage = connected ? "Operation too slow. Less than 1 bytes/sec transferred the last 300 "
                              "seconds"
                            : "Failed to connect to 10.0.0.1 port 80 after 300000 ms: Timeout was "
                              "reached";
  if (connected) t.connectedTo = "127.0.0.1 port 80";
  return t;
}

// The library's own bounds, which a test cannot wait for, and the port a
// URL names only by its scheme.
TEST(TransferCauses, TheLibrarysBoundsAndTheSchemesPort) {
  EXPECT_EQ(TransferCause(TimedOutAfter(true), "http://127.0.0.1/flat"),
            "300 s without a byte from 127.0.0.1 port 80 (libcurl 28)");
  EXPECT_EQ(TransferCause(TimedOutAfter(false), "https://127.0.0.1/flat"),
            "no connection to 127.0.0.1 port 443 within 300 s (libcurl 28)");
  TransferFacts refused;
  refused.ran = true;
  refused.curlCode = 7;
  refused.osError = 111;
  EXPECT_EQ(TransferCause(refused, "HTTP://127.0.0.1/flat"),
            "connection refused by 127.0.0.1 port 80 (libcurl 7)");
  EXPECT_EQ(PlaceOf("HTTPS://127.0.0.1/").scheme, "https");
}

TEST(Secrets, PasswordsAndAuthorizationMaskedForAPerson) {
  EXPECT_EQ(WithoutSecrets("URL: http://alice:s3cretpw@127.0.0.1:8080/flat"),
            "URL: http://alice:***@127.0.0.1:8080/flat");
  EXPECT_EQ(WithoutSecrets("http_proxy=http://bob:p%40ss@127.0.0.1:3128, no_proxy=x"),
            "http_proxy=http://bob:***@127.0.0.1:3128, no_proxy=x");
  EXPECT_EQ(WithoutSecrets("Uses proxy env variable http_proxy == 'http://u:pw@h:1'"),
            "Uses proxy env variable http_proxy == 'http://u:***@h:1'");
  EXPECT_EQ(WithoutSecrets("header Authorization: Basic YWxpY2U6czNjcmV0\nnext"),
            "header Authorization: ***\nnext");
  EXPECT_EQ(WithoutSecrets("proxy-authorization: Basic eA=="), "proxy-authorization: ***");
  // What is no secret stays as it is.
  for (const char* kept : {"http://alice@127.0.0.1/flat", "http://127.0.0.1:8080/a?b=c:d@e",
                           "ask http://127.0.0.1/ and https://[::1]:8443/x"}) {
    EXPECT_EQ(WithoutSecrets(kept), kept);
  }
}

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_TRUE(file.good() || file.eof()) << path;
  return text.str();
}

// "--jobs" and "-j" of every heading of the table.
std::set<std::string> TableOptions() {
  std::set<std::string> names;
  const std::regex option(R"((^|[ ,])(--?[a-z][a-z-]*))");
  for (const std::string& heading : OptionHeadings()) {
    for (std::sregex_iterator it(heading.begin(), heading.end(), option), end; it != end; ++it) {
      names.insert((*it)[2]);
    }
  }
  return names;
}

// The options the manual page heads in its OPTIONS section ("*-j* _N_, *--jobs* _N_").
std::set<std::string> ManualPageOptions(const std::string& page) {
  const std::size_t from = page.find("\n# OPTIONS");
  const std::size_t to = page.find("\n# ", from + 1);
  std::istringstream section(page.substr(from, to - from));
  std::set<std::string> names;
  const std::regex option(R"(\*(--?[a-z][a-z-]*)\*)");
  for (std::string line; std::getline(section, line);) {
    if (line.rfind("*-", 0) != 0) continue;
    for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it) {
      names.insert((*it)[1]);
    }
  }
  return names;
}

// The long options of the tool's usage lines in docs/zarngeo-query.md (its
// first code block), a short one standing for its long one.
std::set<std::string> GuideSynopsisOptions(const std::string& guide) {
  const std::size_t from = guide.find("```\n");
  const std::size_t to = guide.find("```\n", from + 4);
  const std::string synopsis = guide.substr(from, to - from);
  std::map<std::string, std::string> longOf;
  const std::regex pair(R"(^(-[a-z])( \S+)?, (--[a-z-]+))");
  for (const std::string& heading : OptionHeadings()) {
    std::smatch match;
    if (std::regex_search(heading, match, pair)) longOf[match[1]] = match[3];
  }
  std::set<std::string> names;
  const std::regex option(R"((^|[\s\[|])(--?[a-z][a-z-]*))");
  for (std::sregex_iterator it(synopsis.begin(), synopsis.end(), option), end; it != end; ++it) {
    const std::string name = (*it)[2];
    names.insert(longOf.count(name) != 0 ? longOf[name] : name);
  }
  // "--[no-]progress"
  if (synopsis.find("--[no-]progress") != std::string::npos) {
    names.insert("--progress");
    names.insert("--no-progress");
  }
  names.erase("--");
  return names;
}

TEST(OptionTable, TheManualPageAndTheGuideNameTheSameOptions) {
  const std::set<std::string> table = TableOptions();
  ASSERT_TRUE(table.count("--jobs") == 1 && table.count("-j") == 1 && table.count("-h") == 1);
  EXPECT_EQ(ManualPageOptions(FileText(ZARNGEO_SOURCE_DIR "/docs/zarngeo-query.1.scd")), table);
  const std::string guide = FileText(ZARNGEO_SOURCE_DIR "/docs/zarngeo-query.md");
  std::set<std::string> longNames;
  for (const std::string& name : table) {
    if (name.rfind("--", 0) == 0) longNames.insert(name);
  }
  EXPECT_EQ(GuideSynopsisOptions(guide), longNames);
  // And each option is told of in the guide's text, not only in its usage lines.
  for (const std::string& name : table) {
    EXPECT_NE(guide.find("`" + name), std::string::npos) << name;
  }
  const std::string help = HelpText();
  for (const std::string& heading : OptionHeadings()) {
    EXPECT_NE(help.find("\n  " + heading), std::string::npos) << heading;
  }
}

// Short options take their value attached or apart; a long option written
// with one dash is named in the message.
TEST(OptionTable, ShortValuesAttachedOrApartAndTheLongOptionPerhapsMeant) {
  const auto parse = [](std::vector<const char*> args) {
    args.insert(args.begin(), "zarngeo-query");
    return ParseCommandLine(static_cast<int>(args.size()), args.data());
  };
  EXPECT_EQ(parse({"-j4", "-"}).jobs, 4);
  EXPECT_EQ(parse({"-j", "4", "-"}).jobs, 4);
  EXPECT_EQ(parse({"-m2.5", "-"}).maxMilliseconds, 2500);
  EXPECT_EQ(parse({"-m", "2.5", "-"}).maxMilliseconds, 2500);
  EXPECT_EQ(parse({"--max-time=2.5", "-"}).maxMilliseconds, 2500);
  const CommandLine json = parse({"-json", "-"});
  EXPECT_EQ(json.action, Action::kUsageError);
  EXPECT_NE(json.problem.find("perhaps --json was meant"), std::string::npos) << json.problem;
  const CommandLine explain = parse({"-explain", "http://127.0.0.1:1/"});
  EXPECT_NE(explain.problem.find("perhaps --explain was meant"), std::string::npos)
      << explain.problem;
  // Not for a value that is merely wrong.
  EXPECT_EQ(parse({"-j99", "-"}).problem.find("perhaps"), std::string::npos);
  EXPECT_EQ(parse({"--json=1", "-"}).action, Action::kUsageError);
}

}  // namespace
}  // namespace zarngeo_cli
