// SPDX-License-Identifier: MIT
// Why a query's transfer failed, in plain words, from what that same transfer
// told: libcurl's code and words, the HTTP status, the proxy it went through.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_TRANSFER_CAUSE_H
#define ZARNGEO_TOOLS_QUERY_CLI_TRANSFER_CAUSE_H

#include <string>

#include "explain_transfer.h"

namespace zarngeo_cli {

// The host and port a URL names ("127.0.0.1", "8080"), the scheme's port when
// it names none; empty when libcurl cannot read the URL.
struct UrlPlace {
  std::string scheme;
  std::string host;
  std::string port;
};
UrlPlace PlaceOf(const std::string& url);

// The transfer ran into the tool's own bound (--max-time).
bool TimedOutByTool(const ExplainedTransfer& transfer, long maxMilliseconds);

// libcurl's answer when the reply had no HTTP head at all ("Received HTTP/0.9").
bool NoHttpHead(const ExplainedTransfer& transfer);

// "connection refused by 127.0.0.1 port 1 (libcurl 7)", "the reply ended
// inside its head", ...: what the readable line says after "transfer failed: ".
std::string TransferCause(const ExplainedTransfer& transfer, const std::string& url,
                          long maxMilliseconds);

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_TRANSFER_CAUSE_H
