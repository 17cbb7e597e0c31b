// SPDX-License-Identifier: MIT
#include "explain_transfer.h"

#include <algorithm>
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

// A text shorter than the prefix gives a shorter piece and compares unequal, so callers need no
// length check first.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Header names are compared without regard to case, since HTTP lets a sender write "via" or "Via"
// and HTTP/2 sends them in lower case. The cast matters: std::tolower is undefined for a negative
// char.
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

// The result is a view into the caller's text, good only as long as that text is. A line of
// nothing but blanks and line ends comes back empty, which OnHeader takes as the end of a head.
std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Looks at the first digit after the first space: "HTTP/1.1 100 Continue" is interim, "HTTP/2 200"
// is not. A line with no code after the space counts as final.
bool IsInterim(std::string_view statusLine) {
  const std::size_t space = statusLine.find(' ');
  return space != std::string_view::npos && space + 1 < statusLine.size() &&
         statusLine[space + 1] == '1';
}

// "Uses proxy env variable http_proxy == 'http://127.0.0.1:3128'": the
// variable's value between the quotes.
std::string QuotedValue(std::string_view line) {
  const std::size_t open = line.find('\'');
  const std::size_t close = line.rfind('\'');
  // With a single quote, open and close are the same position, so the answer is empty rather than
  // a piece of negative length.
  if (open == std::string_view::npos || close <= open) return {};
  return std::string(line.substr(open + 1, close - open - 1));
}

// One decimal is kept: 1234 microseconds become "1.2 ms".
std::string Milliseconds(curl_off_t microseconds) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(microseconds) / 1000.0);
  return text;
}

// Empty until libcurl has an address for the transfer, which TellConnection takes as "ask again
// later". The address text belongs to the handle, so it is copied here.
std::string ConnectionOf(CURL* handle) {
  char* ip = nullptr;
  long port = 0;
  if (curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr &&
      ip[0] != '\0' && curl_easy_getinfo(handle, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK) {
    return std::string(ip) + " port " + std::to_string(port);
  }
  return {};
}

// What libcurl knows of the transfer once it has ended.
void ReadInfo(CURL* handle, bool telling, ExplainedTransfer& out) {
  // Each value is stored only when libcurl gives it; otherwise the fact keeps what it held before.
  TransferFacts& facts = out.facts;
  long number = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &number) == CURLE_OK) {
    facts.httpStatus = number;
  }
  if (curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &number) == CURLE_OK) {
    facts.connectCode = number;
  }
  if (curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &number) == CURLE_OK) facts.osError = number;
  if (curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &number) == CURLE_OK) {
    facts.connections = number;
  }
  // Seconds or an HTTP date, as libcurl reads both; without an upper bound
  // of its own.
  curl_off_t retryAfter = 0;
  // Set only if the latest head had a Retry-After header, since OnHeader puts 0.0 there as a mark.
  // That keeps "no header" apart from libcurl's 0. The value is then held between 0 and
  // kMaxRetryAfterSeconds, so a negative one becomes 0.
  if (facts.retryAfterSeconds &&
      curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK) {
    facts.retryAfterSeconds =
        std::min(static_cast<double>(retryAfter < 0 ? 0 : retryAfter), kMaxRetryAfterSeconds);
  }
  char* redirect = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK &&
      redirect != nullptr) {
    facts.redirectUrl = redirect;
  }
  curl_off_t total = 0;
  if (curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &total) == CURLE_OK) {
    facts.totalMicroseconds = total;
  }
  // What comes before is gathered for a list too; the phase times are only for --explain.
  if (!telling) return;
  const std::pair<CURLINFO, const char*> phases[] = {{CURLINFO_NAMELOOKUP_TIME_T, "name lookup"},
                                                     {CURLINFO_CONNECT_TIME_T, "connected"},
                                                     {CURLINFO_APPCONNECT_TIME_T, "TLS done"},
                                                     {CURLINFO_STARTTRANSFER_TIME_T, "first byte"},
                                                     {CURLINFO_TOTAL_TIME_T, "total"}};
  for (const auto& [info, name] : phases) {
    curl_off_t at = 0;
    // libcurl counts each of these from the start of the transfer, not from the phase before:
    // "name lookup 2.0 ms" and "connected 5.0 ms" mean that connecting took about 3. A phase at 0
    // did not take place, such as TLS over plain http, and is left out; the total is told even at
    // 0.
    if (curl_easy_getinfo(handle, info, &at) == CURLE_OK &&
        (at > 0 || info == CURLINFO_TOTAL_TIME_T)) {
      out.times.push_back(std::string(name) + " " + Milliseconds(at));
    }
  }
}

}  // namespace

