// SPDX-License-Identifier: MIT
// The write sink and the body it joins: pieces in order, bounded by the cap.
#include "reply/reply_sink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zarngeo {
namespace {

// Returns the sink's own count, so a caller sees acceptance as a result equal to piece.size().
std::size_t Feed(ReplyBuffer& body, const std::string& piece) {
  std::string copy = piece;  // the sink may not rely on the bytes staying put
  return OnReplyPiece(copy.data(), 1, copy.size(), &body);
}

TEST(ReplySink, JoinsPiecesInOrderAcrossAnySplit) {
  std::string whole;
  // Numbers of one to four digits plus commas make 13890 bytes: 16384 takes them in one piece,
  // 4096 in three full pieces and a last one of 1602.
  for (int i = 0; i < 3000; ++i) whole += std::to_string(i) + ',';
  for (const std::size_t pieceSize :
       {std::size_t{1}, std::size_t{7}, std::size_t{4095}, std::size_t{4096}, std::size_t{16384}}) {
    ReplyBuffer body;
    for (std::size_t offset = 0; offset < whole.size(); offset += pieceSize) {
      const std::string piece = whole.substr(offset, pieceSize);
      ASSERT_EQ(Feed(body, piece), piece.size());
    }
    EXPECT_EQ(body.size(), whole.size());
    EXPECT_EQ(std::string(body.TerminatedText()), whole) << "pieces of " << pieceSize;
  }
}

TEST(ReplySink, EmptyPiecesAreAccepted) {
  ReplyBuffer body;
  // Zero equals the bytes offered, so libcurl does not take it for a short write.
  EXPECT_EQ(OnReplyPiece(nullptr, 1, 0, &body), 0U);
  EXPECT_EQ(body.size(), 0U);
  EXPECT_STREQ(body.TerminatedText(), "");
}

TEST(ReplySink, StopsTheTransferPastTheCap) {
  ReplyBuffer body;
  const std::string piece(16384, ' ');
  // Needs a cap that is a multiple of 16384; otherwise the last piece would overshoot it and be
  // refused.
  for (std::size_t total = 0; total < ReplyBuffer::kMaxBodyBytes; total += piece.size()) {
    ASSERT_EQ(Feed(body, piece), piece.size()) << "refused at " << total;
  }
  EXPECT_EQ(body.size(), ReplyBuffer::kMaxBodyBytes) << "exactly the cap is still accepted";
  EXPECT_NE(Feed(body, "x"), 1U) << "one byte more must return a short count";
  // The refused byte leaves the body as it was.
  EXPECT_EQ(body.size(), ReplyBuffer::kMaxBodyBytes);
}

TEST(ReplySink, WithoutABufferConsumesEverything) {
  char piece[] = "{\"errcode\":0}";
  EXPECT_EQ(OnReplyPiece(piece, 1, sizeof piece - 1, nullptr), sizeof piece - 1);
  // The count returned is in bytes, size times items (2 * 3), not items.
  EXPECT_EQ(OnReplyPiece(piece, 2, 3, nullptr), 6U);
}

}  // namespace
}  // namespace zarngeo
