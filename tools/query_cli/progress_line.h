// SPDX-License-Identifier: MIT
// The progress line of a list run: one line on standard error, redrawn in
// place a few times a second and erased at the end.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_PROGRESS_LINE_H
#define ZARNGEO_TOOLS_QUERY_CLI_PROGRESS_LINE_H

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>

#include "ordered_queries.h"

namespace zarngeo_cli {

// How long a query waits before the progress line or the live line names it.
constexpr double kSilentSecondsShown = 2.0;

// "done 120  failed transfers 3  service errors 2  41.2 queries/s", then
// "  retries 4" once there were any, " (--rate 20/s)" when `rateHeld` names one,
// "  slowed to 35.2/s" while a service that answered 429 or 503 holds the
// list to a rate (--retry), and "  waiting 2, the oldest 12 s: URL" once a
// query has run that long.
std::string ProgressText(const QueryCounts& counts, double seconds,
                         const std::string& rateHeld = {});

class ProgressLine {
 public:
  // Draws nothing at all unless `enabled`.
  ProgressLine(std::FILE* to, bool enabled);

  // The --rate the run holds to, shown after its queries a second.
  void HoldsRate(std::string rate) { rate_ = std::move(rate); }

  // Redraws the line with `counts` when the last drawing is old enough.
  void Update(const QueryCounts& counts);
  // Draws `text` now: a line of its own (the live line of a single query).
  void DrawNow(const std::string& text);
  // Takes the line off the screen, for other text to the same terminal...
  void Hide();
  // ...and puts it back below that text.
  void Show();
  // Takes the line off for good.
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  void Draw(const std::string& text);

  std::FILE* to_;
  bool enabled_;
  Clock::time_point start_;
  Clock::time_point nextDrawing_;
  std::string rate_;
  std::string text_;          // what was drawn last
  std::size_t onScreen_ = 0;  // characters of it on the screen now
};

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_PROGRESS_LINE_H
