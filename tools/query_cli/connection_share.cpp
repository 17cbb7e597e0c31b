// SPDX-License-Identifier: MIT
#include "connection_share.h"

#include <cstddef>

namespace zarngeo_cli {

ConnectionShare::ConnectionShare(long connections) noexcept {
  shared_.keptConnections = connections;
  CURLSH* share = curl_share_init();
  if (share == nullptr) return;
  if (curl_share_setopt(share, CURLSHOPT_USERDATA, this) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &ConnectionShare::Lock) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &ConnectionShare::Unlock) != CURLSHE_OK) {
    curl_share_cleanup(share);
    return;
  }
  // Not the connections, nor TLS sessions (connection_share.h).
  (void)curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  shared_.share = share;
}

ConnectionShare::~ConnectionShare() {
  // Every query's handle is gone by now; this closes the kept connections.
  if (shared_.share != nullptr) curl_share_cleanup(shared_.share);
}

std::mutex& ConnectionShare::LockOf(curl_lock_data data) noexcept {
  const auto index = static_cast<std::size_t>(data);
  return locks_[index < locks_.size() ? index : 0];
}

void ConnectionShare::Lock(CURL* /*handle*/, curl_lock_data data, curl_lock_access /*access*/,
                           void* self) noexcept {
  static_cast<ConnectionShare*>(self)->LockOf(data).lock();
}

void ConnectionShare::Unlock(CURL* /*handle*/, curl_lock_data data, void* self) noexcept {
  static_cast<ConnectionShare*>(self)->LockOf(data).unlock();
}

}  // namespace zarngeo_cli
