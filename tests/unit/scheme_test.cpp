// SPDX-License-Identifier: MIT
// Which URL schemes a query may use: http and https only, in any letter case.
// Every other scheme libcurl knows is refused before anything is opened: no
// file is read, no connection made, and the record keeps its bytes.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "loaded_library.h"
#include "loopback_server.h"
#include "raw_tcp_server.h"
#include "sample_replies.h"

namespace zarngeo_test {
namespace {

const std::string kFlatReply{zarngeo_sample::kFlatReply};

// A listener that counts the connections made to it and answers none.
class CountingListener {
 public:
  CountingListener()
      : server_([this](int socket) {
          ++connections_;
          ReadRequestHead(socket);
        }) {}
  // "127.0.0.1:PORT", for URLs of any scheme.
  [[nodiscard]] std::string Authority() const {
    const std::string url = server_.Url("");
    return url.substr(url.find("//") + 2);
  }
  [[nodiscard]] int connections() const { return connections_.load(); }

 private:
  std::atomic<int> connections_{0};
  RawTcpServer server_;
};

TEST(RefusedScheme, FileUrlToAValidReplyIsNotRead) {
  const std::string path = testing::TempDir() + "zarngeo-scheme-test-reply.json";
  std::ofstream(path) << kFlatReply;
  for (const std::string scheme : {"file", "FILE"}) {
    GeoQueryResult record = FilledRecord();
    EXPECT_EQ(LoadedQuery()((scheme + "://" + path).c_str(), 0, &record), -1) << scheme;
    EXPECT_TRUE(IsUntouched(record)) << scheme;
  }
  (void)std::remove(path.c_str());
}

TEST(RefusedScheme, OtherSchemesConnectNowhere) {
  CountingListener listener;
  const std::vector<std::string> schemes = {"ftp",  "ftps", "gopher", "dict", "telnet", "smtp",
                                            "imap", "pop3", "ldap",   "mqtt", "rtsp",   "tftp",
                                            "scp",  "sftp", "smb",    "ws"};
  for (const std::string& scheme : schemes) {
    GeoQueryResult record = FilledRecord();
    const std::string url = scheme + "://" + listener.Authority() + "/geo";
    EXPECT_EQ(LoadedQuery()(url.c_str(), 0, &record), -1) << url;
    EXPECT_TRUE(IsUntouched(record)) << url;
  }
  EXPECT_EQ(listener.connections(), 0);
}

TEST(AllowedScheme, HttpInAnyCaseAndAUrlWithoutSchemeAreQueried) {
  LoopbackServer server([](httplib::Server& s) { ServeReply(s, "/flat", {200, kFlatReply}); });
  const std::string url = server.Url("/flat");
  const std::string rest = url.substr(url.find("//") + 2);
  // Without a scheme libcurl takes the URL as http (it guesses other schemes
  // only from host names such as "ftp.", which are then refused).
  for (const std::string& variant : {url, "HTTP://" + rest, "Http://" + rest, rest}) {
    GeoQueryResult record = FilledRecord();
    EXPECT_EQ(LoadedQuery()(variant.c_str(), 0, &record), 0) << variant;
    EXPECT_EQ(record.latitude, zarngeo_sample::kLatitude) << variant;
  }
  EXPECT_EQ(server.requestCount(), 4);
}

// A query sets libcurl's list of allowed protocols only for URLs that do not
// begin with http:// or https:// (in any case), since libcurl reads such a URL
// as that scheme or refuses it, before the list would be looked at. This is
// libcurl's URL parser, with the flags its transfers use, held to that.
enum class Read { kAsNamed, kRefused, kOther };

Read HowLibcurlReads(const std::string& url, const std::string& named) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return Read::kOther;
  Read read = Read::kRefused;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(),
                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    read = Read::kOther;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme == named) {
      read = Read::kAsNamed;
    }
    curl_free(scheme);
  }
  curl_url_cleanup(parsed);
  return read;
}

// "http" or "https" when `url` begins with that and "://", in any case.
std::string SchemeNamedAtStart(const std::string& url) {
  for (std::string scheme : {"https", "http"}) {
    if (url.size() < scheme.size() + 3 || url.compare(scheme.size(), 3, "://") != 0) continue;
    bool same = true;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      same = same && std::tolower(static_cast<unsigned char>(url[i])) == scheme[i];
    }
    if (same) return scheme;
  }
  return "";
}

TEST(AllowedScheme, AUrlBeginningWithHttpOrHttpsIsReadAsThatOrRefused) {
  const std::vector<std::string> edges = {"http://127.0.0.1/",
                                          "HTTPS://127.0.0.1:8443/geo",
                                          "hTtP://[::1]:80/x?y=1",
                                          "https://user:secret@127.0.0.1/",
                                          "http://",
                                          "https:///path",
                                          "http://:80/",
                                          "http://127.0.0.1:99999/",
                                          "http://a b/",
                                          "http://127.0.0.1/\x01\x7f\xff",
                                          "http://ftp://127.0.0.1/",
                                          "https://file:///etc/passwd",
                                          "http://127.0.0.1#frag",
                                          "http://@/",
                                          "http://[::1/",
                                          "http://127.0.0.1:80:80/",
                                          "https://%00/",
                                          "http://127.0.0.1/?q=\xe4\xb8\xad",
                                          "http:// 127.0.0.1/",
                                          "http://\t/"};
  for (const std::string& url : edges) {
    ASSERT_FALSE(SchemeNamedAtStart(url).empty()) << url;
    EXPECT_NE(HowLibcurlReads(url, SchemeNamedAtStart(url)), Read::kOther) << url;
  }
  // Random text after random spellings of the two prefixes, drawn from bytes
  // that mean something to a URL parser.
  // A fixed seed, so that a failure comes back on the next run.
  std::mt19937 random(20261225);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  const std::string alphabet = "hHtTpPsS:/@?#[]%.-_ 019aZ\t\x01\xc3\xa9";
  for (int i = 0; i < 200000; ++i) {
    std::string url = (random() % 2 != 0) ? "https" : "http";
    for (char& c : url) c = (random() % 2 != 0) ? static_cast<char>(std::toupper(c)) : c;
    url += "://";
    const std::size_t length = random() % 24;
    for (std::size_t j = 0; j < length; ++j) url += alphabet[random() % alphabet.size()];
    const Read read = HowLibcurlReads(url, SchemeNamedAtStart(url));
    ASSERT_NE(read, Read::kOther) << url;
  }
}

}  // namespace
}  // namespace zarngeo_test
