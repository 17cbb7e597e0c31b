// SPDX-License-Identifier: MIT
#include "standard_output.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

namespace zarngeo_cli {
namespace {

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

WriteResult StandardOutput::Write(const std::string& text) const {
  const sigset_t pipe = JustSigpipe();
  sigset_t before;
  if (sigpipeEnds_) pthread_sigmask(SIG_BLOCK, &pipe, &before);
  errno = 0;
  const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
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
// with its default action. The library leaves the signal's disposition alone,
// so putting the default back once, here, is enough.
void StandardOutput::EndForGoneReader() const {
  if (!sigpipeEnds_) return;
  const sigset_t pipe = JustSigpipe();
  pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  (void)std::signal(SIGPIPE, SIG_DFL);
  (void)std::raise(SIGPIPE);
}

}  // namespace zarngeo_cli
