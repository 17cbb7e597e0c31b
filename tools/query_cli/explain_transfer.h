// SPDX-License-Identifier: MIT
// A query's transfer as the library's transfer stage tells it, watched the
// way curl -v watches one: where it connected, TLS, the head of the reply,
// the times, and libcurl's own words when it failed.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_EXPLAIN_TRANSFER_H
#define ZARNGEO_TOOLS_QUERY_CLI_EXPLAIN_TRANSFER_H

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
  std::string proxy;        // libcurl's own words on the proxy it took from the environment
  std::string tls;          // "TLSv1.3 / TLS_AES_256_GCM_SHA384"
  std::vector<std::string> certificate;  // subject, issuer, dates of the server's certificate
  std::string verification;              // libcurl's words on the certificate check
  bool certificateProblem = false;
  std::vector<std::string> times;  // "name lookup 0.1 ms", ...
  std::string body;                // every byte the library kept
  bool overCap = false;            // the body would have passed the library's cap
};

// The transfer stage's observer: what it is told becomes `out`.
class TransferWatch final : public zarngeo::TransferObserver {
 public:
  void OnHeaderLine(CURL* handle, const char* line, std::size_t length) noexcept override;
  void OnCurlText(CURL* handle, const char* text, std::size_t length) noexcept override;
  void OnPerformed(CURL* handle, CURLcode code, zarngeo::ReplyBuffer& body,
                   bool wholeReply) noexcept override;

  ExplainedTransfer out;
};

// "CURLE_COULDNT_CONNECT" and the like.
const char* CurlCodeName(CURLcode code);

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_EXPLAIN_TRANSFER_H
