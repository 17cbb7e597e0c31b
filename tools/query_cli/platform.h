// SPDX-License-Identifier: MIT
// What zarngeo-query asks of the system it runs on, defined once for POSIX
// systems (platform_posix.cpp) and once for Windows (platform_win32.cpp).
#ifndef ZARNGEO_TOOLS_QUERY_CLI_PLATFORM_H
#define ZARNGEO_TOOLS_QUERY_CLI_PLATFORM_H

#include <curl/curl.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "exit_status.h"

namespace zarngeo_cli {

// The tool, with its arguments as UTF-8 on every system: called by main, or
// on Windows by wmain once the UTF-16 command line is converted.
int ToolMain(int argc, char** argv);

// The last sentence of --help: how the tool ends when the reader of its
// output goes away.
extern const char* const kClosedOutputHelp;

// Where the system keeps its own host names.
extern const char* const kHostsFile;

// How a private CA comes to be trusted by the system's store, which is the
// one the library's TLS checks against.
extern const char* const kPrivateCaSteps;

// Whether `stream` is a terminal (on Windows, a console).
bool IsTerminal(std::FILE* stream);

// Columns of the terminal `stream` is, 0 when it is none.
std::size_t TerminalWidth(std::FILE* stream);

// The next line of `from`, its line end included, into *buffer (malloc'd,
// grown as needed, as by getline(3)). Its length, or -1 at the end of the
// input or when reading failed (ferror tells which). On Windows a UTF-8
// byte-order mark before the first line is dropped.
std::ptrdiff_t ReadLine(char** buffer, std::size_t* capacity, std::FILE* from);

// Opens the file of a UTF-8 path for reading its bytes; null when it cannot.
std::FILE* OpenForReading(const std::string& path);

// What --explain adds about proxies the system knows of: on Windows, its own
// proxy settings, which the library does not use; nothing elsewhere.
std::vector<std::string> SystemProxyNotes();

// A hint in the system's own terms for a TLS failure that libcurl reported
// with `code` and `message` (its error buffer); empty when the system has
// nothing to add to the general hint.
std::string TlsFailureHint(int code, const std::string& message);

// The TLS session of `handle`'s connection ("TLSv1.2, AES 256 bits") when
// the TLS library does not say it in libcurl's verbose text, as OpenSSL does:
// on Windows, Schannel's. Empty otherwise, or before a TLS connection.
std::string TlsSessionOf(CURL* handle);

// From now on the first interrupt (Ctrl-C: SIGINT, or the console's on
// Windows) only makes Interrupted() true, so that the queries in flight end
// and every line is still written; a second one ends the process at once
// with status 130.
void CatchInterrupts();
bool Interrupted();

// Ends the process at once with `status`, running nothing more of it: queries
// may still be running on other threads, and the library stays loaded under
// them. Whatever was written to stdout and stderr must be flushed first.
[[noreturn]] void EndProcessNow(int status);

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_PLATFORM_H
