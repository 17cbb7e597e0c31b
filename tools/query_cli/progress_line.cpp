// SPDX-License-Identifier: MIT
#include "progress_line.h"

#include "platform.h"
#include "printable_text.h"

namespace zarngeo_cli {
namespace {

// Often enough to look alive, seldom enough to cost nothing; the first
// drawing waits as long, so that a short run shows no line at all.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

void Put(std::FILE* to, const std::string& text) {
  (void)std::fputs(text.c_str(), to);
  (void)std::fflush(to);
}

}  // namespace

std::string ProgressText(const QueryCounts& counts, double seconds, const std::string& rateHeld) {
  const double rate = seconds > 0 ? static_cast<double>(counts.done) / seconds : 0.0;
  char text[160];
  (void)std::snprintf(text, sizeof text,
                      "done %llu  failed transfers %llu  service errors %llu  %.1f queries/s",
                      static_cast<unsigned long long>(counts.done),
                      static_cast<unsigned long long>(counts.transferFailed),
                      static_cast<unsigned long long>(counts.serviceErrors), rate);
  std::string line = text;
  if (!rateHeld.empty()) line += " (--rate " + rateHeld + ")";
  // The rate a service's 429 or 503 slowed the list to, as it climbs back.
  if (counts.heldRate) {
    char held[48];
    (void)std::snprintf(held, sizeof held, "  slowed to %.1f/s", *counts.heldRate);
    line += held;
  }
  if (counts.retries > 0) line += "  retries " + std::to_string(counts.retries);
  // A query that holds the others back is named, as a single URL's live line would.
  if (counts.waiting > 0 && counts.oldestSeconds >= kSilentSecondsShown) {
    line += "  waiting " + std::to_string(counts.waiting) + ", the oldest " +
            std::to_string(static_cast<long long>(counts.oldestSeconds)) +
            " s: " + WithoutSecrets(ReadableText(counts.oldestUrl));
  }
  return line;
}

ProgressLine::ProgressLine(std::FILE* to, bool enabled)
    : to_(to), enabled_(enabled), start_(Clock::now()), nextDrawing_(start_ + kRedrawInterval) {}

void ProgressLine::Update(const QueryCounts& counts) {
  const Clock::time_point now = Clock::now();
  if (!enabled_ || now < nextDrawing_) return;
  nextDrawing_ = now + kRedrawInterval;
  Draw(ProgressText(counts, std::chrono::duration<double>(now - start_).count(), rate_));
}

void ProgressLine::DrawNow(const std::string& text) {
  if (enabled_) Draw(text);
}

void ProgressLine::Hide() {
  if (onScreen_ == 0) return;
  Put(to_, "\r" + std::string(onScreen_, ' ') + "\r");
  onScreen_ = 0;
}

void ProgressLine::Show() {
  if (enabled_ && onScreen_ == 0 && !text_.empty()) Draw(text_);
}

void ProgressLine::Finish() {
  Hide();
  enabled_ = false;
}

// Carriage return and spaces only, no escape sequences, so any terminal shows
// it right; kept inside one row, since a wrapped line cannot be redrawn.
void ProgressLine::Draw(const std::string& text) {
  text_ = text;
  const std::size_t width = TerminalWidth(to_);
  std::string shown = width > 1 && text.size() >= width ? text.substr(0, width - 1) : text;
  const std::size_t length = shown.size();
  if (length < onScreen_) shown += std::string(onScreen_ - length, ' ');
  Put(to_, "\r" + shown);
  onScreen_ = shown.size();
}

}  // namespace zarngeo_cli
