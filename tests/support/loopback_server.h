// SPDX-License-Identifier: MIT
// A real HTTP(S) server on 127.0.0.1 for one test: routes are added before it
// starts, it listens on a free port and stops when the object goes away. The
// test suite's one HTTP server: the sample service's routes run in it too
// (LoopbackServer(zarngeo_sample::AddSampleRoutes)), and `addRoutes` may set
// anything else of the httplib::Server before it starts (its thread pool, say).
// Where the exact bytes on the wire matter, raw_tcp_server.h is the one.
#ifndef ZARNGEO_TESTS_LOOPBACK_SERVER_H
#define ZARNGEO_TESTS_LOOPBACK_SERVER_H

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zarngeo_test {

// A canned reply: status, body and how the body is cut on the wire.
struct ServedReply {
  int status = 200;
  std::string body;
  // Empty: one body with Content-Length. Otherwise chunked transfer coding,
  // chunk sizes in order, the last size repeating to the end of the body.
  std::vector<std::size_t> chunkSizes;
  std::string contentType = "application/json";
  std::string location;  // a Location header, when not empty
};

// Registers `reply` at `path`.
void ServeReply(httplib::Server& server, const std::string& path, ServedReply reply);

class LoopbackServer {
 public:
  explicit LoopbackServer(const std::function<void(httplib::Server&)>& addRoutes);
  // An HTTPS server presenting `certificateChain` (PEM file: the server's
  // certificate, then any intermediates) with the key in `privateKey`.
  LoopbackServer(const std::string& certificateChain, const std::string& privateKey,
                 const std::function<void(httplib::Server&)>& addRoutes);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  [[nodiscard]] std::string Url(const std::string& path) const;
  // The port it listens on (on 127.0.0.1).
  [[nodiscard]] int port() const { return port_; }
  // Requests received so far, on any route.
  [[nodiscard]] int requestCount() const { return requests_.load(); }

 private:
  void Start(const std::function<void(httplib::Server&)>& addRoutes);

  std::unique_ptr<httplib::Server> server_;
  const char* scheme_ = "http";
  std::thread acceptLoop_;
  int port_ = -1;
  std::atomic<int> requests_{0};
  int listener_ = -1;
};

// A loopback URL on which nothing listens: connecting is refused.
std::string RefusingUrl();

}  // namespace zarngeo_test

#endif  // ZARNGEO_TESTS_LOOPBACK_SERVER_H
