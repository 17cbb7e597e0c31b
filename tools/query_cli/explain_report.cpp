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

bool HoldsSpaceOrControl(const std::string& url) {
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return true;
  }
  return false;
}

void AddRequest(const std::string& url, std::int16_t form, Explanation& e) {
  e.request.push_back("URL: " + ReadableText(url));
  if (HoldsSpaceOrControl(url)) {
    e.request.push_back(
        "the URL holds spaces or control bytes (shown escaped): libcurl refuses "
        "those; percent-encode them (%20, %1B)");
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
  for (const std::string& note : SystemProxyNotes()) e.request.push_back(note);
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  e.request.push_back(std::string("libcurl ") + curl->version + ", TLS by " +
                      (curl->ssl_version != nullptr ? curl->ssl_version : "nothing"));
  e.request.push_back("reply form " + std::to_string(form) +
                      (form == 0   ? " (flat)"
                       : form == 1 ? " (nested)"
                                   : " (no rules)"));
}

void AddTransfer(const std::string& url, Explanation& e) {
  const ExplainedTransfer& t = e.transfer;
  std::vector<std::string>& lines = e.transferLines;
  if (!t.started) {
    lines.push_back(t.notStarted);
    lines.push_back("the record is left untouched: ZarnGeoQuery returns -1");
    return;
  }
  if (!t.proxy.empty()) lines.push_back("proxy: " + t.proxy);
  if (!t.connectedTo.empty()) lines.push_back("connected to " + t.connectedTo);
  if (!t.tls.empty()) lines.push_back("TLS: " + t.tls);
  for (const std::string& field : t.certificate) lines.push_back("certificate " + field);
  if (!t.verification.empty()) lines.push_back("verification: " + t.verification);
  if (!t.statusLine.empty()) lines.push_back("status line: " + t.statusLine);
  for (const std::string& header : t.headers) lines.push_back("header " + header);
  lines.push_back("body: " + std::to_string(t.body.size()) + " bytes");
  if (!t.times.empty()) {
    std::string times = "times:";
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
    e.hints.push_back(
        "the server closed the connection in the middle of the reply's head: it "
        "crashed, was cut off, or is not an HTTP server");
  }
  if (t.overCap) {
    lines.push_back("the body would pass " + std::to_string(zarngeo::ReplyBuffer::kMaxBodyBytes) +
                    " bytes (1 MiB), the most the library takes, so it refused the rest "
                    "(or memory ran out)");
    e.hints.push_back(
        "the reply is over the library's 1 MiB cap: ask the service for less "
        "(one place, fewer fields)");
  }
  if (!t.delivered) lines.push_back("the record is left untouched: ZarnGeoQuery returns -1");

  // What the TLS library's words mean on this system (Schannel's on Windows).
  const std::string tlsHint =
      t.code == CURLE_OK ? std::string() : TlsFailureHint(static_cast<int>(t.code), t.curlMessage);
  if (!tlsHint.empty()) e.hints.push_back(tlsHint);
  switch (t.code) {
    case CURLE_COULDNT_CONNECT:
      e.hints.push_back(
          "nothing accepted the connection: is the service running, and are the "
          "host and port right?");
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
      if (SchemeOf(url) == "http" || SchemeOf(url) == "https" || SchemeOf(url).empty()) {
        e.hints.push_back("libcurl refused the scheme: the library queries http and https only");
      }
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      if (!tlsHint.empty()) break;  // said in the system's own terms
      e.hints.push_back(
          "the server's certificate is not trusted by the system's store: the "
          "library takes no CA option, so the certificate must chain to a root "
          "the system trusts (on Debian: /etc/ssl/certs, update-ca-certificates)");
      break;
    default:
      break;
  }
  if (t.httpStatus >= 400) {
    e.hints.push_back("the server answered HTTP " + std::to_string(t.httpStatus) +
                      ": the path, the key or the query is likely wrong (the library reads the "
                      "body whatever the status)");
  }
  if (!t.contentEncoding.empty() && !Lowered(t.contentEncoding).empty() &&
      Lowered(t.contentEncoding) != "identity") {
    e.hints.push_back("the reply came with Content-Encoding: " + t.contentEncoding +
                      ", which the library never asks for: the body reaches the rules encoded, "
                      "not as JSON text");
  }
  if (t.viaHeader || (!t.proxy.empty() && SchemeOf(url) != "https")) {
    e.hints.push_back(
        "the reply came from a proxy, not necessarily from the service: over http "
        "a proxy answers for the origin (its error pages included); set no_proxy "
        "for the service's host if it should be reached directly");
  }
}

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

Explanation Explain(const std::string& url, std::int32_t kind) {
  Explanation e;
  const std::int16_t form = zarngeo::ReplyFormOf(kind);
  AddRequest(url, form, e);
  QueryWatch watch(form);
  e.report = RunQuery(url, kind, watch);
  e.transfer = watch.transferWatch.out;
  AddTransfer(url, e);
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
  return e;
}

std::string ExplainedText(const Explanation& e) {
  std::string text;
  AddLines(text, "request", e.request);
  AddLines(text, "transfer", e.transferLines);
  if (e.bodyRead) {
    AddLines(text, "body", e.reply.body);
    AddLines(text, "rules", e.reply.rules);
    text += "  ZarnGeoQuery returns " + std::to_string(e.report.status) + "\n";
  }
  AddLines(text, "hints", e.hints, "  - ");
  return text + ReadableLine(e.report) + "\n";
}

std::string ExplainedJson(const Explanation& e) {
  std::string json = JsonLine(e.report);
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
  json += R"(},"body":{"bytes":)" + std::to_string(t.body.size());
  if (e.bodyRead && !e.reply.parse.parsed) {
    json += R"(,"parseError":{"offset":)" + std::to_string(e.reply.parse.errorOffset) +
            R"(,"message":)" + JsonString(e.reply.parseMessage) + "}";
  }
  if (e.bodyRead) {
    json += ",";
    AddJsonArray(json, "lines", e.reply.body);
  }
  json += "},";
  AddJsonArray(json, "rules", e.bodyRead ? e.reply.rules : std::vector<std::string>{});
  json += ",";
  AddJsonArray(json, "hints", e.hints);
  return json + "}}\n";
}

}  // namespace zarngeo_cli
