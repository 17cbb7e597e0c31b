// SPDX-License-Identifier: MIT
// A bare TCP listener on 127.0.0.1 that answers each connection with a script
// of its own, for the faults that an HTTP server library will not commit: a
// reset before the headers, bytes that are not HTTP, a reset mid-body, a head
// cut short.
#ifndef ZARNGEO_TESTS_RAW_TCP_SERVER_H
#define ZARNGEO_TESTS_RAW_TCP_SERVER_H

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace zarngeo_test {

class RawTcpServer {
 public:
  // Runs `script` for each connection, one at a time; the connection is closed
  // when the script returns.
  explicit RawTcpServer(std::function<void(int socket)> script);
  // With a receive buffer of `receiveBufferBytes` for each connection: a
  // client sending a long request is then still sending while the script runs.
  RawTcpServer(std::function<void(int socket)> script, int receiveBufferBytes);
  ~RawTcpServer();
  RawTcpServer(const RawTcpServer&) = delete;
  RawTcpServer& operator=(const RawTcpServer&) = delete;

  [[nodiscard]] std::string Url(const std::string& path, const std::string& scheme = "http") const;

 private:
  std::function<void(int)> script_;
  int listener_ = -1;
  int port_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptLoop_;
};

// Reads the request up to its blank line (bounded in size and time) and
// returns what came, as it came.
std::string ReadRequestHead(int socket);
// Sends all of `bytes`, as far as the peer takes them.
void SendAll(int socket, std::string_view bytes);
// Makes the coming close a TCP reset instead of an orderly end.
void ResetOnClose(int socket);

}  // namespace zarngeo_test

#endif  // ZARNGEO_TESTS_RAW_TCP_SERVER_H
