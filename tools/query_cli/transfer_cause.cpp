// SPDX-License-Identifier: MIT
#include "transfer_cause.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>

#include <curl/curl.h>

#include "printable_text.h"

namespace zarngeo_cli {
namespace {

// Puts a failed transfer into words for a person. TransferCause has PlainCause choose the words,
// then adds the numbers in brackets. PlainCause goes by libcurl's code; where one code covers
// several failures, the predicates further down tell them apart by libcurl's message, by whether a
// connection was made, or by the proxy's answer to CONNECT. PlaceOf and WhereOf name the server or
// proxy in question. The functions share no state and work from their arguments alone.
struct UrlCleanup {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

// Copies the part so that libcurl's own string can be freed here. A part that is missing and one
// that cannot be read both come back empty.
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
  // %g prints at most six significant digits, so the buffer holds any long: 1234567 ms reads
  // "1234.57 s".
  char text[32];
  (void)std::snprintf(text, sizeof text, "%g s", static_cast<double>(milliseconds) / 1000.0);
  return text;
}

// A search from the end that starts at index 0 can match only there, so the rest of the text is
// not scanned.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool HoldsSpaceOrControl(const std::string& url) {
  return std::any_of(url.begin(), url.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the <= 0x20 test; UTF-8
    // text in a URL would then count as control bytes.
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

// The words of a failure, before the details in brackets.
std::string PlainCause(const TransferFacts& t, const std::string& url) {
  const UrlPlace place = PlaceOf(url);
  const std::string server = WhereOf(place);
  const std::string proxy = "the proxy " + WhereOf(PlaceOf(t.proxy));
  switch (static_cast<CURLcode>(t.curlCode)) {
    case CURLE_OK:
      return "the reply ended inside its head";
    case CURLE_UNSUPPORTED_PROTOCOL:
      // One code, three failures: the two that come from a server's reply are ruled out first, and
      // what remains is a scheme that was refused.
      if (NoHttpHead(t)) return "the reply from " + server + " has no HTTP head";
      if (UnsupportedHttpVersion(t, url)) {
        return "the reply from " + server + " is of an HTTP version libcurl does not take";
      }
      return "the scheme " + ReadableText(place.scheme) + " is not queried (http and https only)";
    case CURLE_URL_MALFORMAT:
      if (HoldsSpaceOrControl(url)) return "the URL holds spaces or control bytes";
      return "libcurl cannot read the URL";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "the proxy's host name does not resolve";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "the host name " + ReadableText(place.host) + " does not resolve";
    case CURLE_COULDNT_CONNECT: {
      // With a proxy set, the connection that failed is the one to the proxy, so the proxy is
      // named and not the server.
      const std::string to = t.proxy.empty() ? server : proxy;
      return Refused(t.osError) ? "connection refused by " + to : "no connection to " + to;
    }
    case CURLE_WEIRD_SERVER_REPLY:
      return "the reply from " + server + " is not HTTP";
    case CURLE_PARTIAL_FILE:
      return "the body was cut short";
    case CURLE_WRITE_ERROR:
      return "the body passed the library's 1 MiB cap";
    case CURLE_OUT_OF_MEMORY:
      return "memory ran out";
    case CURLE_OPERATION_TIMEDOUT:
      if (TimedOutByTool(t)) {
        return "no whole reply from " + server + " within --max-time " + Seconds(t.maxMilliseconds);
      }
      // The library's silence bound runs once connected; before that, its
      // connect bound.
      if (!t.connectedTo.empty()) return "300 s without a byte from " + server;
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
      // Either code can follow a proxy's refusal of CONNECT, so the proxy's answer is looked at
      // first. kNone leaves this inner switch, and the words then depend on the code alone.
      switch (TunnelAnswerOf(t)) {
        case TunnelAnswer::kRefused:
          return "the proxy refused the tunnel to " + server;
        case TunnelAnswer::kWantsLogin:
          return "the proxy wants a login for the tunnel to " + server;
        case TunnelAnswer::kOriginRefused:
          return "connection refused by " + server + " behind the proxy";
        case TunnelAnswer::kOriginUnresolved:
          return "the proxy could not resolve " + ReadableText(place.host);
        case TunnelAnswer::kOriginUnreached:
          return "the proxy could not connect to " + server;
        case TunnelAnswer::kNone:
          break;
      }
      if (t.curlCode == CURLE_PROXY) return proxy + " failed";
      return "the connection to " + server + " broke while receiving";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "the certificate of " + ReadableText(place.host) + " is not trusted";
    default:
      break;
  }
  // Codes without words of their own above get libcurl's general text for the code.
  return curl_easy_strerror(static_cast<CURLcode>(t.curlCode));
}

}  // namespace

UrlPlace PlaceOf(const std::string& url) {
  UrlPlace place;
  const std::unique_ptr<CURLU, UrlCleanup> parsed(curl_url());
  if (!parsed || url.empty() ||
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return place;
  }
  place.scheme = Part(parsed.get(), CURLUPART_SCHEME, 0);
  // UnsupportedHttpVersion compares with "http" and "https" in lower case. The cast is needed
  // because tolower is undefined for negative values other than EOF.
  for (char& c : place.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  place.host = Part(parsed.get(), CURLUPART_HOST, 0);
  // An https URL without a port gives "443".
  place.port = Part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return place;
}

std::string WhereOf(const UrlPlace& place) {
  if (place.host.empty()) return "the server";
  return ReadableText(place.host) + (place.port.empty() ? "" : " port " + place.port);
}

bool TimedOutByTool(const TransferFacts& transfer) {
  // libcurl's words for its silence bound say "too slow"; the tool's bound
  // is the only other limit on a transfer short of the 300 s connect.
  return transfer.maxMilliseconds > 0 && transfer.curlCode == CURLE_OPERATION_TIMEDOUT &&
         transfer.curlMessage.find("too slow") == std::string::npos &&
         transfer.totalMicroseconds + 50'000 >= transfer.maxMilliseconds * 1000LL;
}

// Rests on the wording of libcurl's message, since the code alone does not tell this from a
// refused scheme.
bool NoHttpHead(const TransferFacts& transfer) {
  return transfer.curlCode == CURLE_UNSUPPORTED_PROTOCOL &&
         transfer.curlMessage.find("HTTP/0.9") != std::string::npos;
}

bool UnsupportedHttpVersion(const TransferFacts& transfer, const std::string& url) {
  // libcurl refuses a scheme before it connects; past a connection, the
  // same code is the server's status line.
  const std::string scheme = PlaceOf(url).scheme;
  return transfer.curlCode == CURLE_UNSUPPORTED_PROTOCOL && !NoHttpHead(transfer) &&
         (scheme == "http" || scheme == "https") && !transfer.connectedTo.empty();
}

// The order of the tests matters: each relies on the ones before it. Code 0 (no CONNECT answer)
// and 200 both give kNone, 407 is taken out before the other codes below 500, and only from 500 up
// is the proxy's error header read.
TunnelAnswer TunnelAnswerOf(const TransferFacts& t) {
  const long code = t.connectCode;
  if (code < 300) return TunnelAnswer::kNone;
  if (code == 407) return TunnelAnswer::kWantsLogin;
  if (code < 500) return TunnelAnswer::kRefused;
  // squid names its error in X-Squid-Error: "ERR_CONNECT_FAIL 111" with the
  // system's error number (111, ECONNREFUSED on Linux), "ERR_DNS_FAIL 0".
  if (StartsWith(t.connectError, "ERR_CONNECT_FAIL")) {
    // 16 is the length of "ERR_CONNECT_FAIL". "ERR_CONNECT_FAIL 111" leaves " 111", a refusal; a
    // header that ends right after the name leaves an empty string, which is valid and gives
    // kOriginUnreached.
    const std::string number = t.connectError.substr(16);
    return number == " 111" || number == " 61" || number == " 10061"
               ? TunnelAnswer::kOriginRefused
               : TunnelAnswer::kOriginUnreached;
  }
  if (StartsWith(t.connectError, "ERR_DNS_FAIL")) return TunnelAnswer::kOriginUnresolved;
  return TunnelAnswer::kOriginUnreached;
}

bool PlainHttpAnsweredTls(const TransferFacts& transfer) {
  return transfer.curlCode == CURLE_SSL_CONNECT_ERROR &&
         transfer.curlMessage.find("wrong version number") != std::string::npos;
}

std::string TransferCause(const TransferFacts& t, const std::string& url) {
  // A transfer that never ran has no codes to show, so its reason is returned without brackets.
  if (!t.ran) return t.notStarted;
  std::string details;
  const auto add = [&details](const std::string& part) {
    details += (details.empty() ? "" : ", ") + part;
  };
  // Details are added only when set: a body cut short after status 200 reads "the body was cut
  // short (HTTP 200, libcurl 18)".
  if (t.httpStatus > 0) add("HTTP " + std::to_string(t.httpStatus));
  if (t.connectCode > 0) add("CONNECT answered " + std::to_string(t.connectCode));
  if (t.curlCode != CURLE_OK) add("libcurl " + std::to_string(t.curlCode));
  if (!t.proxy.empty()) add("proxy " + ReadableText(t.proxy));
  const std::string words = PlainCause(t, url);
  return details.empty() ? words : words + " (" + details + ")";
}

}  // namespace zarngeo_cli
