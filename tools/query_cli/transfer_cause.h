// SPDX-License-Identifier: MIT
// Why a query's transfer failed, in plain words, from what that same transfer
// told: libcurl's code and words, the HTTP status, the proxy it went through
// and what the proxy said of a tunnel.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_TRANSFER_CAUSE_H
#define ZARNGEO_TOOLS_QUERY_CLI_TRANSFER_CAUSE_H

#include <string>

#include "query_record.h"

namespace zarngeo_cli {

// The scheme (in lower case), host and port a URL names ("http",
// "127.0.0.1", "8080"), the scheme's port when it names none; empty when
// libcurl cannot read the URL.
struct UrlPlace {
  std::string scheme;
  std::string host;
  std::string port;
};
UrlPlace PlaceOf(const std::string& url);

// "127.0.0.1 port 8080"; "the server" when the URL names no host.
std::string WhereOf(const UrlPlace& place);

// The transfer ran into the tool's own bound (--max-time).
bool TimedOutByTool(const TransferFacts& transfer);

// libcurl's answer when the reply had no HTTP head at all ("Received HTTP/0.9").
bool NoHttpHead(const TransferFacts& transfer);

// The server answered with a status line libcurl does not take: an HTTP
// version it does not speak (HTTP/1.2, HTTP/3 over TCP, HTTP/2 where it has
// none), not a refused scheme.
bool UnsupportedHttpVersion(const TransferFacts& transfer, const std::string& url);

// How a proxy answered CONNECT, from its code and its own error headers.
enum class TunnelAnswer {
  kNone,              // no CONNECT, or it was let through
  kRefused,           // the proxy's rules: 403 and other 4xx but 407
  kWantsLogin,        // 407
  kOriginRefused,     // the proxy tried, and the server behind it refused the connection
  kOriginUnresolved,  // the proxy could not resolve the server's name
  kOriginUnreached,   // another 5xx: the proxy could not reach the server
};
TunnelAnswer TunnelAnswerOf(const TransferFacts& transfer);

// A TLS handshake that met a server answering in plain http: OpenSSL reads
// its answer as a record of a wrong version.
bool PlainHttpAnsweredTls(const TransferFacts& transfer);

// "connection refused by 127.0.0.1 port 1 (libcurl 7)", "the reply ended
// inside its head", ...: what the readable line says after "transfer failed: ".
std::string TransferCause(const TransferFacts& transfer, const std::string& url);

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_TRANSFER_CAUSE_H
