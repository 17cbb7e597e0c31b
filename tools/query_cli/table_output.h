// SPDX-License-Identifier: MIT
// The output of --table: the input table written back, every row as it
// stood, with the columns of each row's query appended.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_TABLE_OUTPUT_H
#define ZARNGEO_TOOLS_QUERY_CLI_TABLE_OUTPUT_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv_reader.h"

namespace zarngeo_cli {

// The columns appended to every row, in this order.
inline constexpr std::array<std::string_view, 7> kAppendedColumns = {
    "status", "outcome", "latitude", "longitude", "radius", "coord_kind", "cause"};

// What one row gave, as its appended columns hold it. An empty optional is
// an empty field: a row not queried has no status, a row without a position
// no coordinates.
struct AppendedValues {
  std::optional<std::int32_t> status;  // what ZarnGeoQuery returned
  std::string outcome;                 // "position", ..., or "bad_row"
  std::optional<double> latitude;      // an infinite one is written as an empty field
  std::optional<double> longitude;
  std::optional<std::int32_t> radius;
  std::optional<std::int32_t> coordKind;
  std::string cause;
};

// How the output is written: as the input was.
struct TableLayout {
  char delimiter = ',';
  std::string lineEnd = "\n";  // for a row that had none (the input's last)
  bool byteOrderMark = false;
};

// The input's delimiter, its header's line end (LF when the header had none)
// and its byte-order mark.
TableLayout LayoutOf(const CsvReader& reader, const CsvRecord& header, char delimiter);

// The appended columns' names, each after `prefix`. False, with `problem`
// naming it, when the header already has a column of one of those names.
bool AppendedColumnNames(const std::vector<std::string>& header, const std::string& prefix,
                         std::vector<std::string>& names, std::string& problem);

// `field` as RFC 4180 writes it: in double quotes, each quote doubled, when
// it holds the delimiter, a quote, a CR or an LF, or when it is the only
// field of its record and empty (an empty line would read as no field).
void AppendCsvField(std::string& out, std::string_view field, char delimiter,
                    bool onlyField = false);

// The output's first line: the byte-order mark if the input had one, the
// header's own bytes, the appended names.
std::string OutputHeader(const CsvRecord& header, const std::vector<std::string>& names,
                         const TableLayout& layout);

// A row of the output: the row's own bytes and line end, the appended
// values between. A row whose quote the input never closed gets the closing
// quote, so that its appended fields stand as fields of their own.
std::string OutputRow(const CsvRecord& row, const AppendedValues& values,
                      const TableLayout& layout);

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_TABLE_OUTPUT_H
