// SPDX-License-Identifier: MIT
#include "explain_report.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include <curl/curl.h>

#include "platform.h"
#include "printable_text.h"
#include "reply/reply_sink.h"
#include "transfer_cause.h"

namespace zarngeo_cli {
namespace {

// The proxy variables libcurl reads (it ignores HTTP_PROXY in upper case).
constexpr const char* kProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF, and bytes from 0x80 on are negative where char is signed.
std::string Lowered(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// "http", "https", another scheme, or empty when the URL names none.
std::string SchemeOf(const std::string& url) {
  const std::size_t end = url.find("://");
  if (end == std::string::npos) return {};
  return Lowered(std::string_view(url).substr(0, end));
}

// Bytes past 0x7F after the "?" and before any "#".
bool HoldsNonAsciiQuery(const std::string& url) {
  const std::size_t query = url.find('?');
  if (query == std::string::npos) return false;
  // Without a # this is npos, the largest size_t, so the loop then ends at the size of the URL.
  const std::size_t fragment = url.find('#', query);
  for (std::size_t i = query + 1; i < url.size() && i < fragment; ++i) {
    if (static_cast<unsigned char>(url[i]) >= 0x80) return true;
  }
  return false;
}

bool HoldsSpaceOrControl(const std::string& url) {
  return std::any_of(url.begin(), url.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

void AddRequest(const std::string& url, std::int16_t form, Explanation& e) {
  e.request.push_back("URL: " + ReadableText(url));
  if (HoldsSpaceOrControl(url)) {
    e.request.emplace_back(
        "the URL holds spaces or control bytes (shown escaped): libcurl refuses "
        "those; percent-encode them (%20, %1B)");
  }
  if (HoldsNonAsciiQuery(url)) {
    e.request.emplace_back(
        "the query string holds bytes that are not ASCII: libcurl sends them as they are (it "
        "percent-encodes only the path)");
    e.hints.emplace_back(
        "percent-encode the query string's bytes that are not ASCII (\"\xc3\xa9\" as %C3%A9): "
        "libcurl sends them raw, and a server may refuse them or read them in another encoding");
  }
  const std::string scheme = SchemeOf(url);
  if (scheme == "http" || scheme == "https") {
    e.request.push_back("scheme " + scheme + ": allowed (the library queries http and https)");
  } else if (scheme.empty()) {
    e.request.emplace_back("no scheme: libcurl guesses one from the host name (http for most)");
  } else {
    e.request.push_back("scheme " + ReadableText(scheme) +
                        ": not allowed, the library queries http and https only");
    e.hints.push_back("the scheme " + ReadableText(scheme) +
                      " is refused before anything is sent: use http:// or https://");
  }
  std::string set;
  for (const char* name : kProxyVariables) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') {
      set += std::string(set.empty() ? "" : ", ") + name + "=" + ReadableText(value);
    }
  }
  e.request.push_back(set.empty() ? "proxy: no proxy variable in the environment"
                                  : "proxy variables in the environment: " + set);
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') {
      e.request.push_back(std::string(name) + " is set, but the library does not read it " +
                          "(the curl tool does): certificates are checked against the system's " +
                          "store");
    }
  }
  for (const std::string& note : SystemProxyNotes()) e.request.push_back(note);
  e.request.push_back(LibcurlAndItsParts());
  e.request.push_back("reply form " + std::to_string(form) +
                      (form == 0   ? " (flat)"
                       : form == 1 ? " (nested)"
                                   : " (no rules)"));
}

std::string HttpStatusHint(const QueryReport& report, const ExplainedTransfer& t) {
  const TransferFacts& f = report.transfer;
  const long status = f.httpStatus;
  const std::string answered = "the server answered HTTP " + std::to_string(status);
  if (status >= 300 && status < 400) {
    // libcurl resolves a relative Location against the URL.
    const std::string target = !f.redirectUrl.empty() ? ReadableText(f.redirectUrl) : t.location;
    return answered + ", a redirect: the library never follows redirects, so query " +
           (target.empty() ? std::string("the URL it names") : "the URL in Location, " + target) +
           ", instead";
  }
  if (status == 429) {
    return answered +
           ", too many requests: the service turns away queries that come too fast or past "
           "a quota, whatever the request" +
           (f.retryAfterSeconds
                ? "; it asks for a wait of " +
                      std::to_string(static_cast<long>(*f.retryAfterSeconds)) + " s (Retry-After)"
                : std::string()) +
           ". Ask again later: --rate keeps a list below the service's rate, and --retry asks "
           "again after the wait";
  }
  if (status >= 400 && status < 500) {
    return answered +
           ": the request, the path or the key is likely wrong (the library reads the body "
           "whatever the status)";
  }
  if (status >= 500 && status < 600) {
    if (!f.proxy.empty() && PlaceOf(report.url).scheme != "https") {
      return "HTTP " + std::to_string(status) +
             " came through the proxy: the proxy, or the origin server behind it, failed, not "
             "the request";
    }
    return answered + ": the server failed, not the request; the body may say why";
  }
  return {};
}

// What a proxy's answer to CONNECT means.
std::string TunnelHint(const QueryReport& report) {
  const TransferFacts& f = report.transfer;
  const UrlPlace place = PlaceOf(report.url);
  const std::string server = WhereOf(place);
  const std::string answered =
      "the proxy answered CONNECT with " + std::to_string(f.connectCode) +
      (f.connectError.empty() ? std::string() : " (X-Squid-Error: " + f.connectError + ")");
  switch (TunnelAnswerOf(f)) {
    case TunnelAnswer::kRefused:
      return "the proxy refused the tunnel (it answered CONNECT with " +
             std::to_string(f.connectCode) + "): its rules do not let it reach " + server +
             "; set no_proxy for the host if it should be reached directly";
    case TunnelAnswer::kWantsLogin:
      return answered +
             ": it wants a login (Proxy-Authorization); give it in the proxy variable as "
             "http://user:password@host:port";
    case TunnelAnswer::kOriginRefused:
      return answered + ": the proxy let the tunnel through, but " + server +
             " refused the proxy's connection: is the service running, and are the host and "
             "port right?";
    case TunnelAnswer::kOriginUnresolved:
      return answered + ": the proxy could not resolve " + ReadableText(place.host) +
             ": check its spelling, and the proxy's name service";
    case TunnelAnswer::kOriginUnreached:
      return answered + ": the proxy could not connect to " + server +
             " (its error page may say why): is the service running, and are the host and "
             "port right?";
    case TunnelAnswer::kNone:
      break;
  }
  return {};
}

// A no_proxy entry with a port: libcurl matches the hosts of no_proxy
// without ports, so such an entry matches nothing.
std::string NoProxyPortEntry(const std::string& noProxy) {
  std::size_t start = 0;
  while (start <= noProxy.size()) {
    std::size_t end = noProxy.find(',', start);
    if (end == std::string::npos) end = noProxy.size();
    std::string entry = noProxy.substr(start, end - start);
    const std::size_t first = entry.find_first_not_of(' ');
    entry = first == std::string::npos ? std::string() : entry.substr(first);
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    // "host:port" or "[::1]:port"; a bare IPv6 address has several colons.
    const std::size_t colon = entry.rfind(':');
    const bool bracketed = !entry.empty() && entry[0] == '[';
    if (colon != std::string::npos &&
        (bracketed ? entry.find(']') < colon : entry.find(':') == colon)) {
      return entry;
    }
    start = end + 1;
  }
  return {};
}

// Whether a reply came from a proxy that answers for the origin: over http
// through a proxy, or named in Via.
bool FromAProxy(const QueryReport& report) {
  const TransferFacts& f = report.transfer;
  return f.headBegun &&
         (f.viaHeader || (!f.proxy.empty() && PlaceOf(report.url).scheme != "https"));
}

void AddTransferHints(Explanation& e) {
  const QueryReport& report = e.report;
  const TransferFacts& f = report.transfer;
  const ExplainedTransfer& t = e.transfer;
  const bool proxied = !f.proxy.empty();
  const std::string proxyShown = ReadableText(f.proxy);
  const std::string bound = f.maxMilliseconds > 0 ? " (here --max-time ended it first)" : "";
  // What the TLS library's words mean on this system (Schannel's on Windows).
  const std::string tlsHint =
      f.curlCode == CURLE_OK ? std::string() : TlsFailureHint(f.curlCode, f.curlMessage);
  if (!tlsHint.empty()) e.hints.push_back(tlsHint);
  switch (static_cast<CURLcode>(f.curlCode)) {
    case CURLE_OK:
      if (!t.delivered) {
        e.hints.emplace_back(
            "the server closed the connection in the middle of the reply's head: it "
            "crashed, was cut off, or is not an HTTP server");
      }
      break;
    case CURLE_COULDNT_CONNECT:
      e.hints.push_back(proxied ? "the proxy " + proxyShown +
                                      " refused the connection, so no request reached the "
                                      "service: is the proxy running, and is the proxy variable "
                                      "right?"
                                : "nothing accepted the connection: is the service running, and "
                                  "are the host and port right?");
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      e.hints.push_back(
          "the host name does not resolve: check its spelling and the machine's "
          "name service (DNS, " +
          std::string(kHostsFile) + ")");
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
      e.hints.emplace_back("the proxy named in the environment does not resolve");
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      if (NoHttpHead(f)) {
        e.hints.emplace_back(
            "the reply had no HTTP head (libcurl calls it HTTP/0.9): the server does not speak "
            "HTTP, or the port is another service's (https:// for a TLS port)");
      } else if (UnsupportedHttpVersion(f, report.url)) {
        e.hints.push_back(
            "the server's status line names an HTTP version libcurl does not take (" +
            ReadableText(f.curlMessage) +
            "): libcurl speaks HTTP/1.0 and 1.1, and HTTP/2 where it was built with it (over "
            "https, or when asked for); the server, or something before it, answers otherwise");
      } else if (const std::string scheme = PlaceOf(report.url).scheme;
                 scheme == "http" || scheme == "https" || scheme.empty()) {
        e.hints.emplace_back("libcurl refused the scheme: the library queries http and https only");
      }
      break;
    case CURLE_SSL_CONNECT_ERROR:
      e.hints.emplace_back(
          "the TLS handshake failed: when the port serves plain http, OpenSSL reads its "
          "answer as a TLS record of a wrong version; query it with http:// instead. "
          "Otherwise the server speaks no TLS version or cipher in common with libcurl");
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      if (!tlsHint.empty()) break;  // said in the system's own terms
      e.hints.push_back(
          "the server's certificate is not trusted by the system's store: the library takes no "
          "CA option, so the certificate must chain to a root the system trusts. To trust a "
          "private CA, add its certificate to the system's store (" +
          std::string(kPrivateCaSteps) +
          "); CURL_CA_BUNDLE and SSL_CERT_FILE, which the curl tool reads, have no effect on "
          "the library");
      break;
    case CURLE_PARTIAL_FILE:
      e.hints.emplace_back(
          "the body ended before all that its head announced (its Content-Length, or a chunked "
          "body's last chunk): the server, or something between it and the host, cut it short");
      break;
    case CURLE_OPERATION_TIMEDOUT:
      if (f.headBegun && !f.headEnded) {
        e.hints.push_back(
            std::string(proxied ? "the reply through the proxy stopped" : "the server sent") +
            " half a head, then nothing: the library waits for 300 s of silence before it "
            "gives up" +
            bound);
      } else if (!f.headBegun && proxied && !f.connectedTo.empty()) {
        e.hints.push_back(
            "the proxy " + proxyShown +
            " accepted the connection, but no answer came through it: the proxy, or the server "
            "behind it, is silent; the library waits for 300 s of silence before it gives up" +
            bound);
      } else if (!f.headBegun && !f.connectedTo.empty()) {
        e.hints.push_back(
            "the server accepted the connection but sent nothing: the library waits for 300 s "
            "of silence before it gives up" +
            bound);
      }
      break;
    default:
      break;
  }
  const std::string tunnelHint = TunnelHint(report);
  const std::string noProxyPort = NoProxyPortEntry(f.noProxy);
  if (!tunnelHint.empty()) {
    e.hints.push_back(noProxyPort.empty() || TunnelAnswerOf(f) != TunnelAnswer::kRefused
                          ? tunnelHint
                          : tunnelHint.substr(0, tunnelHint.find("; set no_proxy")));
  }
  const std::string statusHint = HttpStatusHint(report, t);
  if (!statusHint.empty()) e.hints.push_back(statusHint);
  if (!t.contentEncoding.empty() && Lowered(t.contentEncoding) != "identity") {
    e.hints.push_back("the reply came with Content-Encoding: " + t.contentEncoding +
                      ", which the library never asks for: the body reaches the rules encoded, "
                      "not as JSON text");
  }
  // A reply that came, through a proxy that answers for the origin (http).
  if (FromAProxy(report)) {
    e.hints.push_back(
        std::string("the reply came from a proxy, not necessarily from the service: over http "
                    "a proxy answers for the origin (its error pages included)") +
        (noProxyPort.empty() ? "; set no_proxy for the service's host if it should be reached "
                               "directly"
                             : ""));
  }
  if (proxied && !noProxyPort.empty()) {
    e.hints.push_back("no_proxy names " + ReadableText(noProxyPort) +
                      " with a port: libcurl matches the hosts of no_proxy without ports, so "
                      "it matches nothing; write the host alone");
  }
}

void AddTransfer(Explanation& e) {
  const QueryReport& report = e.report;
  const TransferFacts& f = report.transfer;
  const ExplainedTransfer& t = e.transfer;
  std::vector<std::string>& lines = e.transferLines;
  if (!f.ran) {
    lines.push_back(f.notStarted);
    lines.emplace_back("the record is left untouched: ZarnGeoQuery returns -1");
    return;
  }
  lines = t.lines;
  if (f.proxy.empty() && !f.noProxy.empty()) {
    lines.push_back("proxy: none, no_proxy (" + ReadableText(f.noProxy) +
                    ") names the host or none of the proxy variables applies: the query went "
                    "directly");
  }
  if (f.connectCode > 0) {
    lines.push_back("the proxy answered CONNECT with " + std::to_string(f.connectCode));
  }
  if (!f.redirectUrl.empty() && f.redirectUrl != t.location) {
    lines.push_back("Location resolved against the URL: " + ReadableText(f.redirectUrl));
  }
  lines.push_back("body: " + std::to_string(t.body.size()) + " bytes");
  if (!t.times.empty()) {
    std::string times = "times:";
    for (const std::string& time : t.times) times += (times.size() > 6 ? ", " : " ") + time;
    lines.push_back(times);
  }
  const auto code = static_cast<CURLcode>(f.curlCode);
  if (code != CURLE_OK) {
    lines.push_back("failed: libcurl code " + std::to_string(f.curlCode) + " (" +
                    CurlCodeName(code) + "): " + f.curlMessage);
  } else if (!t.delivered) {
    lines.emplace_back(
        "failed: the reply ended inside its head (no blank line after the headers), "
        "so it is not a whole reply");
  }
  if (TimedOutByTool(f)) lines.emplace_back("the query ran past --max-time, the tool's own bound");
  if (f.interrupted) lines.emplace_back("interrupted: the tool ended the transfer");
  if (t.overCap) {
    lines.push_back("the body would pass " + std::to_string(zarngeo::ReplyBuffer::kMaxBodyBytes) +
                    " bytes (1 MiB), the most the library takes, so it refused the rest "
                    "(or memory ran out)");
    e.hints.emplace_back(
        "the reply is over the library's 1 MiB cap: ask the service for less "
        "(one place, fewer fields)");
  }
  if (!t.delivered) lines.emplace_back("the record is left untouched: ZarnGeoQuery returns -1");
  AddTransferHints(e);
}

// What the service said: the first bytes of the body as text.
constexpr std::size_t kBodyBytesShown = 512;

// Cuts before escaping, so 512 counts bytes of the body and the text shown can be longer. The cut
// may fall inside a UTF-8 character.
std::string BodyText(const std::string& body) {
  return ReadableText(std::string_view(body).substr(0, kBodyBytesShown));
}

// The raw bytes are listed even when the reply was not whole, so a body cut short can still be
// seen. For 600 bytes the line begins "600 bytes, the first 512:"; up to 512 it gives the size
// alone.
std::vector<std::string> BodyLines(const Explanation& e) {
  const std::string& body = e.transfer.body;
  std::vector<std::string> lines;
  if (!body.empty()) {
    lines.push_back(std::to_string(body.size()) + " bytes" +
                    (body.size() > kBodyBytesShown
                         ? ", the first " + std::to_string(kBodyBytesShown)
                         : std::string()) +
                    ": " + BodyText(body));
  }
  // Past this point e.reply is used, which holds a full account only when bodyRead is set; it is
  // otherwise not filled in, or cut short by a lack of memory.
  if (!e.bodyRead) return lines;
  lines.insert(lines.end(), e.reply.body.begin(), e.reply.body.end());
  for (const std::string& member : e.reply.members) lines.push_back("member " + member);
  if (e.reply.membersLeftOut > 0) {
    lines.push_back("and " + std::to_string(e.reply.membersLeftOut) +
                    " more members with a string or number value");
  }
  return lines;
}

void AddJsonArray(std::string& json, const char* name, const std::vector<std::string>& lines) {
  json += std::string("\"") + name + "\":[";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    json += (i ? "," : "") + JsonString(WithoutSecrets(lines[i]));
  }
  json += "]";
}

