// SPDX-License-Identifier: MIT
#include "transfer_cause.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>

#include <curl/curl.h>

#include "printable_text.h"

namespace zarngeo_cli {
namespace {

// Puts the end of a transfer into words for a reader, followed by the codes behind them in
// parentheses. TransferCause collects the codes and asks Words for the sentence; Words chooses by
// libcurl code and names the server or proxy through PlaceOf and Where. Where one libcurl code
// covers several causes, TimedOutByTool, NoHttpHead and searches in libcurl's message text tell
// them apart. Parsed URLs are owned by a unique_ptr with the deleter below, so the handle is
// released on every return.
struct UrlCleanup {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

// Copies the part and gives libcurl's string back with curl_free. A part the URL lacks comes back
// empty, which callers take as "not there" and not as an error.
std::string Part(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string value = text;
  curl_free(text);
  return value;
}

// A system's "connection refused": POSIX's, or Winsock's WSAECONNREFUSED.
bool Refused(long osError) { return osError == ECONNREFUSED || osError == 10061; }

// "2 s", "0.5 s"
std::string Seconds(long milliseconds) {
  // %g prints at most six significant digits, so 32 bytes are enough for any long.
  char text[32];
  (void)std::snprintf(text, sizeof text, "%g s", static_cast<double>(milliseconds) / 1000.0);
  return text;
}

std::string Where(const UrlPlace& place) {
  if (place.host.empty()) return "the server";
  // Gives "example.org port 443", or just the host when no port is known.
  return ReadableText(place.host) + (place.port.empty() ? "" : " port " + place.port);
}

std::string Words(const ExplainedTransfer& t, const std::string& url, long maxMilliseconds) {
  const UrlPlace place = PlaceOf(url);
  const std::string server = Where(place);
  const std::string proxy = "the proxy " + Where(PlaceOf(t.proxyUsed));
  switch (t.code) {
    case CURLE_OK:
      return "the reply ended inside its head";
    case CURLE_UNSUPPORTED_PROTOCOL:
      // libcurl uses this code both for a reply without a head and for a scheme it does not take,
      // so the message is checked before the scheme is blamed.
      if (NoHttpHead(t)) return "the reply from " + server + " has no HTTP head";
      return "the scheme " + ReadableText(place.scheme) + " is not queried (http and https only)";
    case CURLE_URL_MALFORMAT:
      for (const char c : url) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass as control
        // bytes; the cast keeps them out.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return "the URL holds spaces or control bytes";
      }
      return "libcurl cannot read the URL";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "the proxy's host name does not resolve";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "the host name " + ReadableText(place.host) + " does not resolve";
    case CURLE_COULDNT_CONNECT:
      // With a proxy in use the failed connection was the one to the proxy, so the proxy is named
      // and not the server.
      if (!t.proxyUsed.empty()) {
        return Refused(t.osError) ? "connection refused by " + proxy : "no connection to " + proxy;
      }
      return Refused(t.osError) ? "connection refused by " + server : "no connection to " + server;
    case CURLE_WEIRD_SERVER_REPLY:
      return "the reply from " + server + " is not HTTP";
    case CURLE_PARTIAL_FILE:
      return "the body was cut short";
    case CURLE_WRITE_ERROR:
      return "the body passed the library's 1 MiB cap";
    case CURLE_OUT_OF_MEMORY:
      return "memory ran out";
    case CURLE_OPERATION_TIMEDOUT:
      // The order matters: the tool's own limit first, then libcurl's silence bound by its
      // wording, and what remains is put down to the connect limit.
      if (TimedOutByTool(t, maxMilliseconds)) {
        return "no whole reply from " + server + " within --max-time " + Seconds(maxMilliseconds);
      }
      if (t.curlMessage.find("too slow") != std::string::npos) {
        return "300 s without a byte from " + server;
      }
      return "no connection to " + server + " within 300 s";
    case CURLE_SSL_CONNECT_ERROR:
      return "the TLS handshake with " + server + " failed";
    case CURLE_ABORTED_BY_CALLBACK:
      return t.interrupted ? "interrupted" : "ended by the tool";
    case CURLE_GOT_NOTHING:
      return server + " closed the connection without a reply";
    case CURLE_SEND_ERROR:
      return "the connection to " + server + " broke while sending";
    case CURLE_RECV_ERROR:
    case CURLE_PROXY:
      // A CONNECT answer of 300 or more, such as 407, means that the tunnel was never opened. It
      // is tested before either code's own wording, as both can end this way.
      if (t.connectCode >= 300) return "the proxy refused the tunnel to " + server;
      if (t.code == CURLE_PROXY) return proxy + " failed";
      return "the connection to " + server + " broke while receiving";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "the certificate of " + ReadableText(place.host) + " is not trusted";
    default:
      break;
  }
  return curl_easy_strerror(t.code);
}

}  // namespace

UrlPlace PlaceOf(const std::string& url) {
  UrlPlace place;
  const std::unique_ptr<CURLU, UrlCleanup> parsed(curl_url());
  // Guessing the scheme lets "example.org/x" parse, and allowing unsupported schemes lets Words
  // name the one it turns down. A URL that still fails to parse leaves all parts empty, and Where
  // then says "the server".
  if (!parsed || url.empty() ||
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return place;
  }
  place.scheme = Part(parsed.get(), CURLUPART_SCHEME, 0);
  place.host = Part(parsed.get(), CURLUPART_HOST, 0);
  // Asks for the scheme's default port when the URL has none, so an https URL yields 443.
  place.port = Part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return place;
}

// The time has to reach the limit less 50 ms: for 2000 ms, 1,950,000 microseconds count and
// 1,900,000 do not. The limit is widened to curl_off_t before it is multiplied, as a 32-bit long
// could overflow. A limit of 0 gives false.
bool TimedOutByTool(const ExplainedTransfer& transfer, long maxMilliseconds) {
  // libcurl's words for its silence bound say "too slow"; the tool's bound
  // is the only other limit on a transfer short of the 300 s connect.
  return maxMilliseconds > 0 && transfer.code == CURLE_OPERATION_TIMEDOUT &&
         transfer.curlMessage.find("too slow") == std::string::npos &&
         transfer.totalMicroseconds + 50'000 >= curl_off_t{maxMilliseconds} * 1000;
}

bool NoHttpHead(const ExplainedTransfer& transfer) {
  // Rests on libcurl's wording; without "HTTP/0.9" in the message the failure is treated as one of
  // the scheme.
  return transfer.code == CURLE_UNSUPPORTED_PROTOCOL &&
         transfer.curlMessage.find("HTTP/0.9") != std::string::npos;
}

std::string TransferCause(const ExplainedTransfer& t, const std::string& url,
                          long maxMilliseconds) {
  // A transfer that never started has no codes to show, so its own text is returned alone.
  if (!t.started) return t.notStarted;
  std::string details;
  const auto add = [&details](const std::string& part) {
    details += (details.empty() ? "" : ", ") + part;
  };
  if (t.httpStatus > 0) add("HTTP " + std::to_string(t.httpStatus));
  if (t.connectCode > 0) add("CONNECT answered " + std::to_string(t.connectCode));
  if (t.code != CURLE_OK) add("libcurl " + std::to_string(static_cast<int>(t.code)));
  if (!t.proxyUsed.empty()) add("proxy " + ReadableText(t.proxyUsed));
  const std::string words = Words(t, url, maxMilliseconds);
  // A refused connection without a proxy reads "connection refused by example.org port 443
  // (libcurl 7)"; a body cut short after a 200 ends in "(HTTP 200, libcurl 18)".
  return details.empty() ? words : words + " (" + details + ")";
}

}  // namespace zarngeo_cli
