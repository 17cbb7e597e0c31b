// SPDX-License-Identifier: MIT
// The records of a CSV table (RFC 4180), read as a stream: each with its
// fields and with its own bytes as they stand in the input, so that a row can
// be written back exactly as it came.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_CSV_READER_H
#define ZARNGEO_TOOLS_QUERY_CLI_CSV_READER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zarngeo_cli {

// One record of the table.
struct CsvRecord {
  std::vector<std::string> fields;  // empty for an empty line
  std::string bytes;                // the record as it stands, without its line end
  std::string lineEnd;              // "\n", "\r\n", or empty where the input ended
  std::uint64_t offset = 0;         // of `bytes` in the input, a byte-order mark counted
  std::uint64_t line = 0;           // the input's line it starts on, from 1
  bool unterminatedQuote = false;   // the input ended inside a quoted field
};

// Reads fields as RFC 4180 has them: in double quotes when they hold the
// delimiter, a quote or a line break, a quote inside doubled. What the RFC
// leaves open is read as spreadsheets and Python's csv module read it: a
// quote inside an unquoted field, and text after a closing quote, are part
// of the field. A line ends at LF or CRLF; a CR alone is a byte of its
// field. A UTF-8 byte-order mark at the start is dropped. Fields are bytes:
// no encoding is assumed or checked.
class CsvReader {
 public:
  // Reads up to `size` bytes into `buffer`: how many it read, 0 at the end
  // of the input, -1 when reading failed.
  using ReadBytes = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;

  // `delimiter` is ',', ';' or '\t' (any byte but a quote, CR or LF works).
  CsvReader(ReadBytes read, char delimiter) : read_(std::move(read)), delimiter_(delimiter) {}

  enum class Result { kRecord, kEnd, kReadError };
  // The next record into `record`.
  Result Next(CsvRecord& record);

  // The input began with a UTF-8 byte-order mark (known once Next was called).
  [[nodiscard]] bool byteOrderMark() const { return byteOrderMark_; }

 private:
  // Appends the input's next bytes to buffer_; false at its end or on an error.
  bool Fill();
  // Whether buffer_ holds the byte at `index`, reading more when it must.
  bool Has(std::size_t index);
  void SkipByteOrderMark();

  ReadBytes read_;
  char delimiter_;
  std::string buffer_;
  std::vector<char> chunk_;         // what one read gives, before it joins buffer_
  std::size_t position_ = 0;        // the next byte of buffer_ to read
  std::uint64_t bufferOffset_ = 0;  // of buffer_[0] in the input
  std::uint64_t line_ = 1;
  bool started_ = false;
  bool ended_ = false;
  bool failed_ = false;
  bool byteOrderMark_ = false;
};

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_CSV_READER_H
