// SPDX-License-Identifier: MIT
#include "service_rates.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

#include <curl/curl.h>

namespace zarngeo_cli {
namespace {

// How many starts the first cut looks back on.
constexpr std::size_t kRecentStarts = 256;
// The shortest span a first cut measures a rate over, so that a few starts
// at the same instant do not read as an endless rate.
constexpr auto kShortestSpan = std::chrono::milliseconds(1);

struct UrlCleanup {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

// A part of `url` as libcurl reads it; empty when it has none.
std::string PartOf(CURLU* url, CURLUPart part, unsigned int flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

PacerClock::duration IntervalOf(double rate) {
  return std::chrono::duration_cast<PacerClock::duration>(
      std::chrono::duration<double>(1.0 / rate));
}

}  // namespace

std::string ServiceOf(const std::string& url) {
  const std::unique_ptr<CURLU, UrlCleanup> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return url;
  }
  std::string host = PartOf(parsed.get(), CURLUPART_HOST, 0);
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return PartOf(parsed.get(), CURLUPART_SCHEME, 0) + "://" + host + ":" +
         PartOf(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

ServiceRates::ServiceRates(double ceiling, PacerTime& time) : time_(time), ceiling_(ceiling) {}

double ServiceRates::RecentRate(const Service& service, PacerClock::time_point now) {
  std::size_t starts = 0;
  PacerClock::time_point first = now;
  for (auto start = service.recentStarts.rbegin(); start != service.recentStarts.rend(); ++start) {
    if (now - *start > std::chrono::seconds(1)) break;
    first = *start;
    ++starts;
  }
  const auto span = std::max<PacerClock::duration>(now - first, kShortestSpan);
  return static_cast<double>(starts) / std::chrono::duration<double>(span).count();
}

void ServiceRates::NoteStart(Service& service, PacerClock::time_point now) {
  if (service.rate > 0) return;  // only the first cut reads them
  service.recentStarts.push_back(now);
  if (service.recentStarts.size() > kRecentStarts) service.recentStarts.pop_front();
}

bool ServiceRates::WaitForTurn(const std::string& service, PacerClock::time_point& started) {
  for (;;) {
    PacerClock::time_point slot;
    PacerClock::time_point handedOut;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      Service& held = services_[service];
      const PacerClock::time_point now = time_.Now();
      if (held.rate <= 0) {
        NoteStart(held, now);
        started = now;
        return true;
      }
      slot = std::max(now, held.nextSlot);
      held.nextSlot = slot + IntervalOf(held.rate);
      handedOut = now;
    }
    if (!time_.SleepUntil(slot)) return false;
    const std::lock_guard<std::mutex> lock(mutex_);
    // A turn handed out before a cut is handed out again at the new rate.
    if (services_[service].lastCut <= handedOut) {
      started = time_.Now();
      return true;
    }
  }
}

void ServiceRates::Answered(const std::string& service, PacerClock::time_point started,
                            bool slowDown) {
  const std::lock_guard<std::mutex> lock(mutex_);
  Service& held = services_[service];
  const PacerClock::time_point now = time_.Now();
  if (!slowDown) {
    if (held.rate > 0) {
      held.rate += held.climb / held.rate;
      if (ceiling_ > 0) held.rate = std::min(held.rate, ceiling_);
    }
    return;
  }
  if (started < held.lastCut || now < held.holdUntil) return;
  double from = held.rate > 0 ? held.rate : RecentRate(held, now);
  if (ceiling_ > 0) from = std::min(from, ceiling_);
  held.rate = std::max(from * kCut, kSlowest);
  held.climb = std::max(from * kClimb, kSlowest);
  held.recentStarts.clear();
  held.lastCut = now;
  held.holdUntil = now + 2 * IntervalOf(held.rate);
  held.nextSlot = now + IntervalOf(held.rate);
}

std::optional<double> ServiceRates::HeldRate() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::optional<double> slowest;
  for (const auto& [name, held] : services_) {
    if (held.rate > 0 && (!slowest || held.rate < *slowest)) slowest = held.rate;
  }
  return slowest;
}

}  // namespace zarngeo_cli
