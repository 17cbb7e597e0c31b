// SPDX-License-Identifier: MIT
// zarngeo-sample-service: an example location service on 127.0.0.1.
// Prints its base URL on the first line of standard output, then serves until
// SIGINT or SIGTERM, or until its time limit runs out.
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sample_replies.h"

namespace {

constexpr const char* kUsage =
    "usage: zarngeo-sample-service [--port N] [--seconds N] [--addresses N]\n"
    "Serves example location replies on 127.0.0.1 and prints the base URL.\n"
    "  --port N       listen on port N (default: a free port); fails when the port\n"
    "                 is already taken\n"
    "  --seconds N    stop by itself after N seconds (default 600)\n"
    "  --addresses N  also listen on 127.0.0.2 to 127.0.0.N, on the same port\n"
    "                 (default 1, at most 16): for benchmarks with many threads\n"
    "Routes: /flat /flat?address=A (a place of A's own; an empty A: a service error)\n"
    "        /flat/error /nested /nested/chunked /nested/denied /flat/sized/N\n"
    "        /flat/typical /nested/typical (the same positions among other members)\n"
    "        /flat/slow?ms=N (the /flat reply after N ms, default 50, at most 10000)\n"
    "Fixtures: /flat/split /flat/chunked /flat/nul /empty /missing /cap/exact\n"
    "          /cap/exact/chunked /cap/over /cap/over/chunked /deep /deep/unclosed\n"
    "          /cap/brackets /cap/members\n";

constexpr int kListenBacklog = 256;
// Threads that serve requests: enough for many slow requests at once (the
// /flat/slow route holds its thread while it waits), whatever the machine's
// core count that cpp-httplib sizes its own pool by.
constexpr std::size_t kServiceThreads = 64;
// Each new connection from one client address to one server address takes an
// ephemeral port, held in TIME_WAIT after it closes (reused on loopback after
// a second at the earliest): a benchmark with many threads runs out of ports
// on one address and spreads its queries over several.
constexpr long kMaxAddresses = 16;
// Threads of each further address's own server.
constexpr std::size_t kThreadsPerExtraAddress = 16;

bool ParseNumber(const char* text, long min, long max, long& out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < min || value > max) return false;
  out = value;
  return true;
}

// Serves the sample routes on `address`, on `port` or, when `port` is 0, on a
// free port written back to it. False (with a message) when it cannot listen.
bool Listen(httplib::Server& server, const std::string& address, std::size_t threads, long& port) {
  zarngeo_sample::AddSampleRoutes(server);
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // A client that keeps its connection (zarngeo-query's lists) would wait
  // for its own delayed ACK between cpp-httplib's writes of head and body:
  // 40 ms an answer.
  server.set_tcp_nodelay(true);
  // SO_REUSEADDR alone: cpp-httplib's default options add SO_REUSEPORT, with
  // which a second service on a taken port would listen beside the first and
  // share its connections.
  int listening = -1;
  server.set_socket_options([&listening](socket_t socket) {
    int yes = 1;
    (void)setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening = socket;
  });
  errno = 0;
  const bool bound = port == 0 ? (port = server.bind_to_any_port(address)) > 0
                               : server.bind_to_port(address, static_cast<int>(port));
  if (!bound) {
    const int why = errno;
    (void)std::fprintf(stderr, "zarngeo-sample-service: cannot listen on %s:%ld: %s\n",
                       address.c_str(), port,
                       why == EADDRINUSE ? "the port is already in use"
                       : why != 0        ? std::strerror(why)
                                         : "bind failed");
    return false;
  }
  // cpp-httplib listens with a backlog of 5: a few clients connecting at once
  // overflow it and wait a second for their SYN to be sent again. Listening
  // again on the same socket widens the queue.
  if (listening >= 0) listen(listening, kListenBacklog);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long port = 0;
  long seconds = 600;
  long addresses = 1;
  // Every option but --help takes a value.
  for (int i = 1; i < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      (void)std::fputs(kUsage, stdout);
      return 0;
    }
    const char* const value = i + 1 < argc ? argv[i + 1] : nullptr;
    const bool taken = value != nullptr &&
                       ((arg == "--port" && ParseNumber(value, 1, 65535, port)) ||
                        (arg == "--seconds" && ParseNumber(value, 1, 86400, seconds)) ||
                        (arg == "--addresses" && ParseNumber(value, 1, kMaxAddresses, addresses)));
    if (!taken) {
      (void)std::fputs(kUsage, stderr);
      return 64;
    }
  }

  // Signals are taken by sigtimedwait below, never by a handler.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // The first address picks the port (unless given); the others take the same.
  std::vector<std::unique_ptr<httplib::Server>> servers;
  for (long a = 1; a <= addresses; ++a) {
    const std::string address = "127.0.0." + std::to_string(a);
    servers.push_back(std::make_unique<httplib::Server>());
    if (!Listen(*servers.back(), address, a == 1 ? kServiceThreads : kThreadsPerExtraAddress,
                port)) {
      return 1;
    }
  }
  std::vector<std::thread> acceptLoops;
  acceptLoops.reserve(servers.size());
  for (const auto& server : servers) {
    acceptLoops.emplace_back([&server] { server->listen_after_bind(); });
  }
  std::printf("http://127.0.0.1:%ld\n", port);
  (void)std::fflush(stdout);

  const timespec limit{static_cast<std::time_t>(seconds), 0};
  while (sigtimedwait(&stopSignals, nullptr, &limit) < 0 && errno == EINTR) {
  }
  for (std::size_t i = 0; i < servers.size(); ++i) {
    // stop() is ignored until the accept loop runs: wait for it, boundedly.
    for (int wait = 0; wait < 5000 && !servers[i]->is_running(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    servers[i]->stop();
    acceptLoops[i].join();
  }
  return 0;
}
