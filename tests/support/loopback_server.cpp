// SPDX-License-Identifier: MIT
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>

namespace zarngeo_test {
namespace {
constexpr int kListenBacklog = 256;
constexpr std::size_t kThreads = 40;
}  // namespace

void ServeReply(httplib::Server& server, const std::string& path, ServedReply reply) {
  auto shared = std::make_shared<const ServedReply>(std::move(reply));
  server.Get(path, [shared](const httplib::Request&, httplib::Response& response) {
    response.status = shared->status;
    if (!shared->location.empty()) response.set_header("Location", shared->location);
    if (shared->chunkSizes.empty()) {
      response.set_content(shared->body, shared->contentType);
      return;
    }
    response.set_chunked_content_provider(
        shared->contentType,
        [shared, piece = std::size_t{0}](std::size_t offset, httplib::DataSink& sink) mutable {
          const std::string& body = shared->body;
          if (offset >= body.size()) {
            sink.done();
            return true;
          }
          const auto& sizes = shared->chunkSizes;
          const std::size_t wanted = sizes[std::min(piece, sizes.size() - 1)];
          ++piece;
          return sink.write(body.data() + offset, std::min(wanted, body.size() - offset));
        });
  });
}

LoopbackServer::LoopbackServer(const std::function<void(httplib::Server&)>& addRoutes)
    : server_(std::make_unique<httplib::Server>()) {
  Start(addRoutes);
}

LoopbackServer::LoopbackServer(const std::string& certificateChain, const std::string& privateKey,
                               const std::function<void(httplib::Server&)>& addRoutes)
    : server_(std::make_unique<httplib::SSLServer>(certificateChain.c_str(), privateKey.c_str())),
      scheme_("https") {
  if (!server_->is_valid()) throw std::runtime_error("cannot load " + certificateChain);
  Start(addRoutes);
}

void LoopbackServer::Start(const std::function<void(httplib::Server&)>& addRoutes) {
  server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
    ++requests_;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_->set_socket_options([this](socket_t socket) {
    httplib::default_socket_options(socket);
    listener_ = socket;
  });
  // zarngeo-query's lists keep their connections: without TCP_NODELAY each
  // answer on a kept connection waits for the client's delayed ACK between
  // cpp-httplib's writes of head and body (40 ms), and each connection kept
  // idle holds a thread of the pool, so the pool has room for the most jobs
  // a test runs, whatever the machine's core count (cpp-httplib's default).
  server_->set_tcp_nodelay(true);
  server_->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  addRoutes(*server_);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
  // cpp-httplib listens with a backlog of 5: a tool running many queries at
  // once overflows it, and each connection left out waits a second for its
  // SYN to be sent again. Listening again on the same socket widens the queue.
  if (listener_ >= 0) ::listen(listener_, kListenBacklog);
  acceptLoop_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is ignored until the accept loop runs; wait for it, boundedly.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

LoopbackServer::~LoopbackServer() {
  server_->stop();
  acceptLoop_.join();
}

std::string LoopbackServer::Url(const std::string& path) const {
  return std::string(scheme_) + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::string RefusingUrl() {
  // Take a free port from the kernel, then close it again without listening.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool taken = fd >= 0 &&
                     ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (fd >= 0) ::close(fd);
  if (!taken) throw std::runtime_error("cannot take a free port on 127.0.0.1");
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
}

}  // namespace zarngeo_test
