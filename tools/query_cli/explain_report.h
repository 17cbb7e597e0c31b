// SPDX-License-Identifier: MIT
// zarngeo-query --explain: one query told for a person, in the order things
// happened (the request, the transfer, the body, the rules, hints), ending
// with the outcome line the tool prints without --explain; or all of it as
// one JSON object.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_EXPLAIN_REPORT_H
#define ZARNGEO_TOOLS_QUERY_CLI_EXPLAIN_REPORT_H

#include <cstdint>
#include <functional>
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
  std::string shown;  // the text hooks.show was given
};

// What a caller of Explain sees while the query runs.
struct ExplainHooks {
  // The readable explanation's text as each stage gives it; the whole text,
  // ExplainedText, is what was shown plus the rest. Not called when empty.
  std::function<void(const std::string& text)> show;
  // The seconds without a byte, at each progress call; -1 at the end.
  std::function<void(double silentSeconds)> silence;
};

// Runs the query through the library and explains what its stages told.
Explanation Explain(const std::string& url, const QueryOptions& options,
                    const ExplainHooks& hooks = {});

// "libcurl 7.88.1, TLS by OpenSSL/3.0.11, HTTP/2 by nghttp2/1.52.0, gzip by
// zlib/1.2.13": the libcurl that answers a query and what it speaks ("nothing"
// for a part it was built without).
std::string LibcurlAndItsParts();

// The sections, then the outcome line; each line ends with a newline.
std::string ExplainedText(const Explanation& explanation);
// The --json line with "explain" added, and a newline.
std::string ExplainedJson(const Explanation& explanation);

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_EXPLAIN_REPORT_H
