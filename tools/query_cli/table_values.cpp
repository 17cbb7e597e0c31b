// SPDX-License-Identifier: MIT
#include "table_values.h"

#include "printable_text.h"
#include "query_outcome.h"

namespace zarngeo_cli {

// Turns what became of one table row into what is written with it: values for the appended
// columns, or a JSON line that also carries the row's fields. A queried row goes through
// AppendedValuesOf or TableJsonLine, which read its report; a row that was not queried goes
// through BadRowValues or BadRowJsonLine, which need only its cause. Both JSON forms end with the
// object that RowJson builds.
AppendedValues AppendedValuesOf(const QueryReport& report) {
  AppendedValues values;
  values.status = report.status;
  const Outcome outcome = OutcomeOf(report);
  values.outcome = OutcomeName(outcome);
  if (outcome == Outcome::kPosition) {
    values.latitude = report.record.latitude;
    values.longitude = report.record.longitude;
    values.radius = report.record.radius;
    values.coordKind = report.record.coordKind;
  }
  // Without a record the cause is CauseOf's alone: the HTTP status and refusal code below are not
  // added.
  if (!report.recordWritten) {
    values.cause = WithoutSecrets(CauseOf(report));
    return values;
  }
  const long http = report.transfer.httpStatus;
  if (outcome != Outcome::kPosition && http > 0 && http != 200) {
    values.cause = "HTTP " + std::to_string(http);
  }
  // Joins the status rather than replacing it: "HTTP 403, refused with infocode 7".
  if (report.refusalCode) {
    values.cause += (values.cause.empty() ? "" : ", ") + std::string("refused with infocode ") +
                    std::to_string(*report.refusalCode);
  }
  return values;
}

AppendedValues BadRowValues(const std::string& cause) {
  AppendedValues values;
  values.outcome = kBadRowOutcome;
  values.cause = cause;
  return values;
}

std::string RowJson(const std::vector<std::string>& header, const CsvRecord& row) {
  std::string json = R"({"line":)" + std::to_string(row.line) + R"(,"fields":{)";
  // Under a three-column header a fourth field is named "4"; a short row just has fewer members.
  for (std::size_t i = 0; i < row.fields.size(); ++i) {
    if (i > 0) json += ',';
    json += JsonString(i < header.size() ? header[i] : std::to_string(i + 1)) + ":" +
            JsonString(row.fields[i]);
  }
  return json + "}}";
}

std::string TableJsonLine(const QueryReport& report, const std::vector<std::string>& header,
                          const CsvRecord& row) {
  std::string line = JsonLine(report);
  // Relies on JsonLine ending in its brace, with no newline after it.
  line.pop_back();  // its closing brace
  return line + R"(,"row":)" + RowJson(header, row) + "}";
}

std::string BadRowJsonLine(const std::string& cause, const std::vector<std::string>& header,
                           const CsvRecord& row) {
  return R"({"url":null,"status":null,"outcome":")" + std::string(kBadRowOutcome) +
         R"(","record":null,"cause":)" + JsonString(cause) + R"(,"attempts":0,"row":)" +
         RowJson(header, row) + "}";
}

}  // namespace zarngeo_cli