void AddLines(std::string& text, const char* heading, const std::vector<std::string>& lines,
              const char* prefix = "  ") {
  if (lines.empty()) return;
  text += std::string(heading) + "\n";
  for (const std::string& line : lines) text += prefix + line + "\n";
}

}  // namespace

Explanation Explain(const std::string& url, const QueryOptions& options,
                    const ExplainHooks& hooks) {
  Explanation e;
  const std::int16_t form = zarngeo::ReplyFormOf(options.kind);
  AddRequest(url, form, e);
  // Shown for a person: without the passwords a URL or proxy carries.
  const auto show = [&](const std::string& text) {
    e.shown += WithoutSecrets(text);
    hooks.show(WithoutSecrets(text));
  };
  if (hooks.show) {
    std::string request;
    AddLines(request, "request", e.request);
    show(request);
  }
  QueryWatch watch(url, form, true);
  if (hooks.show) {
    watch.transferWatch.onLine = [&](const std::string& line) {
      show((watch.transferWatch.out.lines.size() == 1 ? "transfer\n  " : "  ") + line + "\n");
    };
  }
  watch.transferWatch.onSilence = hooks.silence;
  e.report = QueryThroughLibrary(url, options, watch);
  e.transfer = watch.transferWatch.out;
  AddTransfer(e);
  if (e.transfer.delivered) {
    e.reply = watch.replyTeller.explanation();
    e.bodyRead = watch.interpreted && !e.reply.outOfMemory;
    if (!e.bodyRead) {
      e.transferLines.emplace_back(
          "memory ran out while reading the body: ZarnGeoQuery returns -1 "
          "and leaves the record untouched");
    }
  }
  if (e.bodyRead) e.hints.insert(e.hints.end(), e.reply.hints.begin(), e.reply.hints.end());
  if (OutcomeOf(e.report) == Outcome::kNoCoordinates) {
    e.hints.emplace_back(
        "the code is 0, but no coordinates came as texts: the tool counts it as no position "
        "(exit status 1), though ZarnGeoQuery returns 0 with latitude and longitude 0");
  }
  return e;
}

