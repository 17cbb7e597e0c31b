// SPDX-License-Identifier: MIT
#include "reply/reply_sink.h"

#include "reply/reply_buffer.h"

namespace zarngeo {

std::size_t OnReplyPiece(char* data, std::size_t size, std::size_t count, void* body) {
  if (size != 0 && count > static_cast<std::size_t>(-1) / size) return 0;
  const std::size_t length = size * count;
  if (body == nullptr) return length;
  // Anything but `length` makes libcurl end the transfer with a write error.
  return static_cast<ReplyBuffer*>(body)->Append(data, length) ? length : 0;
}

}  // namespace zarngeo
