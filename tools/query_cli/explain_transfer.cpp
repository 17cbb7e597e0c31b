// SPDX-License-Identifier: MIT
#include "explain_transfer.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <new>
#include <string_view>
#include <utility>

#include "platform.h"
#include "printable_text.h"

namespace zarngeo_cli {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool IsInterim(std::string_view statusLine) {
  const std::size_t space = statusLine.find(' ');
  return space != std::string_view::npos && space + 1 < statusLine.size() &&
         statusLine[space + 1] == '1';
}

// What the head watcher tells, kept; the lines worth a person's eye, returned.
std::vector<std::string> OnHeaderIn(ExplainedTransfer& out, std::string_view line) {
  line = Trimmed(line);
  if (StartsWith(line, "HTTP/")) {
    out.statusLine = ReadableText(line);
    out.headers.clear();
    out.contentEncoding.clear();
    out.location.clear();
    out.retryAfter.clear();
    out.viaHeader = false;
    out.headBegun = !IsInterim(line);
    out.headEnded = false;
    return {"status line: " + out.statusLine};
  }
  if (line.empty()) {
    if (out.headBegun) out.headEnded = true;
    return {};
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  const std::string_view name = line.substr(0, colon);
  std::vector<std::string> told;
  for (const char* wanted : {"Content-Type", "Content-Length", "Transfer-Encoding",
                             "Content-Encoding", "Via", "Location", "Retry-After"}) {
    if (SameName(name, wanted)) {
      out.headers.push_back(ReadableText(line));
      told.push_back("header " + out.headers.back());
    }
  }
  const std::string value = ReadableText(Trimmed(line.substr(colon + 1)));
  if (SameName(name, "Content-Encoding")) out.contentEncoding = value;
  if (SameName(name, "Location")) out.location = value;
  if (SameName(name, "Retry-After")) out.retryAfter = value;
  if (SameName(name, "Via")) out.viaHeader = true;
  return told;
}

// "Uses proxy env variable http_proxy == 'http://127.0.0.1:3128'": the
// variable's value between the quotes.
std::string QuotedValue(std::string_view line) {
  const std::size_t open = line.find('\'');
  const std::size_t close = line.rfind('\'');
  if (open == std::string_view::npos || close <= open) return {};
  return std::string(line.substr(open + 1, close - open - 1));
}

std::string Milliseconds(curl_off_t microseconds) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(microseconds) / 1000.0);
  return text;
}

std::string ConnectionOf(CURL* handle) {
  char* ip = nullptr;
  long port = 0;
  if (curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr &&
      ip[0] != '\0' && curl_easy_getinfo(handle, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK) {
    return std::string(ip) + " port " + std::to_string(port);
  }
  return {};
}

void ReadInfo(CURL* handle, ExplainedTransfer& out) {
  long status = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
    out.httpStatus = status;
  }
  long connectCode = 0;
  if (curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectCode) == CURLE_OK) {
    out.connectCode = connectCode;
  }
  long osError = 0;
  if (curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osError) == CURLE_OK) out.osError = osError;
  const std::pair<CURLINFO, const char*> phases[] = {{CURLINFO_NAMELOOKUP_TIME_T, "name lookup"},
                                                     {CURLINFO_CONNECT_TIME_T, "connected"},
                                                     {CURLINFO_APPCONNECT_TIME_T, "TLS done"},
                                                     {CURLINFO_STARTTRANSFER_TIME_T, "first byte"},
                                                     {CURLINFO_TOTAL_TIME_T, "total"}};
  for (const auto& [info, name] : phases) {
    curl_off_t at = 0;
    if (curl_easy_getinfo(handle, info, &at) == CURLE_OK &&
        (at > 0 || info == CURLINFO_TOTAL_TIME_T)) {
      out.times.push_back(std::string(name) + " " + Milliseconds(at));
      if (info == CURLINFO_TOTAL_TIME_T) out.totalMicroseconds = at;
    }
  }
}

}  // namespace

TransferWatch::TransferWatch() noexcept : lastByte_(Clock::now()) {}

// Kept, and shown at once when --explain shows the transfer as it goes.
void TransferWatch::Tell(std::string line) {
  out.lines.push_back(std::move(line));
  if (onLine) onLine(out.lines.back());
}

void TransferWatch::TellConnection(CURL* handle) {
  if (connectionTold_) return;
  out.connectedTo = ConnectionOf(handle);
  if (out.connectedTo.empty()) return;
  connectionTold_ = true;
  Tell((out.reusedConnection ? "reused the connection to " : "connected to ") + out.connectedTo +
       (out.reusedConnection ? ", kept from an earlier query (no connect or TLS handshake)" : ""));
}

