// SPDX-License-Identifier: MIT
// Standard output of zarngeo-query, which ends the tool the way a Unix filter
// ends when its reader goes away: by SIGPIPE, silently (standard_output.cpp).
// Windows has no SIGPIPE: there the tool ends quietly with status 74
// (standard_output_win32.cpp).
#ifndef ZARNGEO_TOOLS_QUERY_CLI_STANDARD_OUTPUT_H
#define ZARNGEO_TOOLS_QUERY_CLI_STANDARD_OUTPUT_H

#include <string>

namespace zarngeo_cli {

enum class WriteResult { kWritten, kReaderGone, kFailed };

class StandardOutput {
 public:
  // Notes whether SIGPIPE ends the process, as it does unless whoever started
  // the tool chose to ignore it.
  StandardOutput();

  // Writes and flushes `text`. SIGPIPE is held back meanwhile: a closed pipe
  // is kReaderGone, so that the caller can tidy the terminal (the progress
  // line) before EndForGoneReader.
  [[nodiscard]] WriteResult Write(const std::string& text) const;

  // From now on writes the bytes as they are: on Windows "\n" is no longer
  // written as CRLF (a table's own line ends go out as they came). Nothing
  // changes elsewhere.
  void KeepLineEnds() const;

  // Ends the process by SIGPIPE. Returns only when SIGPIPE was ignored at
  // start-up: then a closed pipe is an ordinary write error.
  void EndForGoneReader() const;

 private:
  bool sigpipeEnds_ = true;
  mutable bool keepLineEnds_ = false;
};

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_STANDARD_OUTPUT_H
