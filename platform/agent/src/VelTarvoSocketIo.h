// Blocking-style I/O on non-blocking sockets, built on the system's wait for one socket
// (VelTarvoWaitSocket): whole sends, exact receives and framed messages. Every wait can also end
// on a wake-up descriptor (readable = stop) and on a deadline, so a closing connection or a
// timeout ends it at once.
// Thread-safety: stateless; the caller keeps one reader and one writer per socket at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "src/VelTarvoSocketCalls.h"

enum class VelTarvoIoResult {
  kOk,
  kClosed,     // the peer closed (or the socket was shut down) at a clean point
  kTruncated,  // the peer closed in the middle of a message
  kTooLong,    // a frame header announced more than the largest message
  kError,      // the socket failed
  kWoken,      // the wake-up descriptor became readable
  kTimedOut,   // the deadline passed
  kPending,    // nothing whole has come yet, and the socket holds nothing more for now
};

// A point in time to give up at; none means wait for ever.
class VelTarvoDeadline {
 public:
  static VelTarvoDeadline Never() { return VelTarvoDeadline(); }
  // timeoutMs < 0: never.
  static VelTarvoDeadline In(int timeoutMs);
  // Milliseconds left for poll: -1 for never, 0 when passed.
  int RemainingMs() const;
  // The sooner of the two.
  static VelTarvoDeadline Earlier(const VelTarvoDeadline& a, const VelTarvoDeadline& b);

 private:
  bool never_ = true;
  std::chrono::steady_clock::time_point at_{};
};

// Waits until fd reports what is waited for (or an error or hang-up), wakeFd (when >= 0) is
// readable, or the deadline passes.
VelTarvoIoResult VelTarvoWaitFd(int fd, VelTarvoWaitFor what, int wakeFd,
                                const VelTarvoDeadline& deadline);

// Sends every byte (no signal for a closed peer, partial sends continued). With stallTimeoutMs >=
// 0, a send that makes no progress for that long gives kTimedOut, however long the whole may take.
VelTarvoIoResult VelTarvoSendAll(int fd, std::string_view data, int wakeFd,
                                 const VelTarvoDeadline& deadline, int stallTimeoutMs = -1);

// Receives exactly length bytes into buffer; got counts the bytes received (also on failure).
// kClosed when the peer closed before the first byte.
VelTarvoIoResult VelTarvoRecvExact(int fd, char* buffer, std::size_t length, int wakeFd,
                                   const VelTarvoDeadline& deadline, std::size_t& got);

// Receives one framed message. A header longer than the largest message is refused before any of
// its payload is read. consumed tells whether any byte of the frame was taken from the socket
// (the stream is out of step then unless the result is kOk). Once the first byte has come, the
// rest of the frame must come within restTimeoutMs as well (negative: no such limit; kTimedOut
// otherwise), so that a peer that stops in the middle of a message cannot hold the reader.
VelTarvoIoResult VelTarvoReadFrame(int fd, std::string& message, int wakeFd,
                                   const VelTarvoDeadline& deadline, bool& consumed,
                                   int restTimeoutMs = -1);

// Sends one framed message; kTooLong (nothing sent) when it is larger than the largest message.
// stallTimeoutMs as for VelTarvoSendAll.
VelTarvoIoResult VelTarvoWriteFrame(int fd, std::string_view message, int wakeFd,
                                    const VelTarvoDeadline& deadline, int stallTimeoutMs = -1);