// The server's certificate, once the TLS library has it.
void TransferWatch::TellCertificate(CURL* handle) {
  if (certificateTold_) return;
  curl_certinfo* chain = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_CERTINFO, &chain) != CURLE_OK || chain == nullptr ||
      chain->num_of_certs <= 0) {
    return;
  }
  certificateTold_ = true;
  for (const curl_slist* item = chain->certinfo[0]; item != nullptr; item = item->next) {
    const std::string_view field = item->data;
    const std::pair<std::string_view, const char*> wanted[] = {{"Subject:", "subject"},
                                                               {"Issuer:", "issuer"},
                                                               {"Start date:", "valid from"},
                                                               {"Expire date:", "valid until"}};
    for (const auto& [key, name] : wanted) {
      if (StartsWith(field, key)) {
        out.certificate.push_back(std::string(name) + ": " +
                                  ReadableText(Trimmed(field.substr(key.size()))));
        Tell("certificate " + out.certificate.back());
      }
    }
  }
}

void TransferWatch::OnHeaderLine(CURL* handle, const char* line, std::size_t length) noexcept {
  try {
    ++headerLines_;
    TellConnection(handle);
    // While the connection is open: a TLS library that does not say it.
    const bool tlsUntold = out.tls.empty();
    if (tlsUntold) out.tls = TlsSessionOf(handle);
    if (tlsUntold && !out.tls.empty()) Tell("TLS: " + out.tls);
    TellCertificate(handle);
    for (std::string& told : OnHeaderIn(out, std::string_view(line, length))) {
      Tell(std::move(told));
    }
  } catch (const std::bad_alloc&) {
    // An explanation short of a line; the transfer goes on.
  }
}

// Each call may carry several lines, or part of one; a part is dropped.
void TransferWatch::OnCurlText(CURL* handle, const char* text, std::size_t length) noexcept {
  try {
    std::string_view rest(text, length);
    for (std::size_t end = 0; (end = rest.find('\n')) != std::string_view::npos;) {
      const std::string_view line = Trimmed(rest.substr(0, end));
      rest.remove_prefix(end + 1);
      if (StartsWith(line, "Uses proxy env variable")) {
        // libcurl names no_proxy when it reads it, whether or not it matches.
        const std::string_view variable = line.substr(24);
        if (StartsWith(variable, "no_proxy") || StartsWith(variable, "NO_PROXY")) {
          out.noProxy = QuotedValue(line);
        } else {
          out.proxy = ReadableText(line);
          out.proxyUsed = QuotedValue(line);
          Tell("proxy: " + out.proxy);
        }
      } else if (StartsWith(line, "Re-using existing connection")) {
        // libcurl's words when it takes a kept connection (7.88: "Re-using
        // existing connection #0 with host ...").
        out.reusedConnection = true;
      } else if (StartsWith(line, "Connected to ")) {
        TellConnection(handle);
      } else if (StartsWith(line, "SSL connection using")) {
        out.tls = ReadableText(Trimmed(line.substr(20)));
        Tell("TLS: " + out.tls);
      } else if (line.find("SSL certificate verify") != std::string_view::npos ||
                 StartsWith(line, "SSL certificate problem")) {
        TellCertificate(handle);
        out.verification = ReadableText(line);
        Tell("verification: " + out.verification);
      }
    }
  } catch (const std::bad_alloc&) {
    // As above.
  }
}

void TransferWatch::OnProgress(curl_off_t bodyBytes) noexcept {
  const Clock::time_point now = Clock::now();
  if (bodyBytes != bodyBytes_ || headerLines_ != headerLinesSeen_) {
    bodyBytes_ = bodyBytes;
    headerLinesSeen_ = headerLines_;
    lastByte_ = now;
  }
  if (onSilence) {
    try {
      onSilence(std::chrono::duration<double>(now - lastByte_).count());
    } catch (const std::bad_alloc&) {
      // No live line this time.
    }
  }
}

void TransferWatch::OnPerformed(CURL* handle, CURLcode code, zarngeo::ReplyBuffer& body,
                                bool wholeReply) noexcept {
  try {
    if (onSilence) onSilence(-1.0);
    out.started = true;
    out.code = code;
    out.delivered = wholeReply;
    if (code != CURLE_OK) {
      out.curlMessage =
          ErrorBuffer()[0] != '\0' ? ReadableText(ErrorBuffer()) : curl_easy_strerror(code);
    }
    // The sink refuses a piece only when the body would pass the cap or memory ran out.
    out.overCap = code == CURLE_WRITE_ERROR;
    out.certificateProblem = code == CURLE_PEER_FAILED_VERIFICATION;
    TellConnection(handle);
    TellCertificate(handle);
    ReadInfo(handle, out);
    out.body.assign(body.TerminatedText(), body.size());
  } catch (const std::bad_alloc&) {
    // As above.
  }
}

