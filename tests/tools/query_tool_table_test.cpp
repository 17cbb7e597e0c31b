// SPDX-License-Identifier: MIT
// zarngeo-query --table against the sample service's routes: the guide's
// worked example as it stands, the URL each row is asked with, the table's
// own bytes kept (a byte-order mark, CRLF, ';' and tab), the refusals before
// any query, -j giving the same table, and Ctrl-C writing every row.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tool_runs.h"

namespace zarngeo_test {
namespace {

std::string GuideText() {
  std::ifstream file(ZARNGEO_SOURCE_DIR "/docs/zarngeo-query.md");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The text between `from` and the next `to` after it in `text`.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t start = text.find(from);
  if (start == std::string::npos) return {};
  const std::size_t end = text.find(to, start + from.size());
  return end == std::string::npos ? std::string()
                                  : text.substr(start + from.size(), end - start - from.size());
}

class QueryToolTable : public WithSampleService {
 protected:
  // The tool over `table` on standard input with `args` before it.
  static ProgramRun Run(std::vector<std::string> args, const std::string& table) {
    args.insert(args.begin(), {"--table", "-"});
    ProgramOptions options;
    options.input = table;
    return RunTool(args, options);
  }
  static std::string Template(const std::string& query) { return Url("/flat?address=" + query); }
};

// The guide's example, run as it stands: addresses.csv in, positions.csv out,
// the exit status it shows.
TEST_F(QueryToolTable, TheGuidesExampleRunsAsWritten) {
  const std::string guide = GuideText();
  const std::string table = Between(guide, "$ cat addresses.csv\n", "$ zarngeo-query");
  const std::string command = Between(guide, "$ zarngeo-query --table addresses.csv --url '", "'");
  const std::string status = Between(guide, "positions.csv\n$ echo $?\n", "\n");
  const std::string positions = Between(guide, "$ cat positions.csv\n", "```");
  ASSERT_FALSE(table.empty() || command.empty() || status.empty() || positions.empty());
  const std::string base = "http://127.0.0.1:8080";
  ASSERT_EQ(command.rfind(base, 0), 0U) << command;
  const ProgramRun run = Run({"--url", Url(command.substr(base.size()))}, table);
  EXPECT_TRUE(ExitedWith(run, std::stoi(status))) << run.waitStatus << run.err;
  EXPECT_EQ(run.out, positions);
  EXPECT_EQ(run.err, "");
}

// Each field reaches the service percent-encoded, its bytes as they stand:
// reserved characters, spaces, UTF-8 and bytes of another encoding.
TEST_F(QueryToolTable, EachRowIsAskedWithItsFieldsEncoded) {
  const std::string table =
      "address,n\n"
      "\"Main St 5, #2 & co/x?y=z+1\",1\n"
      "K\xC3\xB6ln \xE5\x8C\x97\xE4\xBA\xAC,2\n"
      "K\xF6ln,3\n"
      "a-b.c_d~e,4\n";
  const ProgramRun run = Run({"--json", "--url", Template("{address}&n={n}")}, table);
  EXPECT_TRUE(ExitedWith(run, 0)) << run.waitStatus << run.err;
  const std::string prefix = R"({"url":")" + Url("/flat?address=");
  const std::vector<std::string> urls = {"Main%20St%205%2C%20%232%20%26%20co%2Fx%3Fy%3Dz%2B1&n=1",
                                         "K%C3%B6ln%20%E5%8C%97%E4%BA%AC&n=2", "K%F6ln&n=3",
                                         "a-b.c_d~e&n=4"};
  std::istringstream lines(run.out);
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_LT(count, urls.size()) << run.out;
    EXPECT_EQ(line.rfind(prefix + urls[count] + "\"", 0), 0U) << line;
    EXPECT_NE(
        line.find(R"("row":{"line":)" + std::to_string(count + 2) + R"(,"fields":{"address":)"),
        std::string::npos)
        << line;
  }
  EXPECT_EQ(count, urls.size());
}

