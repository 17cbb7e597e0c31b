// SPDX-License-Identifier: MIT
// zarngeo-query --explain as a person meets it: for each common failure the
// same exit status, status and record as without --explain, and an
// explanation that names the cause; and the tool's rough edges, gone.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "raw_tcp_server.h"
#include "sample_replies.h"
#include "tls/test_pki.h"
#include "zarngeo.h"

namespace zarngeo_test {
namespace {

// One finished run of the tool. `exitStatus` stays -1 when the command could not be started or did
// not exit normally.
struct ToolRun {
  int exitStatus = -1;
  std::string out;
  std::string err;
};

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so each
// one closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A scratch folder of the test program's own, removed at exit.
class ScratchFolder {
 public:
  ScratchFolder() {
    // mkdtemp writes the name it chose over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/zarngeo-explain.XXXXXX";
    const char* made = mkdtemp(name);
    path = made != nullptr ? made : "/tmp/zarngeo-explain";
  }
  ~ScratchFolder() { (void)!std::system(("rm -rf " + ShellQuoted(path)).c_str()); }
  // A copy would remove the folder while the other object still names it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::string path;
};

// The folder is made at the first call and removed when the static is destroyed at exit, so all
// tests of the program share it.
const std::string& Scratch() {
  static const ScratchFolder folder;
  return folder.path;
}

// Runs zarngeo-query with `args` (after `prefix`, a command such as
// "unshare -n --"), `input` as its standard input.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& input = "",
                const std::string& prefix = "") {
  // Both files have fixed names and are overwritten by each run, so runs must follow one another
  // and never overlap.
  const std::string in = Scratch() + "/stdin";
  const std::string err = Scratch() + "/stderr";
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // command opens the file.
  std::ofstream(in, std::ios::binary) << input;
  // The prefix is left unquoted so that the shell splits it into a command and its arguments, as
  // in "env -u no_proxy http_proxy=...". The arguments of the tool are quoted one by one.
  std::string command = prefix + " " + ZARNGEO_QUERY_TOOL_PATH;
  for (const std::string& arg : args) command += " " + ShellQuoted(arg);
  // The redirections hold for the prefix command too, so a complaint of unshare itself ends up in
  // `err`.
  command += " <" + in + " 2>" + err;
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> piece{};
  for (std::size_t n = 0; (n = fread(piece.data(), 1, piece.size(), pipe)) > 0;) {
    run.out.append(piece.data(), n);
  }
  // pclose waits for the command to end, so the file read next holds all of its standard error.
  const int status = pclose(pipe);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream errFile(err, std::ios::binary);
  run.err.assign(std::istreambuf_iterator<char>(errFile), std::istreambuf_iterator<char>());
  return run;
}

// Returns the last line with its line feed, so that it can be compared with a whole one-line
// output. The search starts before the final line feed: in "a\nb\n" it starts at index 2, finds
// the line feed at 1 and returns "b\n". Text of a single line comes back whole, and empty text
// stays empty.
std::string LastLine(const std::string& text) {
  const std::size_t end = text.empty() ? 0 : text.size() - 1;
  const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1);
}

// The members of the plain --json line, as text: what must not differ.
std::string PlainMembers(const rapidjson::Value& line) {
  std::string members;
  for (const char* name : {"url", "status", "outcome", "record"}) {
    // A missing member gives a text that names it, which then shows up in the failed comparison.
    if (!line.IsObject() || !line.HasMember(name)) return "(no \"" + std::string(name) + "\")";
    const rapidjson::Value& value = line[name];
    if (value.IsString()) {
      members += value.GetString();
    } else if (value.IsInt()) {
      members += std::to_string(value.GetInt());
    } else if (value.IsNull()) {
      members += "null";
    } else if (value.IsObject()) {
      // The record's members are written as name=value in the order they come, so a changed order
      // counts as a difference too.
      for (auto m = value.MemberBegin(); m != value.MemberEnd(); ++m) {
        members += std::string(m->name.GetString()) + "=" +
                   (m->value.IsInt() ? std::to_string(m->value.GetInt())
                                     : std::to_string(m->value.GetDouble())) +
                   " ";
      }
    }
    // The separator keeps neighbouring values apart; without it "1" and "23" would read the same
    // as "12" and "3".
    members += "|";
  }
  return members;
}

