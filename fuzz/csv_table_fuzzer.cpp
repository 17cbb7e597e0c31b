// SPDX-License-Identifier: MIT
// The CSV reader of zarngeo-query --table under libFuzzer. On every input:
// - the streaming reader, fed in pieces of the input's chosen size, gives
//   the records of a second, plain reading of the whole text by RFC 4180's
//   grammar (fields, their bytes, line ends, offsets, lines, an unclosed
//   quote);
// - the records' bytes and line ends, after a byte-order mark, are the
//   input again;
// - each record's fields written as the output writes a field read back as
//   the same fields, and each output row reads back as the row's fields and
//   the appended values.
// The first byte picks the delimiter and the size of the pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "csv_in_pieces.h"
#include "csv_reader.h"
#include "table_output.h"

namespace {

using zarngeo_cli::CsvRecord;
using zarngeo_test::CsvRecordsInPieces;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

void Check(bool holds, const char* what) {
  if (holds) return;
  (void)std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

// The plain reading: the whole text at once, record by record as the
// grammar goes (record = field *(delimiter field), field = escaped or not,
// records ended by CRLF or LF), with what the RFC leaves open read as the
// reader reads it: bytes after a closing quote, and a quote in an unquoted
// field, belong to the field.
class PlainReading {
 public:
  PlainReading(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {
    if (text_.substr(0, kByteOrderMark.size()) == kByteOrderMark) at_ = kByteOrderMark.size();
  }

  bool Next(CsvRecord& record) {
    if (at_ == text_.size()) return false;
    record = CsvRecord{};
    record.offset = at_;
    record.line =
        1 + static_cast<std::uint64_t>(std::count(text_.begin(), text_.begin() + at_, '\n'));
    const std::size_t start = at_;
    if (LineEndAt(at_) != std::string::npos) {
      EndRecord(record, start);  // an empty line: no fields
      return true;
    }
    for (;;) {
      record.fields.push_back(Field(record.unterminatedQuote));
      if (at_ < text_.size() && text_[at_] == delimiter_) {
        ++at_;
        continue;
      }
      EndRecord(record, start);
      return true;
    }
  }

 private:
  // The length of a line end at `i`, or 0.
  [[nodiscard]] std::size_t LineEndAt(std::size_t i) const {
    if (i < text_.size() && text_[i] == '\n') return 1;
    if (i + 1 < text_.size() && text_[i] == '\r' && text_[i + 1] == '\n') return 2;
    return i == text_.size() ? 0 : std::string::npos;
  }
  [[nodiscard]] bool FieldEndsAt(std::size_t i) const {
    return i == text_.size() || text_[i] == delimiter_ || LineEndAt(i) != std::string::npos;
  }

  std::string Field(bool& unterminated) {
    std::string field;
    if (at_ < text_.size() && text_[at_] == '"') {
      ++at_;
      for (;;) {
        if (at_ == text_.size()) {
          unterminated = true;
          return field;
        }
        if (text_[at_] == '"') {
          if (at_ + 1 < text_.size() && text_[at_ + 1] == '"') {
            field += '"';
            at_ += 2;
            continue;
          }
          ++at_;
          break;
        }
        field += text_[at_++];
      }
    }
    while (!FieldEndsAt(at_)) field += text_[at_++];
    return field;
  }

  void EndRecord(CsvRecord& record, std::size_t start) {
    record.bytes = std::string(text_.substr(start, at_ - start));
    const std::size_t end = LineEndAt(at_);
    if (end != std::string::npos) {
      record.lineEnd = std::string(text_.substr(at_, end));
      at_ += end;
    }
  }

  std::string_view text_;
  char delimiter_;
  std::size_t at_ = 0;
};

bool SameRecord(const CsvRecord& a, const CsvRecord& b) {
  return a.fields == b.fields && a.bytes == b.bytes && a.lineEnd == b.lineEnd &&
         a.offset == b.offset && a.line == b.line && a.unterminatedQuote == b.unterminatedQuote;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr char kDelimiters[] = {',', ';', '\t'};
  const char delimiter = kDelimiters[data[0] % 3];
  const std::size_t piece = 1 + (data[0] / 3) % 64;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  bool byteOrderMark = false;
  const std::vector<CsvRecord> records = CsvRecordsInPieces(text, delimiter, piece, &byteOrderMark);

  PlainReading plain(text, delimiter);
  CsvRecord expected;
  std::size_t count = 0;
  while (plain.Next(expected)) {
    Check(count < records.size(), "the reader gave fewer records than the plain reading");
    Check(SameRecord(records[count], expected), "a record differs from the plain reading");
    ++count;
  }
  Check(count == records.size(), "the reader gave more records than the plain reading");

  std::string again = byteOrderMark ? std::string(kByteOrderMark) : "";
  for (const CsvRecord& record : records) again += record.bytes + record.lineEnd;
  Check(again == text, "the records' bytes are not the input");

  // Each record rewritten field by field, after an empty line so that no
  // field can start the text as a byte-order mark would.
  std::string written = "\n";
  for (const CsvRecord& record : records) {
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
      if (i > 0) written += delimiter;
      zarngeo_cli::AppendCsvField(written, record.fields[i], delimiter, record.fields.size() == 1);
    }
    written += "\r\n";
  }
  const std::vector<CsvRecord> reread = CsvRecordsInPieces(written, delimiter);
  Check(reread.size() == records.size() + 1, "the written records read back as another count");
  for (std::size_t i = 0; i < records.size(); ++i) {
    Check(reread[i + 1].fields == records[i].fields, "a written record reads back otherwise");
    Check(!reread[i + 1].unterminatedQuote, "a written record leaves a quote open");
  }

  // Each row of the output, its values taken from the row itself.
  zarngeo_cli::TableLayout layout;
  layout.delimiter = delimiter;
  for (const CsvRecord& record : records) {
    if (record.fields.empty()) continue;  // an empty line is not a row
    zarngeo_cli::AppendedValues values;
    values.status = static_cast<std::int32_t>(record.bytes.size());
    values.outcome = record.fields.front();
    values.latitude = static_cast<double>(record.offset) / 7.0;
    values.cause = record.fields.back();
    const std::string row = "\n" + zarngeo_cli::OutputRow(record, values, layout);
    const std::vector<CsvRecord> back = CsvRecordsInPieces(row, delimiter);
    Check(back.size() == 2, "an output row reads back as more or fewer records");
    const std::vector<std::string>& fields = back[1].fields;
    Check(fields.size() == record.fields.size() + zarngeo_cli::kAppendedColumns.size(),
          "an output row reads back with another number of fields");
    Check(std::equal(record.fields.begin(), record.fields.end(), fields.begin()),
          "an output row's own fields read back otherwise");
    const std::size_t n = record.fields.size();
    Check(fields[n] == std::to_string(*values.status) && fields[n + 1] == values.outcome &&
              fields[n + 3].empty() && fields[n + 6] == values.cause,
          "an output row's appended values read back otherwise");
    Check(std::strtod(fields[n + 2].c_str(), nullptr) == *values.latitude,
          "an output row's latitude reads back as another number");
  }
  return 0;
}