struct LayoutCase {
  const char* name;
  std::vector<std::string> args;
  std::string table;
  std::string header;  // the output's first line, line end included
  std::string firstRowStart;
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class QueryToolTableLayout : public QueryToolTable,
                             public testing::WithParamInterface<LayoutCase> {};

// The output keeps the input's byte-order mark, delimiter and line ends,
// and each row's own bytes.
TEST_P(QueryToolTableLayout, KeepsTheTablesOwnBytes) {
  const LayoutCase& c = GetParam();
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--url", Template("{address}")});
  const ProgramRun run = Run(args, c.table);
  EXPECT_TRUE(ExitedWith(run, 0)) << run.waitStatus << run.err;
  EXPECT_EQ(run.out.substr(0, c.header.size()), c.header);
  EXPECT_EQ(run.out.substr(c.header.size(), c.firstRowStart.size()), c.firstRowStart) << run.out;
  const std::string lineEnd = c.header.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  EXPECT_EQ(run.out.substr(run.out.size() - lineEnd.size()), lineEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, QueryToolTableLayout,
    testing::Values(
        LayoutCase{"ByteOrderMarkSemicolonCrlf",
                   {"--delimiter", ";"},
                   "\xEF\xBB\xBF"
                   "address;note\r\n\"Berlin; Mitte\";\"say \"\"hi\"\"\"\r\n",
                   "\xEF\xBB\xBF"
                   "address;note;status;outcome;latitude;longitude;radius;coord_kind;cause\r\n",
                   "\"Berlin; Mitte\";\"say \"\"hi\"\"\";0;position;"},
        LayoutCase{
            "Tab",
            {"--delimiter", "tab"},
            "address\tnote\nOslo\t\"two\nlines\"\n",
            "address\tnote\tstatus\toutcome\tlatitude\tlongitude\tradius\tcoord_kind\tcause\n",
            "Oslo\t\"two\nlines\"\t0\tposition\t"},
        LayoutCase{"Prefixed",
                   {"--prefix", "geo_"},
                   "address,status\nRome,open",
                   "address,status,geo_status,geo_outcome,geo_latitude,geo_longitude,geo_radius,"
                   "geo_coord_kind,geo_cause\n",
                   "Rome,open,0,position,"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  std::string table;
  std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class QueryToolTableRefusals : public QueryToolTable,
                               public testing::WithParamInterface<RefusalCase> {};

// Refused with 64 before any query, naming what is wrong; nothing written.
TEST_P(QueryToolTableRefusals, BeforeAnyQuery) {
  const RefusalCase& c = GetParam();
  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(arg == "URL" ? Template("{address}") : arg);
  const ProgramRun run = Run(args, c.table);
  EXPECT_TRUE(ExitedWith(run, 64)) << run.waitStatus;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.substr(0, c.message.size()), c.message) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, QueryToolTableRefusals,
    testing::Values(
        RefusalCase{
            "MissingColumn",
            {"--url", "http://127.0.0.1:1/?q={adress}"},
            "address\nx\n",
            "zarngeo-query: --url names the column \"adress\", which the header does not have\n"},
        RefusalCase{"SharedColumn",
                    {"--url", "http://127.0.0.1:1/?q={a}"},
                    "a,b,a\n1,2,3\n",
                    "zarngeo-query: --url names the column \"a\", which columns 1 and 3 of the "
                    "header share"},
        RefusalCase{"AppendedNameClash",
                    {"--url", "URL"},
                    "address,outcome\nx,y\n",
                    "zarngeo-query: the header already has a column \"outcome\""},
        RefusalCase{"EmptyTable", {"--url", "URL"}, "", "zarngeo-query: the table is empty"},
        RefusalCase{
            "TableAndList",
            {"--url", "URL", "-"},
            "address\nx\n",
            "zarngeo-query: a table (--table) and a list of URLs (- or --input) in one run"},
        RefusalCase{
            "NoTemplate", {}, "address\nx\n", "zarngeo-query: --table needs --url TEMPLATE"},
        RefusalCase{"OtherDelimiter",
                    {"--delimiter", "|", "--url", "URL"},
                    "address\nx\n",
                    "zarngeo-query: the delimiter must be , ; or tab, not |"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(QueryToolTable, TemplateOptionsGoWithATable) {
  const ProgramRun run = RunTool({"--url", Template("{a}"), "-"});
  EXPECT_TRUE(ExitedWith(run, 64)) << run.waitStatus;
  EXPECT_EQ(run.err.rfind("zarngeo-query: --url, --delimiter and --prefix go with --table\n", 0),
            0U)
      << run.err;
}

// Many rows at -j 8 give the table of -j 1, byte for byte: in input order,
// bad rows and empty lines in their places.
TEST_F(QueryToolTable, JobsGiveTheSameTable) {
  std::string table = "id,address\r\n";
  for (int i = 0; i < 200; ++i) {
    table += std::to_string(i) +
             (i % 37 == 5   ? ",x,extra"
              : i % 41 == 7 ? ""
                            : ",place " + std::to_string(i)) +
             (i % 53 == 9 ? "\r\n\r\n" : "\r\n");
  }
  const ProgramRun one = Run({"--url", Template("{address}")}, table);
  const ProgramRun eight = Run({"-j", "8", "--url", Template("{address}")}, table);
  EXPECT_TRUE(ExitedWith(one, 1)) << one.waitStatus << one.err;  // the bad rows
  EXPECT_TRUE(ExitedWith(eight, 1)) << eight.waitStatus << eight.err;
  EXPECT_EQ(eight.out, one.out);
  EXPECT_NE(
      one.out.find("\r\n5,x,extra,,bad_row,,,,,line 7: 3 fields where the header has 2 fields\r\n"),
      std::string::npos)
      << one.out;
  EXPECT_NE(one.out.find("\r\n7,,bad_row,"), std::string::npos) << one.out;
}

// Ctrl-C: every row is still written, in order, those not done as
// interrupted, and the status is 130.
TEST_F(QueryToolTable, CtrlCWritesEveryRow) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  ASSERT_TRUE(Pipe(in) && Pipe(out));
  const pid_t pid =
      Spawn(ZARNGEO_QUERY_TOOL_PATH, {"--table", "-", "--url", Url("/flat/slow?ms={ms}")}, in[0],
            out[1], out[1]);
  close(in[0]);
  close(out[1]);
  ASSERT_GT(pid, 0);
  const std::string table = "ms\n0\n0\n8000\n0\n";
  (void)!write(in[1], table.data(), table.size());
  close(in[1]);
  std::string said;
  for (int i = 0; i < 3; ++i) said += ReadLine(out[0], 10);  // the header and two rows
  kill(pid, SIGINT);
  for (std::string line; !(line = ReadLine(out[0], 10)).empty();) said += line;
  close(out[0]);
  const int status = WaitFor(pid, Clock::now() + std::chrono::seconds(10));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
  std::istringstream lines(said);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 5U) << said;
  EXPECT_EQ(rows[1].rfind("0,0,position,", 0), 0U) << said;
  EXPECT_EQ(rows[3].rfind("8000,-1,interrupted,,,,,", 0), 0U) << said;
  EXPECT_EQ(rows[4].rfind("0,-1,interrupted,,,,,", 0), 0U) << said;
}

// A file of the test's own, removed at the end.
class TempFile {
 public:
  explicit TempFile(const std::string& text) {
    char name[] = "/tmp/zarngeo-table-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
      path_ = name;
      (void)!write(fd, text.data(), text.size());
      close(fd);
    }
  }
  ~TempFile() {
    if (!path_.empty()) (void)std::remove(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const char* const kAppended = "status,outcome,latitude,longitude,radius,coord_kind,cause\n";

// --resume from an earlier output table: its final rows written again byte
// for byte (a position the service would not give now shows it), the rest
// asked again: a failed transfer, an interruption, HTTP 429, a service code
// of --retry-code; another unusable reply and other service errors kept.
TEST_F(QueryToolTable, ResumeKeepsFinalRowsAndAsksTheRest) {
  const std::string table = "id,address\n1,Berlin\n2,Paris\n3,Rome\n4,Oslo\n5,Lima\n6,\n7,\n";
  const TempFile earlier(std::string("id,address,") + kAppended +
                         "1,Berlin,0,position,1.5,2.5,10,0,\n"
                         "2,Paris,-1,transfer_failed,,,,,connection refused\n"
                         "3,Rome,-1,unusable_reply,,,,,HTTP 429\n"
                         "4,Oslo,-1,unusable_reply,,,,,HTTP 404\n"
                         "5,Lima,-1,interrupted,,,,,interrupted\n"
                         "6,,10001,service_error,,,,,\n"
                         "7,,10002,service_error,,,,,\n");
  const ProgramRun run = Run(
      {"--resume", earlier.path(), "--retry-code", "10002", "--url", Template("{address}")}, table);
  EXPECT_TRUE(ExitedWith(run, 2)) << run.waitStatus << run.err;
  std::istringstream lines(run.out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 8U) << run.out;
  EXPECT_EQ(rows[1], "1,Berlin,0,position,1.5,2.5,10,0,");
  EXPECT_EQ(rows[2].rfind("2,Paris,0,position,", 0), 0U) << rows[2];
  EXPECT_EQ(rows[3].rfind("3,Rome,0,position,", 0), 0U) << rows[3];
  EXPECT_EQ(rows[4], "4,Oslo,-1,unusable_reply,,,,,HTTP 404");
  EXPECT_EQ(rows[5].rfind("5,Lima,0,position,", 0), 0U) << rows[5];
  EXPECT_EQ(rows[6], "6,,10001,service_error,,,,,");
  // Asked again: the sample service answers an empty address with 10001.
  EXPECT_EQ(rows[7], "7,,10001,service_error,,,,,");
}

// An earlier table that is not an output of this table is refused with 64
// before any query, nothing written.
TEST_F(QueryToolTable, ResumeFromAnotherTableIsRefused) {
  const std::string table = "id,address\n1,Berlin\n2,Paris\n";
  const std::string header = std::string("id,address,") + kAppended;
  const std::pair<std::string, std::string> cases[] = {
      {"id,address\n1,Berlin\n2,Paris\n", "its first line is not the table's header"},
      {header + "1,Berlin,0,position,1,2,3,0,\n2,Pariss,0,position,1,2,3,0,\n",
       "its line 3 is not the output of the table's line 3"},
      {header + "1,Berlin,0,position,1,2,3,0,\n", "ends before the table's line 3"},
      {header + "1,Berlin,0,position,1,2,3,0,\n2,Paris,0,position,1,2,3,0,\n3,Rome,0,x,,,,,\n",
       "has 1 more rows than the table"}};
  for (const auto& [text, message] : cases) {
    const TempFile earlier(text);
    const ProgramRun run = Run({"--resume", earlier.path(), "--url", Template("{address}")}, table);
    EXPECT_TRUE(ExitedWith(run, 64)) << run.waitStatus << message;
    EXPECT_EQ(run.out, "") << message;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace zarngeo_test
