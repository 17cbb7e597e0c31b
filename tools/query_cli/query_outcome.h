// SPDX-License-Identifier: MIT
// Everything the tool says and decides about one query, derived from its
// record alone: the outcome, the exit status, whether it is worth asking
// again (for --retry and --resume alike), the readable line and the --json
// line; and a --json line read back into a record.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_QUERY_OUTCOME_H
#define ZARNGEO_TOOLS_QUERY_CLI_QUERY_OUTCOME_H

#include <cstdint>
#include <string>
#include <vector>

#include "query_record.h"

namespace zarngeo_cli {

Outcome OutcomeOf(const QueryReport& report);
int ExitStatusOf(Outcome outcome);
// "position", "transfer_failed", ...: the outcome's word in --json.
const char* OutcomeName(Outcome outcome);

// Whether a query is asked again, and when.
enum class AskAgain {
  kNever,  // final: a position, a service error or a reply no wait would change
  // What it got may still change with time: a transfer that failed on the
  // way, --max-time, HTTP 429, 502, 503 or 504, a code of --retry-code.
  // --retry asks again after a wait, --resume in its new run.
  kAfterAWait,
  // Not answered, but waiting alone mends nothing: interrupted, or a
  // transfer that failed where the same request fails the same (a URL
  // libcurl refuses, a body past the cap, an untrusted certificate).
  // --resume asks again, since its new run may have mended them; --retry does not.
  kInANewRun,
};
AskAgain AskAgainDecision(const QueryReport& report, const std::vector<std::int32_t>& retryCodes);

// Why the query got no record, in plain words ("connection refused by ...").
std::string CauseOf(const QueryReport& report);

// "position: latitude 39.9042, longitude 116.4074, radius 550 (from "lat"/"lon")"
std::string ReadableLine(const QueryReport& report);
// {"url":..,"status":..,"outcome":..,"record":{..} or null,"transfer":{..},"attempts":..}
std::string JsonLine(const QueryReport& report);
// The URL of a list line as the readable output shows it, control bytes escaped.
std::string ReadableUrl(const QueryReport& report);

// Whether --explain shows something about the query that its line does not:
// a reply arrived, and its body and the rules' steps explain the outcome. A
// failed transfer's cause is on its line already.
bool ExplainTellsMore(const QueryReport& report);

// Reads a --json line of this tool (today's, or one without the members
// added since) into `report`, as far as the line tells it, with the line
// itself as report.earlierLine; why it is not such a line otherwise.
std::string ReadJsonLine(const std::string& text, QueryReport& report);

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_QUERY_OUTCOME_H
