// SPDX-License-Identifier: MIT
#include "standard_output.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

namespace zarngeo_cli {
namespace {

// Far more than the moments another thread can hold SIGPIPE ignored.
constexpr int kSigpipeAttempts = 1000;

sigset_t JustSigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

StandardOutput::StandardOutput() {
  struct sigaction action {};
  sigpipeEnds_ = sigaction(SIGPIPE, nullptr, &action) != 0 || action.sa_handler != SIG_IGN;
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
void StandardOutput::KeepLineEnds() const { keepLineEnds_ = true; }

WriteResult StandardOutput::Write(const std::string& text) const {
  const sigset_t pipe = JustSigpipe();
  sigset_t before;
  if (sigpipeEnds_) pthread_sigmask(SIG_BLOCK, &pipe, &before);
  errno = 0;
  // Every byte, a NUL of a table's field too.
  const bool written =
      std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  const int why = errno;
  if (sigpipeEnds_) {
    if (!written && why == EPIPE) {
      // Take the SIGPIPE the write raised, so that unblocking does not deliver it.
      const timespec now{0, 0};
      (void)sigtimedwait(&pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  if (written) return WriteResult::kWritten;
  return why == EPIPE ? WriteResult::kReaderGone : WriteResult::kFailed;
}

// Ends the tool the way a Unix filter ends when its reader goes: by SIGPIPE,
// with its default action. The queries of a list that share connections
// still set SIGPIPE to "ignore" for a moment, process-wide, whenever one
// ends: libcurl closes the transfer's own multi handle, whose connection
// cache is not the one CURLOPT_NOSIGNAL reached. A signal raised in that
// moment is lost, so the default goes back and it is raised again, a
// bounded number of times.
void StandardOutput::EndForGoneReader() const {
  if (!sigpipeEnds_) return;
  const sigset_t pipe = JustSigpipe();
  pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  for (int attempt = 0; attempt < kSigpipeAttempts; ++attempt) {
    (void)std::signal(SIGPIPE, SIG_DFL);
    (void)std::raise(SIGPIPE);
    (void)sched_yield();
  }
}

}  // namespace zarngeo_cli
