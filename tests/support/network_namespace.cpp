// SPDX-License-Identifier: MIT
#include "network_namespace.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace zarngeo_test {

bool BringLoopbackUp() {
  const int control = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (control < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are read first so that IFF_UP is added to them instead of replacing them; if
  // that read fails, the && below skips the write and false is returned.
  bool up = ::ioctl(control, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ::ioctl(control, SIOCSIFFLAGS, &request) == 0;
  ::close(control);
  return up;
}

}  // namespace zarngeo_test
