// SPDX-License-Identifier: MIT
// A query's transfer as the library's transfer stage tells it, watched the
// way curl -v watches one: where it connected, TLS, the head of the reply,
// the times, and libcurl's own words when it failed.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_EXPLAIN_TRANSFER_H
#define ZARNGEO_TOOLS_QUERY_CLI_EXPLAIN_TRANSFER_H

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "query/query_transfer.h"
#include "query_record.h"

namespace zarngeo_cli {

// The transfer's facts, with what --explain tells of it besides.
struct ExplainedTransfer {
  TransferFacts facts;
  // DeliveredWholeReply: the body goes to the rules, and the record is written.
  bool delivered = false;
  std::string statusLine;
  std::vector<std::string> headers;      // of the final response, the ones that matter
  std::string contentEncoding;           // as the final response named it
  std::string location;                  // the final response's Location header, as sent
  std::string proxyWords;                // libcurl's own words on the proxy it took
  std::string tls;                       // "TLSv1.3 / TLS_AES_256_GCM_SHA384"
  std::vector<std::string> certificate;  // subject, issuer, dates of the server's certificate
  std::string verification;              // libcurl's words on the certificate check
  std::vector<std::string> times;        // "name lookup 0.1 ms", ...
  std::string body;                      // every byte the library kept
  bool overCap = false;                  // the body would have passed the library's cap
  // The lines told while the transfer ran, in the order things happened:
  // the proxy, the connection, TLS, the status line and headers.
  std::vector<std::string> lines;
};

// The transfer stage's observer: what it is told becomes `out`.
class TransferWatch final : public zarngeo::TransferObserver {
 public:
  // `telling`: keeps the lines, TLS and certificate for --explain; a list
  // keeps the facts alone. `tunnelled`: an https URL, so that a proxy's
  // first head answers CONNECT.
  TransferWatch(bool telling, bool tunnelled) noexcept;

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
  void TellConnection(CURL* handle, bool justConnected = false);
  void TellCertificate(CURL* handle);
  void OnHeader(std::string_view line);

  bool telling_;
  bool tunnelled_;
  bool connectHeadEnded_ = false;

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
