// SPDX-License-Identifier: MIT
// A query's transfer as the library's transfer stage tells it, watched the
// way curl -v watches one: where it connected, TLS, the head of the reply,
// the times, and libcurl's own words when it failed.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_EXPLAIN_TRANSFER_H
#define ZARNGEO_TOOLS_QUERY_CLI_EXPLAIN_TRANSFER_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "query/query_transfer.h"

namespace zarngeo_cli {

struct ExplainedTransfer {
  // The transfer ran; false for an empty URL or a handle or option libcurl
  // refused, which answer -1 before anything is sent.
  bool started = false;
  std::string notStarted;  // why not, when !started
  CURLcode code = CURLE_OK;
  std::string curlMessage;  // libcurl's error buffer, else curl_easy_strerror
  // DeliveredWholeReply: the body goes to the rules, and the record is written.
  bool delivered = false;
  long httpStatus = 0;  // 0 when no status line arrived
  std::string statusLine;
  std::vector<std::string> headers;  // of the final response, the ones that matter
  std::string contentEncoding;       // as the final response named it
  bool viaHeader = false;
  std::string connectedTo;  // "127.0.0.1 port 8080"
  // The connection came from the list's share, kept from an earlier query:
  // no connect and no TLS handshake of its own.
  bool reusedConnection = false;
  std::string proxy;  // libcurl's own words on the proxy it took from the environment
  std::string tls;    // "TLSv1.3 / TLS_AES_256_GCM_SHA384"
  std::vector<std::string> certificate;  // subject, issuer, dates of the server's certificate
  std::string verification;              // libcurl's words on the certificate check
  bool certificateProblem = false;
  std::vector<std::string> times;  // "name lookup 0.1 ms", ...
  std::string body;                // every byte the library kept
  bool overCap = false;            // the body would have passed the library's cap

  // The lines told while the transfer ran, in the order things happened:
  // the proxy, the connection, TLS, the status line and headers.
  std::vector<std::string> lines;
  std::string proxyUsed;     // the proxy libcurl took from the environment, as it was set
  std::string noProxy;       // no_proxy as libcurl read it, when set
  bool headBegun = false;    // a final (non-1xx) status line arrived
  bool headEnded = false;    // ... and the blank line that ends its head
  long connectCode = 0;      // a proxy's answer to CONNECT, 0 when none was asked
  std::string location;      // the final response's Location header
  std::string retryAfter;    // ... and its Retry-After header, when it gave one
  long osError = 0;          // the system's error number of a failed connect
  bool interrupted = false;  // the tool's steering ended the transfer on an interrupt
  curl_off_t totalMicroseconds = 0;
};

// The transfer stage's observer: what it is told becomes `out`.
class TransferWatch final : public zarngeo::TransferObserver {
 public:
  TransferWatch() noexcept;

  void OnHeaderLine(CURL* handle, const char* line, std::size_t length) noexcept override;
  void OnCurlText(CURL* handle, const char* text, std::size_t length) noexcept override;
  void OnPerformed(CURL* handle, CURLcode code, zarngeo::ReplyBuffer& body,
                   bool wholeReply) noexcept override;
  // Tells onSilence.
  void OnProgress(curl_off_t bodyBytes) noexcept override;

  ExplainedTransfer out;
  // Each of out.lines as it is told, while the transfer runs (--explain).
  std::function<void(const std::string& line)> onLine;
  // At each progress call: the seconds since the last byte of the reply (or
  // since the start), or -1 once the transfer has ended.
  std::function<void(double silentSeconds)> onSilence;

 private:
  using Clock = std::chrono::steady_clock;
  void Tell(std::string line);
  void TellConnection(CURL* handle);
  void TellCertificate(CURL* handle);

  Clock::time_point lastByte_;
  curl_off_t bodyBytes_ = 0;
  std::size_t headerLines_ = 0;
  std::size_t headerLinesSeen_ = 0;
  bool connectionTold_ = false;
  bool certificateTold_ = false;
};

// "CURLE_COULDNT_CONNECT" and the like.
const char* CurlCodeName(CURLcode code);

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_EXPLAIN_TRANSFER_H