// Parse accepts one JSON value with blanks around it, so a second line of output is an error here
// as well. The failure is recorded but does not stop the caller.
rapidjson::Document ParsedLine(const std::string& text) {
  rapidjson::Document line;
  line.Parse(text.c_str());
  EXPECT_FALSE(line.HasParseError()) << text;
  return line;
}

// What --explain says of one query, checked against the plain tool.
struct Explained {
  // The run without options, whose `out` is the outcome line alone.
  ToolRun plain;
  // The run with --explain, in readable form.
  ToolRun text;
  // The parsed line of the run with --explain and --json; the explanation is its "explain" member.
  rapidjson::Document json;
};

// Runs the tool four times on the same URL: plain, --json, --explain, and both options together.
// The server therefore has to give the same reply each time. The checks that hold for any cause
// are made here, so the tests look only at what is particular to theirs. `prefix` goes before each
// of the four runs.
Explained ExplainAndCompare(const std::string& url, const std::string& form,
                            const std::string& prefix = "") {
  Explained e;
  e.plain = RunTool({url, form}, "", prefix);
  const ToolRun plainJson = RunTool({"--json", url, form}, "", prefix);
  e.text = RunTool({"--explain", url, form}, "", prefix);
  const ToolRun json = RunTool({"--explain", "--json", url, form}, "", prefix);
  EXPECT_EQ(plainJson.exitStatus, e.plain.exitStatus);
  EXPECT_EQ(e.text.exitStatus, e.plain.exitStatus);
  EXPECT_EQ(json.exitStatus, e.plain.exitStatus);
  // The outcome line closes the explanation, word for word.
  EXPECT_EQ(LastLine(e.text.out), e.plain.out) << e.text.out;
  const rapidjson::Document plainLine = ParsedLine(plainJson.out);
  e.json = ParsedLine(json.out);
  // Compares only the members the plain line has too, so what --explain adds does not count as a
  // difference.
  EXPECT_EQ(PlainMembers(e.json), PlainMembers(plainLine)) << json.out;
  EXPECT_TRUE(e.json.IsObject() && e.json.HasMember("explain") && e.json["explain"].IsObject())
      << json.out;
  return e;
}

// Follows `names` down through nested objects, so {"body", "parseError", "offset"} reaches the
// offset. Gives null as soon as a step is missing or is not an object. The result points into
// `from`, whose document must outlive it.
const rapidjson::Value* Path(const rapidjson::Value& from, const std::vector<const char*>& names) {
  const rapidjson::Value* at = &from;
  for (const char* name : names) {
    if (!at->IsObject() || !at->HasMember(name)) return nullptr;
    at = &(*at)[name];
  }
  return at;
}

// Every sample route and edge case, as the library answers it.
void AddRoutes(httplib::Server& server) {
  zarngeo_sample::AddSampleRoutes(server);
  // The comma after the latitude is left out. Parsing stops at byte 29, the quote that opens
  // "lon", and the BrokenJson case expects that offset.
  ServeReply(server, "/broken", {200, R"({"errcode":0,"lat":"39.9042" "lon":"116.4074"})"});
  // Right in all but the type of "errcode", which the flat form reads only as an integer.
  ServeReply(server, "/errcode-string", {200, R"({"errcode":"0","lat":"1.5","lon":"2.5"})"});
  // Figures as JSON numbers, where the library reads strings.
  ServeReply(server, "/numbers",
             {200, R"({"errcode":0,"lat":39.9042,"lon":116.4074,"radius":550})"});
  ServeReply(server, "/nested-numbers",
             {200, R"({"status":1,"infocode":10000,"result":{"location":"1,2","radius":"5"}})"});
  ServeReply(server, "/no-lon", {200, R"({"errcode":0,"lat":"1.5","radius":"7"})"});
  // Past the largest 16-bit value, so the code is expected as 32767.
  ServeReply(server, "/clamped", {200, R"({"errcode":70000})"});
  ServeReply(server, "/array", {200, "[1,2]"});
  server.Get("/gzip", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Encoding", "gzip");
    // The length is given because the last byte is a NUL, at which a plain literal would end. Only
    // these four bytes are sent, as the body is not meant to be unpacked.
    response.set_content(std::string("\x1f\x8b\x08\x00", 4), "application/json");
  });
}

