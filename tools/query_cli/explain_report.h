// SPDX-License-Identifier: MIT
// zarngeo-query --explain: one query told for a person, in the order things
// happened (the request, the transfer, the body, the rules, hints), ending
// with the outcome line the tool prints without --explain; or all of it as
// one JSON object.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_EXPLAIN_REPORT_H
#define ZARNGEO_TOOLS_QUERY_CLI_EXPLAIN_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "explain_transfer.h"
#include "query_report.h"
#include "reply_explanation.h"

namespace zarngeo_cli {

struct Explanation {
  // Status and record as the library gave them.
  QueryReport report;
  ExplainedTransfer transfer;
  bool bodyRead = false;  // the body went to the rules
  ReplyExplanation reply;
  std::vector<std::string> request;
  std::vector<std::string> transferLines;
  std::vector<std::string> hints;
};

// Runs the query through the library and explains what its stages told.
Explanation Explain(const std::string& url, std::int32_t kind);

// The sections, then the outcome line; each line ends with a newline.
std::string ExplainedText(const Explanation& explanation);
// The --json line with "explain" added, and a newline.
std::string ExplainedJson(const Explanation& explanation);

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_EXPLAIN_REPORT_H
