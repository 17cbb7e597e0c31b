// SPDX-License-Identifier: MIT
// zarngeo-query on Linux and other POSIX systems.
#include <signal.h>
#include <stdio.h>  // getline
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

#include "platform.h"

namespace zarngeo_cli {

const char* const kHostsFile = "/etc/hosts";

const char* const kPrivateCaSteps =
    "on Debian: copy it as a .crt file to /usr/local/share/ca-certificates/ and run "
    "update-ca-certificates";

const char* const kClosedOutputHelp =
    "When standard output is closed early (| head), the tool ends by SIGPIPE.\n";

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

std::size_t TerminalWidth(std::FILE* stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// getline(3) rather than an istream: it keeps bytes after a NUL, and a failed
// read (standard input a directory, an I/O error) shows in ferror instead of
// looking like the end of the list.
std::ptrdiff_t ReadLine(char** buffer, std::size_t* capacity, std::FILE* from) {
  return getline(buffer, capacity, from);
}

std::FILE* OpenForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

// libcurl reads the proxy variables of the environment and nothing else.
std::vector<std::string> SystemProxyNotes() { return {}; }

// OpenSSL's words in the error buffer say it plainly already.
std::string TlsFailureHint(int /*code*/, const std::string& /*message*/) { return {}; }

std::string TlsSessionOf(CURL* /*handle*/) { return {}; }

namespace {

// Lock-free, so the handler may touch it.
std::atomic<int> interrupts{0};

void OnInterrupt(int /*signal*/) {
  if (interrupts.fetch_add(1) > 0) _exit(kExitInterrupted);
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Reads of the list go on after it: the lines still to come are written too.
  action.sa_flags = SA_RESTART;
  (void)sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() { return interrupts.load() > 0; }

void EndProcessNow(int status) { _exit(status); }

}  // namespace zarngeo_cli