// One row of the table below: a query, the exit status it must give, and what its explanation must
// contain.
struct ExplainCase {
  // Becomes part of the test's name, so it must be unique and hold only letters and digits.
  const char* name;
  const char* path;  // on the test's server; a whole URL when it has a scheme
  const char* form;
  // 0 for a position, 1 for a reply that gives none, 2 for a service error, 3 for a failed
  // transfer.
  int exitStatus;
  // Each text must appear somewhere in the output; their order is not checked.
  std::vector<const char*> said;  // in the readable explanation
  // Members of "explain" in the JSON form: a path and the value's text.
  std::vector<std::pair<std::vector<const char*>, const char*>> members;
};

// googletest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const ExplainCase& c, std::ostream* out) { *out << c.name; }

class QueryToolExplain : public testing::TestWithParam<ExplainCase> {
 protected:
  // One server answers all the cases of the suite. It keeps nothing a case depends on, so the
  // cases can run in any order.
  static void SetUpTestSuite() { server_ = new LoopbackServer(AddRoutes); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static LoopbackServer* server_;
};
LoopbackServer* QueryToolExplain::server_ = nullptr;

// Lets a case give each expected value as text: the integer 200 is matched by "200" and a false by
// "false".
std::string ValueText(const rapidjson::Value& value) {
  if (value.IsString()) return value.GetString();
  if (value.IsInt()) return std::to_string(value.GetInt());
  if (value.IsBool()) return value.GetBool() ? "true" : "false";
  return "(another type)";
}

TEST_P(QueryToolExplain, SameOutcomeAndTheCauseNamed) {
  const ExplainCase& c = GetParam();
  const std::string path = c.path;
  const std::string url =
      path.empty() || path.find("://") != std::string::npos ? path : server_->Url(path);
  const Explained e = ExplainAndCompare(url, c.form);
  EXPECT_EQ(e.plain.exitStatus, c.exitStatus);
  for (const char* said : c.said) {
    EXPECT_NE(e.text.out.find(said), std::string::npos) << "no \"" << said << "\" in\n"
                                                        << e.text.out;
  }
  for (const auto& [names, text] : c.members) {
    const rapidjson::Value* value = Path(e.json["explain"], names);
    // Stops the test here, since the next line reads through the pointer.
    ASSERT_NE(value, nullptr) << names.back();
    EXPECT_EQ(ValueText(*value), text) << names.back();
  }
}

// The cases cover replies that are read, replies that are refused, and transfers that fail.
// Several sit at the library's limit of 1 MiB, 1048576 bytes: a body of just that size is taken
// whole, while /flat/sized/1048577 ends with CURLE_WRITE_ERROR and exit status 3. Where a reply
// has the other form's shape, the explanation must name the form to ask for.
INSTANTIATE_TEST_SUITE_P(
    Causes, QueryToolExplain,
    testing::Values(
        ExplainCase{
            "Flat",
            "/flat",
            "flat",
            0,
            {"\"errcode\": the JSON integer 0 -> code 0",
             "\"lat\": the JSON string \"39.9042\" -> latitude 39.9042", "ZarnGeoQuery returns 0"},
            {{{"transfer", "httpStatus"}, "200"}, {{"body", "bytes"}, "61"}}},
        ExplainCase{"Nested",
                    "/nested/chunked",
                    "nested",
                    0,
                    {"split at its first comma: longitude 116.4074", "Transfer-Encoding: chunked"}},
        ExplainCase{"ServiceError",
                    "/flat/error",
                    "flat",
                    2,
                    {"code 10001 is not 0: the service's error code"}},
        ExplainCase{"NestedReadAsFlat",
                    "/nested",
                    "flat",
                    1,
                    {"\"errcode\": not there", "ask for the nested form (1)"}},
        ExplainCase{"FlatReadAsNested",
                    "/flat",
                    "nested",
                    1,
                    {"\"status\": not there", "ask for the flat form (0)"}},
        ExplainCase{"Denied",
                    "/nested/denied",
                    "nested",
                    1,
                    {"\"status\": the JSON string \"0\" -> must be a JSON string reading 1"}},
        ExplainCase{
            "ErrcodeAsAString",
            "/errcode-string",
            "flat",
            1,
            {"\"errcode\" is a JSON string: the flat form reads it only as a JSON integer"}},
        ExplainCase{"FiguresAsNumbers",
                    "/numbers",
                    "flat",
                    1,
                    {"\"lat\": the JSON number 39.9042 (with a fraction or an exponent) -> not a "
                     "string: latitude stays 0",
                     "figures given as JSON numbers"}},
        ExplainCase{"NestedFiguresAsNumbers",
                    "/nested-numbers",
                    "nested",
                    1,
                    {"\"status\": the JSON integer 1 -> must be a JSON string",
                     "\"status\" or \"infocode\" given as a JSON number"}},
        ExplainCase{
            "NoLon", "/no-lon", "flat", 1, {"both are needed, so neither is read", "-> radius 7"}},
        ExplainCase{
            "Clamped", "/clamped", "flat", 2, {"code 32767 (clamped to 16 bits from 70000)"}},
        ExplainCase{"RootNotAnObject", "/array", "flat", 1, {"the root is not an object"}},
        ExplainCase{"UnknownForm", "/flat", "7", 1, {"form 7 has no rules: code stays -1"}},
        ExplainCase{"BrokenJson",
                    "/broken",
                    "flat",
                    1,
                    {"not JSON: Missing a comma or '}' after an object member. (at byte offset 29)",
                     "  {\"errcode\":0,\"lat\":\"39.9042\" \"lon\":\"116.4074\"}\n"
                     "                                 ^\n"},
                    {{{"body", "parseError", "offset"}, "29"}}},
        ExplainCase{"HtmlPage",
                    "/missing",
                    "flat",
                    1,
                    {"status line: HTTP/1.1 404 Not Found", "it looks like an HTML page",
                     "the server answered HTTP 404"},
                    {{{"transfer", "httpStatus"}, "404"}, {{"body", "parseError", "offset"}, "0"}}},
        ExplainCase{"EmptyBody", "/empty", "flat", 1, {"the body is empty"}},
        ExplainCase{"NulInTheBody",
                    "/flat/nul",
                    "flat",
                    0,
                    {"a NUL byte at offset 61: the library reads the body only up to it"}},
        ExplainCase{"SplitReply", "/flat/split", "flat", 0, {"body: 61 bytes"}},
        ExplainCase{"DeepReply", "/deep", "flat", 0, {"one well-formed JSON value"}},
        ExplainCase{"DeepUnclosed", "/deep/unclosed", "flat", 1, {"not JSON: "}},
        ExplainCase{"CapOfBrackets", "/cap/brackets", "flat", 1, {"body: 1048576 bytes"}},
        ExplainCase{"CapOfOpenMembers", "/cap/members", "flat", 1, {"not JSON: "}},
        ExplainCase{"FlatOneByteAChunk", "/flat/chunked", "flat", 0, {"-> latitude 39.9042"}},
        ExplainCase{"AtTheCapChunked", "/cap/exact/chunked", "flat", 0, {"body: 1048576 bytes"}},
        ExplainCase{"SizedPastTheCap", "/flat/sized/1048577", "flat", 3, {"CURLE_WRITE_ERROR"}},
        ExplainCase{"UnencodedGzip",
                    "/gzip",
                    "flat",
                    1,
                    {"Content-Encoding: gzip, which the library never asks for"}},
        ExplainCase{"AtTheCap", "/cap/exact", "flat", 0, {"body: 1048576 bytes"}},
        ExplainCase{"OverTheCap",
                    "/cap/over",
                    "flat",
                    3,
                    {"CURLE_WRITE_ERROR", "the most the library takes",
                     "over the library's 1 MiB cap", "the record is left untouched"},
                    {{{"transfer", "curlName"}, "CURLE_WRITE_ERROR"},
                     {{"transfer", "wholeReply"}, "false"}}},
        ExplainCase{"OverTheCapChunked", "/cap/over/chunked", "flat", 3, {"CURLE_WRITE_ERROR"}},
        ExplainCase{
            "RefusedScheme",
            "file:///etc/hostname",
            "flat",
            3,
            {"scheme file: not allowed", "CURLE_UNSUPPORTED_PROTOCOL", "use http:// or https://"},
            {{{"transfer", "curlCode"}, "1"}}},
        ExplainCase{
            "EmptyUrl", "", "flat", 3, {"the URL is empty", "the record is left untouched"}},
        ExplainCase{"ControlByteInTheUrl",
                    "http://127.0.0.1:1/\x1b[31m",
                    "flat",
                    3,
                    {"URL: http://127.0.0.1:1/\\u001b[31m", "libcurl refuses those",
                     "CURLE_URL_MALFORMAT"}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(QueryToolExplainTransfer, RefusedConnection) {
  const Explained e = ExplainAndCompare(RefusingUrl(), "flat");
  EXPECT_EQ(e.plain.exitStatus, 3);
  // The text looked for stops before the port number, which depends on the URL RefusingUrl gives.
  EXPECT_NE(e.text.out.find("libcurl code 7 (CURLE_COULDNT_CONNECT): Failed to connect to "
                            "127.0.0.1 port"),
            std::string::npos)
      << e.text.out;
  EXPECT_NE(e.text.out.find("nothing accepted the connection"), std::string::npos);
  const rapidjson::Value* message = Path(e.json["explain"], {"transfer", "curlMessage"});
  ASSERT_NE(message, nullptr);
  // The error buffer's sentence, not only curl_easy_strerror's.
  EXPECT_NE(std::string(message->GetString()), curl_easy_strerror(CURLE_COULDNT_CONNECT));
}

// A head that stops after the status line: libcurl itself reports success.
TEST(QueryToolExplainTransfer, ReplyCutOffInsideItsHead) {
  RawTcpServer server([](int socket) {
    ReadRequestHead(socket);
    // The blank line that would end the head is not sent, so neither the head nor a body is
    // complete.
    SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n");
  });
  const Explained e = ExplainAndCompare(server.Url("/flat"), "flat");
  EXPECT_EQ(e.plain.exitStatus, 3);
  EXPECT_NE(e.text.out.find("the reply ended inside its head"), std::string::npos) << e.text.out;
  EXPECT_NE(e.text.out.find("the record is left untouched"), std::string::npos);
  const rapidjson::Value* whole = Path(e.json["explain"], {"transfer", "wholeReply"});
  ASSERT_NE(whole, nullptr);
  // The explanation has to state this itself, as libcurl's own result code does not show it.
  EXPECT_FALSE(whole->GetBool());
}

// In a network namespace of the test's own, with nothing but a loopback
// that is down: no name query leaves the machine. As root (CI); without
// unshare's namespace the run fails.
TEST(QueryToolExplainTransfer, NameThatDoesNotResolve) {
  // The .invalid domain is reserved and never resolves, so no real host can answer to this name.
  const std::string url = "http://zarngeo-no-such-host.invalid/flat";
  const Explained e = ExplainAndCompare(url, "flat", "unshare -n --");
  // Prints the plain run's standard error, where unshare says why if it could not make the
  // namespace.
  EXPECT_EQ(e.plain.exitStatus, 3) << e.plain.err;
  EXPECT_NE(e.text.out.find("CURLE_COULDNT_RESOLVE_HOST"), std::string::npos) << e.text.out;
  EXPECT_NE(e.text.out.find("the host name does not resolve"), std::string::npos);
  const rapidjson::Value* code = Path(e.json["explain"], {"transfer", "curlCode"});
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->GetInt(), CURLE_COULDNT_RESOLVE_HOST);
}

TEST(QueryToolExplainTransfer, SelfSignedCertificate) {
  // Lies in the scratch folder, so the keys and certificates go away with it at exit.
  const std::string pki = Scratch() + "/pki";
  ASSERT_TRUE(MakeTestPki(pki));
  // The server presents a certificate signed by itself, which no authority in the system's store
  // vouches for.
  LoopbackServer server(pki + "/" + kSelfSigned + ".chain.pem",
                        pki + "/" + kSelfSigned + ".key.pem", [](httplib::Server& s) {
                          ServeReply(s, "/flat", {200, R"({"errcode":0,"lat":"1","lon":"2"})"});
                        });
  const Explained e = ExplainAndCompare(server.Url("/flat"), "flat");
  EXPECT_EQ(e.plain.exitStatus, 3);
  EXPECT_NE(e.text.out.find("CURLE_PEER_FAILED_VERIFICATION"), std::string::npos) << e.text.out;
  EXPECT_NE(e.text.out.find("self-signed certificate"), std::string::npos);
  EXPECT_NE(e.text.out.find("not trusted by the system's store"), std::string::npos);
  EXPECT_NE(e.text.out.find("to /usr/local/share/ca-certificates/ and run update-ca-certificates"),
            std::string::npos);
  // Compared whole, since the plain outcome line has to name the cause without --explain.
  EXPECT_EQ(e.plain.out,
            "transfer failed: the certificate of 127.0.0.1 is not trusted (libcurl 60)\n");
  // The curl tool's variables name the very certificate, to no effect on the library.
  const std::string certificate = pki + "/" + kSelfSigned + ".chain.pem";
  // Sets both variables for the tool's runs only, not for the test program. If the library did
  // read either, the certificate would be accepted and the exit status would no longer be 3.
  const Explained told =
      ExplainAndCompare(server.Url("/flat"), "flat",
                        "env CURL_CA_BUNDLE=" + certificate + " SSL_CERT_FILE=" + certificate);
  EXPECT_EQ(told.plain.exitStatus, 3);
  for (const char* said :
       {"CURL_CA_BUNDLE is set, but the library does not read it",
        "SSL_CERT_FILE is set, but the library does not read it",
        "CURL_CA_BUNDLE and SSL_CERT_FILE, which the curl tool reads, have no effect on the "
        "library"}) {
    EXPECT_NE(told.text.out.find(said), std::string::npos) << said << " in\n" << told.text.out;
  }
  // The handshake fails before a request is sent, so none of the eight runs above reaches a route.
  EXPECT_EQ(server.requestCount(), 0);
}

// Over http a proxy answers for the service, here for one where nothing listens.
TEST(QueryToolExplainTransfer, ReplyFromAProxy) {
  // Answers any request itself and never contacts the host asked for. The Via header is what marks
  // the reply as a proxy's.
  RawTcpServer proxy([](int socket) {
    ReadRequestHead(socket);
    const std::string body = R"({"errcode":0,"lat":"1","lon":"2"})";
    SendAll(socket, "HTTP/1.1 200 OK\r\nVia: 1.1 test-proxy\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  const std::string proxyUrl = proxy.Url("");
  const Explained e = ExplainAndCompare(RefusingUrl() + "flat", "flat",
                                        "env -u no_proxy -u NO_PROXY http_proxy=" + proxyUrl);
  EXPECT_EQ(e.plain.exitStatus, 0);
  for (const std::string& said :
       {"Uses proxy env variable http_proxy == '" + proxyUrl + "'",
        std::string("header Via: 1.1 test-proxy"), std::string("the reply came from a proxy")}) {
    EXPECT_NE(e.text.out.find(said), std::string::npos) << said << " in\n" << e.text.out;
  }
}

// A plain query whose reply gives no position says so on standard error,
// once, and points at --explain, which shows the body and the rules; a
// failed transfer's cause is on its line already, and a list says nothing there.
TEST(QueryToolFailureHint, OneLineOnStandardErrorForOneUrl) {
  LoopbackServer server([](httplib::Server& s) { zarngeo_sample::AddSampleRoutes(s); });
  // Both URLs get a complete HTTP reply that gives no position: one has the wrong shape for the
  // flat form, the other carries an error code.
  const std::vector<std::pair<std::string, std::string>> failing = {
      {server.Url("/nested"), "zarngeo-query: no usable reply; run it again with --explain"},
      {server.Url("/flat/error"),
       "zarngeo-query: service error 10001; run it again with --explain"}};
  for (const bool json : {false, true}) {
    const ToolRun run = json ? RunTool({"--json", RefusingUrl()}) : RunTool({RefusingUrl()});
    EXPECT_EQ(run.exitStatus, 3);
    // A failed transfer adds no hint, in the readable form or in JSON.
    EXPECT_EQ(run.err, "");
  }
  for (const auto& [url, hint] : failing) {
    for (const bool json : {false, true}) {
      const ToolRun run = json ? RunTool({"--json", url}) : RunTool({url});
      // Searching backwards from position 0 can match only there, so this tests that the text
      // starts with the hint.
      EXPECT_EQ(run.err.rfind(hint, 0), 0U) << run.err;
      // The first line feed is also the last byte, so there is exactly one line.
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
  }
  EXPECT_EQ(RunTool({server.Url("/flat")}).err, "");
  // Both lines of this list fail, one for its reply and one for its connection, and still nothing
  // is written to standard error. Progress is turned off so that it cannot be what shows up there.
  const ToolRun list =
      RunTool({"--no-progress", "-"}, server.Url("/nested") + "\n" + RefusingUrl() + "\n");
  EXPECT_EQ(list.exitStatus, 3);
  EXPECT_EQ(list.err, "");
  // A run that already explains itself does not suggest --explain.
  EXPECT_EQ(RunTool({"--explain", server.Url("/nested")}).err, "");
}

TEST(QueryToolRoughEdges, ListLineWithANulIsNotSentAndKeepsItsOwnLine) {
  LoopbackServer server([](httplib::Server& s) { zarngeo_sample::AddSampleRoutes(s); });
  // The NUL is appended as a string of length 1, since one written inside a literal would end the
  // text there.
  const std::string nul = server.Url("/flat?a") + std::string(1, '\0') + "b";
  const std::string input = nul + "\n" + server.Url("/flat") + "\n";
  const ToolRun readable = RunTool({"-"}, input);
  EXPECT_EQ(readable.exitStatus, 3);
  EXPECT_EQ(readable.out,
            server.Url("/flat?a") +
                "\\u0000b\ttransfer failed: not queried, the line holds a NUL byte\n" +
                server.Url("/flat") +
                "\tposition: latitude 39.9042, longitude 116.4074, radius 550 "
                "(from \"lat\"/\"lon\")\n");
  const ToolRun json = RunTool({"--json", "-"}, input);
  EXPECT_EQ(json.exitStatus, 3);
  // Each line of the list gives a JSON value of its own and ParsedLine takes just one, so the
  // output is cut at the first line feed.
  const rapidjson::Document first = ParsedLine(json.out.substr(0, json.out.find('\n')));
  EXPECT_STREQ(first["outcome"].GetString(), "transfer_failed");
  EXPECT_TRUE(first["record"].IsNull());
  EXPECT_STREQ(first["notQueried"].GetString(), "the line holds a NUL byte");
  EXPECT_EQ(server.requestCount(), 2);  // the whole lines only
}

TEST(QueryToolRoughEdges, ControlBytesOfAUrlAreEscapedOnATerminal) {
  const ToolRun run = RunTool({"-"}, "http://127.0.0.1:1/\x1b[2J\x07\x7f\xc2\x9b\xff\n");
  EXPECT_EQ(run.exitStatus, 3);
  EXPECT_EQ(run.out,
            "http://127.0.0.1:1/\\u001b[2J\\u0007\\u007f\\u009b\\xff\ttransfer failed: the URL "
            "holds spaces or control bytes (libcurl 3)\n");
}

TEST(QueryToolRoughEdges, NegativeFormNumberIsAForm) {
  LoopbackServer server([](httplib::Server& s) { zarngeo_sample::AddSampleRoutes(s); });
  // Only the low 16 bits count: 0 is the flat form, 1 the nested, 0xffff none.
  const std::vector<std::pair<const char*, int>> forms = {
      {"-1", 1}, {"-65536", 0}, {"-65535", 1}, {"-2147483648", 0}};
  for (const auto& [form, exitStatus] : forms) {
    EXPECT_EQ(RunTool({server.Url("/flat"), form}).exitStatus, exitStatus) << form;
  }
  // The form is accepted only after the URL; a number that comes first is a usage error.
  EXPECT_EQ(RunTool({"-1", server.Url("/flat")}).exitStatus, 64);
  // One below the smallest 32-bit integer, so it is refused instead of being cut to its low bits.
  EXPECT_EQ(RunTool({server.Url("/flat"), "-2147483649"}).exitStatus, 64);
}

// The library answers 0 with both coordinates 0 when no coordinate texts
// came; the tool does not count that as a position. Real texts of "0" do.
TEST(QueryToolRoughEdges, NoCoordinatesGivenIsNotAPosition) {
  LoopbackServer server([](httplib::Server& s) {
    ServeReply(s, "/no-lon", {200, R"({"errcode":0,"lat":"1.5","radius":"7"})"});
    ServeReply(s, "/numbers", {200, R"({"errcode":0,"lat":1.5,"lon":2.5,"radius":"7"})"});
    ServeReply(s, "/zeros", {200, R"({"errcode":0,"lat":"0","lon":"0","radius":"7"})"});
  });
  // One reply lacks a longitude and the other gives both figures as numbers. Either way the pair
  // of texts is incomplete, and the tool must report the two alike.
  for (const char* path : {"/no-lon", "/numbers"}) {
    const ToolRun run = RunTool({server.Url(path)});
    EXPECT_EQ(run.exitStatus, 1) << path;
    EXPECT_EQ(run.out,
              "no coordinates given: code 0, but no latitude and longitude texts (radius 7)\n");
    EXPECT_EQ(run.err,
              "zarngeo-query: no coordinates given; run it again with --explain to see "
              "why\n");
    const ToolRun json = RunTool({"--json", server.Url(path)});
    EXPECT_EQ(json.exitStatus, 1);
    const rapidjson::Document line = ParsedLine(json.out);
    // The outcome and the status differ on purpose: the tool reports no coordinates although the
    // library returned 0.
    EXPECT_STREQ(line["outcome"].GetString(), "no_coordinates");
    EXPECT_EQ(line["status"].GetInt(), 0);  // the library's own answer
    EXPECT_EQ(line["record"]["radius"].GetInt(), 7);
  }
  // The counterpart: the figures are 0 here too, but both came as texts, so this is a position.
  const ToolRun zeros = RunTool({server.Url("/zeros")});
  EXPECT_EQ(zeros.exitStatus, 0);
  EXPECT_EQ(zeros.out, "position: latitude 0, longitude 0, radius 7 (from \"lat\"/\"lon\")\n");
}

TEST(QueryToolRoughEdges, VersionNamesTheToolTheLibraryAndLibcurlWithItsTlsHttp2AndZlib) {
  // The expected text is built from the libcurl this test runs with, so the tool has to be using
  // the same one.
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  // Both pointers go into the expected string below, which cannot be built from a null, so the
  // test stops here if one is missing.
  ASSERT_NE(curl->nghttp2_version, nullptr) << "Debian's libcurl speaks HTTP/2";
  ASSERT_NE(curl->libz_version, nullptr) << "Debian's libcurl reads gzip";
  const ToolRun run = RunTool({"--version"});
  EXPECT_EQ(run.exitStatus, 0);
  // ZARNGEO_VERSION is a string literal joined to its neighbours when compiled, so the tool and
  // the library must both report the version this test was built with.
  EXPECT_EQ(run.out, std::string("zarngeo-query " ZARNGEO_VERSION "\nlibzarngeo " ZARNGEO_VERSION
                                 "\nlibcurl ") +
                         curl->version + ", TLS by " + curl->ssl_version + ", HTTP/2 by nghttp2/" +
                         curl->nghttp2_version + ", gzip by zlib/" + curl->libz_version + "\n");
}

// --explain names the libcurl that made the query as --version does, with
// what it speaks: HTTP/2 and gzip answer a query as much as TLS does.
TEST(QueryToolRoughEdges, ExplainNamesLibcurlAsVersionDoes) {
  const std::string version = RunTool({"--version"}).out;
  // The line feed in front makes sure that the match begins a line; it is skipped again when the
  // line is taken out.
  const std::size_t libcurl = version.find("\nlibcurl ");
  ASSERT_NE(libcurl, std::string::npos) << version;
  const std::string line = version.substr(libcurl + 1);
  // No server is set up for this URL, as the libcurl line is wanted whatever becomes of the query.
  const ToolRun run = RunTool({"--explain", "http://127.0.0.1:1/"});
  // The line must appear word for word, indented by two blanks, up to and including its line feed.
  EXPECT_NE(run.out.find("\n  " + line), std::string::npos) << run.out;
}

TEST(QueryToolRoughEdges, ExplainTakesOneUrl) {
  // "-" asks for a list from standard input, which --explain does not take: the run ends as a
  // usage error, status 64, with the reason on standard error.
  const ToolRun run = RunTool({"--explain", "-"});
  EXPECT_EQ(run.exitStatus, 64);
  EXPECT_NE(run.err.find("--explain takes one URL"), std::string::npos);
  // The help goes to standard output and has to mention the option.
  EXPECT_NE(RunTool({"-h"}).out.find("--explain"), std::string::npos);
}

}  // namespace
}  // namespace zarngeo_test