std::string LibcurlAndItsParts() {
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  const auto by = [](const char* library, const char* version) {
    return version != nullptr ? library + std::string(version) : std::string("nothing");
  };
  return std::string("libcurl ") + curl->version + ", TLS by " + by("", curl->ssl_version) +
         ", HTTP/2 by " + by("nghttp2/", curl->nghttp2_version) + ", gzip by " +
         by("zlib/", curl->libz_version);
}

std::string ExplainedText(const Explanation& e) {
  std::string text;
  AddLines(text, "request", e.request);
  AddLines(text, "transfer", e.transferLines);
  AddLines(text, "body", BodyLines(e));
  if (e.bodyRead) {
    AddLines(text, "rules", e.reply.rules);
    text += "  ZarnGeoQuery returns " + std::to_string(e.report.status) + "\n";
  }
  AddLines(text, "hints", e.hints, "  - ");
  return WithoutSecrets(text) + ReadableLine(e.report) + "\n";
}

std::string ExplainedJson(const Explanation& e) {
  std::string json = JsonLine(e.report);
  json.pop_back();  // its closing brace
  json += R"(,"explain":{)";
  AddJsonArray(json, "request", e.request);
  json += R"(,"transfer":{)";
  AddJsonArray(json, "lines", e.transferLines);
  const ExplainedTransfer& t = e.transfer;
  const TransferFacts& f = e.report.transfer;
  if (f.ran && f.curlCode != CURLE_OK) {
    json += R"(,"curlCode":)" + std::to_string(f.curlCode) + R"(,"curlName":)" +
            JsonString(CurlCodeName(static_cast<CURLcode>(f.curlCode))) + R"(,"curlMessage":)" +
            JsonString(WithoutSecrets(f.curlMessage));
  }
  if (f.httpStatus > 0) json += R"(,"httpStatus":)" + std::to_string(f.httpStatus);
  json += R"(,"wholeReply":)" + std::string(t.delivered ? "true" : "false");
  if (f.connectCode > 0) json += R"(,"connectCode":)" + std::to_string(f.connectCode);
  json += R"(},"body":{"bytes":)" + std::to_string(t.body.size());
  if (!t.body.empty()) json += R"(,"text":)" + JsonString(t.body.substr(0, kBodyBytesShown));
  if (e.bodyRead && !e.reply.parse.parsed) {
    json += R"(,"parseError":{"offset":)" + std::to_string(e.reply.parse.errorOffset) +
            R"(,"message":)" + JsonString(e.reply.parseMessage) + "}";
  }
  if (e.bodyRead) {
    json += ",";
    AddJsonArray(json, "lines", e.reply.body);
    json += ",";
    AddJsonArray(json, "members", e.reply.members);
  }
  json += "},";
  AddJsonArray(json, "rules", e.bodyRead ? e.reply.rules : std::vector<std::string>{});
  json += ",";
  AddJsonArray(json, "hints", e.hints);
  return json + "}}\n";
}

}  // namespace zarngeo_cli
