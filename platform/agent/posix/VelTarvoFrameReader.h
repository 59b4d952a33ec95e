// VelTarvoFrameReader: framed messages read from one socket through a small buffer of the
// reader's own. A message whose length and text have arrived together costs one recv, and
// messages sent together cost one recv between them, instead of separate reads for the length and
// the text of each. Messages larger than the buffer are read into their own text. Owned by the one
// thread that receives on the socket (VelTarvoServerClient's receiver), for the client's life.
// Thread-safety: none; one thread reads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "posix/VelTarvoSocketIo.h"

class VelTarvoFrameReader {
 public:
  static constexpr std::size_t kBufferSize = 16 * 1024;

  // Whether Read can answer from the buffer alone: a whole message waits there, or a length that
  // is refused.
  bool HasMessage() const;
  // Whether a message has begun in the buffer (whole or not): Read then waits only for its rest,
  // within the rest's time.
  bool HasBegun() const { return Buffered() > 0; }

  // Reads one message, taking from the socket only what the buffer lacks (MSG_DONTWAIT, waiting
  // on poll where nothing has come yet). Results as VelTarvoReadFrame's: kClosed when the peer
  // closed before the message's first byte, kTruncated inside it, kTooLong for a length over the
  // largest message (refused from the length alone), kWoken when wakeFd became readable. Once part
  // of a message is here, the rest must come within restTimeoutMs of when the wait for it began
  // (negative: no limit), else kTimedOut. After a result other than kOk the stream is out of step.
  VelTarvoIoResult Read(int fd, std::string& message, int wakeFd, int restTimeoutMs);

 private:
  std::size_t Buffered() const { return end_ - start_; }
  // One recv into the buffer's free room (moving what it holds to the front first when the room
  // at the end is gone). Waits on poll while the socket has nothing. kClosed at the peer's end.
  VelTarvoIoResult Fill(int fd, int wakeFd, const VelTarvoDeadline& deadline);

  std::unique_ptr<char[]> buffer_;  // kBufferSize bytes, made on the first read
  std::size_t start_ = 0;           // the first byte not yet handed out
  std::size_t end_ = 0;             // one past the last byte received
};