const char* CurlCodeName(CURLcode code) {
  switch (code) {
#define ZARNGEO_CURL_CODE(name) \
  case name:                    \
    return #name;
    ZARNGEO_CURL_CODE(CURLE_OK)
    ZARNGEO_CURL_CODE(CURLE_UNSUPPORTED_PROTOCOL)
    ZARNGEO_CURL_CODE(CURLE_FAILED_INIT)
    ZARNGEO_CURL_CODE(CURLE_URL_MALFORMAT)
    ZARNGEO_CURL_CODE(CURLE_NOT_BUILT_IN)
    ZARNGEO_CURL_CODE(CURLE_COULDNT_RESOLVE_PROXY)
    ZARNGEO_CURL_CODE(CURLE_COULDNT_RESOLVE_HOST)
    ZARNGEO_CURL_CODE(CURLE_COULDNT_CONNECT)
    ZARNGEO_CURL_CODE(CURLE_WEIRD_SERVER_REPLY)
    ZARNGEO_CURL_CODE(CURLE_REMOTE_ACCESS_DENIED)
    ZARNGEO_CURL_CODE(CURLE_HTTP2)
    ZARNGEO_CURL_CODE(CURLE_PARTIAL_FILE)
    ZARNGEO_CURL_CODE(CURLE_HTTP_RETURNED_ERROR)
    ZARNGEO_CURL_CODE(CURLE_WRITE_ERROR)
    ZARNGEO_CURL_CODE(CURLE_READ_ERROR)
    ZARNGEO_CURL_CODE(CURLE_OUT_OF_MEMORY)
    ZARNGEO_CURL_CODE(CURLE_OPERATION_TIMEDOUT)
    ZARNGEO_CURL_CODE(CURLE_RANGE_ERROR)
    ZARNGEO_CURL_CODE(CURLE_SSL_CONNECT_ERROR)
    ZARNGEO_CURL_CODE(CURLE_BAD_DOWNLOAD_RESUME)
    ZARNGEO_CURL_CODE(CURLE_FUNCTION_NOT_FOUND)
    ZARNGEO_CURL_CODE(CURLE_ABORTED_BY_CALLBACK)
    ZARNGEO_CURL_CODE(CURLE_BAD_FUNCTION_ARGUMENT)
    ZARNGEO_CURL_CODE(CURLE_INTERFACE_FAILED)
    ZARNGEO_CURL_CODE(CURLE_TOO_MANY_REDIRECTS)
    ZARNGEO_CURL_CODE(CURLE_UNKNOWN_OPTION)
    ZARNGEO_CURL_CODE(CURLE_GOT_NOTHING)
    ZARNGEO_CURL_CODE(CURLE_SSL_ENGINE_NOTFOUND)
    ZARNGEO_CURL_CODE(CURLE_SEND_ERROR)
    ZARNGEO_CURL_CODE(CURLE_RECV_ERROR)
    ZARNGEO_CURL_CODE(CURLE_SSL_CERTPROBLEM)
    ZARNGEO_CURL_CODE(CURLE_SSL_CIPHER)
    ZARNGEO_CURL_CODE(CURLE_PEER_FAILED_VERIFICATION)
    ZARNGEO_CURL_CODE(CURLE_BAD_CONTENT_ENCODING)
    ZARNGEO_CURL_CODE(CURLE_FILESIZE_EXCEEDED)
    ZARNGEO_CURL_CODE(CURLE_SSL_CACERT_BADFILE)
    ZARNGEO_CURL_CODE(CURLE_SSL_SHUTDOWN_FAILED)
    ZARNGEO_CURL_CODE(CURLE_AGAIN)
    ZARNGEO_CURL_CODE(CURLE_SSL_CRL_BADFILE)
    ZARNGEO_CURL_CODE(CURLE_SSL_ISSUER_ERROR)
    ZARNGEO_CURL_CODE(CURLE_HTTP2_STREAM)
    ZARNGEO_CURL_CODE(CURLE_HTTP3)
    ZARNGEO_CURL_CODE(CURLE_PROXY)
    ZARNGEO_CURL_CODE(CURLE_SSL_CLIENTCERT)
    ZARNGEO_CURL_CODE(CURLE_UNRECOVERABLE_POLL)
#undef ZARNGEO_CURL_CODE
    default:
      break;
  }
  return "CURLE_(another code)";
}

}  // namespace zarngeo_cli