// The silence clock starts here, so OnProgress has a moment to measure from before the first byte
// arrives.
TransferWatch::TransferWatch(bool telling, bool tunnelled) noexcept
    : telling_(telling), tunnelled_(tunnelled), lastByte_(Clock::now()) {}

// Kept, and shown at once when --explain shows the transfer as it goes.
void TransferWatch::Tell(std::string line) {
  // Without telling, the callers still set their facts; only the lines are dropped.
  if (!telling_) return;
  out.lines.push_back(std::move(line));
  if (onLine) onLine(out.lines.back());
}

void TransferWatch::TellConnection(CURL* handle, bool justConnected) {
  // Asked from libcurl's text, from each header line and at the end, and the first call that finds
  // an address tells it. The flag is set only after that, so a call made too early costs nothing.
  // The address is kept as a fact even when no lines are told.
  if (connectionTold_) return;
  out.facts.connectedTo = ConnectionOf(handle);
  if (out.facts.connectedTo.empty()) return;
  connectionTold_ = true;
  // libcurl counts the connections it made for this transfer, once each is
  // made (after it says it connected): none when it took one kept from an
  // earlier query of the share.
  long made = 0;
  const bool reused = !justConnected &&
                      curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &made) == CURLE_OK &&
                      made == 0;
  Tell((reused ? "reused the connection to " : "connected to ") + out.facts.connectedTo +
       (reused ? ", kept from an earlier query (no connect or TLS handshake)" : ""));
}

