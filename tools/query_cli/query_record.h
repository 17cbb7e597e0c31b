// SPDX-License-Identifier: MIT
// What happened to one query, recorded once: filled from what the library's
// stages told and from libcurl's own information, or read back from a --json
// line of an earlier run. Everything the tool says or decides about the query
// is derived from it (query_outcome.h).
#ifndef ZARNGEO_TOOLS_QUERY_CLI_QUERY_RECORD_H
#define ZARNGEO_TOOLS_QUERY_CLI_QUERY_RECORD_H

#include <cstdint>
#include <optional>
#include <string>

#include "zarngeo.h"

namespace zarngeo_cli {

// The longest wait a server's Retry-After gets: libcurl sets no bound.
constexpr double kMaxRetryAfterSeconds = 300.0;

// How the query's own transfer went.
struct TransferFacts {
  // libcurl performed it; false for an empty URL or a handle or option
  // libcurl refused, which answer -1 before anything is sent.
  bool ran = false;
  std::string notStarted;  // why not, when !ran
  int curlCode = 0;
  std::string curlMessage;  // libcurl's error buffer, else its word for the code
  long httpStatus = 0;      // 0 when no status line came
  std::string httpVersion;  // of the final status line as sent ("HTTP/1.1"); empty when none
  std::string proxy;        // the proxy it went through, as the environment named it
  std::string noProxy;      // no_proxy as libcurl read it, when set
  long connectCode = 0;     // the proxy's answer to CONNECT, 0 when none was asked
  // What the proxy said of a refused CONNECT in its own headers: squid's
  // X-Squid-Error ("ERR_CONNECT_FAIL 111"), or the reason of its status line.
  std::string connectError;
  std::string connectReason;  // "Unable to connect", "Forbidden"
  // The server's Retry-After in seconds, capped at kMaxRetryAfterSeconds;
  // none when the final head had no Retry-After.
  std::optional<double> retryAfterSeconds;
  long connections = 0;      // new connections the transfer made; 0 when it reused one
  std::string connectedTo;   // "127.0.0.1 port 8080"; empty when no connection was made
  std::string redirectUrl;   // a redirect's Location, resolved against the URL
  bool headBegun = false;    // a final (non-1xx) status line arrived
  bool headEnded = false;    // ... and the blank line that ends its head
  bool viaHeader = false;    // the final head named a proxy in Via
  long osError = 0;          // the system's error number of a failed connect
  bool interrupted = false;  // the tool ended the transfer on an interrupt
  long long totalMicroseconds = 0;
  long maxMilliseconds = 0;  // the --max-time the query ran under, 0 for none
};

enum class Outcome {
  kPosition,
  kNoCoordinates,  // code 0, but no coordinate texts: the library's 0 is no position here
  kUnusableReply,
  kServiceError,
  kTransferFailed,
  kTimedOut,     // past --max-time: a failed transfer, with an outcome of its own
  kInterrupted,  // Ctrl-C ended it, or came before it started
};

struct QueryReport {
  std::string url;
  std::int32_t status = -1;  // what ZarnGeoQuery returned
  bool recordWritten = false;
  GeoQueryResult record{};
  std::string notQueried;  // why the URL was not sent, when it was not (a failed transfer)
  TransferFacts transfer;
  bool coordinatesGiven = false;  // both coordinates came as texts
  bool timedOut = false;
  bool interrupted = false;
  // The service's own code for a refusal that the library's -1 does not
  // carry: a nested reply's "infocode" when its gate failed.
  std::optional<std::int32_t> refusalCode;
  int attempts = 1;  // transfers made for this line, the last one's outcome reported
  // The line of an earlier run's --json output that stands for this query
  // (--resume), written again as it stood.
  std::string earlierLine;
};

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_QUERY_RECORD_H
