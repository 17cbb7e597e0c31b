// SPDX-License-Identifier: MIT
// The rows of a --table input, each checked against the header: a row to
// query, a bad row to write back as it came, or an empty line.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_TABLE_ROWS_H
#define ZARNGEO_TOOLS_QUERY_CLI_TABLE_ROWS_H

#include <string>

#include "csv_reader.h"

namespace zarngeo_cli {

struct TableRow {
  enum class Kind {
    kRow,        // a field for each column: queried
    kBadRow,     // more or fewer fields, or a quote never closed: not queried
    kEmptyLine,  // no field at all: written back as it stood, not a row
  };
  Kind kind = Kind::kRow;
  CsvRecord record;
  std::string cause;  // of a bad row, naming its line
};

class TableRows {
 public:
  TableRows(CsvReader::ReadBytes read, char delimiter) : reader_(std::move(read), delimiter) {}

  enum class Result { kOk, kEnd, kProblem, kReadError };
  // Reads the header, the first line. kProblem, with `problem`, when there
  // is none (an empty input or an empty first line) or its quote is never
  // closed.
  Result ReadHeader(std::string& problem);
  [[nodiscard]] const CsvRecord& header() const { return header_; }
  [[nodiscard]] const CsvReader& reader() const { return reader_; }

  // The next row: kOk with `row`, kEnd after the last, kReadError.
  Result Next(TableRow& row);

 private:
  CsvReader reader_;
  CsvRecord header_;
};

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_TABLE_ROWS_H