// A header line of the proxy's answer to CONNECT, or of the server's reply:
// the facts kept, and the lines worth a person's eye told.
void TransferWatch::OnHeader(std::string_view line) {
  // Trimming takes off the line end too, so the blank line that closes a head arrives below as an
  // empty one.
  line = Trimmed(line);
  TransferFacts& facts = out.facts;
  // Over https through a proxy, the first head answers CONNECT.
  const bool connectHead = tunnelled_ && !out.facts.proxy.empty() && !connectHeadEnded_;
  // The proxy is known here because OnCurlText took it from libcurl's words before any header
  // came. This branch returns for each line of that head, so nothing of the proxy's answer ends up
  // in the status line or headers of the server's reply.
  if (connectHead) {
    if (StartsWith(line, "HTTP/")) {
      // In "HTTP/1.1 403 Forbidden" the spaces are at 8 and 12, and the reason is what follows the
      // second. Without a second space the reason is empty. The npos test on the first is needed
      // because npos + 1 wraps to 0 and would search the line from its start again.
      const std::size_t code = line.find(' ');
      const std::size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
      facts.connectReason =
          reason == std::string_view::npos ? std::string() : ReadableText(line.substr(reason + 1));
      Tell("proxy's answer to CONNECT: " + ReadableText(line));
    } else if (line.empty()) {
      connectHeadEnded_ = true;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      // squid's own account of what went wrong.
      if (SameName(line.substr(0, colon), "X-Squid-Error")) {
        facts.connectError = ReadableText(Trimmed(line.substr(colon + 1)));
        Tell("proxy's header " + ReadableText(line));
      }
    }
    return;
  }
  // A status line starts a new response, so all that was kept of the one before is dropped. After
  // a 103 and then a 200, only the 200's headers remain, although the lines already told stay in
  // out.lines.
  if (StartsWith(line, "HTTP/")) {
    out.statusLine = ReadableText(line);
    facts.httpVersion = ReadableText(line.substr(0, line.find(' ')));
    out.headers.clear();
    out.contentEncoding.clear();
    out.location.clear();
    facts.retryAfterSeconds.reset();
    facts.viaHeader = false;
    // An interim head leaves this false, so the blank line after "100 Continue" does not set
    // headEnded. Only the end of a final response's head does.
    facts.headBegun = !IsInterim(line);
    facts.headEnded = false;
    Tell("status line: " + out.statusLine);
    return;
  }
  if (line.empty()) {
    if (facts.headBegun) facts.headEnded = true;
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  for (const char* wanted : {"Content-Type", "Content-Length", "Transfer-Encoding",
                             "Content-Encoding", "Via", "Location", "Retry-After"}) {
    // A header sent twice is listed twice, while contentEncoding and location below keep the last
    // value alone.
    if (SameName(name, wanted)) {
      out.headers.push_back(ReadableText(line));
      Tell("header " + out.headers.back());
    }
  }
  const std::string value = ReadableText(Trimmed(line.substr(colon + 1)));
  if (SameName(name, "Content-Encoding")) out.contentEncoding = value;
  if (SameName(name, "Location")) out.location = value;
  // Its value is read by libcurl once the transfer ends.
  if (SameName(name, "Retry-After")) facts.retryAfterSeconds = 0.0;
  if (SameName(name, "Via")) facts.viaHeader = true;
}

// The server's certificate, once the TLS library has it.
void TransferWatch::TellCertificate(CURL* handle) {
  // The flag is set only once libcurl hands over a chain, so the calls from OnCurlText,
  // OnHeaderLine and OnPerformed each try again until one succeeds.
  if (certificateTold_ || !telling_) return;
  curl_certinfo* chain = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_CERTINFO, &chain) != CURLE_OK || chain == nullptr ||
      chain->num_of_certs <= 0) {
    return;
  }
  certificateTold_ = true;
  // Entry 0 is the server's own certificate; those of its issuers are not told. Each item is one
  // "Name:value" text, and the lines come in the order of libcurl's list, not of the table below.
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
    // Counted before anything that may run out of memory, so that OnProgress sees a sign of life
    // in any case. The connection, TLS and certificate come before the header itself, to keep the
    // told lines in the order things happened.
    ++headerLines_;
    TellConnection(handle);
    // While the connection is open: a TLS library that does not say it.
    const bool tlsUntold = telling_ && out.tls.empty();
    // Used only while OnCurlText has found no "SSL connection using" line, and tried at each
    // header line until it gives a text.
    if (tlsUntold) out.tls = TlsSessionOf(handle);
    if (tlsUntold && !out.tls.empty()) Tell("TLS: " + out.tls);
    TellCertificate(handle);
    OnHeader(std::string_view(line, length));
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
      // The proxy and connection branches come before the telling_ test because a list needs their
      // facts too. OnHeader relies on facts.proxy to recognise the answer to CONNECT.
      if (StartsWith(line, "Uses proxy env variable")) {
        // libcurl names no_proxy when it reads it, whether or not it matches.
        const std::string_view variable = line.substr(24);
        if (StartsWith(variable, "no_proxy") || StartsWith(variable, "NO_PROXY")) {
          out.facts.noProxy = QuotedValue(line);
        } else {
          out.proxyWords = ReadableText(line);
          out.facts.proxy = QuotedValue(line);
          Tell("proxy: " + out.proxyWords);
        }
      } else if (StartsWith(line, "Connected to ")) {
        // As it happens, so that a silent server shows the connection at once.
        TellConnection(handle, true);
      } else if (!telling_) {
        continue;
      } else if (StartsWith(line, "SSL connection using")) {
        // 20 is the length of "SSL connection using"; what is left is the protocol and cipher, as
        // in "TLSv1.3 / TLS_AES_256_GCM_SHA384".
        out.tls = ReadableText(Trimmed(line.substr(20)));
        Tell("TLS: " + out.tls);
      } else if (line.find("SSL certificate verify") != std::string_view::npos ||
                 StartsWith(line, "SSL certificate problem")) {
        // Tried first so that, if libcurl has the certificate by now, its lines stand before the
        // verdict on it.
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
  // Header lines count as well as body bytes, because the body count stays the same while a head
  // arrives. When either has changed, the silence told below is 0; otherwise it grows from the
  // last change.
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
    // The -1 goes out before the work below, so the live line ends first and any line told from
    // here on comes after it.
    if (onSilence) onSilence(-1.0);
    TransferFacts& facts = out.facts;
    facts.ran = true;
    facts.curlCode = static_cast<int>(code);
    out.delivered = wholeReply;
    // libcurl's error buffer has the particulars of this failure; when it is empty, the general
    // text for the code stands in.
    if (code != CURLE_OK) {
      facts.curlMessage =
          ErrorBuffer()[0] != '\0' ? ReadableText(ErrorBuffer()) : curl_easy_strerror(code);
    }
    // The sink refuses a piece only when the body would pass the cap or memory ran out.
    out.overCap = code == CURLE_WRITE_ERROR;
    // For a transfer that ended before any header line, these are the last chance to tell what it
    // connected to and the certificate it was shown.
    TellConnection(handle);
    TellCertificate(handle);
    // Has to follow the last OnHeader call, whose mark decides whether Retry-After is read at all.
    ReadInfo(handle, telling_, out);
    // The rules read the library's own buffer; --explain shows a copy.
    if (telling_) out.body.assign(body.TerminatedText(), body.size());
  } catch (const std::bad_alloc&) {
    // As above.
  }
}

// The names are string literals, so the pointer stays good for the whole run and is not to be
// freed.
const char* CurlCodeName(CURLcode code) {
  switch (code) {
// The name is written once and serves as both the case label and the text, so the two cannot
// differ. A code added here must exist in the curl headers the tool is built with.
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
  // Reached by any code not listed above, so the result is never null.
  return "CURLE_(another code)";
}

}  // namespace zarngeo_cli
