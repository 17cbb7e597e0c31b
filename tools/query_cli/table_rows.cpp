// SPDX-License-Identifier: MIT
#include "table_rows.h"

namespace zarngeo_cli {
namespace {

std::string Fields(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " field" : " fields");
}

}  // namespace

TableRows::Result TableRows::ReadHeader(std::string& problem) {
  switch (reader_.Next(header_)) {
    case CsvReader::Result::kReadError:
      return Result::kReadError;
    case CsvReader::Result::kEnd:
      problem = "the table is empty: its first line must name its columns";
      return Result::kProblem;
    case CsvReader::Result::kRecord:
      break;
  }
  if (header_.fields.empty()) {
    problem = "the table's first line is empty: it must name the table's columns";
    return Result::kProblem;
  }
  if (header_.unterminatedQuote) {
    problem = "the quote opened in the table's first line is never closed";
    return Result::kProblem;
  }
  return Result::kOk;
}

TableRows::Result TableRows::Next(TableRow& row) {
  switch (reader_.Next(row.record)) {
    case CsvReader::Result::kReadError:
      return Result::kReadError;
    case CsvReader::Result::kEnd:
      return Result::kEnd;
    case CsvReader::Result::kRecord:
      break;
  }
  const CsvRecord& record = row.record;
  const std::string line = "line " + std::to_string(record.line) + ": ";
  row.cause.clear();
  if (record.fields.empty()) {
    row.kind = TableRow::Kind::kEmptyLine;
  } else if (record.unterminatedQuote) {
    row.kind = TableRow::Kind::kBadRow;
    row.cause = line + "a quote opened in this row is never closed before the end of the table";
  } else if (record.fields.size() != header_.fields.size()) {
    row.kind = TableRow::Kind::kBadRow;
    row.cause = line + Fields(record.fields.size()) + " where the header has " +
                Fields(header_.fields.size());
  } else {
    row.kind = TableRow::Kind::kRow;
  }
  return Result::kOk;
}

}  // namespace zarngeo_cli
