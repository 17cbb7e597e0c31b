// SPDX-License-Identifier: MIT
// The parts of zarngeo-query --table: the CSV reader (fields, each record's
// own bytes, line ends, lines, an unclosed quote), the rows checked against
// the header, the URL template
// (percent-encoding by libcurl, braces, the columns it names) and the output
// table (quoting, the appended names and --prefix, numbers in the C locale).
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "csv_in_pieces.h"
#include "csv_reader.h"
#include "table_output.h"
#include "table_rows.h"
#include "url_template.h"

namespace {

using zarngeo_cli::CsvReader;
using zarngeo_cli::CsvRecord;
using zarngeo_test::CsvRecordsInPieces;
using Fields = std::vector<std::string>;
using namespace std::string_literals;

std::vector<Fields> FieldsOf(const std::vector<CsvRecord>& records) {
  std::vector<Fields> fields;
  fields.reserve(records.size());
  for (const CsvRecord& record : records) fields.push_back(record.fields);
  return fields;
}

struct ReadCase {
  const char* name;
  std::string text;
  char delimiter;
  std::vector<Fields> fields;
};

// Named in CTest's and GoogleTest's output by its case name.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class CsvReading : public testing::TestWithParam<ReadCase> {};

// The same fields whether the input comes whole or a byte at a time (a
// quote, a CR or a doubled quote at the edge of a read).
TEST_P(CsvReading, ReadsTheFields) {
  const ReadCase& c = GetParam();
  EXPECT_EQ(FieldsOf(CsvRecordsInPieces(c.text, c.delimiter)), c.fields);
  EXPECT_EQ(FieldsOf(CsvRecordsInPieces(c.text, c.delimiter, 1)), c.fields);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, CsvReading,
    testing::Values(ReadCase{"Plain", "a,b\n1,2\n", ',', {{"a", "b"}, {"1", "2"}}},
                    ReadCase{"QuotedDelimiterAndLineBreaks",
                             "a,b\n\"Main St, 5\",\"two\nlines\"\n\"c\r\nr\",x\n",
                             ',',
                             {{"a", "b"}, {"Main St, 5", "two\nlines"}, {"c\r\nr", "x"}}},
                    ReadCase{"DoubledQuotes",
                             "q\n\"say \"\"hi\"\"\"\n\"\"\"\"\n\"\"\n",
                             ',',
                             {{"q"}, {"say \"hi\""}, {"\""}, {""}}},
                    ReadCase{
                        "EmptyFields", ",\n,,\na,\n", ',', {{"", ""}, {"", "", ""}, {"a", ""}}},
                    ReadCase{"Crlf", "a,b\r\n1,2\r\n", ',', {{"a", "b"}, {"1", "2"}}},
                    ReadCase{"NoLineEndAtTheEnd", "a,b\n1,2", ',', {{"a", "b"}, {"1", "2"}}},
                    ReadCase{"Semicolon", "a;b\n\"x;y\";1,5\n", ';', {{"a", "b"}, {"x;y", "1,5"}}},
                    ReadCase{"Tab", "a\tb\n\"x\ty\"\t1 2\n", '\t', {{"a", "b"}, {"x\ty", "1 2"}}},
                    // An empty line has no field at all (Python's csv module reads it so too).
                    ReadCase{"EmptyLine", "a\n\n\r\nb\n", ',', {{"a"}, {}, {}, {"b"}}},
                    // A CR alone is a byte of its field; only LF and CRLF end a line.
                    ReadCase{"LoneCarriageReturn", "a\rb,c\r\n", ',', {{"a\rb", "c"}}},
                    // What RFC 4180 leaves open, read as spreadsheets read it.
                    ReadCase{"QuoteInsideAnUnquotedField", "a\"b,c\n", ',', {{"a\"b", "c"}}},
                    ReadCase{"TextAfterAClosingQuote", "\"ab\"cd,e\n", ',', {{"abcd", "e"}}},
                    ReadCase{"BytesAsTheyAre",
                             "K\xC3\xB6ln,K\xF6ln\n\"\xFF\0\",x\n"s,
                             ',',
                             {{"K\xC3\xB6ln", "K\xF6ln"}, {"\xFF\0"s, "x"}}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Each record keeps its bytes as they stand, its own line end, where it
// starts and on which line, so that a row is written back as it came.
TEST(CsvRecords, KeepTheirBytesLineEndsAndLines) {
  const std::string text = "\xEF\xBB\xBFid,note\r\n1,\"two\nlines\"\n2,\"x\"\"y\"";
  bool byteOrderMark = false;
  const std::vector<CsvRecord> records = CsvRecordsInPieces(text, ',', 3, &byteOrderMark);
  EXPECT_TRUE(byteOrderMark);
  ASSERT_EQ(records.size(), 3U);
  EXPECT_EQ(records[0].fields, (Fields{"id", "note"}));  // the mark is no part of the name
  EXPECT_EQ(records[0].bytes, "id,note");
  EXPECT_EQ(records[0].lineEnd, "\r\n");
  EXPECT_EQ(records[0].offset, 3U);
  EXPECT_EQ(records[1].bytes, "1,\"two\nlines\"");
  EXPECT_EQ(records[1].lineEnd, "\n");
  EXPECT_EQ(records[1].line, 2U);
  EXPECT_EQ(records[1].offset, 12U);
  EXPECT_EQ(records[2].bytes, "2,\"x\"\"y\"");
  EXPECT_EQ(records[2].lineEnd, "");
  EXPECT_EQ(records[2].line, 4U);  // after the line break inside the quotes
  EXPECT_FALSE(records[2].unterminatedQuote);
}

// An input that ends inside a quoted field: the last record, with the quote
// marked as never closed; the records before it are whole.
TEST(CsvRecords, AnUnclosedQuoteAtTheEndIsMarked) {
  const std::vector<CsvRecord> records = CsvRecordsInPieces("a,b\n1,\"open\n2,3\n");
  ASSERT_EQ(records.size(), 2U);
  EXPECT_FALSE(records[0].unterminatedQuote);
  EXPECT_TRUE(records[1].unterminatedQuote);
  EXPECT_EQ(records[1].fields, (Fields{"1", "open\n2,3\n"}));
  EXPECT_EQ(records[1].bytes, "1,\"open\n2,3\n");
  EXPECT_EQ(records[1].lineEnd, "");
  EXPECT_EQ(records[1].line, 2U);
  // A closed quote as the input's last byte is no open quote.
  EXPECT_FALSE(CsvRecordsInPieces("a\n\"b\"").back().unterminatedQuote);
}

// Only a mark at the very start is dropped; a byte-order mark later is data.
TEST(CsvRecords, OnlyALeadingByteOrderMarkIsDropped) {
  bool byteOrderMark = true;
  const std::vector<CsvRecord> records = CsvRecordsInPieces(
      "a\n\xEF\xBB\xBF"
      "b\n",
      ',', 1, &byteOrderMark);
  EXPECT_FALSE(byteOrderMark);
  EXPECT_EQ(FieldsOf(records), (std::vector<Fields>{{"a"},
                                                    {"\xEF\xBB\xBF"
                                                     "b"}}));
  EXPECT_TRUE(CsvRecordsInPieces("").empty());
  EXPECT_TRUE(CsvRecordsInPieces("\xEF\xBB\xBF").empty());
}

// A read that fails is told apart from the input's end.
TEST(CsvRecords, AReadErrorIsNotTheEnd) {
  int calls = 0;
  CsvReader reader(
      [&calls](char* buffer, std::size_t) -> std::ptrdiff_t {
        if (calls++ > 0) return -1;
        const std::string first = "a,b\n1,";
        first.copy(buffer, first.size());
        return static_cast<std::ptrdiff_t>(first.size());
      },
      ',');
  CsvRecord record;
  EXPECT_EQ(reader.Next(record), CsvReader::Result::kRecord);
  EXPECT_EQ(reader.Next(record), CsvReader::Result::kReadError);
  EXPECT_EQ(reader.Next(record), CsvReader::Result::kReadError);
}

zarngeo_cli::TableRows RowsOf(const std::string& text, std::size_t& given) {
  return {[&text, &given](char* buffer, std::size_t size) -> std::ptrdiff_t {
            const std::size_t n = std::min(size, text.size() - given);
            text.copy(buffer, n, given);
            given += n;
            return static_cast<std::ptrdiff_t>(n);
          },
          ','};
}

// Each row is a row to query, or a bad row naming its line and what is
// wrong, or an empty line; the rows after a bad one go on.
TEST(TableRows, TellBadRowsAndEmptyLines) {
  const std::string text =
      "address,id\nBerlin,1\nParis\n\n\"Rome, IT\",3,x\n\"two\nlines\",4\nOslo,5\n,\n\"Lima,6\n";
  std::size_t given = 0;
  zarngeo_cli::TableRows rows = RowsOf(text, given);
  std::string problem;
  ASSERT_EQ(rows.ReadHeader(problem), zarngeo_cli::TableRows::Result::kOk) << problem;
  EXPECT_EQ(rows.header().fields, (Fields{"address", "id"}));
  using Kind = zarngeo_cli::TableRow::Kind;
  const std::vector<std::pair<Kind, std::string>> expected = {
      {Kind::kRow, ""},
      {Kind::kBadRow, "line 3: 1 field where the header has 2 fields"},
      {Kind::kEmptyLine, ""},
      {Kind::kBadRow, "line 5: 3 fields where the header has 2 fields"},
      {Kind::kRow, ""},
      {Kind::kRow, ""},
      {Kind::kRow, ""},  // two empty fields
      {Kind::kBadRow,
       "line 10: a quote opened in this row is never closed before the end of the table"}};
  std::vector<std::pair<Kind, std::string>> got;
  zarngeo_cli::TableRow row;
  while (rows.Next(row) == zarngeo_cli::TableRows::Result::kOk)
    got.emplace_back(row.kind, row.cause);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(rows.Next(row), zarngeo_cli::TableRows::Result::kEnd);
}

TEST(TableRows, AHeaderIsNeeded) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "the table is empty: its first line must name its columns"},
      {"\xEF\xBB\xBF", "the table is empty: its first line must name its columns"},
      {"\naddress\nBerlin\n", "the table's first line is empty: it must name the table's columns"},
      {"\"address\nBerlin\n", "the quote opened in the table's first line is never closed"}};
  for (const auto& [text, message] : cases) {
    std::size_t given = 0;
    zarngeo_cli::TableRows rows = RowsOf(text, given);
    std::string problem;
    EXPECT_EQ(rows.ReadHeader(problem), zarngeo_cli::TableRows::Result::kProblem) << text;
    EXPECT_EQ(problem, message) << text;
  }
  const std::string headerOnly = "address";
  std::size_t given = 0;
  zarngeo_cli::TableRows rows = RowsOf(headerOnly, given);
  std::string problem;
  EXPECT_EQ(rows.ReadHeader(problem), zarngeo_cli::TableRows::Result::kOk);
  zarngeo_cli::TableRow row;
  EXPECT_EQ(rows.Next(row), zarngeo_cli::TableRows::Result::kEnd);
}

const Fields kHeader = {"id", "address", "city", "note", "city"};

struct ExpandCase {
  const char* name;
  std::string urlTemplate;
  Fields row;
  std::string url;
};

// Named in CTest's and GoogleTest's output by its case name.
void PrintTo(const ExpandCase& c, std::ostream* out) { *out << c.name; }

class UrlTemplates : public testing::TestWithParam<ExpandCase> {};

// Each field percent-encoded as its bytes stand: the unreserved characters
// of RFC 3986 kept, every other byte %XX; the template's own text as it is.
TEST_P(UrlTemplates, EncodeEachField) {
  const ExpandCase& c = GetParam();
  zarngeo_cli::UrlTemplate urlTemplate;
  std::string problem;
  ASSERT_TRUE(urlTemplate.Compile(c.urlTemplate, kHeader, problem)) << problem;
  std::string url;
  ASSERT_TRUE(urlTemplate.Expand(c.row, url, problem)) << problem;
  EXPECT_EQ(url, c.url);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UrlTemplates,
    testing::Values(
        ExpandCase{
            "ReservedAndSpaces",
            "http://127.0.0.1/flat?address={address}&id={id}",
            {"7", "Main St 5, #2 & co/x?y=z+1", "", "", ""},
            "http://127.0.0.1/flat?address=Main%20St%205%2C%20%232%20%26%20co%2Fx%3Fy%3Dz%2B1"
            "&id=7"},
        ExpandCase{"UnreservedKept", "{address}", {"", "aZ09-._~", "", "", ""}, "aZ09-._~"},
        ExpandCase{"Utf8Bytes",
                   "{address}",
                   {"", "K\xC3\xB6ln \xE5\x8C\x97", "", "", ""},
                   "K%C3%B6ln%20%E5%8C%97"},
        // Another encoding reaches the service as its bytes; so does a NUL.
        ExpandCase{"OtherBytes", "{address}", {"", "K\xF6ln\0x"s, "", "", ""}, "K%F6ln%00x"},
        ExpandCase{"EmptyField", "a{note}b", {"", "", "", "", ""}, "ab"},
        ExpandCase{"Braces", "x{{y}}{{{id}}}", {"1", "", "", "", ""}, "x{y}{1}"},
        ExpandCase{"TheTemplatesOwnTextAsItIs",
                   "http://h/a b?%41",
                   {"", "", "", "", ""},
                   "http://h/a b?%41"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct RefusedTemplate {
  const char* name;
  std::string urlTemplate;
  std::string problem;
};

// Named in CTest's and GoogleTest's output by its case name.
void PrintTo(const RefusedTemplate& c, std::ostream* out) { *out << c.name; }

class UrlTemplateRefusals : public testing::TestWithParam<RefusedTemplate> {};

TEST_P(UrlTemplateRefusals, NameWhatIsWrong) {
  const RefusedTemplate& c = GetParam();
  zarngeo_cli::UrlTemplate urlTemplate;
  std::string problem;
  EXPECT_FALSE(urlTemplate.Compile(c.urlTemplate, kHeader, problem));
  EXPECT_EQ(problem, c.problem);
}

INSTANTIATE_TEST_SUITE_P(
    Templates, UrlTemplateRefusals,
    testing::Values(
        RefusedTemplate{"MissingColumn", "http://h/?q={adress}",
                        "--url names the column \"adress\", which the header does not have"},
        RefusedTemplate{"ColumnOfAnotherCase", "{ID}",
                        "--url names the column \"ID\", which the header does not have"},
        RefusedTemplate{"SharedColumn", "{id}/{city}",
                        "--url names the column \"city\", which columns 3 and 5 of the header "
                        "share: it could stand for either"},
        RefusedTemplate{"UnclosedBrace", "a{id",
                        "--url: the \"{\" at character 2 is not closed; write {{ for a brace"},
        RefusedTemplate{"LoneClosingBrace", "a}b",
                        "--url: a \"}\" at character 2 closes no {name}; write }} for a brace"},
        RefusedTemplate{"EmptyName", "a{}", "--url: the {} at character 2 names no column"},
        RefusedTemplate{"ControlBytesEscaped", "{a\x1b[2J}",
                        "--url names the column \"a\\u001b[2J\", which the header does not have"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Past libcurl's limit a field cannot be encoded (7.88 builds at most 24 MB
// of encoded text): the row's URL is refused, not cut short.
TEST(UrlTemplate, AFieldLibcurlRefusesIsAProblem) {
  zarngeo_cli::UrlTemplate urlTemplate;
  std::string problem;
  ASSERT_TRUE(urlTemplate.Compile("h/{note}", kHeader, problem));
  std::string url;
  const std::size_t spaces = 9000000;  // 27 MB encoded
  EXPECT_FALSE(urlTemplate.Expand({"", "", "", std::string(spaces, ' '), ""}, url, problem));
  EXPECT_EQ(problem, "libcurl could not encode the field of the column \"note\" (9000000 bytes)");
}

struct QuotingCase {
  const char* name;
  std::string field;
  char delimiter;
  std::string written;
};

// Named in CTest's and GoogleTest's output by its case name.
void PrintTo(const QuotingCase& c, std::ostream* out) { *out << c.name; }

class CsvFieldQuoting : public testing::TestWithParam<QuotingCase> {};

TEST_P(CsvFieldQuoting, QuotesWhereNeeded) {
  const QuotingCase& c = GetParam();
  std::string out;
  zarngeo_cli::AppendCsvField(out, c.field, c.delimiter);
  EXPECT_EQ(out, c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, CsvFieldQuoting,
    testing::Values(QuotingCase{"Plain", "no such place", ',', "no such place"},
                    QuotingCase{"Delimiter", "a,b", ',', "\"a,b\""},
                    QuotingCase{"OtherDelimiter", "a,b", ';', "a,b"},
                    QuotingCase{"Semicolon", "a;b", ';', "\"a;b\""},
                    QuotingCase{"Tab", "a\tb", '\t', "\"a\tb\""},
                    QuotingCase{"Quote", "say \"hi\"", ',', "\"say \"\"hi\"\"\""},
                    QuotingCase{"LineFeed", "a\nb", ',', "\"a\nb\""},
                    QuotingCase{"CarriageReturn", "a\rb", ',', "\"a\rb\""},
                    QuotingCase{"Empty", "", ',', ""}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(CsvFieldQuoting, AnEmptyOnlyFieldIsQuoted) {
  std::string out;
  zarngeo_cli::AppendCsvField(out, "", ',', true);
  EXPECT_EQ(out, "\"\"");
}

// The appended names may not be the header's: refused, naming the column,
// unless --prefix makes them other names.
TEST(AppendedColumns, ANameTheHeaderHasIsRefusedUnlessPrefixed) {
  const Fields header = {"address", "outcome"};
  std::vector<std::string> names;
  std::string problem;
  EXPECT_FALSE(zarngeo_cli::AppendedColumnNames(header, "", names, problem));
  EXPECT_EQ(problem,
            "the header already has a column \"outcome\", a name the table's output appends; "
            "--prefix P puts P before each appended name");
  ASSERT_TRUE(zarngeo_cli::AppendedColumnNames(header, "geo_", names, problem)) << problem;
  EXPECT_EQ(names,
            (std::vector<std::string>{"geo_status", "geo_outcome", "geo_latitude", "geo_longitude",
                                      "geo_radius", "geo_coord_kind", "geo_cause"}));
  EXPECT_FALSE(zarngeo_cli::AppendedColumnNames({"geo_cause"}, "geo_", names, problem));
  EXPECT_EQ(problem,
            "the header already has a column \"geo_cause\", a name the table's output appends; "
            "choose another --prefix");
  EXPECT_TRUE(zarngeo_cli::AppendedColumnNames({"Status", "address"}, "", names, problem));
}

// Rows written back as they came (their quoting, their line ends), the
// appended values after them; the header with the input's byte-order mark.
TEST(TableOutput, WritesEachRowAsItCameWithItsValues) {
  bool byteOrderMark = false;
  const std::string text =
      "\xEF\xBB\xBF"
      "address;n\r\n\"Berlin\";1\n\"open;2";
  const std::vector<CsvRecord> records = CsvRecordsInPieces(text, ';', 4096, &byteOrderMark);
  ASSERT_EQ(records.size(), 3U);
  zarngeo_cli::TableLayout layout;
  layout.delimiter = ';';
  layout.lineEnd = records[0].lineEnd;
  layout.byteOrderMark = byteOrderMark;
  std::vector<std::string> names;
  std::string problem;
  ASSERT_TRUE(zarngeo_cli::AppendedColumnNames(records[0].fields, "", names, problem));
  EXPECT_EQ(zarngeo_cli::OutputHeader(records[0], names, layout),
            "\xEF\xBB\xBF"
            "address;n;status;outcome;latitude;longitude;radius;coord_kind;cause\r\n");

  zarngeo_cli::AppendedValues position;
  position.status = 0;
  position.outcome = "position";
  position.latitude = 39.9042;
  position.longitude = -116.4;
  position.radius = 550;
  position.coordKind = 0;
  EXPECT_EQ(zarngeo_cli::OutputRow(records[1], position, layout),
            "\"Berlin\";1;0;position;39.9042;-116.4;550;0;\n");

  // The open quote closed, so that the appended fields are fields; the last
  // row, which had no line end, gets the header's.
  zarngeo_cli::AppendedValues bad;
  bad.outcome = "bad_row";
  bad.cause = "line 3: the quote opened here is never closed; \"x\"";
  EXPECT_EQ(zarngeo_cli::OutputRow(records[2], bad, layout),
            "\"open;2\";;bad_row;;;;;\"line 3: the quote opened here is never closed; "
            "\"\"x\"\"\"\r\n");
}

#if defined(_WIN32)
constexpr const char* kCommaDecimalLocale = "German";  // the Windows CRT's own name
#else
constexpr const char* kCommaDecimalLocale = "de_DE.UTF-8";
#endif

// Numbers as the --json line has them, in any locale: a decimal point, the
// shortest digits that read back; an infinite coordinate is an empty field.
TEST(TableOutput, NumbersInTheCLocale) {
  ASSERT_NE(std::setlocale(LC_NUMERIC, kCommaDecimalLocale), nullptr)
      << "the test locale is missing";
  const std::vector<CsvRecord> records = CsvRecordsInPieces("a\nx\n");
  zarngeo_cli::AppendedValues values;
  values.status = -1;
  values.outcome = "position";
  values.latitude = 0.1 + 0.2;
  values.longitude = -INFINITY;
  values.radius = -32768;
  values.coordKind = 1;
  const std::string row = zarngeo_cli::OutputRow(records[1], values, {});
  (void)std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(row, "x,-1,position,0.30000000000000004,,-32768,1,\n");
}

}  // namespace
