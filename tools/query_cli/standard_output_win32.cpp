// SPDX-License-Identifier: MIT
// Standard output of zarngeo-query on Windows. There is no SIGPIPE: a reader
// that closes the pipe early makes the next write fail, and the tool then
// ends quietly with status 74.
//
// Lines end with CRLF wherever they go, but for a table's (KeepLineEnds). A pipe or a file gets the
// UTF-8 bytes through the C runtime's text mode, which writes "\n" as CRLF; a console gets UTF-16
// through WriteConsoleW, so that it shows every character whatever its code page.

// Before windows.h, as curl.h (in platform.h) wants it.
#include <winsock2.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform.h"
#include "query_report.h"
#include "standard_output.h"

namespace zarngeo_cli {
namespace {

bool WriteToConsole(HANDLE console, const std::string& text, bool keepLineEnds) {
  std::string crlf;
  for (const char c : text) {
    if (c == '\n' && !keepLineEnds) crlf += '\r';
    crlf += c;
  }
  if (crlf.empty()) return true;
  const int length = static_cast<int>(crlf.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, crlf.data(), length, nullptr, 0);
  if (units <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  (void)MultiByteToWideChar(CP_UTF8, 0, crlf.data(), length, wide.data(), units);
  for (std::size_t at = 0; at < wide.size();) {
    DWORD written = 0;
    if (WriteConsoleW(console, wide.data() + at, static_cast<DWORD>(wide.size() - at), &written,
                      nullptr) == 0 ||
        written == 0) {
      return false;
    }
    at += written;
  }
  return true;
}

}  // namespace

StandardOutput::StandardOutput() { sigpipeEnds_ = false; }

// Write and EndForGoneReader are members for the Linux definitions, which
// read sigpipeEnds_; here there is no SIGPIPE to mind.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
WriteResult StandardOutput::Write(const std::string& text) const {
  auto* const handle = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode) != 0) {
    return WriteToConsole(handle, text, keepLineEnds_) ? WriteResult::kWritten
                                                       : WriteResult::kFailed;
  }
  SetLastError(ERROR_SUCCESS);
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0) {
    return WriteResult::kWritten;
  }
  // The C runtime says EPIPE, or only EINVAL, for a closed pipe; the system's
  // own error tells it apart from a full disk. Windows says ERROR_NO_DATA,
  // Wine ERROR_PIPE_NOT_CONNECTED.
  const DWORD why = GetLastError();
  const bool readerGone = why == ERROR_NO_DATA || why == ERROR_PIPE_NOT_CONNECTED ||
                          why == ERROR_BROKEN_PIPE || errno == EPIPE;
  return readerGone ? WriteResult::kReaderGone : WriteResult::kFailed;
}

// Binary mode: the C runtime's text mode would write a table's CRLF as CR CR LF.
void StandardOutput::KeepLineEnds() const {
  keepLineEnds_ = true;
  (void)std::fflush(stdout);
  (void)_setmode(_fileno(stdout), _O_BINARY);
}

// Quietly, as a filter ends on Linux, and with the status of an output not
// written, since no signal can say it. Queries may still run on other threads.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
void StandardOutput::EndForGoneReader() const {
  (void)std::fflush(stderr);
  EndProcessNow(kExitIoError);
}

}  // namespace zarngeo_cli
