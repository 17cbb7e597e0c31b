// SPDX-License-Identifier: MIT
// Which URL schemes a query may use: http and https only, in any letter case.
// Every other scheme libcurl knows is refused before anything is opened: no
// file is read, no connection made, and the record keeps its bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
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
  std::string Authority() const {
    const std::string url = server_.Url("");
    return url.substr(url.find("//") + 2);
  }
  int connections() const { return connections_.load(); }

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

}  // namespace
}  // namespace zarngeo_test
