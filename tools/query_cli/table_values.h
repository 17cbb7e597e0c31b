// SPDX-License-Identifier: MIT
// What a row of --table gets from its query: the appended columns, and its
// --json line with the row's own fields.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_TABLE_VALUES_H
#define ZARNGEO_TOOLS_QUERY_CLI_TABLE_VALUES_H

#include <string>
#include <vector>

#include "csv_reader.h"
#include "query_record.h"
#include "table_output.h"

namespace zarngeo_cli {

// The word of a row not queried because it does not fit the header.
inline constexpr const char* kBadRowOutcome = "bad_row";

// The appended values of a queried row: the status and outcome of its
// --json line; the coordinates, radius and coordinate kind of a position
// (none otherwise); the cause of a failed transfer, or what else explains
// an answer that gave no position: its HTTP status when not 200, a nested
// refusal's code.
AppendedValues AppendedValuesOf(const QueryReport& report);

// A bad row's: no status, bad_row, the cause naming its line.
AppendedValues BadRowValues(const std::string& cause);

// {"line":N,"fields":{"column":"field",...}}: the row as --json carries it,
// each field under its column's name (a field past the header's columns
// under its number, from 1).
std::string RowJson(const std::vector<std::string>& header, const CsvRecord& row);

// The --json line of a queried row: the query's line with "row" added.
std::string TableJsonLine(const QueryReport& report, const std::vector<std::string>& header,
                          const CsvRecord& row);
// A bad row's --json line.
std::string BadRowJsonLine(const std::string& cause, const std::vector<std::string>& header,
                           const CsvRecord& row);

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_TABLE_VALUES_H
