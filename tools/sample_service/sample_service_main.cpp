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
#include <string>
#include <thread>

#include "sample_replies.h"

namespace {

constexpr const char* kUsage =
    "usage: zarngeo-sample-service [--port N] [--seconds N]\n"
    "Serves example location replies on 127.0.0.1 and prints the base URL.\n"
    "  --port N     listen on port N (default: a free port); fails when the port\n"
    "               is already taken\n"
    "  --seconds N  stop by itself after N seconds (default 600)\n"
    "Routes: /flat /flat/error /nested /nested/chunked /nested/denied /flat/sized/N\n"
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

bool ParseNumber(const char* text, long min, long max, long& out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < min || value > max) return false;
  out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long port = 0;
  long seconds = 600;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    const bool hasValue = i + 1 < argc;
    if (arg == "--port" && hasValue && ParseNumber(argv[i + 1], 1, 65535, port)) {
      ++i;
    } else if (arg == "--seconds" && hasValue && ParseNumber(argv[i + 1], 1, 86400, seconds)) {
      ++i;
    } else {
      std::fputs(kUsage, stderr);
      return 64;
    }
  }

  // Signals are taken by sigtimedwait below, never by a handler.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  httplib::Server server;
  zarngeo_sample::AddSampleRoutes(server);
  server.new_task_queue = [] { return new httplib::ThreadPool(kServiceThreads); };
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
  const bool bound = port == 0 ? (port = server.bind_to_any_port("127.0.0.1")) > 0
                               : server.bind_to_port("127.0.0.1", static_cast<int>(port));
  if (!bound) {
    const int why = errno;
    (void)std::fprintf(stderr, "zarngeo-sample-service: cannot listen on 127.0.0.1:%ld: %s\n", port,
                       why == EADDRINUSE ? "the port is already in use"
                       : why != 0        ? std::strerror(why)
                                         : "bind failed");
    return 1;
  }
  // cpp-httplib listens with a backlog of 5: a few clients connecting at once
  // overflow it and wait a second for their SYN to be sent again. Listening
  // again on the same socket widens the queue.
  if (listening >= 0) listen(listening, kListenBacklog);
  std::thread acceptLoop([&server] { server.listen_after_bind(); });
  std::printf("http://127.0.0.1:%ld\n", port);
  std::fflush(stdout);

  const timespec limit{static_cast<std::time_t>(seconds), 0};
  while (sigtimedwait(&stopSignals, nullptr, &limit) < 0 && errno == EINTR) {
  }
  // stop() is ignored until the accept loop runs: wait for it, boundedly.
  for (int i = 0; i < 5000 && !server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  server.stop();
  acceptLoop.join();
  return 0;
}
