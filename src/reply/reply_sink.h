// SPDX-License-Identifier: MIT
// The transfer's write sink: collects the reply body piece by piece.
#ifndef ZARNGEO_SRC_REPLY_REPLY_SINK_H
#define ZARNGEO_SRC_REPLY_REPLY_SINK_H

#include <cstddef>

namespace zarngeo {

// libcurl write-function shape; `body` is the call's ReplyBuffer (may be null).
// Returns size * count when the piece was kept (or there is no buffer), and a
// short count to stop the transfer when the body would pass its cap.
std::size_t OnReplyPiece(char* data, std::size_t size, std::size_t count, void* body);

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_REPLY_REPLY_SINK_H
