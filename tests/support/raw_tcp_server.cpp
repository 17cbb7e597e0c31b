// SPDX-License-Identifier: MIT
#include "raw_tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace zarngeo_test {

RawTcpServer::RawTcpServer(std::function<void(int)> script) : RawTcpServer(std::move(script), 0) {}

RawTcpServer::RawTcpServer(std::function<void(int)> script, int receiveBufferBytes)
    : script_(std::move(script)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before listen, so accepted connections take it from the start.
  if (listener_ >= 0 && receiveBufferBytes > 0) {
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
  }
  // sin_port stays 0, so bind picks a free port, and getsockname below reads back which one for
  // port_.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // A constructor that throws never reaches the destructor, so the descriptor is closed here.
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, since the loop uses listener_ and script_ from its first turn.
  acceptLoop_ = std::thread([this] {
    while (!stopping_.load()) {
      pollfd ready{listener_, POLLIN, 0};
      // The 20 ms timeout lets the loop notice stopping_ even when no client connects.
      if (::poll(&ready, 1, 20) <= 0) continue;
      const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (socket < 0) continue;
      timeval limit{5, 0};  // a script never waits on a silent client for long
      ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      script_(socket);
      ::close(socket);
    }
  });
}

RawTcpServer::~RawTcpServer() {
  // Flag, join, close, in this order: the loop must have ended before its descriptor is released.
  // A script still running is waited for.
  stopping_ = true;
  acceptLoop_.join();
  ::close(listener_);
}

std::string RawTcpServer::Url(const std::string& path, const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::string ReadRequestHead(int socket) {
  std::string head;
  char piece[1024];
  // The size is tested before each read, so the result can reach 65535 + 1024 = 66559 bytes, and
  // it keeps whatever arrived after the blank line in the same read.
  while (head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(socket, piece, sizeof piece, 0);
    if (got <= 0) break;
    head.append(piece, static_cast<std::size_t>(got));
  }
  return head;
}

void SendAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the test process.
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void ResetOnClose(int socket) {
  // Lingering on with a time of 0 makes close discard unsent data and send RST.
  linger abort{1, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

}  // namespace zarngeo_test
