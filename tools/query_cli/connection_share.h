// SPDX-License-Identifier: MIT
// What the queries of a list share: libcurl's resolved names, in a share
// object of the tool's own. Each job keeps its connections itself, in the
// handle it keeps for its queries (ordered_queries.cpp), so that a list pays
// a TCP and TLS handshake per job rather than per URL without its jobs taking
// turns at one connection cache (its lock, taken several times a query, cost
// a list at -j 8 a third of its CPU). No TLS session is shared or resumed
// (query_transfer.cpp): each new connection is verified against the system
// store as it is then. A single URL, --explain and --no-reuse never use one.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_CONNECTION_SHARE_H
#define ZARNGEO_TOOLS_QUERY_CLI_CONNECTION_SHARE_H

#include <array>
#include <mutex>

#include <curl/curl.h>

#include "query/query_transfer.h"

namespace zarngeo_cli {

class ConnectionShare {
 public:
  // Room for `connections` kept connections: one a worker.
  explicit ConnectionShare(long connections) noexcept;
  ~ConnectionShare();
  ConnectionShare(const ConnectionShare&) = delete;
  ConnectionShare& operator=(const ConnectionShare&) = delete;

  // For the library's query function; null when libcurl made no share, and
  // every query then starts afresh.
  [[nodiscard]] const zarngeo::SharedConnections* get() const noexcept {
    return shared_.share != nullptr ? &shared_ : nullptr;
  }

 private:
  static void Lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* self) noexcept;
  static void Unlock(CURL* handle, curl_lock_data data, void* self) noexcept;
  std::mutex& LockOf(curl_lock_data data) noexcept;

  zarngeo::SharedConnections shared_;
  // One for each kind of data libcurl locks, as its share documentation asks.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_CONNECTION_SHARE_H
