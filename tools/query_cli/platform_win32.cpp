// SPDX-License-Identifier: MIT
// zarngeo-query on Windows: the command line arrives as UTF-16, consoles are
// told from pipes and files by GetConsoleMode, and standard input is read as
// bytes.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"

namespace {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8Of(const wchar_t* text) {
  const int length = static_cast<int>(std::wcslen(text));
  if (length == 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  (void)WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

HANDLE HandleOf(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

}  // namespace

// The command line converted once, here, so that everything after sees the
// same UTF-8 as on Linux, and the library gets a URL's characters as UTF-8.
extern "C" int wmain(int argc, wchar_t** argv) {
  // Bytes as they come: a CRLF line's CR goes with the other blanks around a
  // URL, and a Ctrl-Z byte is not the end of the list as it is in text mode.
  (void)_setmode(_fileno(stdin), _O_BINARY);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(Utf8Of(argv[i]));
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return zarngeo_cli::ToolMain(argc, pointers.data());
}

namespace zarngeo_cli {

bool IsTerminal(std::FILE* stream) {
  DWORD mode = 0;
  return GetConsoleMode(HandleOf(stream), &mode) != 0;
}

// The window's width, not the buffer's: a line that fits the window never
// wraps and is never scrolled out of sight sideways.
std::size_t TerminalWidth(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(HandleOf(stream), &info) == 0) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

// The C runtime here has no getline. Lines are read byte by byte: bytes
// after a NUL stay, and a read error shows in ferror.
std::ptrdiff_t ReadLine(char** buffer, std::size_t* capacity, std::FILE* from) {
  // Notepad and PowerShell's Out-File start a UTF-8 file with a byte-order
  // mark, which is no part of the first URL. The list is one stream read by
  // one thread, so noting which stream has begun is enough.
  static std::FILE* begun = nullptr;
  std::string line;
  for (int c = 0; (c = std::getc(from)) != EOF;) {
    line += static_cast<char>(c);
    if (c == '\n') break;
  }
  if (line.empty()) return -1;
  if (from != begun) {
    begun = from;
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
  }
  if (*capacity < line.size() + 1) {
    void* grown = std::realloc(*buffer, line.size() + 1);
    if (grown == nullptr) return -1;
    *buffer = static_cast<char*>(grown);
    *capacity = line.size() + 1;
  }
  std::memcpy(*buffer, line.c_str(), line.size() + 1);
  return static_cast<std::ptrdiff_t>(line.size());
}

// TerminateProcess rather than exit or ExitProcess: those would run the
// library's and the runtime's detach code while other threads were stopped
// in the middle of a query.
void EndProcessNow(int status) {
  (void)TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace zarngeo_cli
