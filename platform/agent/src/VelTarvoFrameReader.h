// VelTarvoFrameReader: framed messages taken from one socket as they arrive, without ever waiting
// for the socket, through a small buffer of the reader's own. A message whose length and text have
// arrived together costs one recv, and messages sent together cost one recv between them. A message
// larger than the buffer is gathered in its own text, over as many calls as its bytes take to come.
// Owned by one accepted client (VelTarvoServerClient) and used by the one thread that reads it.
// Thread-safety: none; one thread reads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "src/VelTarvoSocketIo.h"

class VelTarvoFrameReader {
 public:
  static constexpr std::size_t kBufferSize = 16 * 1024;

  // Whether Take can answer from what has arrived alone: a whole message waits in the buffer, or a
  // length that is refused.
  bool HasMessage() const;
  // Whether part of a message has arrived (in the buffer or in a large message's own text).
  bool HasBegun() const { return Buffered() > 0 || large_; }

  // Takes one message from the buffer, reading from fd only what it lacks and only what fd holds
  // already (MSG_DONTWAIT). kOk with the message; kPending when no whole message has arrived yet
  // (what has come is kept); kClosed when the peer closed before a message's first byte,
  // kTruncated inside one; kTooLong for a length over the largest message (refused from the
  // length alone); kError when the socket fails. After a result other than kOk and kPending the
  // stream is out of step.
  VelTarvoIoResult Take(int fd, std::string& message);

 private:
  std::size_t Buffered() const { return end_ - start_; }
  // One recv into the buffer's free room (moving what it holds to the front first when the room
  // at the end is gone). kPending when the socket holds nothing, kClosed at the peer's end.
  VelTarvoIoResult Fill(int fd);
  // One recv into the large message's text.
  VelTarvoIoResult FillLarge(int fd);

  std::unique_ptr<char[]> buffer_;      // kBufferSize bytes, made on the first read
  std::size_t start_ = 0;               // the first byte not yet handed out
  std::size_t end_ = 0;                 // one past the last byte received
  std::unique_ptr<std::string> large_;  // a message larger than the buffer, as far as it came
  std::size_t largeGot_ = 0;            // its bytes received
};
