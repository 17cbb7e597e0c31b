// SPDX-License-Identifier: MIT
#include "explain_report.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

#include <curl/curl.h>

#include "platform.h"
#include "printable_text.h"
#include "reply/reply_sink.h"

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
  for (const char c : url) {
    // Compared as unsigned: a signed char holding 0xC3 is -61 and would pass for a control byte.
    // 0x20 is the space and 0x7F is DEL.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// Tells what can be known before the transfer, from the URL, the environment and the libcurl
// build; it only describes and refuses nothing. Its hints are the first in the list, ahead of
// those of the transfer and the reply.
void AddRequest(const std::string& url, std::int16_t form, Explanation& e) {
  e.request.push_back("URL: " + ReadableText(url));
  if (HoldsSpaceOrControl(url)) {
    e.request.push_back(
        "the URL holds spaces or control bytes (shown escaped): libcurl refuses "
        "those; percent-encode them (%20, %1B)");
  }
  if (HoldsNonAsciiQuery(url)) {
    e.request.push_back(
        "the query string holds bytes that are not ASCII: libcurl sends them as they are (it "
        "percent-encodes only the path)");
    e.hints.push_back(
        "percent-encode the query string's bytes that are not ASCII (\"\xc3\xa9\" as %C3%A9): "
        "libcurl sends them raw, and a server may refuse them or read them in another encoding");
  }
  const std::string scheme = SchemeOf(url);
  if (scheme == "http" || scheme == "https") {
    e.request.push_back("scheme " + scheme + ": allowed (the library queries http and https)");
  } else if (scheme.empty()) {
    e.request.push_back("no scheme: libcurl guesses one from the host name (http for most)");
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
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  // ssl_version is null when libcurl was built without TLS, and making a string from a null
  // pointer is undefined.
  e.request.push_back(std::string("libcurl ") + curl->version + ", TLS by " +
                      (curl->ssl_version != nullptr ? curl->ssl_version : "nothing"));
  e.request.push_back("reply form " + std::to_string(form) +
                      (form == 0   ? " (flat)"
                       : form == 1 ? " (nested)"
                                   : " (no rules)"));
}

// Gives a hint for statuses 300 to 599 and an empty string for the rest, such as 200; the caller
// takes empty as nothing to say.
std::string HttpStatusHint(const ExplainedTransfer& t, const std::string& url) {
  const long status = t.httpStatus;
  const std::string answered = "the server answered HTTP " + std::to_string(status);
  if (status >= 300 && status < 400) {
    return answered + ", a redirect: the library never follows redirects, so query " +
           (t.location.empty() ? std::string("the URL it names")
                               : "the URL in Location, " + t.location) +
           ", instead";
  }
  if (status >= 400 && status < 500) {
    return answered +
           ": the request, the path or the key is likely wrong (the library reads the body "
           "whatever the status)";
  }
  if (status >= 500 && status < 600) {
    // Over plain http the proxy itself answers, so a 502 may be its own and the blame has to stay
    // open. With https the proxy only carries a tunnel, and its refusal comes in connectCode
    // instead.
    if (!t.proxyUsed.empty() && SchemeOf(url) != "https") {
      return "HTTP " + std::to_string(status) +
             " came through the proxy: the proxy, or the origin server behind it, failed, not "
             "the request";
    }
    return answered + ": the server failed, not the request; the body may say why";
  }
  return {};
}

// Collects hints from independent signs, and several can apply at once, so the checks after the
// switch run whichever case was taken. A 502 over http through a proxy, for instance, gets both
// the status hint and the last one, about who answered.
void AddTransferHints(const std::string& url, long maxMilliseconds, Explanation& e) {
  const ExplainedTransfer& t = e.transfer;
  const bool proxied = !t.proxyUsed.empty();
  // What the TLS library's words mean on this system (Schannel's on Windows).
  const std::string tlsHint =
      t.code == CURLE_OK ? std::string() : TlsFailureHint(static_cast<int>(t.code), t.curlMessage);
  if (!tlsHint.empty()) e.hints.push_back(tlsHint);
  switch (t.code) {
    case CURLE_OK:
      // libcurl can report success for a reply that broke off inside its head, so CURLE_OK alone
      // does not mean that a whole reply came.
      if (!t.delivered) {
        e.hints.push_back(
            "the server closed the connection in the middle of the reply's head: it "
            "crashed, was cut off, or is not an HTTP server");
      }
      break;
    case CURLE_COULDNT_CONNECT:
      e.hints.push_back(proxied ? "the proxy " + ReadableText(t.proxyUsed) +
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
      e.hints.push_back("the proxy named in the environment does not resolve");
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // One code covers two situations: a reply without an HTTP head, and a refused scheme. For a
      // scheme such as ftp the second branch stays silent, because AddRequest has already given
      // that hint.
      if (NoHttpHead(t)) {
        e.hints.push_back(
            "the reply had no HTTP head (libcurl calls it HTTP/0.9): the server does not speak "
            "HTTP, or the port is another service's (https:// for a TLS port)");
      } else if (SchemeOf(url) == "http" || SchemeOf(url) == "https" || SchemeOf(url).empty()) {
        e.hints.push_back("libcurl refused the scheme: the library queries http and https only");
      }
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
      e.hints.push_back(
          "the body ended before all that its head announced (its Content-Length, or a chunked "
          "body's last chunk): the server, or something between it and the host, cut it short");
      break;
    case CURLE_OPERATION_TIMEDOUT:
      // The two flags tell where the silence fell. Half a head, and a connection without a byte,
      // have their own hints; a timeout before any connection, or during the body, adds none here.
      if (t.headBegun && !t.headEnded) {
        e.hints.push_back(
            "the server sent half a head, then nothing: the library waits for 300 s of silence "
            "before it gives up" +
            std::string(maxMilliseconds > 0 ? " (here --max-time ended it first)" : ""));
      } else if (!t.headBegun && !t.connectedTo.empty()) {
        e.hints.push_back(
            "the server accepted the connection but sent nothing: the library waits for 300 s "
            "of silence before it gives up" +
            std::string(maxMilliseconds > 0 ? " (here --max-time ended it first)" : ""));
      }
      break;
    default:
      break;
  }
  // The answer to CONNECT is kept apart from httpStatus and judged by itself: 200 means the tunnel
  // stood, while 407 means the proxy refused it.
  if (t.connectCode >= 300) {
    const UrlPlace place = PlaceOf(url);
    e.hints.push_back("the proxy refused the tunnel (it answered CONNECT with " +
                      std::to_string(t.connectCode) + "): its rules do not let it reach " +
                      ReadableText(place.host) + " port " + place.port +
                      "; set no_proxy for the host if it should be reached directly");
  }
  const std::string statusHint = HttpStatusHint(t, url);
  if (!statusHint.empty()) e.hints.push_back(statusHint);
  if (!t.contentEncoding.empty() && Lowered(t.contentEncoding) != "identity") {
    e.hints.push_back("the reply came with Content-Encoding: " + t.contentEncoding +
                      ", which the library never asks for: the body reaches the rules encoded, "
                      "not as JSON text");
  }
  // A reply that came, through a proxy that answers for the origin (http).
  if (t.headBegun && (t.viaHeader || (proxied && SchemeOf(url) != "https"))) {
    e.hints.push_back(
        "the reply came from a proxy, not necessarily from the service: over http "
        "a proxy answers for the origin (its error pages included); set no_proxy "
        "for the service's host if it should be reached directly");
  }
}

// Writes the transfer lines, then the hints, and needs e.transfer filled before the call. The time
// limit, interruption and size cap are tested apart from the failure lines, since one transfer can
// show several: one ended by --max-time can have both a libcurl failure and the line on the limit.
void AddTransfer(const std::string& url, long maxMilliseconds, Explanation& e) {
  const ExplainedTransfer& t = e.transfer;
  std::vector<std::string>& lines = e.transferLines;
  if (!t.started) {
    lines.push_back(t.notStarted);
    lines.push_back("the record is left untouched: ZarnGeoQuery returns -1");
    return;
  }
  lines = t.lines;
  if (t.proxyUsed.empty() && !t.noProxy.empty()) {
    lines.push_back("proxy: none, no_proxy (" + ReadableText(t.noProxy) +
                    ") names the host or none of the proxy variables applies: the query went "
                    "directly");
  }
  if (t.connectCode > 0) {
    lines.push_back("the proxy answered CONNECT with " + std::to_string(t.connectCode));
  }
  lines.push_back("body: " + std::to_string(t.body.size()) + " bytes");
  if (!t.times.empty()) {
    std::string times = "times:";
    // The heading "times:" is 6 characters long, so a longer string already holds an entry and
    // needs a comma. Entries a and b give "times: a, b".
    for (const std::string& time : t.times) times += (times.size() > 6 ? ", " : " ") + time;
    lines.push_back(times);
  }
  if (t.code != CURLE_OK) {
    lines.push_back("failed: libcurl code " + std::to_string(static_cast<int>(t.code)) + " (" +
                    CurlCodeName(t.code) + "): " + t.curlMessage);
  } else if (!t.delivered) {
    lines.push_back(
        "failed: the reply ended inside its head (no blank line after the headers), "
        "so it is not a whole reply");
  }
  if (TimedOutByTool(t, maxMilliseconds)) {
    lines.push_back("the query ran past --max-time, the tool's own bound");
  }
  if (t.interrupted) lines.push_back("interrupted: the tool ended the transfer");
  if (t.overCap) {
    lines.push_back("the body would pass " + std::to_string(zarngeo::ReplyBuffer::kMaxBodyBytes) +
                    " bytes (1 MiB), the most the library takes, so it refused the rest "
                    "(or memory ran out)");
    e.hints.push_back(
        "the reply is over the library's 1 MiB cap: ask the service for less "
        "(one place, fewer fields)");
  }
  if (!t.delivered) lines.push_back("the record is left untouched: ZarnGeoQuery returns -1");
  AddTransferHints(url, maxMilliseconds, e);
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

// Puts no comma before or after the member; the caller places those. The name goes in unescaped,
// so it has to be a plain word, while the lines pass through JsonString. An empty list gives [].
void AddJsonArray(std::string& json, const char* name, const std::vector<std::string>& lines) {
  json += std::string("\"") + name + "\":[";
  for (std::size_t i = 0; i < lines.size(); ++i) json += (i ? "," : "") + JsonString(lines[i]);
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
  // Calls the hook without testing it, so it may be used only where hooks.show is set, as in the
  // two places below. e.shown gathers the same text that goes to the hook.
  const auto show = [&](const std::string& text) {
    e.shown += text;
    hooks.show(text);
  };
  if (hooks.show) {
    std::string request;
    AddLines(request, "request", e.request);
    show(request);
  }
  QueryWatch watch(form);
  if (hooks.show) {
    // The lambda refers to locals of this call and must not outlive it. Its heading, sent while
    // out.lines has one entry, and its two-space indent are those of ExplainedText; change them
    // together, or the live text and the report will differ.
    watch.transferWatch.onLine = [&](const std::string& line) {
      show((watch.transferWatch.out.lines.size() == 1 ? "transfer\n  " : "  ") + line + "\n");
    };
  }
  watch.transferWatch.onSilence = hooks.silence;
  e.report = RunQuery(url, options, watch);
  e.transfer = watch.transferWatch.out;
  if (!e.transfer.started && !watch.transferWatch.out.notStarted.empty()) {
    e.transfer.notStarted = watch.transferWatch.out.notStarted;
  }
  AddTransfer(url, options.maxMilliseconds, e);
  // The account of the rules is taken over only for a whole reply. bodyRead then needs two things:
  // the interpretation ran, and it did not run out of memory.
  if (e.transfer.delivered) {
    e.reply = watch.replyTeller.explanation;
    e.bodyRead = watch.interpreted && !e.reply.outOfMemory;
    if (!e.bodyRead) {
      e.transferLines.push_back(
          "memory ran out while reading the body: ZarnGeoQuery returns -1 "
          "and leaves the record untouched");
    }
  }
  if (e.bodyRead) e.hints.insert(e.hints.end(), e.reply.hints.begin(), e.reply.hints.end());
  if (OutcomeOf(e.report) == Outcome::kNoCoordinates) {
    e.hints.push_back(
        "the code is 0, but no coordinates came as texts: the tool counts it as no position "
        "(exit status 1), though ZarnGeoQuery returns 0 with latitude and longitude 0");
  }
  return e;
}

// Ends with the outcome line whatever came before it. The return value is given here only for a
// body that was read; in the other cases transferLines already tells of the -1.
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
  return text + ReadableLine(e.report) + "\n";
}

// Extends the object from JsonLine with an explain member. Optional members bring their own
// leading comma, which works because a fixed member, lines or bytes, stands before them in the
// same object.
std::string ExplainedJson(const Explanation& e) {
  std::string json = JsonLine(e.report);
  // Works only while JsonLine ends in the brace itself, with no newline after it. The last brace
  // of the final return closes the object again.
  json.pop_back();  // its closing brace
  json += R"(,"explain":{)";
  AddJsonArray(json, "request", e.request);
  json += R"(,"transfer":{)";
  AddJsonArray(json, "lines", e.transferLines);
  const ExplainedTransfer& t = e.transfer;
  if (t.started && t.code != CURLE_OK) {
    json += R"(,"curlCode":)" + std::to_string(static_cast<int>(t.code)) + R"(,"curlName":)" +
            JsonString(CurlCodeName(t.code)) + R"(,"curlMessage":)" + JsonString(t.curlMessage);
  }
  if (t.httpStatus > 0) json += R"(,"httpStatus":)" + std::to_string(t.httpStatus);
  json += R"(,"wholeReply":)" + std::string(t.delivered ? "true" : "false");
  if (t.connectCode > 0) json += R"(,"connectCode":)" + std::to_string(t.connectCode);
  json += R"(},"body":{"bytes":)" + std::to_string(t.body.size());
  // bytes gives the full size, while text is made from the first 512 bytes at most, so a size
  // above 512 tells the reader that the text was cut.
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
  // rules is present even when the body was not read, then as an empty array, whereas the lines
  // and members of body are left out in that case.
  AddJsonArray(json, "rules", e.bodyRead ? e.reply.rules : std::vector<std::string>{});
  json += ",";
  AddJsonArray(json, "hints", e.hints);
  return json + "}}\n";
}

}  // namespace zarngeo_cli
