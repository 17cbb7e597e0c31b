// SPDX-License-Identifier: MIT
#include "table_output.h"

#include <cmath>

#include "printable_text.h"

namespace zarngeo_cli {
namespace {

// Numbers as the --json line has them: C-locale digits whatever the
// process's locale, the shortest text that reads back as the same double.
void AppendNumber(std::string& out, const std::optional<std::int32_t>& value) {
  if (value) out += std::to_string(*value);
}
void AppendNumber(std::string& out, const std::optional<double>& value) {
  if (value && std::isfinite(*value)) out += FormatDouble(*value);
}

}  // namespace

TableLayout LayoutOf(const CsvReader& reader, const CsvRecord& header, char delimiter) {
  TableLayout layout;
  layout.delimiter = delimiter;
  if (!header.lineEnd.empty()) layout.lineEnd = header.lineEnd;
  layout.byteOrderMark = reader.byteOrderMark();
  return layout;
}

bool AppendedColumnNames(const std::vector<std::string>& header, const std::string& prefix,
                         std::vector<std::string>& names, std::string& problem) {
  names.clear();
  for (const std::string_view column : kAppendedColumns) {
    std::string name = prefix + std::string(column);
    for (const std::string& present : header) {
      if (present != name) continue;
      problem = "the header already has a column \"" + ReadableText(name) +
                "\", a name the table's output appends; " +
                (prefix.empty() ? "--prefix P puts P before each appended name"
                                : "choose another --prefix");
      return false;
    }
    names.push_back(std::move(name));
  }
  return true;
}

void AppendCsvField(std::string& out, std::string_view field, char delimiter, bool onlyField) {
  const bool quoted =
      field.find_first_of(std::string{'"', '\r', '\n', delimiter}) != std::string_view::npos ||
      (onlyField && field.empty());
  if (!quoted) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string OutputHeader(const CsvRecord& header, const std::vector<std::string>& names,
                         const TableLayout& layout) {
  std::string line = layout.byteOrderMark ? "\xEF\xBB\xBF" : "";
  line += header.bytes;
  if (header.unterminatedQuote) line += '"';
  for (const std::string& name : names) {
    line += layout.delimiter;
    AppendCsvField(line, name, layout.delimiter);
  }
  line += header.lineEnd.empty() ? layout.lineEnd : header.lineEnd;
  return line;
}

std::string OutputRow(const CsvRecord& row, const AppendedValues& values,
                      const TableLayout& layout) {
  std::string line = row.bytes;
  if (row.unterminatedQuote) line += '"';
  const char d = layout.delimiter;
  line += d;
  AppendNumber(line, values.status);
  line += d;
  AppendCsvField(line, values.outcome, d);
  line += d;
  AppendNumber(line, values.latitude);
  line += d;
  AppendNumber(line, values.longitude);
  line += d;
  AppendNumber(line, values.radius);
  line += d;
  AppendNumber(line, values.coordKind);
  line += d;
  AppendCsvField(line, values.cause, d);
  line += row.lineEnd.empty() ? layout.lineEnd : row.lineEnd;
  return line;
}

}  // namespace zarngeo_cli
